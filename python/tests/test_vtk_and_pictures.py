"""VTK files read back with VTK's own reader, and pictures that show the reader's data."""

import os
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import keldran
from keldran import plots
from keldran.vtk import HIDDEN_CELL, export


def _read_vts(path):
    """The grid, cell arrays and points of a .vts file as Debian's VTK reads it."""
    vtk = pytest.importorskip("vtk")
    from vtk.util.numpy_support import vtk_to_numpy

    reader = vtk.vtkXMLStructuredGridReader()
    reader.SetFileName(path)
    reader.Update()
    grid = reader.GetOutput()
    cells = grid.GetCellData()
    arrays = {cells.GetArrayName(n): vtk_to_numpy(cells.GetArray(n)) for n in range(cells.GetNumberOfArrays())}
    return grid, arrays, vtk_to_numpy(grid.GetPoints().GetData())


@pytest.mark.parametrize("binary", [True, False])
@pytest.mark.parametrize("stem", ["regional-formatted", "valley-steady", "wetdry", "section"])
def test_vtk_files_hold_the_grid_and_the_saved_arrays(runs, tmp_path, stem, binary):
    run = keldran.read_run(runs[stem].path(".run.json"))
    found = keldran.open_results(run)
    heads = found["heads"]
    pvd = export(run, str(tmp_path), binary=binary, **found)
    datasets = ET.parse(pvd).getroot().find("Collection").findall("DataSet")
    assert [float(d.get("timestep")) for d in datasets] == pytest.approx(heads.times)
    nlay, nrow, ncol = run.shape
    surfaces = run.layer_surfaces(heads)
    raw = keldran.read_heads(run.find("heads"), raw=True)
    for dataset, (period, step) in zip(datasets, heads.steps):
        path = os.path.join(tmp_path, dataset.get("file"))
        assert (b'format="appended"' in open(path, "rb").read()) == binary
        grid, arrays, points = _read_vts(path)
        assert grid.GetNumberOfPoints() == (nlay + 1) * (nrow + 1) * (ncol + 1)
        assert grid.GetNumberOfCells() == nlay * nrow * ncol
        cells = lambda name: arrays[name].reshape(nlay, nrow, ncol)
        hidden = cells("vtkGhostType") & HIDDEN_CELL != 0
        for layer in heads.layers:
            saved = raw.get(layer=layer, period=period, step=step).data
            shown = cells("head")[layer - 1]
            # The head of every shown cell is the saved one; a hidden cell's is NaN, never
            # the no-flow or dry head.
            np.testing.assert_array_equal(shown[~hidden[layer - 1]], saved[~hidden[layer - 1]])
            assert np.isnan(shown[hidden[layer - 1]]).all()
            assert set(saved[hidden[layer - 1]]) <= {np.float32(run.no_flow_head), np.float32(run.dry_head)}
        ibound = cells("IBOUND")
        assert np.all(hidden == (ibound == 0)) and np.all(ibound[run.ibound < 0] < 0)
        # The corners lie at the layer surfaces: x from DELR east, y from DELC north of the
        # south edge, z within the bottom layer's bottom.
        corners = points.reshape(nlay + 1, nrow + 1, ncol + 1, 3)
        assert corners[0, 0, -1, 0] == pytest.approx(run.delr.sum())
        assert corners[0, 0, 0, 1] == pytest.approx(run.delc.sum()) and corners[0, -1, 0, 1] == 0
        bottom = surfaces.bottoms[-1]
        assert bottom.min() - 1e-9 <= corners[-1, :, :, 2].min() <= corners[-1, :, :, 2].max() <= bottom.max() + 1e-9
        if "drawdowns" in found:
            for layer in found["drawdowns"].layers:
                saved = found["drawdowns"].get(layer=layer, period=period, step=step).data
                np.testing.assert_array_equal(cells("drawdown")[layer - 1][~hidden[layer - 1]],
                                              saved[~hidden[layer - 1]])
        if "budget" in found:
            for record in found["budget"].at(period, step):
                np.testing.assert_array_equal(cells(record.name)[~hidden], record.data[~hidden])


def test_binary_and_ascii_vtk_hold_the_same_values(runs, tmp_path):
    run = keldran.read_run(runs["valley"].path(".run.json"))
    found = keldran.open_results(run)
    binary = export(run, str(tmp_path / "binary"), **found)
    ascii_ = export(run, str(tmp_path / "ascii"), binary=False, **found)
    last = ET.parse(binary).getroot().find("Collection").findall("DataSet")[-1].get("file")
    _, packed, packed_points = _read_vts(os.path.join(os.path.dirname(binary), last))
    _, text, text_points = _read_vts(os.path.join(os.path.dirname(ascii_), last))
    assert set(packed) == set(text) >= {"head", "IBOUND", "specific discharge", "RIVER LEAKAGE"}
    for name in packed:
        np.testing.assert_array_equal(packed[name], text[name], err_msg=name)
    np.testing.assert_array_equal(packed_points, text_points)
    sizes = [os.path.getsize(os.path.join(os.path.dirname(p), last)) for p in (binary, ascii_)]
    assert sizes[0] < sizes[1] / 2, sizes


def _image(path):
    import matplotlib.image

    pixels = matplotlib.image.imread(path)[..., :3]
    return pixels


def _shows_data(pixels):
    colours = {tuple(p) for p in (pixels.reshape(-1, 3) * 255).astype(int)[::7]}
    return pixels.std() > 0.05 and len(colours) > 40


def test_head_map_plots_the_readers_layer(runs, tmp_path):
    pytest.importorskip("matplotlib")
    run = keldran.read_run(runs["regional"].path(".run.json"))
    heads = keldran.read_heads(run.find("heads"))
    out = str(tmp_path / "map.png")
    shown = plots.head_map(run, heads, 3, out)
    saved = heads.get(layer=3).data
    np.testing.assert_array_equal(shown.data, saved)
    assert np.array_equal(shown.mask, run.ibound[2] == 0)  # the inactive corner is masked
    assert _shows_data(_image(out))


def test_hydrograph_and_budget_pictures_plot_the_readers_arrays(runs, tmp_path):
    pytest.importorskip("matplotlib")
    run = keldran.read_run(runs["valley"].path(".run.json"))
    heads = keldran.read_heads(run.find("heads"))
    out = str(tmp_path / "hydrograph.svg")
    times, series = plots.hydrograph(run, heads, [(1, 8, 10), (2, 8, 10)], out)
    _, _, values = heads.series()
    np.testing.assert_array_equal(series[:, 0], values[:, 0, 7, 9])
    np.testing.assert_array_equal(series[:, 1], values[:, 1, 7, 9])
    svg = open(out).read()
    assert svg.count("<path") > 10 and "Hydrograph" in svg

    table = keldran.read_budget_csv(runs["valley"].path(".budget.csv"))
    png = str(tmp_path / "budget.png")
    plotted = plots.budget_plot(table, png)
    assert set(plotted) == {t for t in table.terms if table[f"{t} RATE IN"].any() or table[f"{t} RATE OUT"].any()}
    np.testing.assert_array_equal(plotted["RECHARGE"][0], table["RECHARGE RATE IN"])
    assert _shows_data(_image(png))


def test_a_blank_picture_is_told_from_one_with_data():
    assert not _shows_data(np.ones((50, 50, 3)))


def test_head_map_marks_the_cells_of_the_list_boundaries(runs, tmp_path):
    pytest.importorskip("matplotlib")
    run = keldran.read_run(runs["valley"].path(".run.json"))
    heads = keldran.read_heads(run.find("heads"))
    cbc = keldran.read_budget(run.find("cell-by-cell flows"))
    marked = plots.boundary_cells(cbc, 1, 2, 10)
    rivers = cbc.get("RIVER LEAKAGE", 2, 10)
    assert sorted(zip(*marked["RIVER LEAKAGE"])) == sorted((i - 1, j - 1) for k, i, j, _ in rivers.entries if k == 1)
    assert "DRAINS" in marked
    out = str(tmp_path / "map.png")
    plots.head_map(run, heads, 1, out, period=2, step=10, budget=cbc)
    assert _shows_data(_image(out))


def test_interbed_saves_go_into_the_vtk_and_netcdf_files(runs, tmp_path):
    run = keldran.read_run(runs["clay"].path(".run.json"))
    found = keldran.open_results(run)
    subsidence = found["interbed"]["subsidence"]
    pvd = export(run, str(tmp_path), **found)
    datasets = ET.parse(pvd).getroot().find("Collection").findall("DataSet")
    assert len(datasets) == len(subsidence.steps)
    for dataset, record in zip(datasets, subsidence.records):
        _, arrays, _ = _read_vts(os.path.join(tmp_path, dataset.get("file")))
        column = arrays["subsidence"].reshape(run.shape)
        # Subsidence belongs to the cell column: every layer shows the column's value.
        for layer in range(run.shape[0]):
            shown = run.ibound[layer] != 0
            np.testing.assert_array_equal(column[layer][shown], record.data[shown])
    pytest.importorskip("netCDF4")
    ds = keldran.cf.cf_dataset(run, **found)
    np.testing.assert_array_equal(ds.variables["subsidence"].data[-1], subsidence.records[-1].data)


def test_layers_without_elevations_are_drawn_from_what_the_deck_gives(runs, tmp_path):
    # Once a slab of 2 length units: the valley's alluvium has only a bottom (20 m), its
    # sandstone neither top nor bottom.
    run = keldran.read_run(runs["valley"].path(".run.json"))
    found = keldran.open_results(run)
    pvd = export(run, str(tmp_path), **found)
    text = open(pvd).read()
    assert "layer 1 has no top in the deck: drawn up to the highest head saved in it" in text
    assert "layer 2 has no bottom in the deck" in text
    surfaces = run.layer_surfaces(found["heads"])
    _, _, heads = found["heads"].series()
    np.testing.assert_allclose(surfaces.tops[0], np.nanmax(heads[:, 0], axis=0))
    np.testing.assert_array_equal(surfaces.bottoms[0], 20.0)
    np.testing.assert_array_equal(surfaces.tops[1], 20.0)
    thickness = (surfaces.tops[0] - surfaces.bottoms[0]).mean()
    np.testing.assert_allclose(surfaces.bottoms[1], 20.0 - thickness)
    assert thickness > 15.0  # the water table stands some 20 m above the alluvium's bottom
