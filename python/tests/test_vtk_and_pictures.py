"""VTK files read back with VTK's own reader, and pictures that show the reader's data."""

import os
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import keldran
from keldran import plots
from keldran.vtk import HIDDEN_CELL, export


def _read_vts(path):
    vtk = pytest.importorskip("vtk")
    from vtk.util.numpy_support import vtk_to_numpy

    reader = vtk.vtkXMLStructuredGridReader()
    reader.SetFileName(path)
    reader.Update()
    grid = reader.GetOutput()
    cells = grid.GetCellData()
    arrays = {cells.GetArrayName(n): vtk_to_numpy(cells.GetArray(n)) for n in range(cells.GetNumberOfArrays())}
    return grid, arrays, vtk_to_numpy(grid.GetPoints().GetData())


@pytest.mark.parametrize("stem", ["regional-formatted", "valley-steady", "wetdry"])
def test_vtk_files_hold_the_grid_and_the_saved_arrays(runs, tmp_path, stem):
    run = keldran.read_run(runs[stem].path(".run.json"))
    head_path = run.find("heads")
    heads = keldran.read_heads(head_path)
    dd = run.find("drawdowns")
    cbc = run.find("cell-by-cell flows")
    pvd = export(run, str(tmp_path), heads=heads, drawdowns=keldran.read_heads(dd) if dd else None,
                 budget=keldran.read_budget(cbc) if cbc else None)
    datasets = ET.parse(pvd).getroot().find("Collection").findall("DataSet")
    assert [float(d.get("timestep")) for d in datasets] == pytest.approx(heads.times)
    nlay, nrow, ncol = run.shape
    tops, bottoms, _ = run.elevations()
    for dataset, (period, step) in zip(datasets, heads.steps):
        grid, arrays, points = _read_vts(os.path.join(tmp_path, dataset.get("file")))
        assert grid.GetNumberOfPoints() == (nlay + 1) * (nrow + 1) * (ncol + 1)
        assert grid.GetNumberOfCells() == nlay * nrow * ncol
        for layer in heads.layers:
            saved = heads.get(layer=layer, period=period, step=step).data
            np.testing.assert_array_equal(arrays["head"].reshape(nlay, nrow, ncol)[layer - 1], saved)
        np.testing.assert_array_equal(arrays["IBOUND"].reshape(nlay, nrow, ncol), run.ibound)
        hidden = arrays["vtkGhostType"].reshape(nlay, nrow, ncol) & HIDDEN_CELL != 0
        assert np.all(hidden[run.ibound == 0])
        assert not np.any(hidden[run.ibound < 0])
        # The corners lie at the true elevations: x and y from DELR and DELC, z within the
        # layer's top and bottom where the flow package knows them.
        corners = points.reshape(nlay + 1, nrow + 1, ncol + 1, 3)
        assert corners[0, 0, -1, 0] == pytest.approx(run.delr.sum())
        assert corners[0, -1, 0, 1] == pytest.approx(-run.delc.sum())
        assert corners[-1, :, :, 2].min() >= bottoms[-1].min() - 1e-9
        assert corners[-1, :, :, 2].max() <= bottoms[-1].max() + 1e-9
        if dd:
            drawdowns = keldran.read_heads(dd)
            for layer in drawdowns.layers:
                np.testing.assert_array_equal(arrays["drawdown"].reshape(nlay, nrow, ncol)[layer - 1],
                                              drawdowns.get(layer=layer, period=period, step=step).data)
        if cbc:
            flows = keldran.read_budget(cbc)
            for record in flows.at(period, step):
                np.testing.assert_array_equal(arrays[record.name].reshape(nlay, nrow, ncol), record.data)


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
