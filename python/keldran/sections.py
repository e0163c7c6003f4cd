"""Cross sections: one row or one column of the grid through all its layers.

Each cell is drawn as a block from its layer's bottom to its top, so that the layers show
as they lie; a surface the deck does not give (see keldran.surfaces) is drawn dashed and
named in the legend. Inactive cells are grey, dry cells hatched, constant-head cells
outlined in red. The water table is the head of the uppermost wet layer where that head
lies below the layer's top (or the layer is a water-table layer without a top); the heads
of the other layers are drawn as thin lines. When the deck gives no elevation at all, the
heads are drawn above a diagram of the layers, which then is not to scale.
"""

from __future__ import annotations

import numpy as np
from matplotlib.patches import Patch, Rectangle

from .heads import DRY, NO_FLOW, SHOWN, hidden_cells
from .plots import _cells, _length_label, _pyplot, _target, _when, legend_below


def _along(run, row, column):
    """(edges of the cells along the section, the index of each cell as (rows, columns),
    the axis label, what the section is called)."""
    nlay, nrow, ncol = run.shape
    if row is not None:
        if not 1 <= row <= nrow:
            raise KeyError(f"{run.path}: the grid has no row {row} (rows 1 to {nrow})")
        return (run.x_edges(), (np.full(ncol, row - 1), np.arange(ncol)),
                _length_label(run, "x, east from the west edge"), f"row {row}")
    if column is None or not 1 <= column <= ncol:
        raise KeyError(f"{run.path}: the grid has no column {column} (columns 1 to {ncol})")
    # Along a column: y rises northwards, so row 1 (the north edge) lies on the right.
    ye = run.y_edges()[::-1]
    return (ye, (np.arange(nrow)[::-1], np.full(nrow, column - 1)),
            _length_label(run, "y, north from the south edge"), f"column {column}")


def section_values(run, heads, row=None, column=None, total_time=None, period=None, step=None):
    """(heads, codes, record) along the section: the masked heads (NaN where dry or
    inactive) and the SHOWN, NO_FLOW, DRY code of each cell at that saved time, (layers,
    cells) each, and the record of the first layer saved then."""
    _, cells, _, _ = _along(run, row, column)
    nlay = run.shape[0]
    values = np.full((nlay, len(cells[0])), np.nan)
    codes = np.full((nlay, len(cells[0])), NO_FLOW, dtype=np.int8)
    first = heads.get(layer=heads.layers[0], total_time=total_time, period=period, step=step)
    for layer in heads.layers:
        if not 1 <= layer <= nlay:
            continue
        record = heads.get(layer=layer, period=first.period, step=first.step, label=first.label)
        hidden = record.hidden if record.hidden is not None else hidden_cells(run, record)
        values[layer - 1] = np.where(hidden[cells] == SHOWN, record.data[cells], np.nan)
        codes[layer - 1] = hidden[cells]
    return values, codes, first


def cross_section(run, heads, out, row=None, column=None, total_time=None, period=None, step=None,
                  title=None, fmt=None):
    """Draws the section along `row` or `column` (from 1) at one saved time of a head file
    (the last by default). Returns (heads, codes) along the section (see section_values)."""
    fmt = _target(out, fmt)
    edges, cells, xlabel, name = _along(run, row, column)
    values, codes, record = section_values(run, heads, row, column, total_time, period, step)
    surfaces = run.layer_surfaces(heads)
    nlay = run.shape[0]
    ibound = run.ibound_at(record.period, record.step)
    ibound = run.ibound if ibound is None else ibound
    fixed = ibound[(slice(None),) + cells] < 0
    plt = _pyplot()
    heading = title or f"Cross section along {name} {_when(run, record)}"
    geo = run.georeference
    if geo.placed and title is None:
        # Where the section starts and ends on the earth (the centres of its end cells).
        xs, ys = np.meshgrid(run.x_centres(), run.y_centres())
        ends = [(xs[cells[0][n], cells[1][n]], ys[cells[0][n], cells[1][n]]) for n in (0, -1)]
        (X0, X1), (Y0, Y1) = geo.to_world([e[0] for e in ends], [e[1] for e in ends])
        heading += f"\nfrom ({X0:.1f}, {Y0:.1f}) to ({X1:.1f}, {Y1:.1f}){' in ' + geo.crs if geo.crs else ''}"
    length = run.length_unit
    elevation = "elevation" + (f" ({length})" if length else "")
    flat = all(s == "unit" for s in surfaces.top_source + surfaces.bottom_source)
    if flat:
        fig, (ax, grid_ax) = plt.subplots(2, 1, figsize=(8, 5.5), sharex=True,
                                          gridspec_kw={"height_ratios": [3, max(1, nlay) * 0.6]})
    else:
        fig, ax = plt.subplots(figsize=(8, 5))
        grid_ax = ax
    handles = _draw_blocks(grid_ax, run, edges, cells, codes, fixed, surfaces, flat)
    centres = 0.5 * (edges[:-1] + edges[1:])
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    # Without elevations there is no telling where a layer's water stands in it.
    table, source = _water_table(run, values, surfaces, cells) if not flat else \
        (np.full(values.shape[1], np.nan), np.full(values.shape[1], -1))
    if np.isfinite(table).any():
        line, = ax.plot(_steps(edges), np.repeat(table, 2), "-", color="#1565c0", linewidth=2.2,
                        label="water table")
        ax.plot(centres, table, "v", color="#1565c0", ms=5)
        handles.append(line)
    for k in range(nlay):
        # Where a layer's head is the water table, the water table shows it.
        own = np.where(source == k, np.nan, values[k])
        if not np.isfinite(own).any():
            continue
        line, = ax.plot(centres, own, "o--", ms=2.5, linewidth=0.9, color=colours[k % len(colours)],
                        label=f"head in layer {k + 1}")
        handles.append(line)
    ax.set_ylabel(("head" if flat else elevation))
    grid_ax.set_xlabel(xlabel)
    ax.set_title(heading, fontsize=10)
    ax.grid(True, alpha=0.25)
    if flat:
        grid_ax.set_yticks([-(k + 0.5) for k in range(nlay)], [f"layer {k + 1}" for k in range(nlay)])
        grid_ax.set_ylim(-nlay, 0)
        grid_ax.set_title("the deck gives no layer elevations: layers drawn one above the other, not to scale",
                          fontsize=8)
    ax.set_xlim(edges[0], edges[-1])
    if not flat:
        shown = [values[np.isfinite(values)]] + [surfaces.tops[k][cells] for k in range(nlay)] \
            + [surfaces.bottoms[k][cells] for k in range(nlay)]
        low, high = min(float(v.min()) for v in shown if v.size), max(float(v.max()) for v in shown if v.size)
        pad = 0.04 * (high - low or 1.0)
        ax.set_ylim(low - pad, high + pad)
    legend_below(fig, grid_ax, handles, ncol=3)
    fig.savefig(out, dpi=100, format=fmt, bbox_inches="tight")
    plt.close(fig)
    return values, codes


def _steps(edges):
    """x of a step line: each cell's two edges."""
    return np.column_stack([edges[:-1], edges[1:]]).ravel()


def _water_table(run, values, surfaces, cells):
    """Per cell along the section the head of the uppermost layer that holds one, where it
    stands below that layer's top or the layer has no top of its own, else NaN; and the
    layer (from 0, -1 for none) it is the head of."""
    nlay, n = values.shape
    out = np.full(n, np.nan)
    source = np.full(n, -1)
    types = run.layer_types
    for c in range(n):
        for k in range(nlay):
            h = values[k, c]
            if not np.isfinite(h):
                continue
            top = surfaces.tops[k][cells[0][c], cells[1][c]]
            unconfined = (types[k] == 1 if k < len(types) else False) or not surfaces.known_top(k + 1)
            if unconfined or h < top:
                out[c], source[c] = h, k
            break
    return out, source


def _draw_blocks(ax, run, edges, cells, codes, fixed, surfaces, flat):
    """The cells as blocks, and the legend entries of their kinds."""
    nlay = codes.shape[0]
    shades = ["#f3e6c4", "#dfe9d5", "#d9e2ef", "#efdcdc", "#e5dcef", "#dcefec"]
    handles, seen = [], set()
    for k in range(nlay):
        if flat:
            tops, bottoms = np.full(len(codes[k]), -float(k)), np.full(len(codes[k]), -float(k + 1))
        else:
            tops, bottoms = surfaces.tops[k][cells], surfaces.bottoms[k][cells]
        for c in range(len(codes[k])):
            code = codes[k, c]
            face = shades[k % len(shades)] if code == SHOWN else ("0.72" if code == NO_FLOW else "#d8b07a")
            hatch = "///" if code == DRY else None
            ax.add_patch(Rectangle((edges[c], bottoms[c]), edges[c + 1] - edges[c], tops[c] - bottoms[c],
                                   facecolor=face, edgecolor="0.55", linewidth=0.4, hatch=hatch, zorder=0))
            if fixed[k, c]:
                ax.add_patch(Rectangle((edges[c], bottoms[c]), edges[c + 1] - edges[c], tops[c] - bottoms[c],
                                       facecolor="none", edgecolor="red", linewidth=1.4, zorder=1))
        if not flat:
            for which, values, known in (("top", tops, surfaces.known_top(k + 1)),
                                         ("bottom", bottoms, surfaces.known_bottom(k + 1))):
                ax.plot(np.column_stack([edges[:-1], edges[1:]]).ravel(), np.repeat(values, 2),
                        color="0.25", linewidth=0.9, linestyle="-" if known else "--", zorder=1)
                if not known and "drawn" not in seen:
                    seen.add("drawn")
                    handles.append(_line("0.25", "--", "surface not in the deck (drawn)"))
        handles.append(Patch(facecolor=shades[k % len(shades)], edgecolor="0.55", label=f"layer {k + 1}"))
    for code, face, hatch, text in ((NO_FLOW, "0.72", None, "inactive (no flow)"), (DRY, "#d8b07a", "///", "dry")):
        count = int((codes == code).sum())
        if count:
            handles.append(Patch(facecolor=face, edgecolor="0.55", hatch=hatch, label=f"{text}: {_cells(count)}"))
    if fixed.any():
        handles.append(Patch(facecolor="none", edgecolor="red", linewidth=1.4,
                             label=f"constant head: {_cells(int(fixed.sum()))}"))
    return handles


def _line(colour, style, label):
    from matplotlib.lines import Line2D

    return Line2D([], [], color=colour, linestyle=style, label=label)
