"""Mutated decks fed to the program and to the deck reader side by side, by hand (not a
test of the suite: it runs the program thousands of times).

    python3 python/tests/deck_differential.py [--exe build/keldran] [-n 1000] [--seed 1]

The decks are the bundled examples, the same examples written in the other format (FREE or
fixed), and the decks of every array form of test_deck_roundtrip. Each case changes one to
three lines of one file (a character replaced, inserted or deleted, a line cut, dropped or
doubled) and then asks:

- the program stops with status 1 exactly when the reader raises DeckReadError (a run that
  stops without converging, status 2, never reads the rest of its input, so it is left out);
- where both take the deck, writing the reader's objects and running them again saves the
  same files byte for byte, and reading the written deck gives the same objects.

It prints every case where they disagree; stops the program makes only while it solves (a
zero pivot, a band too narrow for the direct solver) are the expected ones.
"""

import argparse
import filecmp
import os
import random
import shutil
import subprocess
import sys
import tempfile
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "python"))
sys.path.insert(0, HERE)

import keldran  # noqa: E402
from conftest import copy_example  # noqa: E402

EXAMPLES = [("regional-steady", "regional"), ("river-valley", "valley"), ("drying-rewetting", "wetdry"),
            ("compacting-clay", "clay"), ("radial-well", "radial"), ("reservoir-valley", "dam"),
            ("stream-valley", "valley")]
CHARACTERS = " 0123456789.-+eEdD,*/'xXaQ\t()"


def make_bases(root):
    import test_deck_roundtrip as forms

    for example, stem in EXAMPLES:
        copy_example(example, os.path.join(root, example))
        deck = keldran.read_deck(os.path.join(root, example, stem + ".nam"))
        deck.bas.freeFormat = not deck.bas.freeFormat
        deck.write(os.path.join(root, example + "-flipped"))
    forms._write_forms_deck(os.path.join(root, "forms-fixed"), False)
    forms._write_forms_deck(os.path.join(root, "forms-free"), True)
    return [(b, n) for b in sorted(os.listdir(root)) for n in os.listdir(os.path.join(root, b))
            if n.endswith(".nam")]


def mutate(folder, rng):
    names = [f for f in os.listdir(folder) if not f.endswith((".md", ".py", ".ini", ".bin"))]
    for _ in range(rng.choice([1, 1, 2, 3])):
        name = rng.choice(names)
        path = os.path.join(folder, name)
        lines = open(path, encoding="latin-1").read().split("\n")
        k = rng.randrange(len(lines))
        line, how = lines[k], rng.random()
        if how < 0.45 and line:
            p = rng.randrange(len(line))
            lines[k] = line[:p] + rng.choice(CHARACTERS) + line[p + 1:]
        elif how < 0.65:
            p = rng.randrange(len(line) + 1)
            lines[k] = line[:p] + rng.choice(CHARACTERS) + line[p:]
        elif how < 0.75 and line:
            p = rng.randrange(len(line))
            lines[k] = line[:p] + line[p + 1:]
        elif how < 0.85:
            lines.pop(k)
        elif how < 0.92:
            lines[k] = line[:rng.randrange(len(line) + 1)]
        else:
            lines.insert(k, line)
        open(path, "w", encoding="latin-1").write("\n".join(lines))


def run(exe, folder, name_file):
    try:
        return subprocess.run([exe, name_file], cwd=folder, capture_output=True, timeout=120,
                              stdin=subprocess.DEVNULL).returncode
    except subprocess.TimeoutExpired:
        return "timeout"


def check(exe, root, base, name_file, work, rng):
    folder = os.path.join(work, "case")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(os.path.join(root, base), folder)
    mutate(folder, rng)
    status = run(exe, folder, name_file)
    try:
        deck, refused = keldran.read_deck(os.path.join(folder, name_file)), None
    except keldran.DeckReadError as e:
        deck, refused = None, str(e)
    except Exception:
        return "the reader fails: " + traceback.format_exc(limit=3)
    if status == 2:
        return None  # the run ended before it read all of its input
    if status not in (0, 1) or (status == 1) != (refused is not None):
        return f"status {status}, reader: {refused or 'takes the deck'}"
    if status == 1:
        return None  # both refuse it
    written = os.path.join(work, "written")
    shutil.rmtree(written, ignore_errors=True)
    try:
        deck.write(written)
    except keldran.DeckError as e:
        return f"the writer refuses the deck it read: {e}"
    if os.path.exists(os.path.join(folder, "keldran.ini")):
        shutil.copy(os.path.join(folder, "keldran.ini"), written)
    again = run(exe, written, name_file)
    if again != 0:
        return f"the written deck ends with status {again}"
    for e in deck.entries:
        made = os.path.join(folder, e.name)
        if (e.type.startswith("DATA") or e.type == "LMT") and os.path.exists(made) \
                and not os.path.exists(os.path.join(root, base, e.name)):
            if not filecmp.cmp(made, os.path.join(written, e.name), shallow=False):
                return f"{e.name} differs between the runs"
    if keldran.read_deck(os.path.join(written, name_file)) != deck:
        return "reading the written deck gives other objects"
    return None


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--exe", default=os.environ.get("KELDRAN_EXE", os.path.join(SOURCE, "build", "keldran")))
    p.add_argument("-n", type=int, default=1000)
    p.add_argument("--seed", type=int, default=1)
    args = p.parse_args()
    rng = random.Random(args.seed)
    disagreements = 0
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "bases")
        os.makedirs(root)
        bases = make_bases(root)
        for n in range(args.n):
            base, name_file = rng.choice(bases)
            problem = check(args.exe, root, base, name_file, work, rng)
            if problem:
                disagreements += 1
                listing = os.path.join(work, "case", name_file[:-4] + ".lst")
                tail = open(listing, encoding="latin-1").read().rstrip().split("\n")[-2:] \
                    if os.path.exists(listing) else []
                print(f"case {n} ({base}/{name_file}): {problem}; the listing ends {tail}")
    print(f"{args.n} cases, {disagreements} disagreements")
    return 0


if __name__ == "__main__":
    sys.exit(main())
