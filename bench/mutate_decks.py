#!/usr/bin/env python3
"""Mutation driver: feeds keldran thousands of slightly broken decks and records every run
that does not stop the way a wrong deck must stop (a message, then exit status 1).

Run by hand against the sanitizer build, never by ctest:

  bench/mutate_decks.py --keldran build-asan/keldran --count 3000 --jobs 4 --out /tmp/mut
  bench/mutate_decks.py --keldran build-asan/keldran --replay 1234 --out /tmp/mut
  bench/mutate_decks.py --keldran build-asan/keldran --sweep --jobs 4 --out /tmp/mut

Each mutation is fully decided by its seed, so a finding is replayed with --replay SEED,
which leaves the mutated deck in OUT/replay-SEED for reduction.

A run is a finding when it dies from a signal, prints a sanitizer report, runs past the
timeout, exits with a status other than 0, 1 or 2, or exits 1 with nothing on the console
or at the end of the listing that reads like a message.
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[EeDd][-+]?\d+)?")
HUGE_VALUES = ["999999999", "2147483647", "2147483648", "-2147483648", "99999999999999",
               "1E38", "1E39", "-1E38", "1E300", "0", "-1", "-999999", "0.0", "1E-40",
               "NaN", "Inf", "abc", "1.2.3", "--5", "*", ""]
FORMATS = ["(9999(9999X))", "(A)", "(I)", "(F)", "()", "(", "(0I10)", "(10I0)",
           "(99999I10)", "(1000000000F10.0)", "(10F10.0", "(10I10))", "(T0,I10)",
           "(T99999,I10)", "(/)", "(10(/))", "(-5I10)", "(2147483647I2)", "(FREE)",
           "(BINARY)", "(E0.0)", "(F10.99)", "(I10.99)", "(G99999.0)", "(10I10,'abc')",
           "(10I10,'abc", "(X)", "(P)", "(3P,F10.0)", "(99999P,F10.0)", "(H)", "(5HABC)",
           "(TL99999,I10)", "(SS)", "(BN)", "(:)", "(*)", "(1000(1000(1000X)))"]
KEYWORDS = ["CONSTANT", "INTERNAL", "EXTERNAL", "OPEN/CLOSE", "FOO", "", "constant",
            "PERIOD", "STEP", "SAVE", "PRINT", "HEAD", "BUDGET", "DRAWDOWN", "IBOUND",
            "COMPACT", "UNIT", "FORMAT", "LIST", "BAS", "BCF", "WEL", "DRN", "RIV", "EVT",
            "GHB", "RCH", "SIP", "SOR", "PCG", "OC", "DATA", "DATA(BINARY)", "AUX", "CBCALLOCATE",
            "NOPRINT", "IFACE", "FREE", "BINARY", "XSECTION", "CHTOCH"]
UNITS = ["0", "-1", "5", "6", "99", "100", "1000", "2147483647", "-2147483648", "30", "1",
         "11", "abc"]


def deck_list():
    decks = []
    for base in (os.path.join(ROOT, "examples"), os.path.join(ROOT, "tests", "models")):
        if not os.path.isdir(base):
            continue
        for name in sorted(os.listdir(base)):
            folder = os.path.join(base, name)
            if not os.path.isdir(folder):
                continue
            for f in sorted(os.listdir(folder)):
                if f.endswith(".nam"):
                    decks.append((folder, f))
    return decks


def input_files(folder, nam):
    """The name file and every file it names that exists in the deck folder."""
    files = [nam]
    with open(os.path.join(folder, nam), encoding="latin-1") as handle:
        for line in handle:
            words = line.split()
            if len(words) >= 3 and not line.startswith("#") and not words[0].startswith("DATA"):
                if os.path.isfile(os.path.join(folder, words[2])):
                    files.append(words[2])
    return files


def replace_number(rng, line, choice):
    spans = [m.span() for m in NUMBER.finditer(line)]
    if not spans:
        return line
    a, b = rng.choice(spans)
    value = choice
    if len(value) <= b - a and rng.random() < 0.7:
        value = value.rjust(b - a)
    return line[:a] + value + line[b:]


def mutate(rng, lines):
    """Applies one mutation to a list of lines (each without its newline); returns the
    new lines and a short description."""
    if not lines:
        return ["garbage"], "empty file gets a line"
    n = rng.randrange(len(lines))
    line = lines[n]
    kind = rng.randrange(22)
    out = list(lines)
    if kind == 0:
        del out[n]
        return out, f"delete line {n + 1}"
    if kind == 1:
        out.insert(n, line)
        return out, f"duplicate line {n + 1}"
    if kind == 2:
        return out[:n], f"truncate after line {n}"
    if kind == 3:
        cut = rng.randrange(len(line) + 1)
        out = out[:n] + [line[:cut]]
        return out, f"truncate inside line {n + 1} at column {cut}"
    if kind in (4, 5, 6):
        value = rng.choice(HUGE_VALUES)
        out[n] = replace_number(rng, line, value)
        return out, f"line {n + 1}: a number -> {value!r}"
    if kind == 7:
        shift = rng.choice([-3, -1, 1, 2, 5])
        out[n] = (" " * shift + line) if shift > 0 else line[-shift:]
        return out, f"line {n + 1}: shift by {shift}"
    if kind == 8:
        pos = rng.randrange(len(line) + 1)
        out[n] = line[:pos] + "\t" + line[pos:]
        return out, f"line {n + 1}: tab at column {pos + 1}"
    if kind == 9:
        words = line.split()
        if words:
            w = rng.randrange(len(words))
            words[w] = rng.choice(KEYWORDS)
            out[n] = " ".join(words)
        return out, f"line {n + 1}: a word -> keyword"
    if kind == 10:
        value = rng.choice(["999999999", "2147483647", "100000", "-5", "0"])
        out[n] = replace_number(rng, line, value)
        return out, f"line {n + 1}: count -> {value}"
    if kind == 11:
        unit = rng.choice(UNITS)
        out[n] = f"EXTERNAL {unit} 1.0 (FREE) -1"
        return out, f"line {n + 1}: EXTERNAL {unit}"
    if kind == 12:
        out[n] = rng.choice(["OPEN/CLOSE missing.dat 1.0 (FREE) -1",
                             "OPEN/CLOSE missing.dat 1 (FREE) -1",
                             "OPEN/CLOSE", "OPEN/CLOSE valley.lst 1.0 (FREE) -1",
                             "OPEN/CLOSE " + "x" * 300 + " 1.0 (FREE) -1",
                             "OPEN/CLOSE . 1.0 (FREE) -1",
                             "OPEN/CLOSE /dev/null 1.0 (FREE) -1"])
        return out, f"line {n + 1}: OPEN/CLOSE"
    if kind == 13:
        fmt = rng.choice(FORMATS)
        out[n] = rng.choice([f"INTERNAL 1.0 {fmt} -1", f"INTERNAL 1 {fmt} 3",
                             f"OPEN/CLOSE data.txt 1.0 {fmt} -1",
                             f"{'0':>10}{'1.0':>10}{fmt:<20}{'-1':>10}",
                             f"{'0':>10}{'1':>10}{fmt:<20}{'3':>10}"])
        return out, f"line {n + 1}: format {fmt}"
    if kind == 14:
        out[n] = "CONSTANT " + rng.choice(HUGE_VALUES)
        return out, f"line {n + 1}: CONSTANT value"
    if kind == 15:
        out[n] = "INTERNAL " + rng.choice(["1.0", "0", "abc", "1E39"]) + " (FREE) " + \
            rng.choice(["-1", "0", "99", "-99", "abc"])
        return out, f"line {n + 1}: INTERNAL control"
    if kind == 16:
        pos = rng.randrange(len(line) + 1)
        junk = rng.choice(["\x00", "\r", "\xff", "'", '"', ",", "/", "  ", "\x1a"])
        out[n] = line[:pos] + junk + line[pos:]
        return out, f"line {n + 1}: insert {junk!r} at column {pos + 1}"
    if kind == 17:
        out[n] = line + " " * rng.randrange(1, 300) + rng.choice(["x", "1", "999999"])
        return out, f"line {n + 1}: long line"
    if kind in (19, 20):
        # Write a value into one ten-column field, as a fixed-form reader sees it.
        field = rng.randrange(8)
        value = rng.choice(HUGE_VALUES + ["1", "2", "3", "4", "16", "21", "-2", "100"])
        padded = line.ljust(10 * (field + 1))
        out[n] = padded[:10 * field] + value.rjust(10)[-10:] + padded[10 * (field + 1):]
        return out, f"line {n + 1}: field {field + 1} -> {value!r}"
    if kind == 21:
        value = rng.choice(HUGE_VALUES)
        out[n] = NUMBER.sub(lambda _: value, line)
        return out, f"line {n + 1}: every number -> {value!r}"
    m = rng.randrange(len(lines))
    out[n], out[m] = out[m], out[n]
    return out, f"swap lines {n + 1} and {m + 1}"


SOLVER_DECKS = {
    "SOR": "%10d\n%10s%10s%10d\n" % (200, "1.2", "1E-5", 1),
    "PCG": "%10d%10d%10d\n%10s%10s%10s%10d%10d%10d%10s\n" % (
        40, 30, 1, "1E-5", "1E-3", "1.0", 0, 1, 0, "1.0"),
}


def swap_solver(rng, workdir, nam):
    """In a third of the runs, solve with the other solvers instead of the deck's own, so
    that their input is mutated too."""
    if rng.random() >= 1 / 3:
        return
    kind = rng.choice(sorted(SOLVER_DECKS))
    path = os.path.join(workdir, nam)
    with open(path, encoding="latin-1") as handle:
        lines = handle.read().split("\n")
    for i, line in enumerate(lines):
        words = line.split()
        if len(words) >= 3 and words[0] in ("SIP", "SOR", "PCG"):
            lines[i] = f"{kind} {words[1]} solver.{kind.lower()}"
    with open(path, "w", encoding="latin-1") as handle:
        handle.write("\n".join(lines))
    with open(os.path.join(workdir, f"solver.{kind.lower()}"), "w") as handle:
        handle.write(SOLVER_DECKS[kind])


SWEEP_BASE = 1000000000
SWEEP_VALUES = ["2147483647", "-2147483648", "999999999", "0", "-1", "1E38", "-1E38", "1E-38",
                # small codes reach the options and print formats the decks leave unused
                "1", "2", "3", "4", "5", "6", "7", "10", "11", "12", "13", "21", "-2", "-3"]
_sweep = None


def sweep_list():
    """Every (deck, file, line, number) of the bundled decks once, for the sweep that sets
    each number in turn to each extreme value; repeated lines are visited once."""
    global _sweep
    if _sweep is None:
        _sweep = []
        for d, (folder, nam) in enumerate(deck_list()):
            for target in input_files(folder, nam):
                seen = set()
                with open(os.path.join(folder, target), encoding="latin-1") as handle:
                    for n, line in enumerate(handle.read().split("\n")):
                        if line in seen or line.startswith("#"):
                            continue
                        seen.add(line)
                        spans = [m.span() for m in NUMBER.finditer(line)][:8]
                        for t in range(len(spans) if len(spans) <= 8 else 1):
                            for v in SWEEP_VALUES:
                                _sweep.append((d, target, n, t, v))
    return _sweep


def prepare_sweep(index, workdir):
    d, target, n, t, value = sweep_list()[index]
    folder, nam = deck_list()[d]
    shutil.copytree(folder, workdir, dirs_exist_ok=True)
    path = os.path.join(workdir, target)
    with open(path, encoding="latin-1", newline="") as handle:
        lines = handle.read().split("\n")
    a, b = [m.span() for m in NUMBER.finditer(lines[n])][t]
    lines[n] = lines[n][:a] + (value.rjust(b - a) if len(value) <= b - a else value) + \
        lines[n][b:]
    with open(path, "w", encoding="latin-1", newline="") as handle:
        handle.write("\n".join(lines))
    return f"{os.path.basename(folder)}/{target}: line {n + 1} number {t + 1} -> {value}", nam


def numeric_output_control(rng, workdir, nam):
    """In a quarter of the runs of the one-step regional deck, give it output control in
    the numeric form, with drawdown saved too, so that form is mutated as well."""
    if nam != "regional.nam" or rng.random() >= 1 / 4:
        return
    with open(os.path.join(workdir, "regional.oc"), "w") as handle:
        handle.write("%10d%10d%10d%10d\n" % (4, 2, 30, 31) +
                     "%10d%10d%10d%10d\n" % (rng.choice([0, 1]), 1, 1, 1))
        for _ in range(3):
            handle.write("%10d%10d%10d%10d\n" % (1, 1, 1, 1))
    with open(os.path.join(workdir, nam), "a") as handle:
        handle.write("\nDATA(BINARY) 31 regional.ddn\n")


def prepare(seed, workdir):
    if seed >= SWEEP_BASE:
        return prepare_sweep(seed - SWEEP_BASE, workdir)
    rng = random.Random(seed)
    decks = deck_list()
    folder, nam = decks[rng.randrange(len(decks))]
    shutil.copytree(folder, workdir, dirs_exist_ok=True)
    open(os.path.join(workdir, "data.txt"), "w").write("1 2 3 4 5 6 7 8 9 10\n" * 50)
    swap_solver(rng, workdir, nam)
    numeric_output_control(rng, workdir, nam)
    files = input_files(workdir, nam)
    target = rng.choice(files)
    path = os.path.join(workdir, target)
    with open(path, encoding="latin-1", newline="") as handle:
        text = handle.read()
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    steps = 1 if rng.random() < 0.8 else rng.randrange(2, 4)
    what = []
    for _ in range(steps):
        lines, desc = mutate(rng, lines)
        what.append(desc)
    with open(path, "w", encoding="latin-1", newline="") as handle:
        handle.write("\n".join(lines) + ("\n" if lines and rng.random() < 0.9 else ""))
    return f"{os.path.basename(folder)}/{target}: " + "; ".join(what), nam


MESSAGE_WORDS = re.compile(r"ERROR|LINE|FILE|UNIT|STOP|INVALID|CANNOT|NOT |MUST|EXCEED|TOO "
                           r"|MISSING|DIVIDE|UNKNOWN|NEGATIVE|ZERO|FAIL|BAD|ILLEGAL|OUT OF", re.I)


def snapshot(workdir):
    return {f: (os.path.getmtime(os.path.join(workdir, f)), os.path.getsize(os.path.join(workdir, f)))
            for f in os.listdir(workdir)}


def listing_tail(workdir, before):
    """The last lines of every file the run wrote: the listing may have any name the
    mutated name file gave it."""
    tails = []
    for f in sorted(os.listdir(workdir)):
        path = os.path.join(workdir, f)
        if os.path.isfile(path) and before.get(f) != (os.path.getmtime(path),
                                                      os.path.getsize(path)):
            with open(path, encoding="latin-1") as handle:
                tails.append("".join(handle.readlines()[-4:]))
    return "\n".join(tails)


FAILURE_WORDS = re.compile(r"ERROR|FAILED|STOP EXECUTION|Sanitizer")
LONG_RUN = re.compile(r"NUMBER OF TIME STEPS =(\*+|\s*\d{5,})")


def listing_tail_bytes(workdir, before, limit=200000):
    """The first part of every file the run wrote, where the period records stand."""
    text = []
    for f in sorted(os.listdir(workdir)):
        path = os.path.join(workdir, f)
        if os.path.isfile(path) and f not in before:
            with open(path, encoding="latin-1") as handle:
                text.append(handle.read(limit))
    return "\n".join(text)


def run_one(keldran, seed, out, timeout, keep=False):
    workdir = os.path.join(out, f"replay-{seed}") if keep else tempfile.mkdtemp(dir=out)
    if keep:
        shutil.rmtree(workdir, ignore_errors=True)
        os.makedirs(workdir)
    try:
        what, nam = prepare(seed, workdir)
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = "abort_on_error=1:detect_leaks=0:halt_on_error=1"
        env["UBSAN_OPTIONS"] = "halt_on_error=1:abort_on_error=1:print_stacktrace=1"
        before = snapshot(workdir)
        try:
            proc = subprocess.run([keldran, nam], cwd=workdir, capture_output=True,
                                  timeout=timeout, env=env, stdin=subprocess.DEVNULL)
            rc = proc.returncode
            console = proc.stdout.decode("latin-1") + proc.stderr.decode("latin-1")
        except subprocess.TimeoutExpired:
            # A mutation that moves an array row into a stress-period record often asks
            # for millions of time steps: a valid deck that simply runs long.
            if LONG_RUN.search(listing_tail_bytes(workdir, before)):
                return seed, what, None, "long run (huge time-step count)"
            return seed, what, "hang", ""
        if rc < 0:
            return seed, what, f"signal {-rc}", console[-3000:]
        if "Sanitizer" in console or "runtime error" in console:
            return seed, what, "sanitizer", console[-3000:]
        if rc not in (0, 1, 2):
            return seed, what, f"status {rc}", console[-3000:]
        if rc == 1:
            tail = listing_tail(workdir, before)
            body = "\n".join(l for l in console.splitlines() if "KELDRAN" not in l)
            if not MESSAGE_WORDS.search(body) and not MESSAGE_WORDS.search(tail):
                return seed, what, "silent status 1", body[-1000:] + "\n--\n" + tail
        if rc == 0:
            text = console + listing_tail(workdir, before)
            if FAILURE_WORDS.search(text):
                return seed, what, "failure text with status 0", text[-1500:]
        return seed, what, None, f"rc={rc}"
    finally:
        if not keep:
            shutil.rmtree(workdir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keldran", default=os.path.join(ROOT, "build-asan", "keldran"))
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--first", type=int, default=1, help="first seed")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--out", default="/tmp/keldran-mutations")
    parser.add_argument("--replay", type=int, help="run one seed and keep its deck")
    parser.add_argument("--sweep", action="store_true",
                        help="instead of random mutations, set every number of the decks in "
                             "turn to each extreme value (seeds from %d)" % SWEEP_BASE)
    args = parser.parse_args()
    keldran = os.path.abspath(args.keldran)
    os.makedirs(args.out, exist_ok=True)

    if args.replay is not None:
        seed, what, finding, detail = run_one(keldran, args.replay, args.out, args.timeout, True)
        print(f"seed {seed}: {what}\n  -> {finding or 'ok'}\n{detail}")
        print(f"deck kept in {os.path.join(args.out, f'replay-{seed}')}")
        return 0

    if args.sweep:
        args.first = SWEEP_BASE
        args.count = len(sweep_list())
    findings = []
    statuses = {}
    log = open(os.path.join(args.out, "findings.txt"), "a")
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        runs = [pool.submit(run_one, keldran, s, args.out, args.timeout)
                for s in range(args.first, args.first + args.count)]
        for job in concurrent.futures.as_completed(runs):
            seed, what, finding, detail = job.result()
            if finding is None:
                statuses[detail] = statuses.get(detail, 0) + 1
                continue
            findings.append(seed)
            first = next((l for l in detail.splitlines() if "ERROR" in l or "runtime" in l
                          or "SUMMARY" in l), detail.strip().splitlines()[-1:] or [""])
            line = f"seed {seed}: {finding}: {what} | {first if isinstance(first, str) else ''}"
            print(line, flush=True)
            log.write(line + "\n")
            log.flush()
    print(f"{args.count} mutations, {len(findings)} findings; normal ends: {statuses}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
