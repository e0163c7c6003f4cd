"""Decks the program cannot take are refused: the writer names the package, the variable and
the value; the reader names the file, the line and the value, wherever the program stops
on the same input; a run that stops or does not converge raises with the program's message."""

import os
import shutil
import subprocess

import numpy as np
import pytest

import keldran
from conftest import copy_example, keldran_exe
from keldran import deck as kd


def small_deck(free=True):
    """One confined layer of 5 x 5 cells of 10 m between a fixed west edge and a well."""
    deck = kd.Deck("small")
    ibound = np.ones((1, 5, 5), dtype=np.int32)
    ibound[:, :, 0] = -1
    deck.add(kd.BAS(numLayers=1, numRows=5, numCols=5, freeFormat=free, IBOUND=ibound, STRT=10.0,
                    PERLEN=[1.0, 1.0], numSteps=[1, 1], TSMULT=[1.0, 1.0], numPeriods=2))
    deck.add(kd.BCF(steadyState=1, LAYCON=[0], DELR=10.0, DELC=10.0, transmissivity=100.0))
    deck.add(kd.WEL(periods={1: [(1, 3, 4, -50.0)]}))
    deck.add(kd.PCG(MXITER=20, innerIterMax=20, headClose=1e-5, residClose=1e-3))
    oc = deck.add(kd.OC(headSaveUnit=deck.add_data("small.hds")))
    oc.at(1, 1, save_head=True)
    oc.at(2, 1, save_head=True)
    return deck


# --- writing -----------------------------------------------------------------------------

def _too_wide(d):
    d.wel.periods[1] = [(1, 3, 4, -1.2345678e-05)]


def _outside(d):
    d.wel.periods[2] = [(1, 6, 4, -50.0)]


def _too_many(d):
    d.wel.MXWELL = 1
    d.wel.periods[2] = [(1, 3, 4, -50.0), (1, 2, 4, -20.0)]


def _chd_too_wide(d):
    d.add(kd.CHD(periods={1: [(1, 1, 1, 10.0, -0.00012345678)]}))


def _not_a_number(d):
    d.bcf.transmissivity = np.full((5, 5), 100.0)
    d.bcf.transmissivity[2, 2] = np.nan


@pytest.mark.parametrize("change,free,words", [
    (_too_wide, False, ["WEL5", "period 1, entry 1: rate", "-1.2345678e-05", "10 columns"]),
    (_chd_too_wide, True, ["CHD1", "endHead", "-0.00012345678", "10 columns"]),
    (_outside, True, ["WEL5", "period 2, entry 1", "row = 6", "outside the grid (1 to 5)"]),
    (_too_many, True, ["WEL5", "period 2 lists 2 entries", "MXWELL = 1"]),
    (_not_a_number, True, ["BCF5", "transmissivity", "nan", "not a finite number"]),
])
def test_the_writer_refuses_what_does_not_fit_naming_package_variable_and_value(
        tmp_path, change, free, words):
    deck = small_deck(free)
    change(deck)
    with pytest.raises(kd.DeckError) as e:
        deck.write(tmp_path / "deck")
    for w in words:
        assert w in str(e.value)


def test_a_value_that_fits_only_in_a_short_form_is_written_exactly(tmp_path):
    deck = small_deck(free=False)
    deck.wel.periods[1] = [(1, 3, 4, -0.33333334), (1, 2, 4, 1.234567e-5), (1, 4, 4, -1e30)]
    deck.write(tmp_path / "deck")
    with open(tmp_path / "deck" / "small.wel") as f:
        lines = f.read().split("\n")
    # Fields of ten columns: no leading zero, a signed exponent without its letter.
    assert lines[2] == "         1         3         4-.33333334"
    assert lines[3][30:40] == "1.234567-5"
    assert lines[4][30:40].strip() == "-1E30"
    again = keldran.read_deck(tmp_path / "deck" / "small.nam")
    assert np.array_equal(again.wel.periods[1]["rate"], deck.wel.table(deck.wel.periods[1])["rate"])


def test_an_unknown_variable_is_refused_with_package_variable_and_value():
    with pytest.raises(kd.DeckError, match=r"WEL5: there is no variable MXWEL \(value 3\)"):
        kd.WEL(MXWEL=3)
    bcf = kd.BCF()
    with pytest.raises(kd.DeckError, match=r"BCF5: there is no variable hydcond \(value 5.0\)"):
        bcf.hydcond = 5.0
    bcf.HY = 5.0  # the short name of hydCond
    assert bcf.hydCond == 5.0
    with pytest.raises(kd.DeckError, match="there is no field rates"):
        kd.WEL().table([{"layer": 1, "row": 1, "column": 1, "rates": -5.0}])


def test_a_table_comes_from_tuples_dicts_or_a_data_frame():
    wel = kd.WEL(auxNames=["IFACE"])
    expected = wel.table([(1, 3, 5, -100.0, 0.0), (2, 4, 6, -200.0, 6.0)])
    assert list(expected["rate"]) == [-100.0, -200.0] and expected.dtype["layer"] == np.int32
    dicts = wel.table([{"layer": 1, "row": 3, "column": 5, "rate": -100.0},
                       {"layer": 2, "row": 4, "column": 6, "rate": -200.0, "IFACE": 6.0}])
    assert kd.same(dicts, expected)
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"row": [3, 4], "layer": [1, 2], "column": [5, 6], "rate": [-100.0, -200.0],
                          "IFACE": [0, 6]})
    assert kd.same(wel.table(frame), expected)
    with pytest.raises(kd.DeckError, match=r"has fields .* the package needs"):
        wel.table(frame.drop(columns="IFACE"))


# --- reading -----------------------------------------------------------------------------

# (example, file, the line to change (1-based), its new text, what the message names)
BAD_LINES = [
    ("river-valley", "valley.wel", 5, "         2        1O         7    -1000. 0",
     ["valley.wel, line 5", '"1O"', "WEL5 entry 2"]),
    ("river-valley", "valley.wel", 3, "         4", ["valley.wel, line 3", "4 entries", "MXWELL = 3"]),
    ("river-valley", "valley.wel", 4, "         2        16         6    -1200. 0",
     ["valley.wel, line 4", "row 16", "outside the grid"]),
    ("river-valley", "valley.bas", 12, "     365.0         0       1.3",
     ["valley.bas, line 12", "at least one time step"]),
    ("river-valley", "valley.bas", 6, "CONSTANT one", ["valley.bas, line 6", '"one"', "BOUNDARY ARRAY"]),
    ("river-valley", "valley.bas", 3, "         2        15        2O         4         4",
     ["valley.bas, line 3", '"2O"']),
    ("river-valley", "valley.bcf", 2, " 1 1", ["valley.bcf, line 2", "layer type 1 is only allowed in the top layer"]),
    ("river-valley", "valley.rch", 3, "INTERNAL 1.0 (20F5.O) -1", ["valley.rch, line 3", "(20F5.O)", "cannot be used"]),
    ("river-valley", "valley.oc", 4, "  SAVE HEADS", ["valley.oc, line 4", "SAVE HEADS"]),
    ("river-valley", "valley.riv", 1, "        15        4O", ["valley.riv, line 1", '"4O"']),
    ("river-valley", "valley.evt", 2, "        -1         0         0", ["valley.evt, line 2", "cannot reuse SURF"]),
    ("stream-valley", "valley.str", 4, "    1    2    5    1    3            0.0      0.00    600.00    101.90    102.40",
     ["valley.str, line 4", "segment 1, reach 3", "downstream as reach 1, 2, 3"]),
    ("reservoir-valley", "dam.hfb", 3, "         1        10         2        11      0.02",
     ["dam.hfb, line 3", "barrier no. 1", "do not share a face"]),
    ("reservoir-valley", "dam.chd", 2, "        23", ["dam.chd, line 2", "23 constant-head cells", "maximum of 22"]),
    # A slash leaves the last three flows of the cell unread, with nothing to keep.
    ("reservoir-valley", "dam.fhb", 6, "2 6 13 1  0.0 -1500.0 /", ["dam.fhb, line 6", "flow cell 1", "left out"]),
    ("compacting-clay", "clay.tlk", 2, " 2", ["clay.tlk, line 2", "the layer above it is 2"]),
]


@pytest.mark.parametrize("example,name,line,text,words", BAD_LINES,
                         ids=[f"{c[1]}:{c[2]}" for c in BAD_LINES])
def test_a_bad_line_is_refused_where_the_program_stops_naming_file_line_and_value(
        tmp_path, example, name, line, text, words):
    folder = tmp_path / "deck"
    copy_example(example, folder)
    name_file = [n for n in os.listdir(folder) if n.endswith(".nam") and n[:-4] in name][0]
    path = folder / name
    lines = path.read_text().split("\n")
    lines[line - 1] = text
    path.write_text("\n".join(lines))
    done = subprocess.run([keldran_exe(), name_file], cwd=folder, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    assert done.returncode == 1, "the program takes the line: the case shows nothing"
    with pytest.raises(kd.DeckReadError) as e:
        keldran.read_deck(folder / name_file)
    message = str(e.value)
    assert e.value.path == str(path) and e.value.line == line
    for w in words:
        assert w in message


def test_the_name_file_is_checked_as_the_program_checks_it(tmp_path):
    cases = [("LIST 6 a.lst\nBAS 1 a.bas\nWEL 6 a.wel\n", "line 3: unit 6 is already open"),
             ("BAS 1 a.bas\n", 'line 1: the first entry in the name file must be "LIST"'),
             ("LIST 6 a.lst\nBAS 1 a.bas\nWELL 12 a.wel\n", "line 3: illegal file type in name file: WELL"),
             ("LIST 6 a.lst\nBAS 1 a.bas\nSIP 19 a.sip\nPCG 20 a.pcg\nBCF 11 a.bcf\n", "two solvers")]
    for text, expected in cases:
        (tmp_path / "a.nam").write_text(text)
        with pytest.raises(kd.DeckReadError, match=expected):
            keldran.read_deck(tmp_path / "a.nam")


# --- running -------------------------------------------------------------------------------

def test_a_run_that_stops_raises_with_the_programs_message(tmp_path):
    deck = small_deck()
    deck.oc.headSaveUnit = 55  # no file of the name file has this unit
    with pytest.raises(keldran.RunStopped) as e:
        deck.run(tmp_path / "stops", exe=keldran_exe())
    assert "UNIT 55 FOR SAVING THE HEADS IS NOT OPEN" in str(e.value)
    assert "IN FILE small.oc (UNIT 22), LINE 1" in str(e.value)
    assert e.value.result.status == 1 and e.value.result.description.status == 1


def test_a_run_that_does_not_converge_raises_a_convergence_error(tmp_path):
    deck = small_deck()
    deck.pcg.MXITER = 1
    deck.pcg.innerIterMax = 1
    deck.pcg.headClose = deck.pcg.residClose = 1e-12
    with pytest.raises(keldran.ConvergenceError, match="FAILED TO CONVERGE IN TIME STEP  1 OF STRESS PERIOD  1") as e:
        deck.run(tmp_path / "diverges", exe=keldran_exe())
    assert e.value.result.status == 2


def test_run_many_runs_scenarios_side_by_side_in_their_order(tmp_path, capsys):
    decks = {}
    for q in (10.0, 20.0, 40.0):
        d = small_deck()
        d.wel.periods[1] = [(1, 3, 4, -q)]
        decks[f"q{int(q)}"] = d
    bad = small_deck()
    bad.oc.headSaveUnit = 55
    decks["bad"] = bad
    results = keldran.run_many(decks, tmp_path / "runs", jobs=2, progress=True, exe=keldran_exe())
    assert [type(r).__name__ for r in results] == ["RunResult"] * 3 + ["RunStopped"]
    drawdowns = [10.0 - keldran.read_heads(r.find("heads")).get(period=1).data[2, 3] for r in results[:3]]
    # Steady and linear: the drawdown grows with the rate in proportion.
    np.testing.assert_allclose(np.array(drawdowns) / drawdowns[0], [1, 2, 4], rtol=1e-5)
    assert "4/4" in capsys.readouterr().err
    with pytest.raises(keldran.RunStopped):
        keldran.run_many(decks, tmp_path / "again", jobs=2, progress=False, check=True, exe=keldran_exe())


def test_what_the_program_never_reads_is_not_refused(tmp_path):
    """A block of output control for a step past the last one, and a list of a period that
    does not exist, are never read by the program, whatever they hold; a block for a step
    that does not exist applies to the next one."""
    folder = tmp_path / "valley"
    copy_example("river-valley", folder)
    oc = (folder / "valley.oc").read_text().replace("PERIOD 2 STEP 1\n", "PERIOD 1 STEP 12\n")
    (folder / "valley.oc").write_text(oc + "PERIOD 5 STEP 1\n  PRINT EVERYTHING\n")
    with open(folder / "valley.wel", "a") as f:
        f.write("not a count\n")
    done = subprocess.run([keldran_exe(), "valley.nam"], cwd=folder, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    assert done.returncode == 0
    deck = keldran.read_deck(folder / "valley.nam")
    assert [(b.period, b.step) for b in deck.oc.blocks] == [(1, 10), (1, 12), (2, 10), (3, 10), (4, 10)]
    again = deck.write(tmp_path / "again")
    shutil.copy(folder / "keldran.ini", tmp_path / "again")
    assert subprocess.run([keldran_exe(), "valley.nam"], cwd=tmp_path / "again", capture_output=True,
                          stdin=subprocess.DEVNULL).returncode == 0
    for name in ("valley.hds", "valley.cbc"):
        assert (folder / name).read_bytes() == (tmp_path / "again" / name).read_bytes()
    assert keldran.read_deck(again) == deck
