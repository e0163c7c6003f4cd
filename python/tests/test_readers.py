"""The readers on files of real runs of the examples, held against what the listing prints."""

import os

import numpy as np
import pytest

import keldran
from conftest import fixed_text, number_text, printed_arrays, printed_budgets


def test_heads_equal_the_listings_printed_heads(runs):
    checked = 0
    for stem in ("regional", "valley-steady", "regional-formatted"):
        run = runs[stem]
        path = run.path(".fhd" if stem.endswith("formatted") else ".hds")
        heads = keldran.read_heads(path, raw=True)
        masked = keldran.read_heads(path)
        printed = {k: v for k, v in printed_arrays(run.listing).items() if k[0] == "HEAD"}
        assert printed, stem
        for (_, layer, period, step), rows in printed.items():
            data = heads.get(layer=layer, period=period, step=step).data
            shown = masked.get(layer=layer, period=period, step=step).data
            for i, row in enumerate(rows):
                assert len(row) == data.shape[1]
                for j, text in enumerate(row):
                    # Read masked, the cells printed with the no-flow head are NaN.
                    assert np.isnan(shown[i, j]) == (text == "-999.99"), (stem, layer, i + 1, j + 1)
                    decimals = len(text.split(".")[1])
                    if stem.endswith("formatted"):
                        # Saved with 4 decimals: within their rounding of the printed text.
                        assert abs(data[i, j] - float(text)) <= 0.5 * 10.0 ** -decimals + 0.5e-4
                    else:
                        # The file holds the 32-bit head; printed to its digits it is the text.
                        assert fixed_text(data[i, j], decimals) == text, (stem, layer, i + 1, j + 1)
                    checked += 1
    assert checked > 300


def test_drawdowns_equal_the_listings_printed_drawdowns(runs):
    run = runs["regional-formatted"]
    drawdowns = keldran.read_drawdowns(run.path(".ddn"), raw=True)
    masked = keldran.read_drawdowns(run.path(".ddn"))
    printed = {k: v for k, v in printed_arrays(run.listing).items() if k[0] == "DRAWDOWN"}
    assert len(printed) == 3
    for (_, layer, period, step), rows in printed.items():
        record = drawdowns.get(layer=layer, period=period, step=step)
        assert record.label == "        DRAWDOWN"
        shown = masked.get(layer=layer, period=period, step=step).data
        for i, row in enumerate(rows):
            for v, m, text in zip(record.data[i], shown[i], row):
                if text.startswith("*"):  # too wide for F7.3: the no-flow head of an inactive cell
                    assert v == np.float32(-999.99) and np.isnan(m)
                else:
                    assert m == v
                    assert fixed_text(v, len(text.split(".")[1])) == text


def test_formatted_and_binary_heads_agree_in_the_saved_digits(runs):
    binary = keldran.read_heads(runs["regional"].path(".hds"), raw=True)
    formatted = keldran.read_heads(runs["regional-formatted"].path(".fhd"), raw=True)
    assert [(r.layer, r.period, r.step) for r in formatted] == [(r.layer, r.period, r.step) for r in binary]
    for b, f in zip(binary, formatted):
        assert f.label == b.label and f.total_time == pytest.approx(b.total_time, rel=1e-6)
        np.testing.assert_allclose(f.data, b.data, atol=0.5e-4 + 1e-6 * np.abs(b.data).max())


def test_series_stacks_every_saved_layer_and_time(runs):
    heads = keldran.read_heads(runs["valley"].path(".hds"))
    times, layers, values = heads.series()
    assert values.shape == (5, 2, 15, 20) and list(layers) == [1, 2]
    assert list(times) == sorted(times)
    last = heads.get(layer=2)
    np.testing.assert_array_equal(values[-1, 1], last.data)
    assert (last.period, last.step) == (4, 10)


def _listing_rates(block):
    rates = {}
    for side in ("in", "out"):
        for label, _, rate in block[side]:
            rates.setdefault(label, {})[side] = float(rate)
    return rates


def _close_to_print(value, text):
    """The value agrees with a printed budget number to the last printed digit (the file's
    sum may round differently from the budget's in the last bit of 32)."""
    printed = float(text)
    digits = 4 if "E" not in text else 4 - int(text.split("E")[1])
    return abs(value - printed) <= 0.5 * 10.0 ** -digits + 2e-6 * abs(printed)


@pytest.mark.parametrize("stem,method", [("valley", "compact"), ("valley-steady", "full")])
def test_cell_by_cell_terms_sum_to_the_listings_budget(runs, stem, method):
    run = runs[stem]
    cbc = keldran.read_budget(run.path(".cbc"))
    budgets = printed_budgets(run.listing)
    assert cbc.steps and all(step in budgets for step in cbc.steps)
    compared, listed, idle = set(), set(), set()
    for period, step in cbc.steps:
        rates = _listing_rates(budgets[(period, step)])
        listed |= set(rates)
        idle |= {label for label, r in rates.items() if r["in"] == r["out"] == 0}
        for record in cbc.at(period, step):
            assert (record.method == 0) == (method == "full")
            if record.name not in rates:
                assert record.name.startswith("FLOW "), record.name
                continue
            rate_in, rate_out = record.rates()
            assert _close_to_print(rate_in, f"{rates[record.name]['in']:17.4E}"), (record.name, rate_in, rates[record.name])
            assert _close_to_print(rate_out, f"{rates[record.name]['out']:17.4E}"), (record.name, rate_out, rates[record.name])
            compared.add(record.name)
    # A list package with no entries writes no full-array term; its rates are 0.
    assert compared <= listed and listed - compared <= idle
    assert {"DRAINS", "RIVER LEAKAGE", "ET", "RECHARGE"} <= compared
    if method == "compact":
        assert {r.method for r in cbc} == {1, 2, 3, 4}


def _f15_2(value):
    return f"{fixed_text(value, 2):>15}"


@pytest.mark.parametrize("stem", ["valley", "valley-steady", "regional", "wetdry"])
def test_budget_table_rows_equal_the_listings_tables(runs, stem):
    run = runs[stem]
    table = keldran.read_budget_csv(run.path(".budget.csv"))
    budgets = printed_budgets(run.listing)
    assert budgets
    description = keldran.read_run(run.path(".run.json"))
    assert len(table) == len(description["timeSteps"])
    for (period, step), block in budgets.items():
        row = table.row(period, step)
        assert [label for label, _, _ in block["in"]] == table.terms
        for side, suffix in (("in", "IN"), ("out", "OUT")):
            for label, cumulative, rate in block[side]:
                assert number_text(row[f"{label} CUMULATIVE {suffix}"]) == cumulative, (label, side)
                assert number_text(row[f"{label} RATE {suffix}"]) == rate, (label, side)
            assert block["totals"][f"TOTAL {suffix}"] == (
                number_text(row[f"TOTAL CUMULATIVE {suffix}"]), number_text(row[f"TOTAL RATE {suffix}"]))
        assert block["totals"]["IN - OUT"] == (number_text(row["CUMULATIVE IN - OUT"], 9.99999e10),
                                               number_text(row["RATE IN - OUT"], 9.99999e10))
        assert block["percent"] == (_f15_2(row["CUMULATIVE PERCENT DISCREPANCY"]),
                                    _f15_2(row["RATE PERCENT DISCREPANCY"]))


def test_run_description_holds_the_geometry_of_the_run(runs):
    run = keldran.read_run(runs["regional"].path(".run.json"))
    assert run.status == 0 and run["status"] == "normal end"
    assert run.shape == (3, 10, 15)
    assert run.ibound.shape == (3, 10, 15)
    assert run.ibound[2, 0, 11:].tolist() == [0, 0, 0, 0] and run.ibound[0, 0, 0] == -1
    tops, bottoms, true = run.elevations()
    assert np.all(tops >= bottoms)
    # The sand has a bottom only, the sandstone neither: their surfaces are drawn, not given.
    surfaces = run.layer_surfaces()
    assert not true and surfaces.top_source == ["thickness", "deck", "layer above"]
    assert surfaces.bottom_source == ["deck", "deck", "thickness"]
    assert run.find("heads").endswith("regional.hds")
    assert run.x_edges()[-1] == pytest.approx(run.delr.sum())
    steps = run["timeSteps"]
    assert [(s["period"], s["step"]) for s in steps] == [(1, 1)]


def test_xarray_dataset_when_xarray_is_installed(runs):
    pytest.importorskip("xarray")
    run = keldran.read_run(runs["valley"].path(".run.json"))
    ds = keldran.read_heads(runs["valley"].path(".hds")).to_xarray(run)
    assert ds.heads.shape == (5, 2, 15, 20) and ds["heads"].dims == ("time", "layer", "row", "column")
    bare = keldran.read_heads(runs["valley"].path(".hds")).to_xarray()
    np.testing.assert_array_equal(bare.heads.values, ds.heads.values)


def test_formatted_rows_are_read_by_their_format_fields(tmp_path):
    # (3F6.2) writes fields that touch, and continues a row of 4 values on a second line.
    path = tmp_path / "heads.txt"
    path.write_text("100.00-20.50 12.34\n  1.00\n -0.50  2.25  3.00\n  4.75\n")
    layers = keldran.read_formatted(str(path), shape=(2, 4), layers=[1], fmt="(3F6.2)")
    assert len(layers) == 1 and layers.records[0].layer == 1
    np.testing.assert_array_equal(layers.records[0].data,
                                  np.float32([[100.0, -20.5, 12.34, 1.0], [-0.5, 2.25, 3.0, 4.75]]))
    with pytest.raises(keldran.ResultFileError, match="ends inside a row"):
        keldran.read_formatted(str(path), shape=(3, 4), layers=[1], fmt="(3F6.2)")


def test_heads_and_drawdowns_on_one_unit_are_kept_apart(runs, tmp_path):
    # Both saved to one binary file: the head records, then the drawdown records.
    both = tmp_path / "both.bin"
    both.write_bytes(open(runs["regional"].path(".hds"), "rb").read()
                     + open(runs["regional-formatted"].path(".ddn"), "rb").read())
    layers = keldran.read_heads(str(both))
    assert {l.strip() for l in layers.labels} == {"DRAWDOWN", "HEAD"}
    _, _, heads = layers.series()
    _, _, drawdowns = layers.series("DRAWDOWN")
    np.testing.assert_array_equal(heads[0, 0], keldran.read_heads(runs["regional"].path(".hds")).get(layer=1).data)
    np.testing.assert_array_equal(drawdowns[0, 0], layers.get(layer=1, label="DRAWDOWN").data)
    assert layers.get(layer=1).label.strip() == "HEAD"
    with pytest.raises(KeyError, match="holds no STORAGE"):
        layers.get(layer=1, label="STORAGE")


def test_the_description_finds_the_files_from_its_own_folder(tmp_path):
    # The listing (and so the description) in a folder of its own; the run's folder moved.
    import shutil
    from conftest import copy_example, run_model

    start = tmp_path / "start"
    copy_example("regional-steady", start)
    (start / "out").mkdir()
    nam = (start / "regional.nam").read_text().replace("LIST 6 regional.lst", "LIST 6 out/regional.lst")
    (start / "regional.nam").write_text(nam)
    assert run_model(str(start), "regional.nam").returncode == 0
    moved = tmp_path / "moved"
    shutil.move(str(start), moved)
    run = keldran.read_run(str(moved / "out" / "regional.run.json"))
    assert os.path.samefile(run.find("heads"), moved / "regional.hds")
    assert os.path.samefile(run.find("budget table"), moved / "out" / "regional.budget.csv")
    assert len(keldran.read_heads(run.find("heads"))) == 3
