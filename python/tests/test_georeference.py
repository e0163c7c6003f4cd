"""The regional example placed on the earth (south-west corner at 500000 E, 5400000 N of
ETRS89 / UTM zone 32N, turned 30 degrees counter-clockwise, time 0 on 2020-01-01): the
GeoTIFF, the contour lines, the NetCDF file and the VTK points carry that place, read back
with GDAL, rasterio, netCDF4, xarray and VTK."""

import math
import os
import subprocess
import sys

import numpy as np
import pytest

import keldran
from keldran.geo import Georeference

SQ3 = math.sqrt(3.0)


def _command(*args, cwd):
    return subprocess.run([sys.executable, "-m", "keldran", *args], cwd=cwd, capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(__file__))})


@pytest.fixture(scope="module")
def placed(runs):
    run = keldran.read_run(runs["georeferenced"].path(".run.json"))
    return run, keldran.read_heads(run.find("heads"), raw=True)


def test_model_and_world_coordinates_turn_about_the_grid_origin(placed):
    geo = Georeference(10.0, 20.0, 90.0)
    for model, world in [((1.0, 0.0), (10.0, 21.0)), ((0.0, 1.0), (9.0, 20.0)), ((2.0, 3.0), (7.0, 22.0))]:
        np.testing.assert_allclose(geo.to_world(*model), world, atol=1e-12)
        np.testing.assert_allclose(geo.to_model(*world), model, atol=1e-12)
    run, _ = placed
    assert run.georeference.crs == "EPSG:25832" and run.georeference.rotation == 30.0
    # 30 degrees: 2 m east along the rows is sqrt(3) m east and 1 m north.
    np.testing.assert_allclose(run.georeference.to_world(2.0, 0.0), (500000.0 + SQ3, 5400001.0))
    # The regional grid is 15 columns by 10 rows of 200 m: row 1's north side lies at y = 2000.
    assert run.y_edges()[0] == 2000.0 and run.y_edges()[-1] == 0.0
    assert keldran.cell_at(run, 100.0, 1900.0) == (1, 1)
    assert keldran.cell_at(run, 2999.0, 1.0) == (10, 15)
    assert keldran.cell_at(run, 3000.5, 10.0) is None
    X, Y = run.world_centres()
    assert keldran.cell_at(run, X[6, 11], Y[6, 11], world=True) == (7, 12)


def test_geotiff_carries_the_transform_the_crs_and_no_data(placed, tmp_path):
    rasterio = pytest.importorskip("rasterio")
    run, raw = placed
    out = tmp_path / "layer3.tif"
    done = _command("geotiff", run.path, "--layer", "3", "-o", str(out), cwd=run.folder)
    assert done.returncode == 0, done.stderr
    with rasterio.open(out) as tif:
        assert tif.crs.to_epsg() == 25832
        assert tif.nodata == float(np.finfo(np.float32).min)
        # Pixels of 200 m turned 30 degrees; the upper-left corner is the grid's north-west
        # corner, 2000 m north of the origin: (500000 - 2000 sin 30, 5400000 + 2000 cos 30).
        expected = (200 * SQ3 / 2, 100.0, 499000.0, 100.0, -200 * SQ3 / 2, 5400000.0 + 1000 * SQ3)
        np.testing.assert_allclose(tuple(tif.transform)[:6], expected, rtol=0, atol=1e-6)
        assert (tif.width, tif.height) == (15, 10) and tif.tags()["KELDRAN_RESAMPLED"] == "no"
        band = tif.read(1, masked=True)
        saved = raw.get(layer=3).data
        X, Y = run.world_centres()
        for i, j in [(0, 0), (4, 7), (9, 14), (0, 12)]:
            row, col = tif.index(X[i, j], Y[i, j])
            if run.ibound[2, i, j] == 0:  # the inactive north-east corner of the sandstone
                assert band.mask[row, col]
            else:
                assert band[row, col] == saved[i, j], (i, j)
        assert band.mask.sum() == (run.ibound[2] == 0).sum()


def test_geotiff_of_drawdowns_of_a_run_without_a_place(runs, tmp_path):
    rasterio = pytest.importorskip("rasterio")
    run = keldran.read_run(runs["regional-formatted"].path(".run.json"))
    out = tmp_path / "drawdown.tif"
    done = _command("geotiff", run.path, "--layer", "3", "--drawdowns", "-o", str(out), cwd=run.folder)
    assert done.returncode == 0, done.stderr
    with rasterio.open(out) as tif:
        # No place on the earth: the grid's own coordinates, row 1 along y = 2000 m.
        assert tif.crs is None and tuple(tif.transform)[:6] == (200.0, 0.0, 0.0, 0.0, -200.0, 2000.0)
        assert tif.tags()["KELDRAN_TITLE"] == "DRAWDOWN"
        band = tif.read(1, masked=True)
    saved = keldran.read_drawdowns(run.find("drawdowns"), raw=True).get(layer=3).data
    shown = run.ibound[2] != 0
    np.testing.assert_array_equal(band.data[shown], saved[shown])
    assert band.mask[~shown].all()


def test_geotiff_of_uneven_cells_is_resampled_and_says_so(runs, tmp_path):
    rasterio = pytest.importorskip("rasterio")
    run = keldran.read_run(runs["valley"].path(".run.json"))
    run.data["grid"]["DELR"] = [50.0] * 10 + [150.0] * 10  # 2000 m in uneven columns
    record = keldran.read_heads(run.find("heads"), run=run).get(layer=1)
    from keldran.gis import write_geotiff

    write_geotiff(run, record, str(tmp_path / "uneven.tif"))
    with rasterio.open(tmp_path / "uneven.tif") as tif:
        assert (tif.width, tif.height) == (40, 15) and tif.transform.a == 50.0
        assert tif.tags()["KELDRAN_RESAMPLED"].startswith("yes")
        band = tif.read(1)
    # Pixel 10 to 12 lie in the first 150 m column (column 11), pixel 9 in column 10.
    np.testing.assert_array_equal(band[:, 9], record.data[:, 9])
    for p in (10, 11, 12):
        np.testing.assert_array_equal(band[:, p], record.data[:, 10])


def _interpolated(run, heads, x, y):
    """The head at a point of model coordinates, linear between the cell centres."""
    xc, yc = run.x_centres(), run.y_centres()[::-1]
    values = heads[::-1]
    j = np.clip(np.searchsorted(xc, x) - 1, 0, len(xc) - 2)
    i = np.clip(np.searchsorted(yc, y) - 1, 0, len(yc) - 2)
    tx, ty = (x - xc[j]) / (xc[j + 1] - xc[j]), (y - yc[i]) / (yc[i + 1] - yc[i])
    return ((1 - tx) * (1 - ty) * values[i, j] + tx * (1 - ty) * values[i, j + 1]
            + (1 - tx) * ty * values[i + 1, j] + tx * ty * values[i + 1, j + 1])


@pytest.mark.parametrize("ext", ["gpkg", "geojson"])
def test_contour_lines_lie_at_their_levels_in_world_coordinates(placed, tmp_path, ext):
    ogr = pytest.importorskip("osgeo.ogr")
    run, raw = placed
    out = tmp_path / f"heads.{ext}"
    done = _command("contours", run.path, "--layer", "2", "--interval", "5", "-o", str(out), cwd=run.folder)
    assert done.returncode == 0, done.stderr
    source = ogr.Open(str(out))
    layer = source.GetLayer(0)
    assert layer.GetSpatialRef().GetAuthorityCode(None) == "25832"
    heads = raw.get(layer=2).data.astype(np.float64)
    levels = set()
    for feature in layer:
        level = feature.GetField("level")
        levels.add(level)
        points = np.asarray(feature.GetGeometryRef().GetPoints())[:, :2]
        x, y = run.georeference.to_model(points[:, 0], points[:, 1])
        # Every vertex lies on a line between two cell centres, where the head is linear.
        np.testing.assert_allclose(_interpolated(run, heads, x, y), level, atol=1e-4)
    assert levels == set(np.arange(70.0, 100.0, 5.0))


def test_netcdf_reads_back_with_cf_attributes_and_the_grid_mapping(placed, tmp_path):
    netCDF4 = pytest.importorskip("netCDF4")
    xr = pytest.importorskip("xarray")
    run, raw = placed
    out = tmp_path / "regional.nc"
    done = _command("netcdf", run.path, "-o", str(out), cwd=run.folder)
    assert done.returncode == 0, done.stderr
    with netCDF4.Dataset(out) as nc:
        assert nc.Conventions == "CF-1.8"
        heads = nc["heads"]
        assert heads.dimensions == ("time", "layer", "row", "column")
        assert heads.units == "m" and heads.grid_mapping == "crs" and heads._FillValue == np.float32(9.96921e36)
        values = heads[:]
        saved = np.stack([raw.get(layer=k).data for k in (1, 2, 3)])
        shown = run.ibound != 0
        np.testing.assert_array_equal(values[0].data[shown], saved[shown])
        assert values.mask[0][~shown].all()
        crs = nc["crs"]
        assert crs.grid_mapping_name == "transverse_mercator"
        assert crs.longitude_of_central_meridian == 9.0 and crs.false_easting == 500000.0
        assert "ETRS89" in crs.crs_wkt and crs.epsg_code == "EPSG:25832"
        assert nc["time"].units == "days since 2020-01-01" and nc["time"][:].tolist() == [1.0]
        assert nc["easting"].standard_name == "projection_x_coordinate"
        X, Y = run.world_centres()
        np.testing.assert_allclose(nc["easting"][:], X)
        np.testing.assert_allclose(nc["northing"][:], Y)
        # Cell (10, 1) lies 36.6 m east of zone 32's central meridian (9 E) and 5400136.6 m
        # north, a meridian arc of 5400136.6 / 0.9996 m from the equator: 48.754 N.
        assert abs(nc["lon"][9, 0] - 9.0005) < 1e-4 and abs(nc["lat"][9, 0] - 48.754) < 1e-3
        np.testing.assert_array_equal(nc["layer_bottom"][1], run.layer_elevation(2, "bottom"))
        assert nc["flow_right_face"].units == "m3 d-1"
    ds = xr.open_dataset(out)
    assert ds.heads.attrs["long_name"] == "hydraulic head" and ds.heads.encoding["_FillValue"] == np.float32(9.96921e36)
    assert str(ds.time.values[0]).startswith("2020-01-02")
    assert list(ds.period.values) == [1] and list(ds.step.values) == [1]
    assert ds.crs.attrs["grid_mapping_name"] == "transverse_mercator"
    flows = keldran.read_budget(run.find("cell-by-cell flows"))
    np.testing.assert_array_equal(ds.flow_lower_face.values[0], flows.get("FLOW LOWER FACE").data)
    np.testing.assert_array_equal(ds.ibound.values[0], run.ibound)


def test_vtk_points_and_discharge_lie_in_world_coordinates(placed, tmp_path):
    vtk = pytest.importorskip("vtk")
    from vtk.util.numpy_support import vtk_to_numpy

    run, raw = placed
    done = _command("vtk", run.path, "-o", str(tmp_path), cwd=run.folder)
    assert done.returncode == 0, done.stderr
    reader = vtk.vtkXMLStructuredGridReader()
    reader.SetFileName(str(tmp_path / "regional_0001.vts"))
    reader.Update()
    grid = reader.GetOutput()
    points = vtk_to_numpy(grid.GetPoints().GetData()).reshape(4, 11, 16, 3)
    np.testing.assert_allclose(points[0, -1, 0, :2], (500000.0, 5400000.0))  # south-west corner
    np.testing.assert_allclose(points[0, -1, -1, :2], (500000.0 + 1500 * SQ3, 5401500.0))
    q = vtk_to_numpy(grid.GetCellData().GetArray("specific discharge")).reshape(3, 10, 15, 3)
    # Turned back into the grid's axes, the discharge of the confined silty sand (K = 2 m/d,
    # its heads above its top, so 20 m thick everywhere) is Darcy's: q = -K dh/ds, with the
    # head gradient taken across each cell's two neighbours.
    c, s = SQ3 / 2, 0.5
    qx = q[1, ..., 0] * c + q[1, ..., 1] * s
    qy = -q[1, ..., 0] * s + q[1, ..., 1] * c
    h = raw.get(layer=2).data.astype(np.float64)
    assert h.min() > 50.0
    scale = np.abs(qx).max()
    np.testing.assert_allclose(qx[:, 1:-1], 2.0 * (h[:, :-2] - h[:, 2:]) / 400.0, rtol=0, atol=1e-4 * scale)
    np.testing.assert_allclose(qy[1:-1, 1:-1], 2.0 * (h[2:, 1:-1] - h[:-2, 1:-1]) / 400.0, rtol=0, atol=1e-4 * scale)
    # Down through the layers: the flow across the lower faces over the cell's area.
    flows = keldran.read_budget(run.find("cell-by-cell flows")).get("FLOW LOWER FACE").data
    np.testing.assert_allclose(q[1, ..., 2], -0.5 * (flows[0] + flows[1]) / (200.0 * 200.0), rtol=1e-6)
