"""Simulated heads, drawdowns and flows at observations, held against measured ones: values
worked out by hand from the saved arrays, the flags where cells are dry, and the rows the
tools refuse."""

import math
import os
import subprocess
import sys

import numpy as np
import pytest

import keldran
from keldran.observe import ObservationError, observe, observe_flows, read_groups

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _table(tmp_path, text, name="wells.csv"):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


def _command(*args, cwd):
    return subprocess.run([sys.executable, "-m", "keldran", *args], cwd=cwd, capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": HERE})


def test_a_well_between_four_centres_and_two_saved_times(runs, tmp_path):
    # The valley's cells are 100 m square: the centres around x = 1030, y = 760 are those of
    # columns 10 and 11 (x = 950, 1050) and rows 7 and 8 (y = 850, 750), so the point lies
    # 0.8 of the way east and 0.9 of the way south: weights 0.1 * 0.2, 0.1 * 0.8, 0.9 * 0.2
    # and 0.9 * 0.8. Time 3750 lies between the saves at the ends of steps 1 and 10 of
    # period 2.
    run = keldran.read_run(runs["valley"].path(".run.json"))
    heads = keldran.read_heads(run.find("heads"), raw=True)
    early, late = heads.get(layer=2, period=2, step=1), heads.get(layer=2, period=2, step=10)
    weights = np.array([[0.02, 0.08], [0.18, 0.72]])
    at = [float((weights * r.data[6:8, 9:11]).sum()) for r in (early, late)]
    f = (3750.0 - early.total_time) / (late.total_time - early.total_time)
    expected = at[0] + f * (at[1] - at[0])
    table = _table(tmp_path, "name,x,y,layer,time,observed\nW1,1030,760,2,3750,37.5\n"
                             "W1,1030,760,2,4562.5,37.0\nW2,950,850,1,3650.000244,\n")
    obs = observe(run, table)
    w1 = obs.rows[0]
    assert w1["simulated"] == pytest.approx(expected, abs=2e-6)
    assert w1["residual"] == pytest.approx(37.5 - expected, abs=2e-6) and w1["flag"] == ""
    assert obs.rows[1]["time"] == 4562.5
    # On a centre at a saved time the value is the cell's own; without a measurement no
    # residual.
    w2 = obs.rows[2]
    assert w2["simulated"] == heads.get(layer=1, period=1, step=10).data[6, 9]
    assert math.isnan(w2["observed"]) and math.isnan(w2["residual"])
    # The summary: W1's two residuals, and over all rows the same (W2 has no measurement).
    summary = {r["name"]: r for r in obs.summary()}
    r = obs.rows["residual"][:2]
    for name in ("W1", "ALL"):
        s = summary[name]
        assert s["count"] == 2
        assert s["mean_error"] == pytest.approx(r.mean()) and s["mean_absolute_error"] == pytest.approx(np.abs(r).mean())
        assert s["rmse"] == pytest.approx(math.sqrt((r * r).mean()))
        assert s["scaled_rmse"] == pytest.approx(s["rmse"] / 0.5)  # the observed range 37.5 - 37.0
    assert summary["W2"]["count"] == 0


def test_a_screen_weights_the_layers_by_the_transmissivity_it_opens(runs, tmp_path):
    # The regional example at (1000, 1000), a corner of four cells: the screen from 70 m down
    # to 35 m lies in the cell of row 6, column 6 (a point on an edge belongs to the cell
    # east and south of it). There the water-table sand (conductivity 8 m/d, bottom 50 m,
    # head about 93.7 m) opens from 70 m to 50 m, T = 8 * 20 = 160 m2/d; the silty sand
    # (conductivity 2 m/d, 30 m to 50 m, full) from 50 m to 35 m, T = 2 * 15 = 30 m2/d; the
    # sandstone below 30 m not at all. Each layer's head is the mean of its four cells.
    run = keldran.read_run(runs["regional"].path(".run.json"))
    heads = keldran.read_heads(run.find("heads"))
    assert heads.get(layer=1).data[5, 5] > 70
    mean = [heads.get(layer=k).data[4:6, 4:6].astype(np.float64).mean() for k in (1, 2)]
    expected = (160 * mean[0] + 30 * mean[1]) / 190
    table = _table(tmp_path, "name,x,y,layer,screen_top,screen_bottom,time,observed\n"
                             "S,1000,1000,,70,35,1,94\nL2,1000,1000,2,,,,\n")
    obs = observe(run, table)
    assert obs.rows[0]["layer"] == "1+2"
    assert obs.rows[0]["simulated"] == pytest.approx(expected, rel=1e-9)
    assert obs.rows[1]["simulated"] == pytest.approx(mean[1], rel=1e-9)  # a blank time: the only saved one
    # A screen that reaches into the sandstone, whose bottom the deck does not give, cannot
    # be weighted.
    deep = _table(tmp_path, "name,x,y,screen_top,screen_bottom,time\nD,1000,1000,40,10,1\n", "deep.csv")
    with pytest.raises(ObservationError, match=r"line 2: the screen of D cannot be weighted: the deck gives "
                                               r"no bottom of layer 3"):
        observe(run, deep)


@pytest.mark.parametrize("x,y,flag,column", [
    (150, 150, "", 1),                           # on the centre of an active cell
    (430, 150, "cell dry; partial", 3),          # column 5 dry: column 4 takes its weight
    (1000, 150, "cell dry; nearest", 3),         # all four dry: the nearest active cell
])
def test_dry_cells_give_their_weight_to_active_ones_and_say_so(runs, tmp_path, x, y, flag, column):
    # The drying example at the end of period 1: columns 5 to 12 of the water-table layer are
    # dry; rows are 100 m, so y = 150 is the centre of row 2.
    run = keldran.read_run(runs["wetdry"].path(".run.json"))
    record = keldran.read_heads(run.find("heads")).get(layer=1, period=1, step=10)
    assert (record.hidden[:, 4:] == keldran.DRY).all() and (record.hidden[:, :4] == keldran.SHOWN).all()
    obs = observe(run, _table(tmp_path, f"name,x,y,layer,time\nP,{x},{y},1,{record.total_time!r}\n"))
    assert obs.rows[0]["flag"] == flag
    assert obs.rows[0]["simulated"] == record.data[1, column]


@pytest.mark.parametrize("row,message", [
    ("W,3500,200,1,3700", r"line 3: the point \(3500, 200\) of W lies outside the grid \(x 0 to 2000, y 0 to 1500\)"),
    ("W,500,-1,1,3700", r"line 3: the point \(500, -1\) of W lies outside the grid"),
    ("W,500,200,1,100", r"line 3: the time 100 days of W lies outside the saved times \(3650 to 4562.5 days\)"),
    ("W,500,200,1,5000", r"line 3: the time 5000 days of W lies outside the saved times"),
    ("W,500,200,1,", r"line 3: the time of W is blank, but the run saved 5 times"),
    ("W,500,200,3,3700", r"holds no layer 3 \(layers saved: 1, 2\)"),
    ("W,500,y,1,3700", r"line 3: the y 'y' is not a number"),
    ("W,500,200,,3700", r"line 3: gives neither a layer nor a screen"),
])
def test_a_row_outside_the_grid_or_the_run_is_refused_by_its_line(runs, tmp_path, row, message):
    run = keldran.read_run(runs["valley"].path(".run.json"))
    table = _table(tmp_path, f"name,x,y,layer,time\nOK,500,200,1,3700\n{row}\n")
    with pytest.raises(ObservationError, match=message):
        observe(run, table)


def test_world_coordinates_and_dates_of_a_georeferenced_run(runs, tmp_path):
    run = keldran.read_run(runs["georeferenced"].path(".run.json"))
    X, Y = run.georeference.to_world(1030.0, 760.0)
    # The regional run is steady, one step of 1 day from 2020-01-01.
    model = observe(run, _table(tmp_path, "name,x,y,layer,time\nW,1030,760,3,1\n"))
    world = observe(run, _table(tmp_path, f"name,easting,northing,layer,time\nW,{X!r},{Y!r},3,2020-01-02\n",
                                "world.csv"))
    assert world.rows[0]["simulated"] == pytest.approx(model.rows[0]["simulated"], rel=1e-12)
    assert world.rows[0]["x"] == X and world.rows[0]["time"] == 1.0
    plain = keldran.read_run(runs["regional"].path(".run.json"))
    with pytest.raises(ValueError, match="not placed on the earth"):
        observe(plain, _table(tmp_path, f"name,easting,northing,layer,time\nW,{X},{Y},3,1\n", "w2.csv"))


def test_drawdowns_are_observed_from_the_drawdown_file(runs, tmp_path):
    run = keldran.read_run(runs["regional-formatted"].path(".run.json"))
    saved = keldran.read_heads(run.find("drawdowns")).get(layer=2).data
    obs = observe(run, _table(tmp_path, "name,x,y,layer,time,observed\nD,1100,900,2,1,0.5\n"), "drawdowns")
    assert obs.rows[0]["simulated"] == saved[5, 5] and obs.kind == "drawdowns"


def test_the_observe_command_writes_the_table_and_the_summary(runs, tmp_path):
    run = runs["valley"]
    table = _table(tmp_path, "# two wells of the valley\nname,x,y,layer,time,observed\n"
                             "W1,1030,760,2,3750,37.5\nW1,1030,760,2,4562.5,37.0\n\"W, 2\",150,150,1,4000,38\n")
    done = _command("observe", run.path(".run.json"), table, "-o", str(tmp_path / "sim.csv"), cwd=run.folder)
    assert done.returncode == 0, done.stderr
    lines = (tmp_path / "sim.csv").read_text().splitlines()
    assert lines[0] == "name,time,layer,x,y,simulated,observed,residual,flag"
    assert lines[3].startswith('"W, 2",4000.0,1,150.0,150.0,')
    summary = (tmp_path / "sim.summary.csv").read_text().splitlines()
    assert summary[0] == "name,count,mean_error,mean_absolute_error,rmse,scaled_rmse"
    assert [s.split(",")[0] for s in summary[1:]] == ["W1", '"W', "ALL"]
    bad = _table(tmp_path, "name,x,y,layer,time\nW,1,1,1,1\n", "bad.csv")
    done = _command("observe", run.path(".run.json"), bad, "-o", str(tmp_path / "x.csv"), cwd=run.folder)
    assert done.returncode == 1
    assert done.stderr.strip().endswith("bad.csv, line 2: the time 1 days of W lies outside the saved times "
                                        "(3650 to 4562.5 days)")


def test_the_flow_of_a_group_of_river_cells_and_its_observed_values(runs, tmp_path):
    # The valley's river runs down column 10 of layer 1; its two halves make the whole.
    run = keldran.read_run(runs["valley"].path(".run.json"))
    groups = _table(tmp_path, "group,term,layer,row,column\n"
                    + "".join(f"north,RIVER LEAKAGE,1,{i},10\n" for i in range(1, 8))
                    + "".join(f"south,river leakage,1,{i},10\n" for i in range(8, 16)), "groups.csv")
    found = read_groups(groups, run.shape)
    flows = observe_flows(run, found)
    table = keldran.read_budget_csv(runs["valley"].path(".budget.csv"))
    cbc = keldran.read_budget(run.find("cell-by-cell flows"))
    for period, step in cbc.steps:
        here = flows.rows[(flows.rows["period"] == period) & (flows.rows["step"] == step)]
        row = table.row(period, step)
        net = float(row["RIVER LEAKAGE RATE IN"]) - float(row["RIVER LEAKAGE RATE OUT"])
        assert sorted(here["name"]) == ["north", "south"]
        assert here["simulated"].sum() == pytest.approx(net, abs=2e-3)
    # Observed flows are held against the step whose span holds their time: period 2 ends
    # its first step at 3658.56 and its tenth at 4015.
    observed = _table(tmp_path, "name,time,observed\nnorth,3655,-700\nsouth,4010,-900\n", "flows.csv")
    matched = observe_flows(run, found, observed)
    assert [(r["period"], r["step"]) for r in matched.rows] == [(2, 1), (2, 10)]
    north = flows.rows[(flows.rows["name"] == "north") & (flows.rows["period"] == 2) & (flows.rows["step"] == 1)]
    assert matched.rows[0]["simulated"] == north["simulated"][0]
    assert matched.rows[0]["residual"] == -700 - north["simulated"][0]
    unsaved = _table(tmp_path, "name,time,observed\nnorth,3700,-700\n", "unsaved.csv")
    with pytest.raises(ObservationError, match=r"unsaved.csv, line 2: the time 3700 of north lies in no time step"):
        observe_flows(run, found, unsaved)
    # A group may be the cells of a zone.
    zones = np.zeros(run.shape, dtype=np.int32)
    zones[0, :7, 9] = 4
    by_zone = read_groups(_table(tmp_path, "group,term,zone\nnorth,RIVER LEAKAGE,4\n", "z.csv"), run.shape, zones)
    np.testing.assert_array_equal(by_zone["north"][1], found["north"][1])


def test_the_tables_turn_into_data_frames(runs, tmp_path):
    pd = pytest.importorskip("pandas")
    run = keldran.read_run(runs["valley"].path(".run.json"))
    obs = observe(run, _table(tmp_path, "name,x,y,layer,time,observed\nW1,1030,760,2,3750,37.5\n"))
    frame = obs.to_pandas()
    assert list(frame.columns) == ["name", "time", "layer", "x", "y", "simulated", "observed", "residual", "flag"]
    assert frame["simulated"][0] == obs.rows["simulated"][0]
    zb = keldran.zone_budget(run, np.ones(run.shape, dtype=np.int32))
    assert isinstance(zb.to_pandas(), pd.DataFrame) and len(zb.to_pandas()) == len(zb.rows)
