"""Pictures of a run with matplotlib: a head map of one layer, hydrographs of cells, and the
budget over time. Each function writes the picture (PNG or SVG, by the file's extension)
and returns the array it plotted, so that a test can hold it against the reader."""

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


# Markers of the cells of the list boundaries, by their budget labels.
_BOUNDARY_MARKERS = {"WELLS": ("v", "black"), "DRAINS": ("^", "orange"),
                     "RIVER LEAKAGE": ("D", "deepskyblue"), "HEAD DEP BOUNDS": (">", "magenta"),
                     "STREAM LEAKAGE": ("d", "blue")}


def boundary_cells(budget, layer, period, step):
    """{label: (rows, columns)} of the list-boundary cells in `layer` at the saved step of a
    cell-by-cell file nearest before (period, step)."""
    found = {}
    if budget is None:
        return found
    steps = [s for s in budget.steps if s <= (period, step)] or budget.steps[:1]
    if not steps:
        return found
    for record in budget.at(*steps[-1]):
        if record.name not in _BOUNDARY_MARKERS:
            continue
        if record.entries is not None:
            cells = {(i - 1, j - 1) for k, i, j, _ in record.entries if k == layer}
        else:
            cells = set(zip(*np.nonzero(record.data[layer - 1])))
        if cells:
            rows, cols = zip(*sorted(cells))
            found[record.name] = (np.asarray(rows), np.asarray(cols))
    return found


def head_map(run, heads, layer, out, total_time=None, period=None, step=None, title=None,
             budget=None):
    """The head map of `layer` at one saved time: dry and no-flow cells drawn in their own
    colours and named in the legend, constant-head cells marked, and with a cell-by-cell
    file `budget` the cells of wells, drains, rivers and general-head boundaries too. A
    grid of one row or one column is drawn as a profile along it. Returns the masked
    layer that was drawn."""
    fmt = picture_format(out)
    record = heads.get(layer=layer, total_time=total_time, period=period, step=step)
    codes = _hidden_codes(run, record)
    data = np.ma.masked_array(record.data, mask=(codes != SHOWN) | ~np.isfinite(record.data))
    what = record.title.capitalize() or "Head"
    unit = run.time_unit
    when = (f"at time {record.total_time:g}{'' if unit == 'undefined' else ' ' + unit} "
            f"(period {record.period}, step {record.step})")
    plt = _pyplot()
    nlay, nrow, ncol = run.shape
    if nrow == 1 or ncol == 1:
        _profile(plt, run, record, data, codes, layer, out, fmt, title or f"{what} along layer {layer} {when}")
        return data
    fig, ax = plt.subplots(figsize=(7, 5.5))
    x, y = run.x_edges(), run.y_edges()
    mesh = ax.pcolormesh(x, y, data, cmap="viridis", shading="flat")
    handles = []
    for code, colour, label in ((DRY, "#d8b07a", "dry"), (NO_FLOW, "0.75", "inactive (no flow)")):
        cells = codes == code
        if cells.any():
            ax.pcolormesh(x, y, np.ma.masked_array(np.ones(codes.shape), mask=~cells),
                          cmap=ListedColormap([colour]), shading="flat")
            handles.append(Patch(facecolor=colour, edgecolor="0.4", label=f"{label}: {int(cells.sum())} cells"))
    if data.count() > 3 and np.ptp(data.compressed()) > 0:
        lines = ax.contour(run.x_centres(), run.y_centres(), data, colors="white", linewidths=0.7, levels=10)
        ax.clabel(lines, fontsize=7, fmt="%g")
    ib = run.ibound[layer - 1]
    ci, cj = np.nonzero(ib < 0)
    if len(ci):
        handles.append(ax.plot(run.x_centres()[cj], run.y_centres()[ci], "s", mfc="none", mec="red",
                               ms=6, label="constant head")[0])
    marked = boundary_cells(budget, layer, record.period, record.step)
    for label, (rows, cols) in marked.items():
        shape, colour = _BOUNDARY_MARKERS[label]
        handles.append(ax.plot(run.x_centres()[cols], run.y_centres()[rows], shape, mfc="none", mec=colour,
                               ms=5, label=label.lower())[0])
    if handles:
        ax.legend(handles=handles, loc="best", fontsize=8, framealpha=0.9)
    length = run.length_unit
    fig.colorbar(mesh, ax=ax, label=(record.title.lower() or "head") + (f" ({length})" if length else ""))
    ax.set_title(title or f"{what} in layer {layer} {when}", fontsize=10)
    ax.set_xlabel(_length_label(run, "x"))
    ax.set_ylabel(_length_label(run, "y"))
    ax.set_aspect("equal")
    fig.savefig(out, dpi=100, format=fmt)
    plt.close(fig)
    return data


def _profile(plt, run, record, data, codes, layer, out, fmt, title):
    """A one-row or one-column grid: the values along it, dry and no-flow cells marked."""
    along_row = run.shape[1] == 1
    x = run.x_centres() if along_row else run.y_centres()
    values = np.ma.filled(data.astype(np.float64), np.nan).ravel()
    codes = codes.ravel()
    fig, ax = plt.subplots(figsize=(7, 4))
    ax.plot(x, values, "o-", ms=3, label=record.title.lower() or "head")
    for code, colour, label in ((DRY, "#d8b07a", "dry"), (NO_FLOW, "0.6", "inactive (no flow)")):
        cells = codes == code
        if cells.any():
            ax.plot(x[cells], np.full(cells.sum(), np.nanmin(values) if np.isfinite(values).any() else 0.0),
                    "|", color=colour, ms=12, label=f"{label}: {int(cells.sum())} cells")
    ax.set_xlabel(_length_label(run, "x, east from the west edge" if along_row else "y, north from the south edge"))
    length = run.length_unit
    ax.set_ylabel((record.title.lower() or "head") + (f" ({length})" if length else ""))
    ax.set_title(title, fontsize=10)
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(out, dpi=100, format=fmt)
    plt.close(fig)


def hydrograph(run, heads, cells, out):
    """Heads of the cells (layer, row, column) over the saved times, with gaps where a cell
    is dry or inactive; returns (times, values with one column per cell, NaN in the gaps)."""
    fmt = picture_format(out)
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
        ax.plot(times, series[:, n], "o-", label=f"layer {k}, row {i}, column {j}{note}")
    unit = run.time_unit
    length = run.length_unit
    ax.set_xlabel("time" + ("" if unit == "undefined" else f" ({unit})"))
    ax.set_ylabel("head" + (f" ({length})" if length else ""))
    ax.set_title("Hydrograph")
    ax.legend(fontsize=8)
    ax.grid(True, alpha=0.3)
    fig.tight_layout()
    fig.savefig(out, dpi=100, format=fmt)
    plt.close(fig)
    return times, series


def budget_plot(table, out, unit=""):
    """Rates in (up) and out (down) of every term over time; returns {term: (in, out)}."""
    fmt = picture_format(out)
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
    ax.set_xlabel("time" + (f" ({unit})" if unit and unit != "undefined" else ""))
    ax.set_ylabel("rate (L**3/T): in above, out below")
    ax.set_title("Volumetric budget")
    ax.legend(fontsize=7, ncol=2)
    ax.grid(True, alpha=0.3)
    fig.tight_layout()
    fig.savefig(out, dpi=100, format=fmt)
    plt.close(fig)
    return plotted
