"""The pictures mark what a reader needs not to be misled: every boundary kind at the step
shown, dry and inactive cells, scales centred on 0 for drawdowns and flows, units, the ends
of stress periods, cross sections with the surfaces the deck gives, world coordinates."""

import os
import shutil

import numpy as np
import pytest

import keldran
from conftest import SOURCE, run_model
from keldran.budget import BudgetFile

matplotlib = pytest.importorskip("matplotlib")
from keldran import plots, sections  # noqa: E402


def _svg(draw, path):
    """The text of an SVG picture with its texts kept as text."""
    with matplotlib.rc_context({"svg.fonttype": "none"}):
        draw(str(path))
    return path.read_text()


@pytest.fixture(scope="module")
def dam(tmp_path_factory):
    # The reservoir example: time-variant specified heads from period 1 on, a reservoir, a
    # specified flow, and compact cell-by-cell terms.
    folder = tmp_path_factory.mktemp("dam")
    shutil.copytree(os.path.join(SOURCE, "examples", "reservoir-valley"), folder, dirs_exist_ok=True)
    assert run_model(str(folder), "dam.nam").returncode == 0
    return keldran.read_run(str(folder / "dam.run.json"))


def _kinds(run, layer, period, step, budget=None):
    budget = budget if budget is not None else keldran.read_budget(run.find("cell-by-cell flows"))
    marks, notes = plots.boundary_marks(run, budget, layer, period, step)
    return {text.split(":")[0]: len(rows) for text, _, _, _, rows, _ in marks}, marks, notes


def test_every_boundary_kind_is_marked_at_the_step_shown(runs, dam, tmp_path):
    valley = keldran.read_run(runs["valley"].path(".run.json"))
    # The valley: rivers and drains in the alluvium, wells and general heads in the sandstone;
    # the third well pumps only in the year of pumping (period 2).
    assert _kinds(valley, 1, 2, 10)[0] == {"rivers": 15, "drains": 10}
    assert _kinds(valley, 2, 2, 10)[0] == {"wells": 3, "general heads": 30}
    assert _kinds(valley, 2, 4, 10)[0] == {"wells": 1, "general heads": 30}
    # The dam: the specified heads of the lake come in at period 1, step 1, as IBOUND changes.
    kinds, marks, _ = _kinds(dam, 1, 1, 1)
    changed = dam.ibound_at(1, 1)[0] < 0
    assert kinds["constant head"] == changed.sum() > 0 and (dam.ibound[0] < 0).sum() == 0
    assert {"specified flows", "reservoirs"} <= set(kinds)
    text = _svg(lambda p: plots.head_map(dam, keldran.read_heads(dam.find("heads")), 1, p, period=1, step=1,
                                         budget=keldran.read_budget(dam.find("cell-by-cell flows"))),
                tmp_path / "dam.svg")
    for legend, _, _, _, rows, _ in marks:
        assert legend in text
    assert f"constant head: {changed.sum()} cells" in text


def test_a_step_the_flow_file_did_not_save_says_where_its_cells_come_from(runs):
    valley = keldran.read_run(runs["valley"].path(".run.json"))
    cbc = keldran.read_budget(valley.find("cell-by-cell flows"))
    # Step 5 of period 2 was not saved: the list packages keep their cells for the period,
    # so the cells saved at its step 1 hold, and the legend says so.
    kinds, marks, notes = _kinds(valley, 1, 2, 5, cbc)
    assert kinds == {"rivers": 15, "drains": 10} and notes == []
    assert all(text.endswith("(as saved at step 1)") for text, *_ in marks)
    # A period without any save gives no markers but a note.
    without = BudgetFile(cbc.path, [r for r in cbc.records if r.period != 3])
    kinds, _, notes = _kinds(valley, 1, 3, 10, without)
    assert kinds == {} and notes == ["drains, general heads, rivers, wells: the cell-by-cell file saved no step of period 3"]


def test_drawdowns_and_flows_lie_on_scales_centred_on_zero(runs, tmp_path):
    run = keldran.read_run(runs["regional-formatted"].path(".run.json"))
    drawdowns = keldran.read_heads(run.find("drawdowns"))
    record = drawdowns.get(layer=1)
    shown = plots.head_map(run, drawdowns, 1, str(tmp_path / "ddn.png"))
    cmap, low, high = plots.map_scale(record, shown)
    assert cmap == "RdBu_r" and low == -high == -np.abs(shown).max()
    heads = keldran.read_heads(runs["regional-formatted"].path(".fhd"))
    assert plots.map_scale(heads.get(layer=1), heads.get(layer=1).data)[0] == "viridis"
    valley = keldran.read_run(runs["valley"].path(".run.json"))
    cbc = keldran.read_budget(valley.find("cell-by-cell flows"))
    text = _svg(lambda p: plots.flow_map(valley, cbc, "RIVER LEAKAGE", 1, p, 2, 10), tmp_path / "flow.svg")
    assert "river leakage (L³/d)" in text and "positive into the aquifer" in text
    data = plots.flow_map(valley, cbc, "RIVER LEAKAGE", 1, str(tmp_path / "flow.png"), 2, 10)
    # Only the river's cells carry the term; the rest of the layer is blank, not 0.
    assert data.count() == 15 and not data.mask[:, 9].any()


def test_time_axes_mark_the_stress_periods_and_carry_the_units(runs, tmp_path):
    run = keldran.read_run(runs["valley"].path(".run.json"))
    ends = plots.period_ends(run)
    assert [p for _, p in ends] == [2, 3, 4]
    assert [t for t, _ in ends] == pytest.approx([3650.0, 4015.0, 4197.5], rel=1e-6)
    heads = keldran.read_heads(run.find("heads"))
    text = _svg(lambda p: plots.hydrograph(run, heads, [(2, 8, 14)], p), tmp_path / "h.svg")
    assert "time (days)" in text and all(f"period {p}" in text for p in (2, 3, 4))
    table = keldran.read_budget_csv(runs["valley"].path(".budget.csv"))
    text = _svg(lambda p: plots.budget_plot(table, p, run.time_unit), tmp_path / "b.svg")
    assert "rate (L³/d)" in text and all(f"period {p}" in text for p in (2, 3, 4))
    placed = keldran.read_run(runs["georeferenced"].path(".run.json"))
    text = _svg(lambda p: plots.budget_plot(keldran.read_budget_csv(runs["georeferenced"].path(".budget.csv")), p,
                                            placed.time_unit, placed.length_unit), tmp_path / "g.svg")
    assert "rate (m³/d)" in text and "period 2" not in text  # one period: no boundary to mark


def test_a_cross_section_shows_the_layers_as_they_lie_and_the_water_table(runs, tmp_path):
    run = keldran.read_run(runs["valley"].path(".run.json"))
    heads = keldran.read_heads(run.find("heads"))
    path = tmp_path / "row.svg"
    with matplotlib.rc_context({"svg.fonttype": "none"}):
        values, codes = sections.cross_section(run, heads, str(path), row=8)
    text = path.read_text()
    _, _, saved = heads.series()
    np.testing.assert_array_equal(values, saved[-1][:, 7, :])
    # The alluvium's bottom (20 m) is the deck's; its top is the water table and the
    # sandstone's bottom a drawing, and the legend says so.
    for legend in ("water table", "surface not in the deck (drawn)", "layer 1", "layer 2", "head in layer 2"):
        assert legend in text
    # Along a column of the drying example at the end of period 1, the dry cells of the
    # water-table layer.
    wet = keldran.read_run(runs["wetdry"].path(".run.json"))
    text = _svg(lambda p: sections.cross_section(wet, keldran.read_heads(wet.find("heads")), p, row=2,
                                                 period=1, step=10), tmp_path / "dry.svg")
    assert "dry: 8 cells" in text and "constant head: 2 cells" in text


def test_a_one_row_model_is_drawn_as_its_cross_section(runs, tmp_path):
    run = keldran.read_run(runs["section"].path(".run.json"))
    heads = keldran.read_heads(run.find("heads"))
    text = _svg(lambda p: plots.head_map(run, heads, 2, p), tmp_path / "s.svg")
    assert "Cross section along row 1" in text and "not to scale" in text
    assert "head in layer 1" in text and "head in layer 2" in text and "water table" not in text


def test_a_georeferenced_run_is_drawn_in_world_coordinates(runs, tmp_path):
    run = keldran.read_run(runs["georeferenced"].path(".run.json"))
    heads = keldran.read_heads(run.find("heads"))
    text = _svg(lambda p: plots.head_map(run, heads, 3, p), tmp_path / "map.svg")
    assert "easting (m)" in text and "northing (m)" in text and "EPSG:25832" in text and "head (m)" in text
    assert "500000" in text or "500500" in text
    text = _svg(lambda p: sections.cross_section(run, heads, p, row=5), tmp_path / "row.svg")
    # Row 5's end cells, 100 m in from the west and east edges and 1100 m north of the
    # south edge, turned 30 degrees about the origin.
    X, Y = run.georeference.to_world([100.0, 2900.0], [1100.0, 1100.0])
    assert f"from ({X[0]:.1f}, {Y[0]:.1f}) to ({X[1]:.1f}, {Y[1]:.1f}) in EPSG:25832" in text


@pytest.mark.parametrize("args,error", [
    (["section", "--row", "8"], None),
    (["section", "--column", "10", "--period", "2", "--step", "1"], None),
    (["flowmap", "--term", "river leakage", "--layer", "1", "--period", "2", "--step", "10"], None),
    (["section", "--row", "8", "--column", "3"], "give one of --row and --column"),
    (["section", "--row", "16"], "the grid has no row 16 (rows 1 to 15)"),
    (["flowmap", "--term", "WELLS", "--layer", "2", "--period", "2", "--step", "5"],
     "holds no term 'WELLS' at period 2, step 5"),
])
def test_the_section_and_flow_map_commands(runs, tmp_path, args, error):
    import subprocess
    import sys

    run = runs["valley"]
    out = tmp_path / "picture.png"
    done = subprocess.run([sys.executable, "-m", "keldran", args[0], run.path(".run.json"), *args[1:], "-o", str(out)],
                          capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(os.path.abspath(__file__)))})
    if error is None:
        assert done.returncode == 0 and out.stat().st_size > 20000, done.stderr
    else:
        assert done.returncode == 1 and error in done.stderr and not out.exists(), done.stderr
