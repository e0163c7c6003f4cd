"""The Python scripts of the examples: each examples/<name>/build.py builds a deck whose run
saves the same heads and flows, byte for byte, as the bundled deck's run; and the scenario
script of python/examples builds, runs and plots its five pumping scenarios."""

import filecmp
import importlib.util
import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE, copy_example, keldran_exe

BUILDS = [("regional-steady", "build", "regional"), ("river-valley", "build", "valley"),
          ("river-valley", "build_steady", "valley-steady"), ("drying-rewetting", "build", "wetdry"),
          ("compacting-clay", "build", "clay"), ("radial-well", "build", "radial"),
          ("reservoir-valley", "build", "dam"), ("stream-valley", "build", "valley")]


def _module(example):
    path = os.path.join(SOURCE, "examples", example, "build.py")
    found = importlib.util.spec_from_file_location(f"build_{example.replace('-', '_')}", path)
    module = importlib.util.module_from_spec(found)
    # No bytecode beside the examples: the folder is installed as it stands.
    keep, sys.dont_write_bytecode = sys.dont_write_bytecode, True
    try:
        found.loader.exec_module(module)
    finally:
        sys.dont_write_bytecode = keep
    return module


def _run(folder, name_file):
    done = subprocess.run([keldran_exe(), name_file], cwd=folder, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr


def test_every_example_has_a_build_script():
    examples = sorted(e for e in os.listdir(os.path.join(SOURCE, "examples"))
                      if os.path.isdir(os.path.join(SOURCE, "examples", e)))
    assert examples == sorted({b[0] for b in BUILDS})


@pytest.mark.parametrize("example,function,stem", BUILDS)
def test_the_built_deck_runs_as_the_bundled_one(tmp_path, example, function, stem):
    bundled = tmp_path / "bundled"
    copy_example(example, bundled)
    _run(bundled, stem + ".nam")
    deck = getattr(_module(example), function)()
    path = deck.write(tmp_path / "built")
    assert os.path.basename(path) == stem + ".nam"
    if (bundled / "keldran.ini").exists():
        shutil.copy(bundled / "keldran.ini", tmp_path / "built")
    _run(tmp_path / "built", stem + ".nam")
    outputs = [e.name for e in deck.entries if e.type.startswith("DATA") or e.type == "LMT"]
    assert outputs
    for name in outputs:
        assert filecmp.cmp(bundled / name, tmp_path / "built" / name, shallow=False), name


def test_the_scenario_script_runs_five_pumping_rates_and_draws_them(tmp_path):
    script = os.path.join(SOURCE, "python", "examples", "pumping_scenarios.py")
    env = {**os.environ, "KELDRAN_EXE": keldran_exe(), "MPLBACKEND": "Agg",
           "PYTHONPATH": os.path.join(SOURCE, "python")}
    done = subprocess.run([sys.executable, script, str(tmp_path / "runs")], capture_output=True,
                          text=True, env=env, cwd=str(tmp_path))
    assert done.returncode == 0, done.stdout + done.stderr
    largest = [float(v) for v in re.findall(r"largest drawdown after a year ([0-9.]+) m", done.stdout)]
    assert len(largest) == 5 and largest[0] == 0.0
    # A confined aquifer is linear: the drawdown grows in proportion to the rate.
    for k, v in enumerate(largest[1:], 2):
        assert abs(v / largest[1] - (k - 1)) < 1e-3
    assert (tmp_path / "runs" / "drawdowns.png").stat().st_size > 20000
    assert sorted(os.listdir(tmp_path / "runs")) == ["drawdowns.png", "q0", "q1000", "q1500", "q2000", "q500"]
