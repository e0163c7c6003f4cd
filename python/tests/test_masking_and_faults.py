"""No-flow and dry cells as NaN in every reader and picture, and the faults of the result
tools that once gave wrong results or tracebacks."""

import json
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import keldran
from conftest import copy_example, run_model
from keldran.framing import frame


def _command(*args, cwd):
    return subprocess.run([sys.executable, "-m", "keldran", *args], cwd=cwd, capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(__file__))})


def test_masked_heads_of_the_drying_example_hold_no_dry_head(runs):
    run = keldran.read_run(runs["wetdry"].path(".run.json"))
    times, layers, heads = keldran.read_heads(run.find("heads")).series()
    _, _, stored = keldran.read_heads(run.find("heads"), raw=True).series()
    # Stored, the dry head of -999 drags the mean of all saved heads far below any real one.
    assert stored.mean() < -100
    # Masked, every statistic lies between the fixed heads of 40 m and 70 m that drive the flow.
    assert 40.0 <= np.nanmin(heads) and np.nanmax(heads) <= 70.0 and 40.0 < np.nanmean(heads) < 70.0
    layer = keldran.read_heads(run.find("heads"))
    for record in layer:
        shown = record.hidden == keldran.SHOWN
        if record.layer == 1:
            # A cell of the water-table layer shows a head only while the water stands above
            # its bottom at 50 m; the others went dry (none is inactive from the start).
            assert np.all(record.data[shown] > 50.0)
            assert set(record.hidden[~shown]) <= {keldran.DRY}
        else:
            assert shown.all()
    assert (layer.get(layer=1, period=1, step=10).hidden == keldran.DRY).sum() == 24


def test_hydrograph_and_head_map_show_dry_cells_as_gaps_and_in_the_legend(runs, tmp_path):
    matplotlib = pytest.importorskip("matplotlib")
    from keldran import plots

    run = keldran.read_run(runs["wetdry"].path(".run.json"))
    heads = keldran.read_heads(run.find("heads"))
    with matplotlib.rc_context({"svg.fonttype": "none"}):
        out = str(tmp_path / "hydrograph.svg")
        times, series = plots.hydrograph(run, heads, [(1, 2, 10), (2, 2, 10)], out)
        svg = open(out).read()
        assert np.isnan(series[1:, 0]).all() and np.isfinite(series[:, 1]).all()
        assert np.nanmin(series) > 40.0 and "(5 of 6 times dry or inactive)" in svg
        out = str(tmp_path / "map.svg")
        plots.head_map(run, heads, 1, out, period=1, step=10)
        assert "dry: 24 cells" in open(out).read()
        regional = keldran.read_run(runs["regional"].path(".run.json"))
        plots.head_map(regional, keldran.read_heads(regional.find("heads")), 3, out)
        assert f"inactive (no flow): {(regional.ibound[2] == 0).sum()} cells" in open(out).read()


def test_a_one_row_grid_is_drawn_as_a_profile(tmp_path):
    # Once a TypeError traceback: the contour of a grid of one row.
    pytest.importorskip("matplotlib")
    folder = tmp_path / "radial"
    copy_example("radial-well", folder)
    assert run_model(str(folder), "radial.nam").returncode == 0
    done = _command("headmap", "radial.run.json", "--layer", "1", "-o", "radial.png", cwd=folder)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert os.path.getsize(folder / "radial.png") > 10000


def test_cross_section_heads_are_layers_of_the_one_row_grid(runs, tmp_path):
    # Once dropped: a cross section saves its layers as one array with layer -1.
    run = keldran.read_run(runs["section"].path(".run.json"))
    heads = keldran.read_heads(run.find("heads"))
    assert heads.layers == [1, 2] and heads.get(layer=2).data.shape == (1, 5)
    # The heads are the solution of the ten-cell network: horizontal conductances
    # T * DELC / DELR = 5 (upper layer) and 10 (lower), vertical VCONT * DELR * DELC = 10,
    # the upper west cell held at 10 m and the lower east cell at 0 m.
    cells = [(k, j) for k in range(2) for j in range(5)]
    fixed = {(0, 0): 10.0, (1, 4): 0.0}
    index = {c: n for n, c in enumerate(cells)}
    a, b = np.zeros((10, 10)), np.zeros(10)
    for (k, j), n in index.items():
        if (k, j) in fixed:
            a[n, n], b[n] = 1.0, fixed[(k, j)]
            continue
        for other, conductance in [((k, j - 1), 5.0 * (k + 1)), ((k, j + 1), 5.0 * (k + 1)), ((1 - k, j), 10.0)]:
            if other in index:
                a[n, n] -= conductance
                a[n, index[other]] += conductance
    expected = np.linalg.solve(a, b).reshape(2, 5)
    saved = np.stack([heads.get(layer=k).data[0] for k in (1, 2)])
    np.testing.assert_allclose(saved, expected, atol=1e-4)
    for args in (["hydrograph", run.path, "--cell", "2,1,3", "-o", str(tmp_path / "h.png")],
                 ["headmap", run.path, "--layer", "2", "-o", str(tmp_path / "m.png")],
                 ["netcdf", run.path, "-o", str(tmp_path / "s.nc")]):
        done = _command(*args, cwd=run.folder)
        assert done.returncode == 0, done.stderr


def test_the_files_of_a_failed_run_are_refused_unless_forced(tmp_path):
    # Once drawn and exported with status 0: a run that stopped in its first stress period
    # leaves the head file of the run before it.
    folder = tmp_path / "valley"
    copy_example("river-valley", folder)
    assert run_model(str(folder), "valley.nam").returncode == 0
    wel = (folder / "valley.wel").read_text().split("\n")
    wel[1:2] = ["         1", "         9         5         6    -1200. 0"]  # layer 9 of 2
    (folder / "valley.wel").write_text("\n".join(wel))
    assert run_model(str(folder), "valley.nam").returncode == 1
    for args in (["headmap", "valley.run.json", "--layer", "1", "-o", "x.png"], ["vtk", "valley.run.json"],
                 ["netcdf", "valley.run.json", "-o", "x.nc"]):
        done = _command(*args, cwd=folder)
        assert done.returncode == 1 and done.stderr.count("\n") == 1, done.stderr
        assert "the run did not end normally (error stop, exit status 1)" in done.stderr and "--force" in done.stderr
        done = _command(*args, "--force", cwd=folder)
        assert done.returncode == 0 and done.stderr.startswith("keldran-results: warning: the run did not end normally"), done.stderr


def test_ibound_of_every_step_follows_the_listings_cell_conversions(runs):
    # The listing names every cell that goes dry or is wetted, step by step: applied in turn
    # to IBOUND at the start they give IBOUND at the end of each step.
    import re

    run = keldran.read_run(runs["wetdry"].path(".run.json"))
    assert run.ibound_by_step
    state = run.ibound.copy()
    conversions = {}
    key = None
    for line in runs["wetdry"].listing.split("\n"):
        m = re.match(r" CELL CONVERSIONS FOR ITER.=\s*\d+\s+LAYER=\s*(\d+)\s+STEP=\s*(\d+)\s+PERIOD=\s*(\d+)", line)
        if m:
            key = (int(m.group(3)), int(m.group(2)))
            layer = int(m.group(1))
            continue
        found = re.findall(r"(DRY|WET)\(\s*(\d+),\s*(\d+)\)", line)
        if key and found:
            conversions.setdefault(key, []).extend((layer, kind, int(i), int(j)) for kind, i, j in found)
        elif not found:
            key = None
    assert sum(len(v) for v in conversions.values()) > 40
    heads = keldran.read_heads(run.find("heads"))
    for period, step, _ in run.steps:
        for layer, kind, i, j in conversions.get((period, step), []):
            state[layer - 1, i - 1, j - 1] = 0 if kind == "DRY" else 1
        np.testing.assert_array_equal(run.ibound_at(period, step), state, err_msg=f"{period}, {step}")
        for record in heads:
            if (record.period, record.step) == (period, step):
                # Masked by IBOUND of the step: a cell is hidden exactly when it is not active.
                assert np.array_equal(record.hidden != keldran.SHOWN, state[record.layer - 1] == 0)


def test_a_result_file_another_run_has_written_is_refused(runs, tmp_path):
    folder = tmp_path / "valley"
    shutil.copytree(runs["valley"].folder, folder)
    size = os.path.getsize(folder / "valley.hds")
    with open(folder / "valley.hds", "ab") as f:
        f.write(b"\0" * 10)
    done = _command("headmap", "valley.run.json", "--layer", "1", "-o", "x.png", cwd=folder)
    assert done.returncode == 1, done.stderr
    assert f"valley.hds holds {size + 10} bytes, not the {size} the run left it with" in done.stderr


def test_a_result_file_written_after_its_run_is_refused(runs, tmp_path):
    folder = tmp_path / "valley"
    shutil.copytree(runs["valley"].folder, folder)
    description = json.loads((folder / "valley.run.json").read_text())
    for entry in description["files"]:
        entry.pop("size", None)
    (folder / "valley.run.json").write_text(json.dumps(description))
    later = os.stat(folder / "valley.run.json").st_mtime + 60
    os.utime(folder / "valley.hds", (later, later))
    done = _command("headmap", "valley.run.json", "--layer", "1", "-o", "x.png", cwd=folder)
    assert done.returncode == 1 and "was written after the run description" in done.stderr, done.stderr


def test_a_cut_formatted_head_file_is_an_error(runs, tmp_path):
    # Once read without a word: the missing values as 0.0, the cut one as a shorter number.
    text = open(runs["regional-formatted"].path(".fhd")).read()
    lines = text.split("\n")
    cut = tmp_path / "cut.fhd"
    cut.write_text("\n".join(lines[:5]) + "\n" + lines[5][:30])
    with pytest.raises(keldran.ResultFileError, match="ends inside a line"):
        keldran.read_heads(str(cut))
    short = tmp_path / "short.fhd"
    short.write_text("\n".join(lines[:5]) + "\n" + lines[5][:33] + "\n" + "\n".join(lines[6:]))
    with pytest.raises(keldran.ResultFileError, match=r"line 6: the line ends before value 10 of the row's 15"):
        keldran.read_heads(str(short))


def _description(tmp_path, change):
    """A small description, changed by `change`, in a file."""
    data = {"program": "keldran", "version": "0", "exitStatus": 0, "status": "normal end",
            "grid": {"numLayers": 1, "numRows": 2, "numCols": 3, "DELR": [1, 1, 1], "DELC": [1, 1],
                     "layers": [{"layer": 1, "type": 0}]},
            "noFlowHead": -999.99, "IBOUND": [[[1, 1, 1], [1, 1, 1]]],
            "timeSteps": [{"period": 1, "step": 1, "totalTime": 1.0}], "files": []}
    change(data)
    path = tmp_path / "damaged.run.json"
    path.write_text(json.dumps(data))
    return str(path)


@pytest.mark.parametrize("change,message", [
    (lambda d: d.update(grid=[]), "grid is not an object"),
    (lambda d: d["grid"].update(DELR="abc"), "DELR is not an array of numbers"),
    (lambda d: d["grid"].update(DELC=[1, 2, 3]), "DELC has shape [3], not [2]"),
    (lambda d: d.update(IBOUND=[[1, 1, 1]]), "IBOUND has shape [1, 3], not [1, 2, 3]"),
    (lambda d: d["grid"].update(numRows="2"), "the grid's numLayers, numRows, numCols are [1, '2', 3]"),
    (lambda d: d.update(timeSteps=[{"period": 1}]), "time step 1 lacks its period, step or total time"),
    (lambda d: d.update(files=[{"unit": 30}]), "file 1 lacks its name or roles"),
])
def test_a_damaged_run_description_names_what_is_wrong(tmp_path, change, message):
    # Once an AttributeError traceback, numpy's own text, or the bare "error: IBOUND".
    path = _description(tmp_path, change)
    with pytest.raises(keldran.ResultFileError) as e:
        keldran.read_run(path)
    assert str(e.value) == f"{path}: is damaged: {message}"
    done = _command("vtk", path, cwd=tmp_path)
    assert done.returncode == 1 and done.stderr == f"keldran-results: error: {path}: is damaged: {message}\n"


@pytest.mark.parametrize("name,old,new,missing", [
    ("valley.bas", "        20         4         4", "        20         x         4", "its grid"),
    ("valley.bcf", "CONSTANT 100.0", "CONSTANT x", "DELR"),  # DELR is read by the flow package
])
def test_the_description_of_an_early_stop_says_how_far_the_run_came(tmp_path, name, old, new, missing):
    folder = tmp_path / "valley"
    copy_example("river-valley", folder)
    (folder / name).write_text((folder / name).read_text().replace(old, new, 1))
    assert run_model(str(folder), "valley.nam").returncode == 1
    done = _command("headmap", "valley.run.json", "--layer", "1", "-o", "x.png", "--force", cwd=folder)
    assert done.returncode == 1
    assert done.stderr.endswith(f"valley.run.json: the run stopped before {missing} was read (error stop; "
                                "see its listing)\n"), done.stderr


@pytest.mark.parametrize("command", [["headmap", "--layer", "1"], ["hydrograph", "--cell", "1,1,1"], ["budget"]])
def test_a_picture_name_without_its_kind_is_refused(runs, command):
    # Once reported as "heads" while the picture went to heads.png.
    folder = runs["valley"].folder
    done = _command(command[0], "valley.run.json", *command[1:], "-o", "heads", cwd=folder)
    assert done.returncode == 1 and "give the picture a file extension" in done.stderr, done.stderr
    assert not any(n.startswith("heads") for n in os.listdir(folder))


def test_arrays_of_the_companion_file_load_when_asked_for(tmp_path):
    ibound = np.array([[[1, 0, -1], [1, 1, 1]]], dtype="<i4")
    top = np.array([[10.5, 11.0, 12.25], [9.0, 8.0, 7.0]], dtype="<f4")
    blob = b"\x00" * 7 + frame(ibound.tobytes(), fixed=False) + frame(top.tobytes(), fixed=False)
    (tmp_path / "damaged.run.bin").write_bytes(blob)

    def refer(d):
        d["IBOUND"] = {"file": "damaged.run.bin", "offset": 7, "shape": [1, 2, 3], "type": "int32"}
        d["grid"]["layers"][0]["top"] = {"file": "damaged.run.bin", "offset": 7 + 4 + 24 + 1,
                                         "shape": [2, 3], "type": "real32"}

    run = keldran.read_run(_description(tmp_path, refer))
    np.testing.assert_array_equal(run.ibound, ibound)
    np.testing.assert_array_equal(run.layer_elevation(1, "top"), top)
    run.data["IBOUND"]["offset"] = 8
    run._arrays.clear()
    with pytest.raises(keldran.ResultFileError, match="damaged.run.bin"):
        run.ibound
