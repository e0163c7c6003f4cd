"""Decks read, written again and run: the run of the written deck saves the same heads and
flows, byte for byte, as the run of the deck it was read from, and reading the written deck
gives the same objects. Run on every bundled example and on decks that use every array form
and record form the program reads."""

import filecmp
import os
import shutil
import struct
import subprocess

import numpy as np
import pytest

import keldran
from conftest import copy_example, keldran_exe
from keldran import deck as kd
from keldran.framing import frame

EXAMPLES = [("regional-steady", "regional"), ("river-valley", "valley"),
            ("river-valley", "valley-steady"), ("drying-rewetting", "wetdry"),
            ("compacting-clay", "clay"), ("radial-well", "radial"), ("reservoir-valley", "dam"),
            ("stream-valley", "valley")]


def _run(folder, name_file):
    done = subprocess.run([keldran_exe(), name_file], cwd=folder, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stdout + done.stderr
    return done


def _outputs(deck):
    """The files a run of the deck writes: its DATA files and the link file."""
    return [e.name for e in deck.entries if e.type.startswith("DATA") or e.type == "LMT"]


def _same_outputs(deck, first, second):
    names = _outputs(deck)
    assert names
    for name in names:
        a, b = os.path.join(first, name), os.path.join(second, name)
        assert os.path.getsize(a) > 0, name
        assert filecmp.cmp(a, b, shallow=False), f"{name} differs between the two runs"


def _round_trip(folder, name_file, tmp_path):
    _run(folder, name_file)
    deck = keldran.read_deck(os.path.join(folder, name_file))
    again = str(tmp_path / "written")
    path = deck.write(again)
    assert os.path.basename(path) == name_file
    if os.path.exists(os.path.join(folder, "keldran.ini")):
        shutil.copy(os.path.join(folder, "keldran.ini"), again)
    _run(again, name_file)
    _same_outputs(deck, folder, again)
    assert keldran.read_deck(path) == deck
    return deck, again


@pytest.mark.parametrize("example,stem", EXAMPLES)
def test_every_example_round_trips_bit_for_bit(tmp_path, example, stem):
    folder = str(tmp_path / "original")
    copy_example(example, folder)
    _round_trip(folder, stem + ".nam", tmp_path)


# --- a deck in every form --------------------------------------------------------------
#
# Two layers of 4 rows and 5 columns, three transient periods. Each array comes in another
# form: fixed and keyword control records, constants (also a one-dimensional list behind a
# negative unit), INTERNAL values in free form (with repeat counts) and in formats with
# implied decimals and a scale factor, EXTERNAL text and binary units read in the program's
# order by two packages, OPEN/CLOSE text and binary files, an integer array in BINARY
# without parentheses, multipliers; lists with auxiliary values, CBCALLOCATE and reuse.

STRT1 = np.array([[10.5, 10.5, 10.5, 10.5, 10.5], [10.4, 10.3, 10.2, 10.1, 10.0],
                  [10.0, 10.0, 10.0, 10.0, 10.0], [9.9, 9.8, 9.7, 9.6, 9.5]], dtype=np.float32)


# The starting heads of layer 2 as written in their file, read with a multiplier of 2.
STRT2 = [["5.2", "5.2", "5.2", "5.2", "5.2"], ["5.1", "5.1", "5.1", "5.0", "5.0"],
         ["5.0", "5.0", "5.0", "5.0", "5.0"], ["4.9", "4.9", "4.8", "4.8", "4.8"]]


def _saved(values, text, layer=1):
    header = struct.pack("<iiff16siii", 1, 1, 1.0, 1.0, text.rjust(16).encode(), values.shape[1],
                         values.shape[0], layer)
    return frame(header, fixed=True) + frame(np.asarray(values).astype("<f4" if values.dtype.kind == "f"
                                                                     else "<i4").tobytes(), fixed=False)


def _write_forms_deck(folder, free):
    os.makedirs(folder)
    w = lambda name, text: open(os.path.join(folder, name), "w").write(text)
    hy = np.array([[5.0, 5.5, 6.0, 6.5, 7.0]] * 4, dtype=np.float32)
    bottom = np.full((4, 5), -20.0, dtype=np.float32)
    with open(os.path.join(folder, "hy.bin"), "wb") as f:
        f.write(_saved(hy, "HY") + _saved(bottom, "BOT"))
    with open(os.path.join(folder, "sf1.bin"), "wb") as f:
        f.write(_saved(np.full((4, 5), 2.0e-4, dtype=np.float32), "SF1"))
    with open(os.path.join(folder, "ievt.bin"), "wb") as f:
        f.write(_saved(np.ones((4, 5), dtype=np.int32), "IEVT"))
    # unit 40: the starting heads of layer 1 (BAS), then the transmissivity of layer 2 (BCF)
    w("strt.dat", "5*10.5\n10.4 10.3 10.2 10.1 10.0\n 5*10.0\n9.9, 9.8,9.7 9.6 9.5\n"
                  "3*250. 2*300.\n5*250.\n5*300.\n300 300 250 250 250 junk after the row\n")
    w("strt2.txt", "".join("".join(t.rjust(6) for t in row) + "\n" for row in STRT2))
    w("rech.txt", "0.001 0.001 0.001 0.001 0.001\n" * 4)
    solver = "HMG 19 forms.hmg" if free else "SOR 19 forms.sor"
    nam = ("LIST 6 forms.lst\nBAS 1 forms.bas\nBCF 11 forms.bcf\nWEL 12 forms.wel\nDRN 13 forms.drn\n"
           f"RIV 14 forms.riv\nEVT 15 forms.evt\nGHB 16 forms.ghb\nRCH 17 forms.rch\n{solver}\n"
           "OC 22 forms.oc\nCHD 23 forms.chd\nDATA 40 strt.dat\nDATA(BINARY) 41 hy.bin\n"
           "DATA(BINARY) 42 ievt.bin\nDATA(BINARY) 30 forms.hds\nDATA(BINARY) 31 forms.cbc\n")
    w("forms.nam", nam)

    def rec(values, widths):
        if free:
            return " ".join(str(v) for v in values)
        return "".join(str(v).rjust(n) for v, n in zip(values, widths))

    w("forms.bas", "Every array form\nand every record form\n"
      + rec([2, 4, 5, 3, 4], [10] * 5) + "\n" + ("FREE" if free else "") + "\n"
      + rec([0, 1], [10, 10]) + "\n"
      + "         1         1(5I3)                      3\n"
      + "  1  1  1  1  1\n  1  1  1  1  1\n  1  1  1  1  1\n  1  1  1  1  1\n"
      + "CONSTANT 1\n" + rec(["-999.99"], [10]) + "\n"
      + "EXTERNAL 40 1.0 (FREE) -1\n"
      + "OPEN/CLOSE strt2.txt 2.0 (5F6.1) -1\n"
      + rec(["100.", 4, "1.2"], [10] * 3) + "\n" + rec(["30.", 2, "1."], [10] * 3) + "\n"
      + rec(["50.", 3, "1.5"], [10] * 3) + "\n")
    w("forms.bcf", rec([0, 31, "-1.E20", 1, "0.5", 1, 0], [10] * 7) + "\n"
      + ("3 0" if free else " 3 0") + "\n"
      + "         0        1.\n"
      + "INTERNAL 1.0 (5E12.4) -1\n  1.0000E+02  1.2000E+02  1.4000E+02  1.6000E+02  1.8000E+02\n"
      + "        -1      100.\n"
      + "OPEN/CLOSE sf1.bin 1.0 (BINARY) -1\n"
      + "EXTERNAL 41 1.0 (BINARY) -1\n"
      + "       -41        1.\n"
      + "INTERNAL 0.5 (FREE) -1\n4*0.02 0.04\n5*0.02\n5*0.03\n2*0.02,3*0.04\n"
      + "CONSTANT 1.0E-1\n"
      + "        11        1.(2P,5F8.0)                -1\n"  # a format with commas: fixed form
      + "   1000.   1000.   1000.   1000.   1000.\n" * 4
      + "CONSTANT -0.5\n"
      + "INTERNAL 1.0 (5F10.3) 1\n" + "       100       100       100       100       100\n" * 4
      + "EXTERNAL 40 1.0 (FREE) -1\n")
    wel_define = "1 31 AUX IFACE CBC" if free else "         2        31 AUX IFACE CBC"
    w("forms.wel", wel_define + "\n" + rec([1], [10]) + "\n" + rec([2, 2, 3, "-150.", ""], [10] * 4) + " 4\n"
      + rec([-1], [10]) + "\n" + rec([1], [10]) + "\n" + rec([2, 3, 3, "-200.5"], [10] * 4) + " 0\n")
    w("forms.drn", rec([2, 0], [10, 10]) + "\n" + rec([2], [10]) + "\n"
      + rec([1, 1, 1, "9.5", "1.5E1"], [10] * 5) + "\n" + rec([1, 4, 5, "9.", "20."], [10] * 5) + "\n"
      + rec([-1], [10]) + "\n" + rec([0], [10]) + "\n")
    w("forms.riv", rec([1, 31], [10, 10]) + "\n" + rec([1], [10]) + "\n"
      + rec([1, 3, 5, "9.7", "50.", "8.5"], [10] * 6) + "\n" + rec([-1], [10]) + "\n"
      + rec([-1], [10]) + "\n")
    w("forms.ghb", rec([1, 0], [10, 10]) + "\n" + rec([1], [10]) + "\n"
      + rec([2, 1, 1, "11.", "10."], [10] * 5) + "\n" + rec([1], [10]) + "\n"
      + rec([2, 1, 1, "11.5", "10."], [10] * 5) + "\n" + rec([-1], [10]) + "\n")
    w("forms.rch", rec([3, 31], [10, 10]) + "\n" + rec([1], [10]) + "\n"
      + "OPEN/CLOSE rech.txt 1.0 (FREE) -1\n" + rec([-1], [10]) + "\n" + rec([1], [10]) + "\n"
      + "OPEN/CLOSE rech.txt 0.5 (FREE) -1\n")
    w("forms.evt", rec([2, 0], [10, 10]) + "\n" + rec([1, 1, 1, 1], [10] * 4) + "\n"
      + "CONSTANT 10.2\nCONSTANT 0.0005\nCONSTANT 1.5\nEXTERNAL 42 1 BINARY -1\n"
      + rec([-1, 1, -1, -1], [10] * 4) + "\nCONSTANT 0.0008\n" + rec([-1, -1, -1, -1], [10] * 4) + "\n")
    w("forms.chd", "         2\n         1\n         2         4         1      10.0      10.6\n"
                   "        -1\n         1\n         2         4         1      10.6      10.2\n")
    w("forms.sor", rec([200], [10]) + "\n" + rec(["1.2", "1E-5", 1], [10] * 3) + "\n")
    w("forms.hmg", "50 100 pfmg\n1e-5, 1e-3 1 2\n")
    if free:
        # The numeric form: a record of flags per time step (4, 2 and 3 steps), with the
        # layer flags once for all layers (code 0), per layer (1) or reused (-1).
        steps = ["0 1 0 1\n0 0 1 0", "-1 0 0 0", "-1 1 0 0", "1 1 1 1\n0 0 1 0\n1,0,1,0",
                 "-1 0 0 0", "0 1 1 1\n1 0 1 0", "-1 0 0 0", "-1 0 0 0", "-1 1 1 1"]
        w("forms.oc", "2 0 30 0\n" + "\n".join(steps) + "\n")
    else:
        w("forms.oc", "HEAD PRINT FORMAT 2\nhead save unit 30\nCOMPACT BUDGET\nperiod 1 step 2\n"
                      "  print head 1 2 x\n  save head\n  SAVE BUDGET\n\nPERIOD 1 STEP 3\n  SAVE HEAD 2\n"
                      "PERIOD 2 STEP 2\n  SAVE HEAD\n  SAVE BUDGET\n  PRINT BUDGET\n"
                      "PERIOD 3 STEP 3\n  SAVE HEAD 1\n  SAVE BUDGET\n")


@pytest.mark.parametrize("free", [False, True], ids=["fixed", "free"])
def test_decks_in_every_array_form_round_trip_bit_for_bit(tmp_path, free):
    folder = str(tmp_path / "forms")
    _write_forms_deck(folder, free)
    deck, again = _round_trip(folder, "forms.nam", tmp_path)

    # What each form was read as, derived from the files by hand.
    bas, bcf = deck.bas, deck.bcf
    np.testing.assert_array_equal(bas.STRT[0], STRT1)
    np.testing.assert_array_equal(bas.STRT[1], np.float32(STRT2) * np.float32(2))
    assert list(bcf.DELR) == [100, 120, 140, 160, 180] and list(bcf.DELC) == [100] * 4
    assert np.all(bcf.layerTop[0] == 10.0)                 # (2P,F8.0): 1000. / 10**2
    assert np.all(bcf.primaryStorage[1] == np.float32(0.1))  # (F10.3): the digits 100 are .100
    assert np.all(bcf.primaryStorage[0] == np.float32(2e-4))  # OPEN/CLOSE (BINARY)
    assert bcf.hydCond[0, 0, 4] == 7.0 and np.all(bcf.layerBottom[0] == -20.0)  # unit 41 in turn
    assert bcf.leakance[0, 3, 4] == np.float32(0.02) and bcf.leakance[0, 0, 0] == np.float32(0.01)
    assert list(bcf.transmissivity[1, 3]) == [300, 300, 250, 250, 250]  # unit 40 after BAS's array
    assert bcf.LAYCON == [3, 0] and bcf.LAYAVG == [0, 0] and bcf.dryHead == np.float32(-1e20)
    assert sorted(deck.rch.RECH) == [1, 3] and deck.rch.RECH[3][0, 0] == np.float32(0.0005)
    assert np.all(deck.evt.IEVT[1] == 1) and sorted(deck.evt.EVTR) == [1, 2]
    assert sorted(deck.wel.periods) == [1, 3] and deck.wel.periods[1]["IFACE"][0] == 4
    assert deck.wel.cbcAllocate and deck.wel.MXWELL == (1 if free else 2)
    assert sorted(deck.drn.periods) == [1, 3] and len(deck.drn.periods[3]) == 0
    if free:
        assert deck.oc.form == "numeric" and len(deck.oc.records) == 9
        assert deck.oc.records[3] == ((1, 1, 1, 1), ((0, 0, 1, 0), (1, 0, 1, 0)))
        assert deck.hmg.METHOD == "PFMG" and deck.hmg.RCLOSE == np.float32(1e-3)
    else:
        assert [(b.period, b.step, b.print_head, b.save_head) for b in deck.oc.blocks][:2] == [
            (1, 2, (1, 2), True), (1, 3, False, (2,))]
        assert deck.sor.accelParam == np.float32(1.2)
    # Arrays that came from other files are now in the package files: only outputs stay.
    assert sorted(_outputs(deck)) == ["forms.cbc", "forms.hds"]
    for name in ("strt.dat", "hy.bin", "rech.txt"):
        assert not os.path.exists(os.path.join(again, name))


@pytest.mark.parametrize("example,stem", EXAMPLES)
def test_an_example_written_in_the_other_format_runs_the_same(tmp_path, example, stem):
    """FREE decks written in fixed columns and fixed decks in free form: the writer's texts
    of either form hold the exact 32-bit values."""
    folder = str(tmp_path / "original")
    copy_example(example, folder)
    _run(folder, stem + ".nam")
    deck = keldran.read_deck(os.path.join(folder, stem + ".nam"))
    deck.bas.freeFormat = not deck.bas.freeFormat
    path = deck.write(tmp_path / "flipped")
    if os.path.exists(os.path.join(folder, "keldran.ini")):
        shutil.copy(os.path.join(folder, "keldran.ini"), tmp_path / "flipped")
    _run(str(tmp_path / "flipped"), stem + ".nam")
    _same_outputs(deck, folder, str(tmp_path / "flipped"))
    assert keldran.read_deck(path) == deck


def test_a_restart_record_goes_with_the_deck(tmp_path):
    """A continuation run of the clay example: the transient-leakage history read from the
    first run's restart record is carried into the written deck."""
    folder = tmp_path / "clay"
    copy_example("compacting-clay", folder)
    _run(str(folder), "clay.nam")
    shutil.copy(folder / "clay.rst", folder / "start.rst")
    with open(folder / "clay.nam", "a") as f:
        f.write("DATA(BINARY) 51 start.rst\n")
    lines = (folder / "clay.tlk").read_text().split("\n")
    lines[0] = lines[0][:40] + "        51"
    (folder / "clay.tlk").write_text("\n".join(lines))
    deck, again = _round_trip(str(folder), "clay.nam", tmp_path)
    assert deck.tlk.tlkRestartUnit == 51
    assert (tmp_path / "written" / "start.rst").read_bytes() == (folder / "start.rst").read_bytes()
    assert "A RESTART RECORD FOR TRANSIENT LEAKAGE HAS BEEN READ" in open(os.path.join(again, "clay.lst")).read()


def test_a_cross_section_built_in_python_runs_and_reads_back(tmp_path):
    """One row of 12 columns in 3 layers read as arrays of layers x columns."""
    ibound = np.ones((3, 1, 12), dtype=np.int32)
    ibound[:, 0, 0] = -1
    ibound[0, 0, -1] = -1
    strt = np.where(ibound < 0, 20.0, 15.0).astype(np.float32)
    strt[0, 0, -1] = 10.0
    deck = kd.Deck("section")
    deck.add(kd.BAS(numLayers=3, numRows=1, numCols=12, crossSection=True, IBOUND=ibound, STRT=strt))
    deck.add(kd.BCF(steadyState=1, LAYCON=[0, 0, 0], DELR=50.0, DELC=1.0, transmissivity=[10.0, 1.0, 20.0],
                    leakance=[0.01, 0.02]))
    deck.add(kd.SIP(MXITER=100, headClose=1e-5))
    oc = deck.add(kd.OC(headSaveUnit=deck.add_data("section.hds")))
    oc.at(1, 1, save_head=True)
    result = deck.run(tmp_path / "section", exe=keldran_exe())
    text = open(os.path.join(result.folder, "section.bas")).read()
    assert text.count("INTERNAL") == 2  # IBOUND and STRT, each one array of layers x columns
    again = keldran.read_deck(os.path.join(result.folder, "section.nam"))
    assert again.bas.crossSection
    assert np.array_equal(again.bas.STRT, strt) and np.array_equal(again.bas.IBOUND, ibound)
    assert list(again.bcf.transmissivity[:, 0, 0]) == [10.0, 1.0, 20.0]
    # Saved as one section record, which the reader gives back as one record per layer.
    heads = np.vstack([r.data for r in keldran.read_heads(result.find("heads"))])
    # Between the fixed heads of 20 m in the west and 10 m in the east, falling eastwards.
    assert heads.shape == (3, 12) and np.all(np.diff(heads[0]) < 0) and 10.0 <= heads.min() < heads.max() <= 20.0


def test_interbed_and_leakage_records_stay_in_fixed_columns_in_a_free_deck(tmp_path):
    """The interbed and transient-leakage records have no free form: in a FREE deck the flags
    " 0 1" and "01" are the same two layer flags, and both files are written in columns."""
    folder = str(tmp_path / "original")
    copy_example("compacting-clay", folder)
    deck = keldran.read_deck(os.path.join(folder, "clay.nam"))
    deck.bas.freeFormat = True
    path = deck.write(tmp_path / "free")
    ibs_path = os.path.join(tmp_path / "free", "clay.ibs")
    lines = open(ibs_path).read().splitlines()
    assert lines[0] == "         0         1" and lines[1] == " 0 1"
    lines[1] = "0001"  # packed two-column fields: layer 1 without interbeds, layer 2 with
    open(ibs_path, "w").write("\n".join(lines) + "\n")
    again = keldran.read_deck(path)
    assert list(again.packages["IBS"].interbedFlag) == [0, 1]
    tlk_lines = open(os.path.join(tmp_path / "free", "clay.tlk")).read().splitlines()
    assert tlk_lines[0].startswith("         1         0") and tlk_lines[1] == " 1"
