"""A run's saved arrays gathered by time step, for the exports (NetCDF, xarray, VTK).

    run = keldran.read_run("model.run.json")
    found = keldran.open_results(run)          # the files of the description, checked
    for s in keldran.gather(run, **found):     # one StepArrays per saved time step
        s.heads, s.ibound, s.flows["STORAGE"], s.subsidence ...

open_results finds every result file through the run description (heads, drawdowns,
cell-by-cell flows, the interbed saves) and refuses, with a ResultFileError that says why,
the files of a run that did not end normally or files that are not the run's any more.
"""

from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

from .budget import read_budget
from .framing import ResultFileError
from .heads import DRY, NO_FLOW, SHOWN, read_heads

# The interbed saves, by the role the run description gives them and the title of their
# records.
INTERBED = {"subsidence": "SUBSIDENCE", "compaction": "COMPACTION", "critical heads": "CRITICAL HEAD"}


@dataclass
class StepArrays:
    """What the run saved at the end of one time step; arrays are (layers, rows, columns)
    with NaN where a layer was not saved, subsidence (rows, columns)."""

    period: int
    step: int
    total_time: float
    period_time: float | None = None
    heads: np.ndarray | None = None
    hidden: np.ndarray | None = None  # SHOWN, NO_FLOW, DRY per cell, from the heads
    drawdowns: np.ndarray | None = None
    flows: dict = field(default_factory=dict)  # term label -> cell array
    subsidence: np.ndarray | None = None
    compaction: np.ndarray | None = None
    critical_head: np.ndarray | None = None
    ibound: np.ndarray | None = None  # IBOUND at the end of the step
    ibound_exact: bool = False  # from the description's changes, not worked out from heads


def open_results(run, heads=None, drawdowns=None, budget=None, force=False, warn=None):
    """The run's result files read (masked), as keyword arguments for gather(); a path
    given overrides the description's. Unless `force`, a run that did not end normally or
    a file that is not the run's any more is a ResultFileError that says so; with `force`
    the reason goes to `warn` (a function of one text) and the files are read all the same."""
    paths = {"heads": heads or run.find("heads"), "drawdowns": drawdowns or run.find("drawdowns"),
             "budget": budget or run.find("cell-by-cell flows")}
    for role in INTERBED:
        paths[role] = run.find(role)
    paths.update({role: path for role, path in interbed_files(run).items() if paths.get(role) is None})
    problems = []
    for path in dict.fromkeys(p for p in paths.values() if p):
        problems += [p for p in run.problems(path) if p not in problems]
    if problems and not force:
        raise ResultFileError(run.path, f"{problems[0]}; give --force to use them anyway")
    for problem in problems:
        if warn is not None:
            warn(problem)
    out = {}
    if paths["heads"]:
        out["heads"] = read_heads(paths["heads"], run=run)
    if paths["drawdowns"]:
        out["drawdowns"] = read_heads(paths["drawdowns"], run=run)
    if paths["budget"]:
        out["budget"] = read_budget(paths["budget"])
    interbed = {role: read_heads(paths[role], raw=True) for role in INTERBED if paths.get(role)}
    if interbed:
        out["interbed"] = interbed
    return out


def interbed_files(run):
    """{role: path} of the interbed saves of a description that does not name their roles
    (older ones call them "data"): binary data files whose first record is the header of
    a subsidence, compaction or critical-head layer."""
    found = {}
    for entry in run.files("data"):
        if entry.get("form") != "binary":
            continue
        path = run.file_path(entry)
        try:
            with open(path, "rb") as f:
                start = f.read(48)
        except OSError:
            continue
        if len(start) < 46 or start[0] != 4 * 44:
            continue
        title = start[17:33].decode("latin-1").strip()
        for role, wanted in INTERBED.items():
            if title == wanted and role not in found:
                found[role] = path
    return found


def gather(run, heads=None, drawdowns=None, budget=None, interbed=None):
    """One StepArrays per time step that saved anything, in the order of the run."""
    shape = run.shape
    nlay, nrow, ncol = shape
    steps = {}
    times = {(p, s): t for p, s, t in run.steps}

    def at(period, step, total_time=None, period_time=None):
        key = (period, step)
        if key not in steps:
            steps[key] = StepArrays(period, step, times.get(key, total_time if total_time is not None else np.nan))
        entry = steps[key]
        if period_time is not None and entry.period_time is None:
            entry.period_time = period_time
        return entry

    def layered(layer_file, title, target):
        if layer_file is None:
            return
        for r in layer_file.records:
            if r.title != title or not 1 <= r.layer <= nlay or r.data.shape != (nrow, ncol):
                continue
            entry = at(r.period, r.step, r.total_time, r.period_time)
            if getattr(entry, target) is None:
                setattr(entry, target, np.full(shape, np.nan, dtype=np.float32))
                if target == "heads":
                    entry.hidden = np.zeros(shape, dtype=np.int8)
            getattr(entry, target)[r.layer - 1] = r.data
            if target == "heads" and r.hidden is not None:
                entry.hidden[r.layer - 1] = r.hidden

    layered(heads, "HEAD", "heads")
    layered(drawdowns, "DRAWDOWN", "drawdowns")
    interbed = interbed or {}
    layered(interbed.get("compaction"), "COMPACTION", "compaction")
    layered(interbed.get("critical heads"), "CRITICAL HEAD", "critical_head")
    if interbed.get("subsidence") is not None:
        for r in interbed["subsidence"].records:
            if r.title == "SUBSIDENCE" and r.data.shape == (nrow, ncol):
                at(r.period, r.step, r.total_time, r.period_time).subsidence = r.data
    if budget is not None:
        for r in budget.records:
            if r.data.shape == shape:
                at(r.period, r.step, r.total_time, r.period_time).flows[r.name] = r.data
    order = {(p, s): n for n, (p, s, _) in enumerate(run.steps)}
    ordered = sorted(steps.values(), key=lambda e: (order.get((e.period, e.step), len(order)), e.period, e.step))
    for entry in ordered:
        entry.ibound, entry.ibound_exact = step_ibound(run, entry)
    return ordered


def step_ibound(run, entry):
    """IBOUND at the end of the step: from the description's changes where it holds them,
    else IBOUND at the start with the cells the saved heads show as no-flow or dry set to 0
    and cells inactive at the start that hold a head (wetted ones) set to 1. Returns the
    array and whether it is the exact one."""
    exact = run.ibound_at(entry.period, entry.step)
    if exact is not None:
        return exact, True
    ibound = run.ibound.copy()
    if entry.hidden is None or entry.heads is None:
        return ibound, False
    saved = np.isfinite(entry.heads) | (entry.hidden != SHOWN)
    ibound[saved & ((entry.hidden == NO_FLOW) | (entry.hidden == DRY))] = 0
    ibound[saved & (entry.hidden == SHOWN) & (ibound == 0)] = 1
    return ibound, False


def term_name(label):
    """A budget term's label as a variable name: "FLOW RIGHT FACE" -> "flow_right_face"."""
    name = "".join(c.lower() if c.isalnum() else "_" for c in label.strip())
    while "__" in name:
        name = name.replace("__", "_")
    return name.strip("_") or "term"


