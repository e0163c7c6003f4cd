"""Pictures of a run with matplotlib: a head map of one layer, hydrographs of cells, and the
budget over time. Each function writes the picture (PNG or SVG, by the file's extension)
and returns the array it plotted, so that a test can hold it against the reader."""

from __future__ import annotations

import numpy as np


def _pyplot():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def masked_layer(run, values, layer):
    """The layer's values with inactive, dry and no-flow cells masked."""
    ibound = run.ibound_at_end[layer - 1]
    mask = (ibound == 0) | ~np.isfinite(values) | (np.abs(values) >= 1e29)
    for v in (run.no_flow_head, run.dry_head):
        if v is not None:
            mask |= values == np.float32(v)
    return np.ma.masked_array(values, mask=mask)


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
    """The head map of `layer` at one saved time; constant-head and inactive cells are
    marked, and with a cell-by-cell file `budget` the cells of wells, drains, rivers and
    general-head boundaries too."""
    record = heads.get(layer=layer, total_time=total_time, period=period, step=step)
    data = masked_layer(run, record.data, layer)
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(7, 5.5))
    x, y = run.x_edges(), run.y_edges()
    mesh = ax.pcolormesh(x, y, data, cmap="viridis", shading="flat")
    if data.count() > 1 and np.ptp(data.compressed()) > 0:
        ax.contour(run.x_centres(), run.y_centres(), data, colors="white", linewidths=0.7, levels=10)
    ib = run.ibound[layer - 1]
    ci, cj = np.nonzero(ib < 0)
    if len(ci):
        ax.plot(run.x_centres()[cj], run.y_centres()[ci], "s", mfc="none", mec="red", ms=6,
                label="constant head")
    ii, ij = np.nonzero(ib == 0)
    if len(ii):
        ax.plot(run.x_centres()[ij], run.y_centres()[ii], "x", color="0.4", ms=4, label="inactive")
    marked = boundary_cells(budget, layer, record.period, record.step)
    for label, (rows, cols) in marked.items():
        shape, colour = _BOUNDARY_MARKERS[label]
        ax.plot(run.x_centres()[cols], run.y_centres()[rows], shape, mfc="none", mec=colour, ms=5,
                label=label.lower())
    if len(ci) or len(ii) or marked:
        ax.legend(loc="best", fontsize=8, framealpha=0.9)
    fig.colorbar(mesh, ax=ax, label=record.label.strip().lower() or "head")
    unit = run.grid.get("timeUnit", "")
    unit = "" if unit == "undefined" else f" {unit}"
    ax.set_title(title or f"{record.label.strip().capitalize() or 'Head'} in layer {layer} at time "
                 f"{record.total_time:g}{unit} (period {record.period}, step {record.step})")
    ax.set_xlabel("x")
    ax.set_ylabel("y")
    ax.set_aspect("equal")
    fig.savefig(out, dpi=100)
    plt.close(fig)
    return data


def hydrograph(run, heads, cells, out):
    """Heads of the cells (layer, row, column) over the saved times; returns (times, values
    with one column per cell)."""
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
        ax.plot(times, series[:, n], "o-", label=f"layer {k}, row {i}, column {j}")
    unit = run.grid.get("timeUnit", "")
    ax.set_xlabel("time" + ("" if unit == "undefined" else f" ({unit})"))
    ax.set_ylabel("head")
    ax.set_title("Hydrograph")
    ax.legend(fontsize=8)
    ax.grid(True, alpha=0.3)
    fig.tight_layout()
    fig.savefig(out, dpi=100)
    plt.close(fig)
    return times, series


def budget_plot(table, out, unit=""):
    """Rates in (up) and out (down) of every term over time; returns {term: (in, out)}."""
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
    fig.savefig(out, dpi=100)
    plt.close(fig)
    return plotted
