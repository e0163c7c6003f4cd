"""Pictures of a run with matplotlib: the map of a layer's heads or drawdowns, the map of a
cell-by-cell term, hydrographs of cells, and the budget over time (cross sections are in
keldran.sections). Each function writes the picture (PNG, SVG or PDF, by the file's
extension, or `fmt` for a file object) and returns the array it plotted, so that a test can
hold it against the reader.

The pictures do not mislead: no-flow and dry cells have their own colours and legend
entries, hydrographs have gaps where a cell is dry, every boundary kind is marked at the step
shown, drawdowns and flows lie on colour scales centred on 0, axes and colour bars carry the
run's units, the ends of stress periods are marked on time axes, and a georeferenced run is
drawn in its world coordinates.
"""

from __future__ import annotations

import copy
import os

import numpy as np
from matplotlib.colors import ListedColormap
from matplotlib.patches import Patch

from .heads import DRY, NO_FLOW, SHOWN, hidden_cells, mask_layers


def _pyplot():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def masked_layer(run, values, layer, record=None):
    """The layer's values as a masked array, no-flow and dry cells masked (from the record's
    `hidden` codes when it has them, else worked out from the run description)."""
    values = np.asarray(values)
    if record is not None and record.hidden is not None:
        hidden = record.hidden != SHOWN
    elif record is not None:
        hidden = hidden_cells(run, record) != SHOWN
    else:
        hidden = np.zeros(values.shape, dtype=bool)
    return np.ma.masked_array(values, mask=hidden | ~np.isfinite(values))


def _hidden_codes(run, record):
    return record.hidden if record.hidden is not None else hidden_cells(run, record)


def picture_format(out):
    """The picture format that the extension of `out` names; a name without a known
    extension is an error, so that the file written is the file named."""
    from matplotlib.backend_bases import FigureCanvasBase

    ext = os.path.splitext(os.fspath(out))[1].lower().lstrip(".")
    if ext not in FigureCanvasBase.get_supported_filetypes():
        raise ValueError(f"{out}: give the picture a file extension that names its kind "
                         f"({', '.join('.' + k for k in ('png', 'svg', 'pdf'))}, ...)")
    return ext


def _length_label(run, axis):
    unit = run.length_unit
    return f"{axis} ({unit})" if unit else axis


# Symbols of the model's time units, for the units of rates.
_TIME_SYMBOLS = {"seconds": "s", "minutes": "min", "hours": "h", "days": "d", "years": "a"}


def time_label(run):
    unit = run.time_unit
    return "time" + ("" if unit == "undefined" else f" ({unit})")


def flow_unit(run):
    """The unit of a rate of flow: "m³/d" when the run gives its length unit, else L³ over
    the time unit's symbol (or T)."""
    return f"{run.length_unit or 'L'}³/{_TIME_SYMBOLS.get(run.time_unit, 'T')}"


def _when(run, record):
    unit = run.time_unit
    return (f"at time {record.total_time:g}{'' if unit == 'undefined' else ' ' + unit} "
            f"(period {record.period}, step {record.step})")


def _target(out, fmt):
    """The picture format of `out`: a path names it by its extension; a file object takes
    `fmt` (PNG by default)."""
    if isinstance(out, (str, os.PathLike)):
        return picture_format(out)
    return fmt or "png"


# Every boundary kind a head map marks, by the budget labels of its cell-by-cell terms:
# legend text, marker, colour, and whether the marker is filled (wells and specified flows
# are points; the others follow lines or areas, whose colours a filled marker would hide).
BOUNDARY_KINDS = {
    "wells": (("WELLS",), "o", "black", True),
    "specified flows": (("SPECIFIED FLOWS",), "P", "darkviolet", True),
    "rivers": (("RIVER LEAKAGE",), "D", "deepskyblue", False),
    "streams": (("STREAM LEAKAGE", "STREAM FLOW OUT"), "d", "blue", False),
    "drains": (("DRAINS",), "^", "darkorange", False),
    "general heads": (("HEAD DEP BOUNDS",), ">", "magenta", False),
    "reservoirs": (("RESERV. LEAKAGE",), "h", "navy", False),
}
_BOUNDARY_LABELS = {label for labels, *_ in BOUNDARY_KINDS.values() for label in labels}


def _cells_of(record, layer):
    """(cells of the term in the layer, whether they are only the cells with flow): a list
    term names its cells, a full array only shows where water moved."""
    if record.entries is not None:
        return {(i - 1, j - 1) for k, i, j, _ in record.entries if k == layer}, False
    return set(zip(*(a.tolist() for a in np.nonzero(record.data[layer - 1])))), True


def _boundary_step(budget, period, step):
    """The saved step of the cell-by-cell file whose boundary cells hold at (period, step):
    that step, else the latest saved step of the same stress period before it, else its
    first (the list packages keep their cells for the whole period); None when the file
    saved no step of the period."""
    if budget is None:
        return None
    if (period, step) in budget.steps:
        return (period, step)
    same = [s for s in budget.steps if s[0] == period]
    before = [s for s in same if s[1] < step]
    if before:
        return before[-1]
    return same[0] if same else None


def boundary_cells(budget, layer, period, step):
    """{label: (rows, columns)} from 0 of the list-boundary cells in `layer` at the saved
    step that holds at (period, step) (see _boundary_step)."""
    found = {}
    at = _boundary_step(budget, period, step)
    if at is None:
        return found
    for record in budget.at(*at):
        if record.name not in _BOUNDARY_LABELS:
            continue
        cells, _ = _cells_of(record, layer)
        if cells:
            rows, cols = zip(*sorted(cells))
            found[record.name] = (np.asarray(rows), np.asarray(cols))
    return found


def boundary_marks(run, budget, layer, period, step):
    """What a head map of `layer` at (period, step) marks: a list of (legend text, marker,
    colour, filled, rows, columns) for the constant heads of that step (IBOUND < 0, which
    takes in the time-variant and the specified heads) and every boundary kind of the
    cell-by-cell file, and a list of notes for the legend (a step the file did not save)."""
    marks, notes = [], []
    ibound = run.ibound_at(period, step)
    exact = ibound is not None
    if ibound is None:
        ibound = run.ibound
    ci, cj = np.nonzero(ibound[layer - 1] < 0)
    if len(ci):
        text = "constant head" + ("" if exact else " (IBOUND at the start)")
        marks.append((f"{text}: {_cells(len(ci))}", "s", "red", False, ci, cj))
    if budget is None:
        return marks, notes
    at = _boundary_step(budget, period, step)
    if at is None:
        kinds = {kind for kind, (labels, *_) in BOUNDARY_KINDS.items() if set(labels) & set(budget.labels)}
        if kinds:
            notes.append(f"{', '.join(sorted(kinds))}: the cell-by-cell file saved no step of period {period}")
        return marks, notes
    records = {r.name: r for r in budget.at(*at)}
    for kind, (labels, marker, colour, filled) in BOUNDARY_KINDS.items():
        cells, with_flow = set(), False
        for label in labels:
            if label in records:
                found, only_flow = _cells_of(records[label], layer)
                cells |= found
                with_flow |= only_flow
        if not cells:
            continue
        rows, cols = (np.asarray(v) for v in zip(*sorted(cells)))
        text = f"{kind}: {_cells(len(rows))}"
        if with_flow:
            text += " (those with flow)"
        if at != (period, step):
            text += f" (as saved at step {at[1]})"
        marks.append((text, marker, colour, filled, rows, cols))
    return marks, notes


class _Plane:
    """Where the cells of a layer lie on a map: model coordinates, or world coordinates
    when the run is placed on the earth."""

    def __init__(self, run):
        self.run = run
        geo = run.georeference
        self.world = geo.placed
        xe, ye = np.meshgrid(run.x_edges(), run.y_edges())
        xc, yc = np.meshgrid(run.x_centres(), run.y_centres())
        if self.world:
            xe, ye = geo.to_world(xe, ye)
            xc, yc = geo.to_world(xc, yc)
        self.xe, self.ye, self.xc, self.yc = xe, ye, xc, yc

    def labels(self):
        if self.world:
            crs = self.run.georeference.crs
            return (_length_label(self.run, "easting"), _length_label(self.run, "northing"), crs)
        return (_length_label(self.run, "x, east from the west edge"),
                _length_label(self.run, "y, north from the south edge"), None)


def _halo():
    from matplotlib import patheffects

    return [patheffects.withStroke(linewidth=2.5, foreground="white")]


def _marker_size(run):
    nrow, ncol = run.shape[1:]
    return float(np.clip(260.0 / max(nrow, ncol), 2.5, 8.0))


def _symmetric(values):
    """Colour limits centred on 0 that hold every value."""
    v = np.ma.compressed(values) if np.ma.isMaskedArray(values) else np.asarray(values).ravel()
    v = v[np.isfinite(v)]
    top = float(np.abs(v).max()) if v.size else 1.0
    return (-top, top) if top > 0 else (-1.0, 1.0)


def map_scale(record, data, limits=None):
    """(colour map, lowest, highest) of a head or drawdown map: drawdowns on a diverging
    scale centred on 0 (falls red, rises blue), heads on a sequential one over their range
    or over `limits`."""
    if record.title == "DRAWDOWN":
        low, high = limits if limits is not None else _symmetric(data)
        top = max(abs(low), abs(high))
        return "RdBu_r", -top, top
    v = np.ma.compressed(data)
    low, high = limits if limits is not None else ((float(v.min()), float(v.max())) if v.size else (0.0, 1.0))
    return "viridis", low, high if high > low else low + 1.0


def head_map(run, heads, layer, out, total_time=None, period=None, step=None, title=None,
             budget=None, limits=None, fmt=None, size=(7.5, 6.5), dpi=100):
    """The map of `layer` at one saved time of a head or drawdown file: no-flow and dry
    cells in their own colours and counted in the legend, every boundary kind of that step
    marked (constant heads from IBOUND, the others from the cell-by-cell file `budget`),
    labelled contours, drawdowns on a colour scale centred on 0, units on the axes and the
    colour bar, world coordinates when the run is placed on the earth. `limits` fixes the
    colour range (a series of maps on one scale). A grid of one row or one column is drawn
    as its cross section. Returns the masked layer that was drawn."""
    fmt = _target(out, fmt)
    record = heads.get(layer=layer, total_time=total_time, period=period, step=step)
    codes = _hidden_codes(run, record)
    data = np.ma.masked_array(record.data, mask=(codes != SHOWN) | ~np.isfinite(record.data))
    drawdown = record.title == "DRAWDOWN"
    what = "Drawdown" if drawdown else (record.title.capitalize() or "Head")
    nlay, nrow, ncol = run.shape
    if nrow == 1 or ncol == 1:
        from .sections import cross_section

        cross_section(run, heads, out, row=1 if nrow == 1 else None, column=1 if nrow != 1 else None,
                      total_time=record.total_time, title=title, fmt=fmt)
        return data
    plt = _pyplot()
    from matplotlib.colors import Normalize

    plane = _Plane(run)
    fig, ax = plt.subplots(figsize=size)
    cmap, low, high = map_scale(record, data, limits)
    norm = Normalize(low, high)
    mesh = ax.pcolormesh(plane.xe, plane.ye, data, cmap=cmap, norm=norm, shading="flat")
    handles = []
    for code, colour, label in ((DRY, "#d8b07a", "dry"), (NO_FLOW, "0.75", "inactive (no flow)")):
        cells = codes == code
        if cells.any():
            ax.pcolormesh(plane.xe, plane.ye, np.ma.masked_array(np.ones(codes.shape), mask=~cells),
                          cmap=ListedColormap([colour]), shading="flat")
            handles.append(Patch(facecolor=colour, edgecolor="0.4", label=f"{label}: {_cells(int(cells.sum()))}"))
    if data.count() > 3 and np.ptp(data.compressed()) > 0:
        lines = ax.contour(plane.xc, plane.yc, data, colors="black", linewidths=0.6, alpha=0.8, levels=10,
                           norm=norm)
        ax.clabel(lines, fontsize=7, fmt="%g")
    marks, notes = boundary_marks(run, budget, layer, record.period, record.step)
    size_of = _marker_size(run)
    for text, marker, colour, filled, rows, cols in marks:
        line, = ax.plot(plane.xc[rows, cols], plane.yc[rows, cols], marker, linestyle="none", ms=size_of,
                        mfc=colour if filled else "none", mec="black" if filled else colour, mew=1.3,
                        label=text, path_effects=_halo())
        handles.append(line)
    for note in notes:
        handles.append(Patch(facecolor="none", edgecolor="none", label=note))
    length = run.length_unit
    label = ("drawdown" if drawdown else record.title.lower() or "head") + (f" ({length})" if length else "")
    fig.colorbar(mesh, cax=_colour_bar_axes(ax), label=label)
    xlabel, ylabel, crs = plane.labels()
    heading = title or f"{what} in layer {layer} {_when(run, record)}"
    if crs:
        heading += f"\n{crs}"
    ax.set_title(heading, fontsize=10)
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.set_aspect("equal")
    ax.ticklabel_format(useOffset=False, style="plain")
    legend_below(fig, ax, handles)
    fig.savefig(out, dpi=dpi, format=fmt, bbox_inches="tight")
    plt.close(fig)
    return data


def flow_map(run, budget, term, layer, out, period=None, step=None, title=None, fmt=None):
    """The map of one cell-by-cell term in `layer` at a saved step (the last by default), on
    a colour scale centred on 0: positive is water into the aquifer for a boundary or
    storage term, towards the next column, row or layer for a face flow. Cells a list term
    does not name, and inactive cells, are left blank. Returns the masked layer drawn."""
    fmt = _target(out, fmt)
    record = budget.get(term, period, step)
    values = record.data[layer - 1].astype(np.float64)
    ibound = run.ibound_at(record.period, record.step)
    ibound = run.ibound if ibound is None else ibound
    blank = ibound[layer - 1] == 0
    if record.entries is not None:
        named = np.zeros(values.shape, dtype=bool)
        for k, i, j, _ in record.entries:
            if k == layer:
                named[i - 1, j - 1] = True
        blank |= ~named
    data = np.ma.masked_array(values, mask=blank)
    plt = _pyplot()
    from matplotlib.colors import Normalize

    plane = _Plane(run)
    fig, ax = plt.subplots(figsize=(7.5, 6.2))
    low, high = _symmetric(data)
    mesh = ax.pcolormesh(plane.xe, plane.ye, data, cmap="RdBu", norm=Normalize(low, high), shading="flat")
    face = {"FLOW RIGHT FACE": "towards the next column", "FLOW FRONT FACE": "towards the next row",
            "FLOW LOWER FACE": "towards the next layer"}.get(record.name, "into the aquifer")
    fig.colorbar(mesh, cax=_colour_bar_axes(ax), label=f"{record.name.lower()} ({flow_unit(run)}),\npositive {face}")
    xlabel, ylabel, crs = plane.labels()
    unit = run.time_unit
    # A full-array term carries no time of its own: the run description has the step's.
    total = record.total_time
    if total is None:
        total = {(p, s): t for p, s, t in run.steps}.get((record.period, record.step))
    when = f"at time {total:g}{'' if unit == 'undefined' else ' ' + unit} " if total is not None else "at the end of "
    heading = title or f"{record.name} in layer {layer} {when}(period {record.period}, step {record.step})"
    ax.set_title(heading + (f"\n{crs}" if crs else ""), fontsize=10)
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.set_aspect("equal")
    ax.ticklabel_format(useOffset=False, style="plain")
    fig.savefig(out, dpi=100, format=fmt, bbox_inches="tight")
    plt.close(fig)
    return data


def _colour_bar_axes(ax):
    """Axes for a colour bar as high as the map beside it."""
    from mpl_toolkits.axes_grid1 import make_axes_locatable

    return make_axes_locatable(ax).append_axes("right", size="4%", pad=0.12)


def legend_below(fig, ax, handles, ncol=2):
    """The legend under the axes and their labels, wherever the shape of the map puts
    them, so that it hides no cell."""
    if not handles:
        return
    fig.canvas.draw()
    box = ax.get_tightbbox(fig.canvas.get_renderer()).transformed(fig.transFigure.inverted())
    fig.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5 * (box.x0 + box.x1), box.y0),
               bbox_transform=fig.transFigure, fontsize=8, ncol=ncol, framealpha=0.95)


def _cells(n):
    return f"{n} cell" if n == 1 else f"{n} cells"


def period_ends(run):
    """(time, period) of the end of every stress period but the last, with the number of
    the period that starts there."""
    ends = {}
    for p, _, t in run.steps:
        ends[p] = max(t, ends.get(p, t))
    order = sorted(ends)
    return [(ends[p], q) for p, q in zip(order, order[1:])]


def mark_periods(ax, ends):
    """Dotted lines at the ends of stress periods ((time, period that starts) pairs), each
    named by the period that starts there."""
    for t, period in ends:
        ax.axvline(t, color="0.35", linestyle=":", linewidth=0.9, zorder=0)
        ax.annotate(f"period {period}", (t, 1.0), xycoords=("data", "axes fraction"),
                    xytext=(2, -3), textcoords="offset points", fontsize=7, color="0.35", va="top",
                    ha="left", rotation=90)


def hydrograph(run, heads, cells, out, fmt=None):
    """Heads of the cells (layer, row, column) over the saved times, with gaps where a cell
    is dry or inactive and the ends of the stress periods marked; returns (times, values
    with one column per cell, NaN in the gaps)."""
    fmt = _target(out, fmt)
    times, layers, values = heads.series()
    if not heads.masked:
        heads = mask_layers(copy.deepcopy(heads), run)
        times, layers, values = heads.series()
    nlay, nrow, ncol = run.shape
    series = []
    for k, i, j in cells:
        if not (1 <= i <= nrow and 1 <= j <= ncol) or k not in list(layers):
            raise KeyError(f"{heads.path}: holds no cell layer {k}, row {i}, column {j}")
        series.append(values[:, list(layers).index(k), i - 1, j - 1])
    series = np.stack(series, axis=1)
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(7, 4))
    for n, (k, i, j) in enumerate(cells):
        gaps = int(np.isnan(series[:, n]).sum())
        note = f" ({gaps} of {len(times)} times dry or inactive)" if gaps else ""
        ax.plot(times, series[:, n], "o-", ms=3, label=f"layer {k}, row {i}, column {j}{note}")
    if len(times):
        # The times of the head file are 32-bit, the description's a little finer.
        slack = 1e-6 * max(abs(times[0]), abs(times[-1]), 1.0)
        mark_periods(ax, [(t, p) for t, p in period_ends(run) if times[0] - slack <= t <= times[-1] + slack])
    length = run.length_unit
    ax.set_xlabel(time_label(run))
    ax.set_ylabel("head" + (f" ({length})" if length else ""))
    ax.set_title("Hydrograph")
    ax.legend(fontsize=8)
    ax.grid(True, alpha=0.3)
    fig.tight_layout()
    fig.savefig(out, dpi=100, format=fmt)
    plt.close(fig)
    return times, series


def budget_plot(table, out, unit="", length_unit=None, fmt=None):
    """Rates in (up) and out (down) of every term over time, with the ends of the stress
    periods marked; `unit` is the time unit, `length_unit` the length unit of the run.
    Returns {term: (in, out)}."""
    fmt = _target(out, fmt)
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(8, 4.5))
    t = table["totalTime"]
    plotted = {}
    for term in table.terms:
        rin, rout = table[f"{term} RATE IN"], table[f"{term} RATE OUT"]
        if not (np.any(rin) or np.any(rout)):
            continue
        line, = ax.plot(t, rin, "-", label=term)
        ax.plot(t, -rout, "--", color=line.get_color())
        plotted[term] = (rin, rout)
    ax.axhline(0, color="black", linewidth=0.6)
    periods = table["period"]
    order = [int(p) for p in np.unique(periods)]
    mark_periods(ax, [(float(t[periods == p].max()), q) for p, q in zip(order, order[1:])])
    ax.set_xlabel("time" + (f" ({unit})" if unit and unit != "undefined" else ""))
    rate = f"{length_unit or 'L'}³/{_TIME_SYMBOLS.get(unit, 'T')}"
    ax.set_ylabel(f"rate ({rate}): in above, out below")
    ax.set_title("Volumetric budget")
    ax.legend(fontsize=7, ncol=2)
    ax.grid(True, alpha=0.3)
    fig.tight_layout()
    fig.savefig(out, dpi=100, format=fmt)
    plt.close(fig)
    return plotted
