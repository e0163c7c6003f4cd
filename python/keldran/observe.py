"""Simulated values at observation wells and of groups of boundary cells, held against what
was measured.

    obs = keldran.observe(run, "wells.csv")          # heads; what="drawdowns" for drawdowns
    obs.rows                                         # numpy records, one per observation
    obs.summary()                                    # per well and over all of them
    obs.write_csv("simulated.csv")
    flows = keldran.observe_flows(run, {"upper reach": ("RIVER LEAKAGE", cells)}, "flows.csv")

The observation table is a CSV file with a header line (lines starting with "#" are notes):

    name      the well's name (several rows may share it: one per time)
    x, y      model coordinates: x east from the grid's west edge, y north from its south
              edge; or world coordinates (columns "easting", "northing", or world=True) of a
              georeferenced run
    layer     the layer of the observation, or else
    screen_top, screen_bottom   the elevations of a screen; the layers it opens are weighted
              by the transmissivity of their screened (and saturated) part
    time      model time (in the run's time unit), or an ISO date when the run has a start
              date; blank only when the run saved a single time
    observed  the measured head or drawdown (optional)

The simulated value is interpolated bilinearly between the centres of the four cells around
the point in the layer (in the half cell along the grid's edge, between the two nearest
centres), and linearly in time between the two saved times around the observation's time.
Where some of the four cells are no-flow or dry, their weights go to the others; where all
four are, the nearest shown cell of the layer gives the value. The flag column says so:

    partial          some of the four cells around the point were dry or inactive
    nearest          all four were: the value is the nearest active cell's
    cell dry         the cell that holds the point was dry (cell inactive: no-flow)
    no active cell   the layer had no active cell: no value

Residuals are observed minus simulated; the summary gives their count, mean (the mean
error), mean absolute value, root mean square, and the root mean square divided by the range
of the observed values (scaled RMSE).

Flow observations: the net flow (positive into the aquifer, as the cell-by-cell file has
it) of a named group of cells of one budget term, for every step the cell-by-cell file
saved. An observed flow at time t is held against the step whose time span holds t (the
rate of a time step is its mean over the step).
"""

from __future__ import annotations

import csv
import datetime as dt
import math
import os
import re
from dataclasses import dataclass

import numpy as np

from .heads import DRY, NO_FLOW, SHOWN, read_heads

FLAG_PARTIAL = "partial"
FLAG_NEAREST = "nearest"
FLAG_CELL_DRY = "cell dry"
FLAG_CELL_INACTIVE = "cell inactive"
FLAG_NONE = "no active cell"

COLUMNS = ["name", "time", "layer", "x", "y", "simulated", "observed", "residual", "flag"]
FLOW_COLUMNS = ["name", "term", "period", "step", "time", "simulated", "observed", "residual"]
SUMMARY_COLUMNS = ["name", "count", "mean_error", "mean_absolute_error", "rmse", "scaled_rmse"]
# Seconds of each time unit of the model.
_SECONDS = {"seconds": 1.0, "minutes": 60.0, "hours": 3600.0, "days": 86400.0, "years": 31557600.0}
# The simulated column is written in a fixed width, so that a calibration tool finds it in the
# same columns after every run.
SIMULATED_WIDTH = 15


class ObservationError(ValueError):
    """An observation that cannot be simulated: the message names the file and line."""

    def __init__(self, where, message):
        super().__init__(f"{where}: {message}")


@dataclass
class Observation:
    """One row of an observation table; `where` names it in messages."""

    name: str
    x: float
    y: float
    time: float | None
    layer: int | None = None
    screen: tuple | None = None  # (top, bottom)
    observed: float = math.nan
    where: str = ""
    x_text: str = ""
    y_text: str = ""
    time_text: str = ""


def _table_lines(path):
    """The lines of a CSV table file that are neither blank nor comments (# first), as
    (line number, text), and the same lines split into fields."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            lines = [(n, line) for n, line in enumerate(f.read().splitlines(), start=1)
                     if line.strip() and not line.lstrip().startswith("#")]
    except OSError as e:
        raise ObservationError(path, e.strerror or str(e)) from None
    return lines, list(csv.reader([line for _, line in lines], skipinitialspace=True))


def read_observations(path, run=None):
    """The rows of an observation table file (see the module's notes) as Observations;
    `world` is True when its coordinates are world ones (columns easting and northing).
    Times given as dates need `run` for the start date and the time unit."""
    path = os.fspath(path)
    lines, rows = _table_lines(path)
    if not lines:
        raise ObservationError(path, "holds no header line")
    header = [h.strip().lower() for h in rows[0]]
    head_line = lines[0][0]
    world = "easting" in header and "northing" in header
    xname, yname = ("easting", "northing") if world else ("x", "y")
    need = ["name", xname, yname, "time"]
    missing = [c for c in need if c not in header]
    if missing:
        raise ObservationError(f"{path}, line {head_line}", f"the header names no column {', '.join(missing)} "
                               f"(it has {', '.join(header)})")
    has_layer = "layer" in header
    has_screen = "screen_top" in header and "screen_bottom" in header
    if not (has_layer or has_screen):
        raise ObservationError(f"{path}, line {head_line}", "the header names neither a column layer nor the "
                               "columns screen_top and screen_bottom")
    at = {c: header.index(c) for c in header}
    found = []
    for (n, _), row in zip(lines[1:], rows[1:]):
        where = f"{path}, line {n}"

        def field(name):
            return row[at[name]].strip() if name in at and at[name] < len(row) else ""

        def number(name, required=True):
            text = field(name)
            if not text:
                if required:
                    raise ObservationError(where, f"the {name} is blank")
                return math.nan
            try:
                return float(text)
            except ValueError:
                raise ObservationError(where, f"the {name} {text!r} is not a number") from None

        name = field("name")
        if not name:
            raise ObservationError(where, "the name is blank")
        layer = screen = None
        if has_layer and field("layer"):
            try:
                layer = int(field("layer"))
            except ValueError:
                raise ObservationError(where, f"the layer {field('layer')!r} is not a whole number") from None
        elif has_screen and (field("screen_top") or field("screen_bottom")):
            top, bottom = number("screen_top"), number("screen_bottom")
            if not top > bottom:
                raise ObservationError(where, f"the screen's top {top:g} is not above its bottom {bottom:g}")
            screen = (top, bottom)
        else:
            raise ObservationError(where, "gives neither a layer nor a screen")
        time_text = field("time")
        found.append(Observation(name, number(xname), number(yname), _time(time_text, run, where),
                                 layer, screen, number("observed", required=False) if "observed" in at
                                 else math.nan, where, field(xname), field(yname), time_text))
    return found, world


def _time(text, run, where):
    """A time of the table in model time: a number, or an ISO date when the run has a start
    date; None when blank."""
    if not text:
        return None
    try:
        return float(text)
    except ValueError:
        pass
    start = run.georeference.start_date if run is not None else None
    unit = run.time_unit if run is not None else "undefined"
    try:
        when = dt.datetime.fromisoformat(text)
    except ValueError:
        raise ObservationError(where, f"the time {text!r} is neither a number nor a date") from None
    if not start or unit not in _SECONDS:
        raise ObservationError(where, f"the time {text!r} is a date, but the run has no start date "
                               "and time unit to turn it into model time (STARTDATE of &GRIDOPTIONS)")
    origin = dt.datetime.fromisoformat(start)
    return (when - origin).total_seconds() / _SECONDS[unit]


class Observations:
    """Simulated values at the observations: `rows` is a numpy record array of COLUMNS
    (layer as text: "2", or the screened layers as "1+2")."""

    def __init__(self, rows, kind, time_unit="undefined", length_unit=None):
        self.rows = rows
        self.kind = kind  # "heads", "drawdowns" or "flows"
        self.time_unit = time_unit
        self.length_unit = length_unit

    def __len__(self):
        return len(self.rows)

    @property
    def columns(self):
        return FLOW_COLUMNS if self.kind == "flows" else COLUMNS

    def summary(self):
        """Per name and over all rows ("ALL", last): count of rows with an observed and a
        simulated value, mean error, mean absolute error, RMSE and RMSE scaled by the range
        of the observed values (NaN when fewer than two differ)."""
        out = []
        names = list(dict.fromkeys(self.rows["name"].tolist()))
        for name in names + ["ALL"]:
            here = self.rows if name == "ALL" else self.rows[self.rows["name"] == name]
            r = here["residual"][np.isfinite(here["residual"])]
            obs = here["observed"][np.isfinite(here["residual"])]
            if len(r):
                rmse = float(np.sqrt(np.mean(r * r)))
                spread = float(obs.max() - obs.min())
                out.append((name, len(r), float(r.mean()), float(np.abs(r).mean()), rmse,
                            rmse / spread if spread > 0 else math.nan))
            else:
                out.append((name, 0, math.nan, math.nan, math.nan, math.nan))
        dtype = [("name", object), ("count", "i4"), ("mean_error", "f8"), ("mean_absolute_error", "f8"),
                 ("rmse", "f8"), ("scaled_rmse", "f8")]
        return np.array(out, dtype=dtype).view(np.recarray)

    def to_pandas(self):
        import pandas as pd

        return pd.DataFrame.from_records(self.rows, columns=self.columns)

    def lines(self):
        """The CSV lines of the table (header first); the simulated value has a fixed width
        (SIMULATED_WIDTH), which keeps it in the same columns after every run."""
        out = [",".join(self.columns)]
        for r in self.rows:
            fields = []
            for c in self.columns:
                v = r[c]
                if c == "simulated":
                    fields.append(f"{v:{SIMULATED_WIDTH}.8E}" if np.isfinite(v) else " " * SIMULATED_WIDTH)
                elif isinstance(v, (float, np.floating)):
                    fields.append(_number(v))
                else:
                    fields.append(_csv_field(str(v)))
            out.append(",".join(fields))
        return out

    def write_csv(self, path):
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write("\n".join(self.lines()) + "\n")
        return path

    def write_summary(self, path):
        rows = self.summary()
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(",".join(SUMMARY_COLUMNS) + "\n")
            for r in rows:
                f.write(",".join([_csv_field(r["name"]), str(int(r["count"]))]
                                 + [_number(r[c]) for c in SUMMARY_COLUMNS[2:]]) + "\n")
        return path


def _number(v):
    return "" if not np.isfinite(v) else repr(float(v))


def _csv_field(text):
    if re.search(r'[,"\n\r]', text) or text != text.strip():
        return '"' + text.replace('"', '""') + '"'
    return text


# --- heads and drawdowns at points ------------------------------------------------------


class _Layers:
    """The saved layers of a head or drawdown file as arrays (times, layers, rows, columns)
    with their hidden codes."""

    def __init__(self, layer_file):
        self.path = layer_file.path
        self.times, self.layers, self.values = layer_file.series()
        records = [r for r in layer_file.records if r.label == layer_file.records[0].label]
        self.codes = np.full(self.values.shape, NO_FLOW, dtype=np.int8)
        times, layers = list(self.times), list(self.layers)
        for r in records:
            hidden = r.hidden if r.hidden is not None else np.zeros(r.data.shape, dtype=np.int8)
            self.codes[times.index(r.total_time), layers.index(r.layer)] = hidden
        self.codes[~np.isfinite(self.values) & (self.codes == SHOWN)] = NO_FLOW


def observe(run, table, what="heads", layers=None, world=None, properties=None):
    """The Observations of `table` (a path, or Observation rows) in the run's saved heads or
    drawdowns (`what`); `layers` is a LayerFile to read instead of the run's file. `world`
    says that x and y are world coordinates (a path's header decides by default).
    `properties` (keldran.aquifer.LayerProperties) are the layers' conductivities for
    screens, read from the flow package's input when not given."""
    if what not in ("heads", "drawdowns"):
        raise ValueError(f"observe takes heads or drawdowns, not {what!r}")
    if isinstance(table, (str, os.PathLike)):
        rows, header_world = read_observations(table, run)
        world = header_world if world is None else world
    else:
        rows = list(table)
    if world and not run.georeference.placed:
        raise ValueError(f"{run.path}: the observations are in world coordinates, but the run is "
                         "not placed on the earth (&GRIDOPTIONS of keldran.ini)")
    if layers is None:
        path = run.find(what)
        if path is None:
            raise ValueError(f"{run.path}: the run saved no {what}")
        layers = read_heads(path, run=run)
    saved = _Layers(layers)
    heads_for_screens = surfaces = None
    if any(r.screen for r in rows):
        if properties is None:
            from .aquifer import layer_properties

            properties = layer_properties(run)
        if what == "heads":
            heads_for_screens = saved
        elif run.find("heads") is None:
            raise ValueError(f"{run.path}: a screen weights its layers by their saturated thickness, which "
                             "needs the heads, but the run saved none")
        else:
            heads_for_screens = _Layers(read_heads(run.find("heads"), run=run))
        surfaces = run.layer_surfaces()
    grid = _Grid(run)
    out = []
    for r in rows:
        x, y = (run.georeference.to_model(r.x, r.y) if world else (r.x, r.y))
        x, y = float(x), float(y)
        cell = grid.cell(x, y)
        if cell is None:
            raise ObservationError(r.where, f"the point ({r.x:g}, {r.y:g}) of {r.name} lies outside the "
                                   f"grid ({grid.extent(run, world)})")
        a, b, weight = _bracket(saved, r, run)
        values, flags = [], set()
        for n in (a, b):
            if r.screen is None:
                if r.layer not in list(saved.layers):
                    raise ObservationError(r.where, f"{saved.path} holds no layer {r.layer} (layers saved: "
                                           f"{', '.join(map(str, saved.layers))})")
                value, f = grid.at(saved, n, list(saved.layers).index(r.layer), x, y, cell)
            else:
                value, f, spanned = _screened(grid, saved, heads_for_screens, properties, surfaces, n, r,
                                                    x, y, cell)
            values.append(value)
            flags |= f
        value = values[0] + (values[1] - values[0]) * weight if weight else values[0]
        layer_text = str(r.layer) if r.screen is None else spanned
        residual = r.observed - value if np.isfinite(r.observed) and np.isfinite(value) else math.nan
        out.append((r.name, float(r.time if r.time is not None else saved.times[a]), layer_text,
                    r.x, r.y, float(value), float(r.observed), residual, _flag_text(flags)))
    dtype = [("name", object), ("time", "f8"), ("layer", object), ("x", "f8"), ("y", "f8"),
             ("simulated", "f8"), ("observed", "f8"), ("residual", "f8"), ("flag", object)]
    return Observations(np.array(out, dtype=dtype).view(np.recarray), what, run.time_unit, run.length_unit)


def _flag_text(flags):
    order = [FLAG_CELL_DRY, FLAG_CELL_INACTIVE, FLAG_PARTIAL, FLAG_NEAREST, FLAG_NONE]
    return "; ".join(f for f in order if f in flags)


def _bracket(saved, r, run):
    """The indices of the two saved times around the observation's time and the weight of
    the second; a time outside the saved ones is an ObservationError."""
    times = saved.times
    unit = "" if run.time_unit == "undefined" else f" {run.time_unit}"
    if r.time is None:
        if len(times) == 1:
            return 0, 0, 0.0
        raise ObservationError(r.where, f"the time of {r.name} is blank, but the run saved "
                               f"{len(times)} times")
    t = r.time
    close = np.isclose(times, t, rtol=1e-6, atol=0)
    if close.any():
        n = int(np.nonzero(close)[0][0])
        return n, n, 0.0
    if not times[0] < t < times[-1]:
        raise ObservationError(r.where, f"the time {t:g}{unit} of {r.name} lies outside the saved times "
                               f"({times[0]:g} to {times[-1]:g}{unit})")
    b = int(np.searchsorted(times, t))
    a = b - 1
    return a, b, (t - times[a]) / (times[b] - times[a])


class _Grid:
    def __init__(self, run):
        self.xe, self.ye = run.x_edges(), run.y_edges()
        self.xc, self.yc = run.x_centres(), run.y_centres()

    def cell(self, x, y):
        """(row, column) from 0 of the cell holding the point, or None outside the grid."""
        if not (self.xe[0] <= x <= self.xe[-1] and self.ye[-1] <= y <= self.ye[0]):
            return None
        j = min(int(np.searchsorted(self.xe, x, side="right")) - 1, len(self.xc) - 1)
        i = min(int(np.searchsorted(-self.ye, -y, side="right")) - 1, len(self.yc) - 1)
        return i, j

    def extent(self, run, world):
        if not world:
            return f"x 0 to {self.xe[-1]:g}, y 0 to {self.ye[0]:g}"
        X, Y = run.georeference.to_world([0, self.xe[-1], self.xe[-1], 0], [0, 0, self.ye[0], self.ye[0]])
        return "corners " + ", ".join(f"({a:.1f}, {b:.1f})" for a, b in zip(X, Y))

    def corners(self, x, y):
        """The four (row, column, weight) of the bilinear interpolation at the point."""
        fx = float(np.interp(x, self.xc, np.arange(len(self.xc)))) if len(self.xc) > 1 else 0.0
        # Rows count southwards while y rises northwards: interpolate on the reversed centres.
        yr = self.yc[::-1]
        fy = (len(yr) - 1 - float(np.interp(y, yr, np.arange(len(yr))))) if len(yr) > 1 else 0.0
        j0, i0 = min(int(fx), max(len(self.xc) - 2, 0)), min(int(fy), max(len(self.yc) - 2, 0))
        tx, ty = fx - j0, fy - i0
        j1, i1 = min(j0 + 1, len(self.xc) - 1), min(i0 + 1, len(self.yc) - 1)
        return [(i0, j0, (1 - ty) * (1 - tx)), (i0, j1, (1 - ty) * tx),
                (i1, j0, ty * (1 - tx)), (i1, j1, ty * tx)]

    def at(self, saved, n, k, x, y, cell):
        """The value of layer index k at time index n at the point, and its flags."""
        values, codes = saved.values[n, k], saved.codes[n, k]
        flags = set()
        own = codes[cell]
        if own == DRY:
            flags.add(FLAG_CELL_DRY)
        elif own == NO_FLOW:
            flags.add(FLAG_CELL_INACTIVE)
        total = value = 0.0
        lost = False
        for i, j, w in self.corners(x, y):
            if w <= 0:
                continue
            if codes[i, j] != SHOWN:
                lost = True
                continue
            total += w
            value += w * float(values[i, j])
        if total > 0:
            if lost:
                flags.add(FLAG_PARTIAL)
            return value / total, flags
        shown = codes == SHOWN
        if not shown.any():
            flags.add(FLAG_NONE)
            return math.nan, flags
        xx, yy = np.meshgrid(self.xc, self.yc)
        d = np.where(shown, (xx - x) ** 2 + (yy - y) ** 2, np.inf)
        i, j = np.unravel_index(int(np.argmin(d)), d.shape)
        flags.add(FLAG_NEAREST)
        return float(values[i, j]), flags


def _screened(grid, saved, heads, props, surfaces, n, r, x, y, cell):
    """The transmissivity-weighted value over the layers the screen opens at time index n,
    its flags and the opened layers as text ("1+2")."""
    from .aquifer import screened_transmissivity

    top, bottom = r.screen
    i, j = cell
    hn = n if heads is saved else int(np.argmin(np.abs(heads.times - saved.times[n])))
    total = value = 0.0
    flags, opened = set(), []
    for kk, layer in enumerate(saved.layers):
        hk = list(heads.layers).index(layer) if layer in list(heads.layers) else None
        head = float(heads.values[hn, hk, i, j]) if hk is not None else math.nan
        t = screened_transmissivity(props, surfaces, layer - 1, i, j, head, top, bottom)
        if t is None:
            missing = "bottom" if surfaces.known_top(layer) else "top"
            raise ObservationError(r.where, f"the screen of {r.name} cannot be weighted: the deck gives no "
                                   f"{missing} of layer {layer}, so the part of it the screen opens is not "
                                   "known (give the layer instead)")
        if t <= 0:
            continue
        v, f = grid.at(saved, n, kk, x, y, cell)
        if not np.isfinite(v):
            continue
        total += t
        value += t * v
        flags |= f
        opened.append(layer)
    if total <= 0:
        flags.add(FLAG_NONE)
        return math.nan, flags, ""
    return value / total, flags, "+".join(map(str, opened))


# --- flows of groups of cells -----------------------------------------------------------


def read_groups(path, shape, zones=None):
    """Groups of cells of a CSV file: columns group, term and either layer, row, column
    (one row per cell) or zone (every cell of that zone of `zones`). Returns
    {group: (term, boolean cell array)}."""
    path = os.fspath(path)
    lines, rows = _table_lines(path)
    if not rows:
        raise ObservationError(path, "holds no header line")
    header = [h.strip().lower() for h in rows[0]]
    at = {c: n for n, c in enumerate(header)}
    if "group" not in at or "term" not in at or not ({"layer", "row", "column"} <= set(at) or "zone" in at):
        raise ObservationError(f"{path}, line {lines[0][0]}", "the header needs the columns group, term and "
                               "either layer, row, column or zone")
    groups = {}
    for (n, _), row in zip(lines[1:], rows[1:]):
        where = f"{path}, line {n}"
        field = lambda c: row[at[c]].strip() if c in at and at[c] < len(row) else ""
        name, term = field("group"), field("term").upper()
        if not name or not term:
            raise ObservationError(where, "the group or the term is blank")
        old = groups.get(name)
        if old is not None and old[0] != term:
            raise ObservationError(where, f"the group {name} is of the term {old[0]}, not {term}")
        cells = old[1] if old is not None else np.zeros(shape, dtype=bool)
        try:
            if field("zone"):
                if zones is None:
                    raise ObservationError(where, f"the group {name} names a zone, but no zone array is given")
                cells |= zones == int(field("zone"))
            else:
                k, i, j = int(field("layer")), int(field("row")), int(field("column"))
                if not all(1 <= v <= s for v, s in zip((k, i, j), shape)):
                    raise ObservationError(where, f"layer {k}, row {i}, column {j} lies outside the grid "
                                           f"({shape[0]} layers, {shape[1]} rows, {shape[2]} columns)")
                cells[k - 1, i - 1, j - 1] = True
        except ValueError as e:
            if isinstance(e, ObservationError):
                raise
            raise ObservationError(where, "the layer, row, column or zone is not a whole number") from None
        groups[name] = (term, cells)
    return groups


def read_flow_observations(path, run=None):
    """Rows of name (a group), time and observed flow of a CSV file, as Observations."""
    path = os.fspath(path)
    lines, rows = _table_lines(path)
    header = [h.strip().lower() for h in rows[0]] if rows else []
    if not {"name", "time", "observed"} <= set(header):
        raise ObservationError(path, "the header needs the columns name, time and observed")
    at = {c: n for n, c in enumerate(header)}
    out = []
    for (n, _), row in zip(lines[1:], rows[1:]):
        where = f"{path}, line {n}"
        text = lambda c: row[at[c]].strip() if at[c] < len(row) else ""
        try:
            observed = float(text("observed"))
        except ValueError:
            raise ObservationError(where, f"the observed flow {text('observed')!r} is not a number") from None
        out.append(Observation(text("name"), math.nan, math.nan, _time(text("time"), run, where),
                               observed=observed, where=where, time_text=text("time")))
    return out


def observe_flows(run, groups, observed=None, budget=None):
    """The net flow of each group ({name: (term, cells)}, cells a boolean array of the grid
    or (layer, row, column) triples) at every step the cell-by-cell file saved, or, with
    `observed` (a path or Observation rows of name, time, observed), at the step of each
    observation. Returns Observations of kind "flows"."""
    from .budget import read_budget

    if budget is None:
        path = run.find("cell-by-cell flows")
        if path is None:
            raise ValueError(f"{run.path}: the run saved no cell-by-cell flows")
        budget = read_budget(path)
    shape = run.shape
    masks = {}
    for name, (term, cells) in groups.items():
        cells = np.asarray(cells)
        if cells.shape != shape:
            mask = np.zeros(shape, dtype=bool)
            for k, i, j in cells.reshape(-1, 3):
                mask[k - 1, i - 1, j - 1] = True
            cells = mask
        term = term.strip().upper()
        if term not in budget.labels:
            raise ValueError(f"{budget.path}: holds no term {term} for the group {name} "
                             f"(terms: {', '.join(budget.labels)})")
        masks[name] = (term, cells.astype(bool))
    steps = {(p, s): (t, d) for p, s, t, d in
             ((x["period"], x["step"], x["totalTime"], x.get("DELT")) for x in run.data.get("timeSteps", []))}

    def flow(term, cells, period, step):
        record = budget.get(term, period, step)
        if record.entries is not None:
            return float(sum(v for k, i, j, v in record.entries if cells[k - 1, i - 1, j - 1]))
        return float(record.data[cells].astype(np.float64).sum())

    saved = [s for s in budget.steps]
    out = []
    if observed is None:
        for name, (term, cells) in masks.items():
            for p, s in saved:
                out.append((name, term, p, s, steps.get((p, s), (math.nan,))[0], flow(term, cells, p, s),
                            math.nan, math.nan))
    else:
        rows = read_flow_observations(observed, run) if isinstance(observed, (str, os.PathLike)) else observed
        for r in rows:
            if r.name not in masks:
                raise ObservationError(r.where, f"names no group of the groups given ({', '.join(masks)})")
            term, cells = masks[r.name]
            found = None
            for p, s in saved:
                end, delt = steps.get((p, s), (None, None))
                if end is None or delt is None:
                    continue
                if end - delt < r.time <= end * (1 + 1e-7) or (delt == 0 and np.isclose(end, r.time)):
                    found = (p, s, end)
                    break
            if found is None:
                spans = ", ".join(f"{steps[(p, s)][0] - steps[(p, s)][1]:g} to {steps[(p, s)][0]:g}"
                                  for p, s in saved if (p, s) in steps)
                raise ObservationError(r.where, f"the time {r.time:g} of {r.name} lies in no time step the "
                                       f"cell-by-cell file saved (steps saved: {spans})")
            p, s, end = found
            value = flow(term, cells, p, s)
            out.append((r.name, term, p, s, float(r.time), value, r.observed, r.observed - value))
    dtype = [("name", object), ("term", object), ("period", "i4"), ("step", "i4"), ("time", "f8"),
             ("simulated", "f8"), ("observed", "f8"), ("residual", "f8")]
    return Observations(np.array(out, dtype=dtype).view(np.recarray), "flows", run.time_unit, run.length_unit)


def series_at(run, layers, x, y, layer, world=False):
    """The simulated value of one layer at a point at every saved time: (times, values),
    NaN where the layer had no active cell; for hydrographs of observation wells."""
    saved = _Layers(layers)
    grid = _Grid(run)
    if world:
        x, y = (float(v) for v in run.georeference.to_model(x, y))
    cell = grid.cell(x, y)
    if cell is None or layer not in list(saved.layers):
        return saved.times, np.full(len(saved.times), np.nan)
    k = list(saved.layers).index(layer)
    return saved.times, np.array([grid.at(saved, n, k, x, y, cell)[0] for n in range(len(saved.times))])
