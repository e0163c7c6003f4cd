"""VTK export: one XML structured-grid file (.vts) per saved time step and a .pvd collection
that holds their times, for ParaView and any VTK reader.

The grid's points are the cell corners: x along the columns from the west edge, y along the
rows (north up, so y falls with the row number), z the elevations of the run description.
A corner where cells of different elevations meet takes the mean of the active cells that
share it, so the layer surfaces are continuous. Inactive cells (IBOUND 0) and cells whose
head is the no-flow or dry head are blanked (vtkGhostType HIDDENCELL). Cell data: head,
drawdown, IBOUND and every cell-by-cell term saved at the same step. Cell order is VTK's
(column fastest, then row, then layer), which is the order of keldran's cell numbers.
"""

from __future__ import annotations

import os
from xml.sax.saxutils import quoteattr

import numpy as np

HIDDEN_CELL = 32


def corner_points(run):
    """The (layers+1, rows+1, columns+1, 3) corner coordinates of the grid."""
    nlay, nrow, ncol = run.shape
    tops, bottoms, _ = run.elevations()
    ibound = run.ibound
    levels = np.empty((nlay + 1, nrow, ncol))
    levels[0] = tops[0]
    for k in range(1, nlay):
        levels[k] = 0.5 * (bottoms[k - 1] + tops[k])
    levels[nlay] = bottoms[nlay - 1]
    active = np.empty((nlay + 1, nrow, ncol), dtype=bool)
    active[0] = ibound[0] != 0
    for k in range(1, nlay):
        active[k] = (ibound[k - 1] != 0) | (ibound[k] != 0)
    active[nlay] = ibound[nlay - 1] != 0
    z = np.zeros((nlay + 1, nrow + 1, ncol + 1))
    for k in range(nlay + 1):
        total = np.zeros((nrow + 1, ncol + 1))
        weight = np.zeros((nrow + 1, ncol + 1))
        every = np.zeros((nrow + 1, ncol + 1))
        count = np.zeros((nrow + 1, ncol + 1))
        w = active[k].astype(float)
        for di in (0, 1):
            for dj in (0, 1):
                sl = (slice(di, di + nrow), slice(dj, dj + ncol))
                total[sl] += levels[k] * w
                weight[sl] += w
                every[sl] += levels[k]
                count[sl] += 1
        z[k] = np.where(weight > 0, total / np.maximum(weight, 1), every / count)
    x = run.x_edges()
    y = run.y_edges()
    points = np.empty((nlay + 1, nrow + 1, ncol + 1, 3))
    points[..., 0] = x[None, None, :]
    points[..., 1] = y[None, :, None]
    points[..., 2] = z
    return points


def _ascii(values, fmt):
    flat = np.asarray(values).ravel()
    lines = []
    for start in range(0, flat.size, 8):
        lines.append(" ".join(fmt % v for v in flat[start:start + 8]))
    return "\n".join(lines)


def write_vts(path, run, cell_data, ghost):
    nlay, nrow, ncol = run.shape
    extent = f"0 {ncol} 0 {nrow} 0 {nlay}"
    points = corner_points(run)
    parts = [
        '<?xml version="1.0"?>',
        '<VTKFile type="StructuredGrid" version="1.0" byte_order="LittleEndian" header_type="UInt64">',
        f'  <StructuredGrid WholeExtent="{extent}">',
        f'    <Piece Extent="{extent}">',
        '      <CellData Scalars="head">' if "head" in cell_data else "      <CellData>",
    ]
    for name, values in cell_data.items():
        values = np.asarray(values)
        if values.dtype.kind in "iu":
            parts.append(f'        <DataArray type="Int32" Name={quoteattr(name)} format="ascii">')
            parts.append(_ascii(values.astype(np.int32), "%d"))
        else:
            parts.append(f'        <DataArray type="Float32" Name={quoteattr(name)} format="ascii">')
            parts.append(_ascii(values.astype(np.float32), "%.9g"))
        parts.append("        </DataArray>")
    parts.append('        <DataArray type="UInt8" Name="vtkGhostType" format="ascii">')
    parts.append(_ascii(ghost.astype(np.uint8), "%d"))
    parts.append("        </DataArray>")
    parts.append("      </CellData>")
    parts.append("      <Points>")
    parts.append('        <DataArray type="Float64" NumberOfComponents="3" format="ascii">')
    parts.append(_ascii(points.reshape(-1), "%.17g"))
    parts.append("        </DataArray>")
    parts.append("      </Points>")
    parts.append("    </Piece>")
    parts.append("  </StructuredGrid>")
    parts.append("</VTKFile>")
    with open(path, "w", encoding="ascii") as f:
        f.write("\n".join(parts) + "\n")


def _step_arrays(layer_file, shape, kind):
    """(period, step) -> (total time, array of layers with NaN where a layer was not saved),
    of the records titled `kind` when the file holds them (a unit may hold both heads and
    drawdowns), else of the file's first title."""
    nlay, nrow, ncol = shape
    kinds = {label.strip(): label for label in layer_file.labels}
    label = layer_file._label(kinds.get(kind))
    out = {}
    for r in layer_file.records:
        if r.label != label:
            continue
        if r.layer < 1 or r.layer > nlay or r.data.shape != (nrow, ncol):
            continue
        key = (r.period, r.step)
        if key not in out:
            out[key] = (r.total_time, np.full(shape, np.nan, dtype=np.float32))
        out[key][1][r.layer - 1] = r.data
    return out


def export(run, out_dir, heads=None, drawdowns=None, budget=None, name=None):
    """Writes one .vts per step that saved heads (or drawdowns, or flows) and the .pvd
    collection; returns the path of the .pvd."""
    shape = run.shape
    name = name or os.path.splitext(os.path.splitext(os.path.basename(run.path))[0])[0]
    os.makedirs(out_dir, exist_ok=True)
    head_steps = _step_arrays(heads, shape, "HEAD") if heads is not None else {}
    drawdown_steps = _step_arrays(drawdowns, shape, "DRAWDOWN") if drawdowns is not None else {}
    flow_steps = {}
    times = {}
    if budget is not None:
        for r in budget.records:
            flow_steps.setdefault((r.period, r.step), {})[r.name] = r.data
            if r.total_time is not None:
                times[(r.period, r.step)] = r.total_time
    for step in run.data.get("timeSteps", []):
        times.setdefault((step["period"], step["step"]), step["totalTime"])
    for source in (head_steps, drawdown_steps):
        for key, (t, _) in source.items():
            times[key] = t
    keys = sorted(set(head_steps) | set(drawdown_steps) | set(flow_steps))
    if not keys:
        raise ValueError("no saved step to export: give a head, drawdown or cell-by-cell file")
    ibound = run.ibound
    special = [v for v in (run.no_flow_head, run.dry_head) if v is not None]
    entries = []
    for n, key in enumerate(keys, start=1):
        data = {}
        ghost = np.where(ibound == 0, HIDDEN_CELL, 0)
        if key in head_steps:
            h = head_steps[key][1]
            data["head"] = h
            for v in special:
                ghost = np.where(h == np.float32(v), HIDDEN_CELL, ghost)
            ghost = np.where(np.isnan(h), HIDDEN_CELL, ghost)
        if key in drawdown_steps:
            data["drawdown"] = drawdown_steps[key][1]
        data["IBOUND"] = ibound
        for label, values in flow_steps.get(key, {}).items():
            data[label] = values
        file_name = f"{name}_{n:04d}.vts"
        write_vts(os.path.join(out_dir, file_name), run, data, ghost)
        entries.append((times.get(key, float(n)), file_name, key))
    pvd = os.path.join(out_dir, f"{name}.pvd")
    with open(pvd, "w", encoding="ascii") as f:
        f.write('<?xml version="1.0"?>\n<VTKFile type="Collection" version="0.1">\n  <Collection>\n')
        for t, file_name, (period, step) in entries:
            f.write(f'    <DataSet timestep="{t!r}" part="0" file="{file_name}"/>'
                    f"  <!-- period {period}, step {step} -->\n")
        f.write("  </Collection>\n</VTKFile>\n")
    return pvd
