"""Zone budgets: a model whose flows can be worked out by hand, the whole model as one zone
against the listing's budget, and zone files in the program's array-reader format."""

import os
import subprocess
import sys

import numpy as np
import pytest

import keldran
from conftest import printed_budgets, run_model, write_deck
from keldran.deck import DeckReadError

# Two rows of four cells of 100 m, transmissivity 100 m2/d (every conductance 100 m2/d),
# heads fixed at 10 m in column 1 and at 4 m in column 4, a well taking 150 m3/d in row 2,
# column 3. The four heads between solve
#   3 h12 - h13 - h22 = 10,  -h12 + 3 h13 - h23 = 4,  -h12 + 3 h22 - h23 = 10,
#   -h13 - h22 + 3 h23 = 4 - 150/100
# to h12 = 7.8, h13 = 5.7, h22 = 7.7, h23 = 5.3.
HAND = {
    "nam": "LIST 6 STEM.lst\nBAS 1 STEM.bas\nBCF 11 STEM.bcf\nWEL 12 STEM.wel\nSIP 19 STEM.sip\n"
           "OC 22 STEM.oc\nDATA(BINARY) 30 STEM.hds\nDATA(BINARY) 40 STEM.cbc\n",
    "bas": "Two rows of four cells between fixed heads of 10 and 4, a well in row 2, column 3\n"
           "steady state, days\n         1         2         4         1         4\n\n"
           "         0         0\nINTERNAL 1 (FREE) -1\n-1 1 1 -1\n-1 1 1 -1\n   -999.99\n"
           "INTERNAL 1.0 (FREE) -1\n10 7 7 4\n10 7 7 4\n       1.0         1       1.0\n",
    "bcf": "         1        40\n 0\nCONSTANT 1.0\nCONSTANT 100.0\nCONSTANT 100.0\nCONSTANT 100.0\n",
    "wel": "         1        40\n         1\n         1         2         3     -150.\n",
    "sip": "       200         5\n       1.0  0.000001         1    0.0000         1\n",
    "oc": "HEAD SAVE UNIT 30\nPERIOD 1 STEP 1\n  SAVE HEAD\n  SAVE BUDGET\n  PRINT BUDGET\n",
}


@pytest.fixture(scope="module")
def hand(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("hand"))
    write_deck(folder, "hand", HAND)
    done = run_model(folder, "hand.nam")
    assert done.returncode == 0, done.stdout + done.stderr
    return keldran.read_run(os.path.join(folder, "hand.run.json"))


def test_zone_flows_of_the_hand_model_are_the_hand_computed_ones(hand):
    heads = keldran.read_heads(hand.find("heads")).get(layer=1).data
    np.testing.assert_allclose(heads, [[10, 7.8, 5.7, 4], [10, 7.7, 5.3, 4]], atol=1e-5)
    # Zone 1: the fixed heads of column 1 and cell (1, 2); zone 2: cell (2, 2); zone 3:
    # columns 3 and 4. Every face flow is 100 times its head difference:
    #   constant heads into zone 1: 100 (10 - 7.8) + 100 (10 - 7.7) = 450 (the two fixed
    #   cells of column 1 exchange nothing);
    #   zone 1 -> 2: front face (1,2)-(2,2) 100 (7.8 - 7.7) = 10 plus right face (2,1)-(2,2)
    #   230 = 240;  zone 1 -> 3: (1,2)-(1,3) 100 (7.8 - 5.7) = 210;  zone 2 -> 3: 240;
    #   constant heads out of zone 3: 100 (5.7 - 4) + 100 (5.3 - 4) = 300; the well 150.
    zones = np.array([[[1, 1, 3, 3], [1, 2, 3, 3]]])
    got = keldran.zone_budget(hand, zones).at(1, 1)
    expected = {
        1: {"CONSTANT HEAD": (450, 0), "WELLS": (0, 0), "ZONE 2": (0, 240), "ZONE 3": (0, 210),
            "TOTAL": (450, 450)},
        2: {"CONSTANT HEAD": (0, 0), "WELLS": (0, 0), "ZONE 1": (240, 0), "ZONE 3": (0, 240),
            "TOTAL": (240, 240)},
        3: {"CONSTANT HEAD": (0, 300), "WELLS": (0, 150), "ZONE 1": (210, 0), "ZONE 2": (240, 0),
            "TOTAL": (450, 450)},
    }
    assert set(got) == set(expected)
    for zone, terms in expected.items():
        assert set(got[zone]) == set(terms), zone
        for term, value in terms.items():
            np.testing.assert_allclose(got[zone][term], value, atol=2e-3, err_msg=f"zone {zone} {term}")


def test_cells_of_zone_0_are_budgeted_only_as_a_neighbour(hand):
    zones = np.array([[[1, 1, 3, 3], [1, 0, 3, 3]]])
    zb = keldran.zone_budget(hand, zones)
    assert zb.zones == [1, 3]
    got = zb.at(1, 1)
    np.testing.assert_allclose(got[1]["ZONE 0"], (0, 240), atol=2e-3)
    np.testing.assert_allclose(got[3]["ZONE 0"], (240, 0), atol=2e-3)
    total = zb.rows[zb.rows["term"] == "TOTAL"]
    np.testing.assert_allclose(total["net"], 0, atol=5e-3)


def test_one_zone_is_the_listings_budget_and_every_zone_closes(runs):
    # The transient valley (compact list terms, recharge and ET by column, five saved steps):
    # every term of the whole model as one zone is the rate the listing prints, to its four
    # decimals and the 32-bit sums of the cells' values.
    run = keldran.read_run(runs["valley"].path(".run.json"))
    one = keldran.zone_budget(run, np.ones(run.shape, dtype=np.int32))
    assert one.missing == []
    printed = printed_budgets(runs["valley"].listing)
    assert one.steps == [(1, 10), (2, 1), (2, 10), (3, 10), (4, 10)]
    for period, step in one.steps:
        zone = one.at(period, step)[1]
        block = printed[(period, step)]
        for side, n in (("in", 0), ("out", 1)):
            for label, _, rate in block[side]:
                assert abs(zone[label][n] - float(rate)) <= 1e-3 + 1e-7 * abs(float(rate)), \
                    (period, step, label, side, zone[label][n], rate)
        assert {label for label, _, _ in block["in"]} | {"TOTAL"} == set(zone)
    # The two layers as two zones: what leaves one enters the other, the two budgets add up
    # to the whole model's, and each closes to the listing's printed discrepancy of 0.00 %.
    layered = np.stack([np.full(run.shape[1:], 1), np.full(run.shape[1:], 2)])
    two = keldran.zone_budget(run, layered)
    for period, step in two.steps:
        got = two.at(period, step)
        assert got[1]["ZONE 2"] == got[2]["ZONE 1"][::-1]
        whole = one.at(period, step)[1]
        for term in whole:
            if term != "TOTAL":
                np.testing.assert_allclose(np.add(got[1][term], got[2][term]), whole[term], rtol=1e-12, atol=1e-9)
    total = two.rows[two.rows["term"] == "TOTAL"]
    assert np.all(np.abs(total["percent_discrepancy"]) < 0.005), total["percent_discrepancy"]


def test_zone_file_in_the_array_reader_format_and_the_command(runs, tmp_path):
    run = keldran.read_run(runs["valley"].path(".run.json"))
    # Layer 1: rows 1-7 in zone 1, rows 8-15 in zone 2, from a file of its own in a format of
    # 20 fields of 2 columns; layer 2 in zone 3, by a control record in fixed form.
    (tmp_path / "layer1.txt").write_text("\n".join(" 1" * 20 for _ in range(7)) + "\n"
                                         + "\n".join(" 2" * 20 for _ in range(8)) + "\n")
    (tmp_path / "zones.txt").write_text("OPEN/CLOSE layer1.txt 1 (20I2) -1\n         0         3\n")
    zones = keldran.read_zones(str(tmp_path / "zones.txt"), run.shape)
    assert (zones[0, :7] == 1).all() and (zones[0, 7:] == 2).all() and (zones[1] == 3).all()
    out = tmp_path / "zones.csv"
    done = subprocess.run([sys.executable, "-m", "keldran", "zones", run.path, str(tmp_path / "zones.txt"),
                           "-o", str(out)], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(__file__))})
    assert done.returncode == 0, done.stderr
    lines = out.read_text().splitlines()
    assert lines[0] == "period,step,time,zone,term,in,out,net,percent_discrepancy"
    # Per step: zone 1 has the terms of the run, zones 2 and 3 as neighbours and a total.
    budget_terms = 8
    assert len(lines) == 1 + 5 * 3 * (budget_terms + 2 + 1)
    first = lines[1].split(",")
    assert first[:2] + first[3:5] == ["1", "10", "1", "STORAGE"] and float(first[2]) == pytest.approx(3650.0)


@pytest.mark.parametrize("text,message", [
    ("CONSTANT 1\n", "line 1: end of file where the array control record of ZONE ARRAY for layer 2 was expected"),
    ("CONSTANT 1\nCONSTANT 2\nCONSTANT 3\n", "line 3: holds more than the 2 layer arrays of the grid"),
    ("CONSTANT 1\nINTERNAL 1 (FREE) -1\n" + "1 " * 19 + "-4\n" + ("1 " * 20 + "\n") * 14,
     "layer 2, row 1, column 20 has the zone number -4"),
    ("CONSTANT 1\nEXTERNAL 55 1 (FREE) -1\n", "line 2: unit 55 named in the control record of ZONE ARRAY for "
                                             "layer 2 is not open"),
    ("CONSTANT 1\nINTERNAL 1 (FREE) -1\n1 1 x\n", 'line 3: "x" in ZONE ARRAY for layer 2 is not an integer'),
    ("ZONES 1\n", "line 1: error reading the array control record for ZONE ARRAY for layer 1: ZONES 1"),
])
def test_a_bad_zone_file_names_the_file_line_and_fault(runs, tmp_path, text, message):
    path = tmp_path / "zones.txt"
    path.write_text(text)
    run = keldran.read_run(runs["valley"].path(".run.json"))
    with pytest.raises(DeckReadError) as e:
        keldran.read_zones(str(path), run.shape)
    assert message in str(e.value) and str(path) in str(e.value)


def test_a_zone_file_reads_on_units_of_the_name_file(runs, tmp_path):
    # EXTERNAL and fixed-form control records name units of the run's name file; two arrays
    # on one unit are read one after the other.
    (tmp_path / "unit.txt").write_text("".join(("1 " * 20 + "\n") for _ in range(15))
                                       + "".join((" 2" * 20 + "\n") for _ in range(15)))
    (tmp_path / "zones.txt").write_text("EXTERNAL 33 1 (FREE) -1\n        33         2(20I2)                       -1\n")
    zones = keldran.read_zones(str(tmp_path / "zones.txt"), (2, 15, 20), units={33: (str(tmp_path / "unit.txt"), False)})
    assert (zones[0] == 1).all() and (zones[1] == 4).all()  # the multiplier 2 of the second record
