"""Damaged files and bad use: a clear error naming the file and the record, never a wrong
array; the command prints one error line and ends with a non-zero status."""

import os
import shutil
import subprocess
import sys

import pytest

import keldran
from keldran.framing import frame, split_records


def test_framing_reads_the_worked_markers():
    fixed36 = frame(bytes(36), fixed=True)
    assert fixed36[0] == 0x90 and fixed36[-1] == 0x94
    array400 = frame(bytes(400), fixed=False)
    assert array400[:4] == bytes([0x43, 0x06, 0x00, 0x00]) and array400[-2:] == bytes([0x06, 0x51])
    fixed63 = frame(bytes(63), fixed=True)
    assert fixed63[0] == 252 and fixed63[-2:] == (257).to_bytes(2, "big")
    assert split_records(fixed36 + array400 + fixed63) == [bytes(36), bytes(400), bytes(63)]


def _damaged(tmp_path, source, how):
    data = bytearray(open(source, "rb").read())
    if how == "truncated":
        data = data[: len(data) // 2 + 3]
    elif how == "trailer":
        data[1 + (data[0] >> 2)] ^= 0xFF  # the first record's trailer, after its 1-byte header
    target = tmp_path / ("damaged-" + os.path.basename(source))
    target.write_bytes(bytes(data))
    return str(target)


@pytest.mark.parametrize("how", ["truncated", "trailer"])
@pytest.mark.parametrize("kind,suffix,reader", [("heads", ".hds", keldran.read_heads),
                                                ("budget", ".cbc", keldran.read_budget)])
def test_a_damaged_file_names_the_file_and_the_record(runs, tmp_path, kind, suffix, reader, how):
    path = _damaged(tmp_path, runs["valley"].path(suffix), how)
    with pytest.raises(keldran.ResultFileError) as e:
        reader(path)
    assert path in str(e.value) and "record" in str(e.value)
    assert e.value.record is not None and e.value.record >= 1


@pytest.mark.parametrize("suffix,reader", [(".lst", keldran.read_heads), (".hds", keldran.read_budget),
                                          (".cbc", keldran.read_heads), (".hds", keldran.read_link),
                                          (".lst", keldran.read_budget_csv), (".hds", keldran.read_run)])
def test_a_file_of_another_kind_is_refused(runs, suffix, reader):
    path = runs["valley"].path(suffix)
    with pytest.raises(keldran.ResultFileError) as e:
        reader(path)
    assert path in str(e.value)


def _command(*args, cwd):
    return subprocess.run([sys.executable, "-m", "keldran", *args], cwd=cwd, capture_output=True,
                          text=True, env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(__file__))})


@pytest.mark.parametrize("args,names", [
    (["headmap", "missing.run.json", "--layer", "1", "-o", "x.png"], "missing.run.json"),
    (["headmap", "valley.lst", "--layer", "1", "-o", "x.png"], "valley.lst"),
    (["headmap", "valley.run.json", "--heads", "valley.cbc", "--layer", "1", "-o", "x.png"], "valley.cbc"),
    (["headmap", "valley.run.json", "--layer", "3", "-o", "x.png"], "no layer 3"),
    (["headmap", "valley.run.json", "--layer", "1", "--time", "7", "-o", "x.png"], "at time 7"),
    (["headmap", "valley.run.json", "--layer", "1", "--period", "9", "--step", "1", "-o", "x.png"], "period 9"),
    (["hydrograph", "valley.run.json", "--cell", "1,99,1", "-o", "x.svg"], "row 99"),
    (["budget", "valley.hds", "-o", "x.png"], "valley.hds"),
    (["vtk", "valley.budget.csv"], "valley.budget.csv"),
])
def test_bad_use_gives_one_error_line_and_a_failing_status(runs, args, names):
    done = _command(*args, cwd=runs["valley"].folder)
    assert done.returncode == 1, done.stderr
    lines = done.stderr.strip().split("\n")
    assert len(lines) == 1 and lines[0].startswith("keldran-results: error: ") and names in lines[0], done.stderr
    assert not os.path.exists(os.path.join(runs["valley"].folder, "x.png"))
