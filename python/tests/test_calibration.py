"""Instruction and template files for parameter-estimation tools: read back with our own
readers, a parameter value carried through a template into a deck that runs, and the
simulated values found again in the same columns after the run that follows."""

import os
import shutil

import numpy as np
import pytest

import keldran
from conftest import SOURCE, run_model
from keldran import calibration as cal
from keldran.observe import observe


def _example(tmp_path, example, folder):
    target = tmp_path / folder
    shutil.copytree(os.path.join(SOURCE, "examples", example), target)
    return target


def test_a_well_rate_goes_through_the_template_into_a_deck_that_runs(tmp_path):
    deck = _example(tmp_path, "river-valley", "valley")
    done = run_model(str(deck), "valley.nam", "--budget-csv")
    assert done.returncode == 0, done.stderr
    run = keldran.read_run(str(deck / "valley.run.json"))
    # At the end of the year of pumping (period 2), at the first well and between the others.
    wells = tmp_path / "wells.csv"
    wells.write_text("name,x,y,layer,time,observed\nP1,550,1050,2,4015,37\nP2,1375,725,2,4015,36.5\n")
    before = observe(run, str(wells))
    before.write_csv(tmp_path / "sim.csv")
    names = cal.instructions_for(before, tmp_path / "sim.ins")
    assert names == ["p1_1", "p2_1"]
    assert cal.apply_instructions(tmp_path / "sim.ins", tmp_path / "sim.csv") == \
        pytest.approx(dict(zip(names, before.rows["simulated"])), rel=1e-8)

    # The rate of the second well stands in columns 31 to 40 of line 5 of the well file.
    assert (deck / "valley.wel").read_text().split("\n")[4] == "         2        10         7    -1000. 0"
    cal.write_template(deck / "valley.wel", tmp_path / "wel.tpl", {(5, 4): "q_w2"})
    text = (tmp_path / "wel.tpl").read_text().split("\n")
    assert text[0] == "ptf #" and text[5] == "         2        10         7 #q_w2   # 0"
    template = cal.read_template(tmp_path / "wel.tpl")
    assert template.spaces == [(5, 31, 9, "q_w2")] and template.parameters == ["q_w2"]
    cal.fill_template(template, {"Q_W2": -1234.5}, deck / "valley.wel")
    assert (deck / "valley.wel").read_text().split("\n")[4] == "         2        10         7   -1234.5 0"

    done = run_model(str(deck), "valley.nam", "--budget-csv")
    assert done.returncode == 0, done.stderr
    table = keldran.read_budget_csv(deck / "valley.budget.csv")
    assert table.row(2, 10)["WELLS RATE OUT"] == pytest.approx(1200 + 1234.5 + 1500, abs=1e-3)
    # More pumping, lower heads; the instruction file written before the change reads the
    # new table in the same columns.
    after = observe(keldran.read_run(str(deck / "valley.run.json")), str(wells))
    after.write_csv(tmp_path / "sim.csv")
    assert np.all(after.rows["simulated"] < before.rows["simulated"])
    assert cal.apply_instructions(tmp_path / "sim.ins", tmp_path / "sim.csv") == \
        pytest.approx(dict(zip(names, after.rows["simulated"])), rel=1e-8)


def test_an_array_template_by_zones_round_trips_the_conductivities(tmp_path):
    deck = _example(tmp_path, "regional-steady", "regional")
    assert run_model(str(deck), "regional.nam").returncode == 0
    original = keldran.read_heads(str(deck / "regional.hds"), raw=True).series()[2]
    # The sand's conductivity is 12 m/d in rows 1-5 and 8 m/d in rows 6-10: an INTERNAL
    # array in free form after the control record on line 6.
    zones = np.repeat([[1], [2]], 5, axis=0) * np.ones((1, 15), dtype=int)
    marks = cal.array_marks(deck / "regional.bcf", 6, (10, 15), cal.zone_names(zones, {1: "hk_n", 2: "hk_s"}))
    assert len(marks) == 150 and marks[(7, 1)] == "hk_n" and marks[(16, 15)] == "hk_s"
    marks[(19, 2)] = "hk_2"  # CONSTANT 2.0: the silty sand
    cal.write_template(deck / "regional.bcf", tmp_path / "bcf.tpl", marks, free=True)
    template = cal.read_template(tmp_path / "bcf.tpl")
    assert template.parameters == ["hk_n", "hk_s", "hk_2"] and len(template.spaces) == 151
    cal.fill_template(template, {"hk_n": 12.0, "hk_s": 8.0, "hk_2": 2.0}, deck / "regional.bcf")
    assert run_model(str(deck), "regional.nam").returncode == 0
    np.testing.assert_array_equal(keldran.read_heads(str(deck / "regional.hds"), raw=True).series()[2], original)
    # A stiffer south half drains the sand better: the water table falls there.
    cal.fill_template(template, {"hk_n": 12.0, "hk_s": 16.0, "hk_2": 2.0}, deck / "regional.bcf")
    assert run_model(str(deck), "regional.nam").returncode == 0
    changed = keldran.read_heads(str(deck / "regional.hds"), raw=True).series()[2]
    assert (changed[0, 0, 5:, 1:-1] < original[0, 0, 5:, 1:-1]).all()


def test_the_instruction_reader_takes_every_instruction(tmp_path):
    out = tmp_path / "model.out"
    out.write_text("header line\n"
                   "  HEAD AT WELL   12.5  time 3\n"
                   "  values: 1.0 2.0E+01 3.5D0\n"
                   "1234567890 42 x\n"
                   "   -7.25   x\n")
    ins = tmp_path / "model.ins"
    ins.write_text("pif ~\n"
                   "~WELL~ !h1!\n"                    # primary marker, then the next number
                   "l1 ~values:~ !dum! w !v2! !v3!\n" # a number kept by nobody, blanks, two more
                   "l1 [c1]3:5 t10 (c2)12:12\n"       # fixed columns; a tab; semi-fixed
                   "l1 (neg)2:4\n")
    _, program = cal.read_instructions(ins)
    assert [i.kind for i in program[1]] == ["line", "secondary", "free", "whitespace", "free", "free"]
    assert cal.apply_instructions(ins, out) == {"h1": 12.5, "v2": 20.0, "v3": 3.5, "c1": 345.0,
                                                "c2": 42.0, "neg": -7.25}


@pytest.mark.parametrize("reader,text,message", [
    (cal.read_instructions, "pif\n", 'the first line is not "pif" and a marker character'),
    (cal.read_instructions, "pif @\nl1 @abc\n", "line 2: a marker is not closed"),
    (cal.read_instructions, "pif @\nl1 [a]1:3\nl1 [A]1:3\n", "names the observation a more than once"),
    (cal.read_instructions, "pif @\n[a]1:3\n", "line 2: a line of instructions starts with neither"),
    (cal.read_instructions, "pif @\nl1 [a]5:3\n", "line 2: the columns 5:3 of a are not a range"),
    (cal.read_instructions, "pif @\nl1 q\n", "line 2: 'q' is no instruction"),
    (cal.read_template, "ptf\n", 'the first line is not "ptf" and a marker character'),
    (cal.read_template, "ptf #\nCONSTANT #k1 \n", "line 2: holds a parameter space without its closing marker"),
    (cal.read_template, "ptf #\nCONSTANT #   #\n", "line 2: holds a parameter space without a name"),
    (cal.read_template, "ptf #\nCONSTANT #a_name_too_long#\n", "line 2: a parameter name is 1 to 12"),
])
def test_a_malformed_file_is_refused_with_its_line(tmp_path, reader, text, message):
    path = tmp_path / "file"
    path.write_text(text)
    with pytest.raises(ValueError) as e:
        reader(path)
    assert message in str(e.value)


def test_a_template_that_would_shift_a_fixed_field_is_refused(tmp_path):
    deck = tmp_path / "x.wel"
    deck.write_text("         1        40\n         1\n         1         2         3     -150.\n")
    with pytest.raises(ValueError, match=r"line 3: the value '-150.' stands in 9 columns, too few for the "
                                         r"parameter space of rate_well_1 \(13\)"):
        cal.write_template(deck, tmp_path / "x.tpl", {(3, 4): "rate_well_1"})
    deck.write_text("CONSTANT 1 # a note\n")
    with pytest.raises(ValueError, match="line 1: holds the marker character '#'; choose another"):
        cal.write_template(deck, tmp_path / "x.tpl", {(1, 2): "k"})
    cal.write_template(deck, tmp_path / "x.tpl", {(1, 2): "k"}, marker="$", free=True)
    assert (tmp_path / "x.tpl").read_text() == "ptf $\nCONSTANT $k            $ # a note\n"


@pytest.mark.parametrize("value,width,text", [
    (-1234.5, 9, "  -1234.5"), (150.0, 9, "     150."), (1.0 / 3.0, 9, "0.3333333"),
    (6.02e23, 9, " 6.02E+23"), (1.0e-12, 9, "    1E-12"), (-2.5e-7, 8, "-2.5E-07"),
])
def test_numbers_fill_their_space_with_the_digits_that_fit(value, width, text):
    assert cal.fit_number(value, width) == text
    assert float(text) == pytest.approx(value, rel=1e-6)


def test_the_commands_write_the_instruction_and_template_files(runs, tmp_path):
    import subprocess
    import sys

    env = {**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(os.path.abspath(__file__)))}
    run = runs["valley"]
    wells = tmp_path / "wells.csv"
    wells.write_text("name,x,y,layer,time,observed\nP1,550,1050,2,4015,37\nP2,1375,725,2,4015,\n")
    done = subprocess.run([sys.executable, "-m", "keldran", "observe", run.path(".run.json"), str(wells), "-o",
                           str(tmp_path / "sim.csv"), "--instructions", str(tmp_path / "sim.ins")],
                          capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [str(tmp_path / n) for n in ("sim.csv", "sim.summary.csv", "sim.ins", "sim.obs")]
    values = cal.apply_instructions(tmp_path / "sim.ins", tmp_path / "sim.csv")
    assert list(values) == ["p1_1", "p2_1"]
    # The observation data: the measured value with weight 1, none with weight 0.
    assert (tmp_path / "sim.obs").read_text().splitlines() == [
        "p1_1                  3.70000000E+01 1.0 heads", "p2_1                  0.00000000E+00 0.0 heads"]
    done = subprocess.run([sys.executable, "-m", "keldran", "template", os.path.join(run.folder, "valley.wel"),
                           "--mark", "5:4=q_w2", "-o", str(tmp_path / "wel.tpl")], capture_output=True, text=True,
                          env=env)
    assert done.returncode == 0, done.stderr
    assert cal.read_template(tmp_path / "wel.tpl").spaces == [(5, 31, 9, "q_w2")]
