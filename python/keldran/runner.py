"""Running the program on decks: one deck, or many scenarios side by side.

    result = deck.run("runs/base")                  # keldran.run(deck, "runs/base")
    heads = keldran.read_heads(result.find("heads"))
    results = keldran.run_many({"q500": d1, "q1000": d2}, "runs", jobs=4)  # runs/q500, runs/q1000

The program is the one named by `exe`, else $KELDRAN_EXE, else `keldran` on PATH. A run
that ends with status 1 (an error stop) raises RunStopped carrying the stop message; status
2 (a time step that did not converge) raises ConvergenceError; both carry the result.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

from .run import read_run


class RunError(RuntimeError):
    """A run that did not end normally; `result` is its RunResult."""

    def __init__(self, message, result):
        super().__init__(message)
        self.result = result


class RunStopped(RunError):
    """The program stopped on an error (exit status 1); the message is the program's."""


class ConvergenceError(RunError):
    """A time step did not converge (exit status 2)."""


class RunResult:
    """What one run left: its folder, name file, exit status, console output and run
    description (None when the program wrote none)."""

    def __init__(self, folder, name_file, status, stdout, stderr, description):
        self.folder = folder
        self.name_file = name_file
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.description = description

    @property
    def ok(self):
        return self.status == 0

    def find(self, role):
        """The path of the first file of the run with that role ("heads", "drawdowns",
        "cell-by-cell flows", "budget table", "link file", ...), or None."""
        return self.description.find(role) if self.description is not None else None

    @property
    def listing(self):
        if self.description is not None:
            path = self.description.find("listing")
            if path:
                return path
        return None

    def __repr__(self):
        return f"RunResult({self.folder!r}, status={self.status})"


def find_program(exe=None):
    """The program to run: `exe`, $KELDRAN_EXE, or keldran on PATH."""
    exe = exe or os.environ.get("KELDRAN_EXE") or shutil.which("keldran")
    if not exe:
        raise FileNotFoundError("the keldran program was not found: give exe=, set KELDRAN_EXE or "
                                "put keldran on PATH")
    if os.path.sep in exe or (os.path.altsep and os.path.altsep in exe):
        exe = os.path.abspath(exe)
        if not os.path.exists(exe):
            raise FileNotFoundError(f"the keldran program {exe} does not exist")
    return exe


def _listing_path(folder, name_file):
    """The listing file named on the first entry of a name file."""
    try:
        with open(os.path.join(folder, name_file), encoding="latin-1") as f:
            for line in f:
                words = line.split()
                if words and not line.startswith("#") and words[0].upper() == "LIST" and len(words) > 2:
                    return os.path.join(folder, words[2].strip("'"))
                if words and not line.startswith("#"):
                    return None
    except OSError:
        return None
    return None


def stop_message(result):
    """The program's message of an error stop: the last block of the listing (the lines
    after its last blank line), else what it wrote to the console."""
    path = result.listing or _listing_path(result.folder, result.name_file)
    text = ""
    if path and os.path.exists(path):
        with open(path, encoding="latin-1") as f:
            lines = [ln.rstrip() for ln in f.read().split("\n")]
        while lines and not lines[-1].strip():
            lines.pop()
        block = []
        for ln in reversed(lines):
            if not ln.strip():
                break
            block.append(ln.strip())
        text = "\n".join(reversed(block))
    console = "\n".join(t.strip() for t in (result.stderr, result.stdout) if t and t.strip())
    if not text:
        return console.splitlines()[-1] if console else "the program stopped without a message"
    return text


def _failed_step(result):
    """The listing's line on the time step that did not converge."""
    path = result.listing or _listing_path(result.folder, result.name_file)
    if path and os.path.exists(path):
        with open(path, encoding="latin-1") as f:
            for line in f:
                if "FAILED TO CONVERGE" in line:
                    return f"{line.strip()} ({os.path.join(result.folder, result.name_file)})"
    return f"a time step did not converge ({os.path.join(result.folder, result.name_file)})"


def run_name_file(folder, name_file, exe=None, args=(), timeout=None):
    """Runs the program on a name file in `folder`; returns a RunResult or raises."""
    folder = os.fspath(folder)
    program = find_program(exe)
    done = subprocess.run([program, *args, name_file], cwd=folder, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=timeout, encoding="latin-1")
    listing = _listing_path(folder, name_file)
    description = None
    if listing:
        path = os.path.splitext(listing)[0] + ".run.json"
        if os.path.exists(path):
            description = read_run(path)
    result = RunResult(folder, name_file, done.returncode, done.stdout, done.stderr, description)
    if done.returncode == 1:
        raise RunStopped(stop_message(result), result)
    if done.returncode == 2:
        raise ConvergenceError(_failed_step(result), result)
    if done.returncode != 0:
        raise RunError(f"the program ended with status {done.returncode} ({folder}/{name_file})"
                       + (f":\n{done.stderr.strip()}" if done.stderr.strip() else ""), result)
    return result


def run_deck(deck, folder, exe=None, args=(), timeout=None):
    """Writes `deck` into `folder` and runs it there."""
    path = deck.write(folder)
    return run_name_file(folder, os.path.basename(path), exe=exe, args=args, timeout=timeout)


def run(deck, folder, exe=None, args=(), timeout=None):
    """The same as deck.run(folder, ...)."""
    return run_deck(deck, folder, exe=exe, args=args, timeout=timeout)


class _Progress:
    """A progress bar: tqdm when it is installed, else one line on standard error that is
    rewritten as runs end."""

    def __init__(self, total, enabled):
        self.total = total
        self.done = 0
        self.failed = 0
        self.enabled = enabled
        self.bar = None
        self.lock = threading.Lock()
        if enabled:
            try:
                from tqdm import tqdm
            except ImportError:
                tqdm = None
            if tqdm is not None:
                self.bar = tqdm(total=total, desc="keldran runs", unit="run")
            else:
                self._line()

    def _line(self):
        failed = f", {self.failed} failed" if self.failed else ""
        sys.stderr.write(f"\rkeldran runs: {self.done}/{self.total} done{failed}")
        sys.stderr.flush()

    def step(self, ok):
        with self.lock:
            self.done += 1
            self.failed += 0 if ok else 1
            if not self.enabled:
                return
            if self.bar is not None:
                self.bar.update(1)
            else:
                self._line()

    def close(self):
        if not self.enabled:
            return
        if self.bar is not None:
            self.bar.close()
        else:
            sys.stderr.write("\n")
            sys.stderr.flush()


def run_many(decks, folder="runs", jobs=None, exe=None, args=(), progress=True, timeout=None,
             check=False):
    """Runs several decks side by side, each in its own sub-folder of `folder` (named by
    the dict key, or by the deck's name for a list), `jobs` at a time (default: the number
    of processors), with a progress bar (tqdm when it is installed) unless progress=False. Returns the RunResults in the order of `decks`; a run that failed gives
    its RunError instead (its `.result` has the status), or, with check=True, the first
    failure is raised once every run has ended."""
    items = list(decks.items()) if isinstance(decks, dict) else [(d.name, d) for d in decks]
    names = [n for n, _ in items]
    if len(set(names)) != len(names):
        raise ValueError("two decks have the same name; give them as a dict of distinct names")
    program = find_program(exe)
    jobs = jobs or os.cpu_count() or 1
    bar = _Progress(len(items), progress)

    def one(item):
        name, deck = item
        try:
            result = run_deck(deck, os.path.join(os.fspath(folder), str(name)), exe=program, args=args,
                              timeout=timeout)
            bar.step(True)
            return result
        except RunError as e:
            bar.step(False)
            return e

    try:
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            results = list(pool.map(one, items))
    finally:
        bar.close()
    if check:
        for r in results:
            if isinstance(r, RunError):
                raise r
    return results
