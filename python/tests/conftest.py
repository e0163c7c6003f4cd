"""Runs the bundled examples once per test session, in a temporary folder, with the budget
table switched on, and hands the tests the folders of the runs."""

import os
from decimal import ROUND_HALF_UP, Decimal
import re
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))


def keldran_exe():
    exe = os.environ.get("KELDRAN_EXE") or os.path.join(SOURCE, "build", "keldran")
    if not os.path.exists(exe):
        pytest.exit(f"the keldran program is not built: {exe} (set KELDRAN_EXE)", 2)
    return exe


def run_model(folder, name_file, *options):
    done = subprocess.run([keldran_exe(), *options, name_file], cwd=folder,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return done


class Run:
    def __init__(self, folder, stem):
        self.folder = folder
        self.stem = stem

    def path(self, suffix):
        return os.path.join(self.folder, self.stem + suffix)

    @property
    def listing(self):
        with open(self.path(".lst"), encoding="latin-1") as f:
            return f.read()


def copy_example(example, folder):
    """Copies the deck of a bundled example into `folder`, leaving behind what runs of the
    example in its own folder wrote there."""
    subprocess.run(["sh", os.path.join(SOURCE, "tests", "tools", "copy_example.sh"),
                    os.path.join(SOURCE, "examples", example), str(folder)], check=True)
    return str(folder)


def _copy_example(tmp, example):
    return copy_example(example, tmp.mktemp(example))


@pytest.fixture(scope="session")
def runs(tmp_path_factory):
    """Every example run to its end: name -> Run."""
    found = {}
    for example, stem in [("regional-steady", "regional"), ("river-valley", "valley"),
                          ("river-valley", "valley-steady"), ("drying-rewetting", "wetdry")]:
        folder = _copy_example(tmp_path_factory, example)
        done = run_model(folder, stem + ".nam", "--budget-csv")
        assert done.returncode == 0, done.stdout + done.stderr
        found[stem] = Run(folder, stem)

    # The regional example again, saving formatted labelled heads and binary drawdowns, and
    # printing the drawdowns.
    folder = _copy_example(tmp_path_factory, "regional-steady")
    with open(os.path.join(folder, "regional.nam")) as f:
        nam = f.read().replace("DATA(BINARY) 30 regional.hds",
                               "DATA 31 regional.fhd\nDATA(BINARY) 32 regional.ddn")
    with open(os.path.join(folder, "regional.nam"), "w") as f:
        f.write(nam)
    with open(os.path.join(folder, "regional.bas")) as f:
        lines = f.read().split("\n")
    lines[4] = "         0         1"  # keep the starting heads for drawdowns
    with open(os.path.join(folder, "regional.bas"), "w") as f:
        f.write("\n".join(lines))
    with open(os.path.join(folder, "regional.oc"), "w") as f:
        f.write("HEAD PRINT FORMAT 4\nHEAD SAVE UNIT 31\nHEAD SAVE FORMAT (6F11.4) LABEL\n"
                "DRAWDOWN PRINT FORMAT 5\nDRAWDOWN SAVE UNIT 32\nPERIOD 1 STEP 1\n"
                "  PRINT HEAD\n  SAVE HEAD\n  PRINT DRAWDOWN\n  SAVE DRAWDOWN\n  PRINT BUDGET\n")
    done = run_model(folder, "regional.nam")
    assert done.returncode == 0, done.stdout + done.stderr
    found["regional-formatted"] = Run(folder, "regional")

    # The regional example placed on the earth: its south-west corner at a point of UTM
    # zone 32 (ETRS89), the grid turned 30 degrees counter-clockwise, its time 0 a date.
    # It saves its flows too.
    folder = _copy_example(tmp_path_factory, "regional-steady")
    with open(os.path.join(folder, "keldran.ini"), "a") as f:
        f.write(GRIDOPTIONS)
    edit(folder, "regional.bcf", "         1         0\n", "         1        40\n")
    edit(folder, "regional.nam", "regional.hds\n", "regional.hds\nDATA(BINARY) 40 regional.cbc\n")
    edit(folder, "regional.oc", "  SAVE HEAD\n", "  SAVE HEAD\n  SAVE BUDGET\n")
    done = run_model(folder, "regional.nam", "--budget-csv")
    assert done.returncode == 0, done.stdout + done.stderr
    found["georeferenced"] = Run(folder, "regional")

    # A cross section: two layers of one row, a fixed head at the west end of the upper
    # layer and at the east end of the lower, so that water crosses between them.
    folder = str(tmp_path_factory.mktemp("section"))
    write_deck(folder, "section", SECTION)
    done = run_model(folder, "section.nam")
    assert done.returncode == 0, done.stdout + done.stderr
    found["section"] = Run(folder, "section")

    # The interbed example, whose subsidence is saved every step.
    folder = _copy_example(tmp_path_factory, "compacting-clay")
    done = run_model(folder, "clay.nam")
    assert done.returncode == 0, done.stdout + done.stderr
    found["clay"] = Run(folder, "clay")
    return found


GRIDOPTIONS = ("&GRIDOPTIONS XORIGIN = 500000.0, YORIGIN = 5400000.0, ROTATION = 30.0,\n"
               "  CRS = 'EPSG:25832', LENGTHUNIT = 'm', STARTDATE = '2020-01-01' /\n")


def edit(folder, name, old, new):
    """Replaces the one place `old` stands in a deck's file."""
    path = os.path.join(folder, name)
    with open(path) as f:
        text = f.read()
    assert text.count(old) == 1, (name, old)
    with open(path, "w") as f:
        f.write(text.replace(old, new))


def write_deck(folder, stem, files):
    """Writes a deck given as {extension: text}; the name file lists them in order."""
    for ext, text in files.items():
        with open(os.path.join(folder, f"{stem}.{ext}"), "w") as f:
            f.write(text.replace("STEM", stem))


SECTION = {
    "nam": "LIST 6 STEM.lst\nBAS 1 STEM.bas\nBCF 11 STEM.bcf\nSIP 19 STEM.sip\nOC 22 STEM.oc\n"
           "DATA(BINARY) 30 STEM.hds\nDATA(BINARY) 40 STEM.cbc\n",
    "bas": "Cross section of two layers\nsteady state, days\n"
           "         2         1         5         1         4\nXSECTION\n         0         0\n"
           "INTERNAL 1 (FREE) -1\n-1 1 1 1 1\n1 1 1 1 -1\n   -999.99\n"
           "INTERNAL 1.0 (FREE) -1\n10 5 5 5 5\n5 5 5 5 0\n     100.0         1       1.0\n",
    "bcf": "         1        40\n 0 0\nCONSTANT 1.0\nCONSTANT 100.0\nCONSTANT 10.0\n"
           "CONSTANT 50.0\nCONSTANT 0.01\nCONSTANT 100.0\n",
    "sip": "       200         5\n       1.0  0.000001         1    0.0000         1\n",
    "oc": "HEAD SAVE UNIT 30\nPERIOD 1 STEP 1\n  SAVE HEAD\n  SAVE BUDGET\n  PRINT BUDGET\n",
}


# --- what the listing prints, read by its record formats -------------------------------

_ARRAY_TITLE = re.compile(r"^\s*(HEAD|DRAWDOWN) IN LAYER\s*(\d+) AT END OF TIME STEP\s*(\d+) IN STRESS PERIOD\s*(\d+)")


def printed_arrays(listing):
    """{(title, layer, period, step): rows of value texts} of every wrapped array print."""
    lines = listing.split("\n")
    found = {}
    n = 0
    while n < len(lines):
        m = _ARRAY_TITLE.match(lines[n])
        n += 1
        if not m:
            continue
        key = (m.group(1), int(m.group(2)), int(m.group(4)), int(m.group(3)))
        while n < len(lines) and not re.match(r"^ -+$", lines[n]):
            n += 1
        n += 1
        rows = []
        while n < len(lines):
            line = lines[n]
            if re.match(r"^ [ \d]{3}\d? ", line) and line[1:4].strip().isdigit():
                rows.append(line[5:].split())
            elif line.startswith("     ") and line.strip() and rows:
                rows[-1].extend(line.split())
            elif line.strip() == "":
                if rows:
                    break
            else:
                break
            n += 1
        found[key] = rows
    return found


_BUDGET_TITLE = re.compile(r"VOLUMETRIC BUDGET FOR ENTIRE MODEL AT END OF TIME STEP\s*(\d+) IN STRESS PERIOD\s*(\d+)")


_TOTAL = re.compile(r"^ *(TOTAL IN|TOTAL OUT|IN - OUT) =(.{17}) +(?:TOTAL IN|TOTAL OUT|IN - OUT) =(.{17})$")


def printed_budgets(listing):
    """{(period, step): {"in": [(label, cumulative text, rate text)], "out": [...],
    "totals": {...}, "percent": (volume, rate)}} of every printed budget, by the columns of
    (1X,3X,A16,' =',A17,6X,A16,' =',A17)."""
    lines = listing.split("\n")
    found = {}
    for n, line in enumerate(lines):
        m = _BUDGET_TITLE.search(line)
        if not m:
            continue
        block = {"in": [], "out": [], "totals": {}}
        side = None
        for line in lines[n + 1:]:
            total = _TOTAL.match(line)
            if line.startswith("           IN:"):
                side = "in"
            elif line.startswith("          OUT:"):
                side = "out"
            elif total:
                block["totals"][total.group(1)] = (total.group(2), total.group(3))
            elif len(line) == 80 and line[20:22] == " =" and line[61:63] == " =" and line[4:20] == line[45:61]:
                block[side].append((line[4:20].strip(), line[22:39], line[63:80]))
            elif line.startswith(" PERCENT DISCREPANCY ="):
                block["percent"] = (line[22:37], line[63:78])
                break
        found[(int(m.group(2)), int(m.group(1)))] = block
    return found


def fixed_text(value, decimals):
    """Fw.d's digits of a value, ties away from zero as the program's format engine does."""
    text = str(Decimal(float(value)).quantize(Decimal(1).scaleb(-decimals), rounding=ROUND_HALF_UP))
    return text.replace("-", "") if float(text) == 0 else text


def number_text(value, bound=9.99999e11):
    """A budget number as the listing prints it: F17.4 for 0 and 0.1 <= v < bound, else
    1P,E17.4."""
    v = float(value)
    a = abs(v)
    if v == 0 or 0.1 <= a < bound:
        # Ties round away from zero, as the program's format engine does.
        return f"{fixed_text(v, 4):>17}"
    return f"{v:17.4E}"
