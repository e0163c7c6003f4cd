"""VTK export: one XML structured-grid file (.vts) per saved time step and a .pvd collection
that holds their times, for ParaView and any VTK reader.

The grid's points are the cell corners: x along the columns from the west edge, y along the
rows (north up: y falls with the row number and is 0 at the south edge), in world
coordinates when the run is georeferenced; z the layer surfaces (keldran.surfaces: the
elevations of the deck, with every surface it lacks named in a comment of the .pvd). A
corner where cells of different elevations meet takes the mean of the active cells that
share it, so the layer surfaces are continuous.

Cell data of each step: head, drawdown, IBOUND of that step, every cell-by-cell term saved
at the same step, the specific discharge vector at the cell centres (from the face flows
divided by the face areas, with the cell's saturated thickness; NaN where the thickness is
not known), and subsidence (the same for every layer of a cell column), compaction and
critical head when the interbed package saved them. Cells that are inactive or dry in the
step are blanked (vtkGhostType HIDDENCELL) and their real values are NaN. Cell order is
VTK's (column fastest, then row, then layer), which is the order of keldran's cell numbers.

The arrays are written as appended binary data, compressed with zlib, unless ASCII is asked
for (readable by eye, and much larger).
"""

from __future__ import annotations

import os
import struct
import zlib
from xml.sax.saxutils import escape, quoteattr

import numpy as np

from .results import gather

HIDDEN_CELL = 32
# Uncompressed size of one zlib block of an appended array (VTK's own default).
_BLOCK = 32768
_FACES = ("FLOW RIGHT FACE", "FLOW FRONT FACE", "FLOW LOWER FACE")


def corner_points(run, surfaces=None, ibound=None):
    """The (layers+1, rows+1, columns+1, 3) corner coordinates of the grid, in world
    coordinates when the run is georeferenced."""
    nlay, nrow, ncol = run.shape
    surfaces = surfaces or run.layer_surfaces()
    tops, bottoms = surfaces.tops, surfaces.bottoms
    ibound = run.ibound if ibound is None else ibound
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
    x, y = np.meshgrid(run.x_edges(), run.y_edges())
    X, Y = run.georeference.to_world(x, y)
    points = np.empty((nlay + 1, nrow + 1, ncol + 1, 3))
    points[..., 0] = X[None]
    points[..., 1] = Y[None]
    points[..., 2] = z
    return points


def saturated_thickness(run, surfaces, heads, layer_types=None):
    """The saturated thickness of every cell (layers, rows, columns): top minus bottom, the
    top lowered to the head in layers that can be unconfined (types 1 and 3); NaN where the
    deck gives no top or bottom to measure it from."""
    nlay, nrow, ncol = run.shape
    types = layer_types if layer_types is not None else run.layer_types
    out = np.full((nlay, nrow, ncol), np.nan)
    for k in range(nlay):
        kind = types[k] if k < len(types) else None
        if not surfaces.known_bottom(k + 1):
            continue
        bottom = surfaces.bottoms[k]
        top = surfaces.tops[k] if surfaces.known_top(k + 1) else None
        head = heads[k] if heads is not None else None
        if kind in (1, 3) and head is not None:
            upper = head if top is None else np.minimum(head, top)
        elif top is not None:
            upper = top
        else:
            continue
        out[k] = np.where(upper - bottom > 0, upper - bottom, np.nan)
    return out


def specific_discharge(run, flows, thickness):
    """The specific discharge (flow per unit area) at the cell centres, (layers, rows,
    columns, 3) in the directions of the VTK points (x east, y north, z up; turned with the
    grid when it is georeferenced), from the face flows of a cell-by-cell step, or None
    when the step saved none of them. A face flow is the mean of the cell's two faces; a
    face on the edge of the grid carries none."""
    if not any(f in flows for f in _FACES):
        return None
    nlay, nrow, ncol = run.shape
    delr = run.delr[None, None, :]
    delc = run.delc[None, :, None]
    zero = np.zeros((nlay, nrow, ncol))

    def mean_of_faces(term, axis):
        q = flows[term].astype(np.float64) if term in flows else zero
        before = np.zeros_like(q)
        index = [slice(None)] * 3
        index[axis] = slice(1, None)
        source = [slice(None)] * 3
        source[axis] = slice(None, -1)
        before[tuple(index)] = q[tuple(source)]
        return 0.5 * (before + q)

    with np.errstate(invalid="ignore", divide="ignore"):
        qx = mean_of_faces(_FACES[0], 2) / (delc * thickness)
        qy = -mean_of_faces(_FACES[1], 1) / (delr * thickness)  # rows run south
        qz = -mean_of_faces(_FACES[2], 0) / (delr * delc)  # layers run down
    angle = run.georeference.angle
    c, s = np.cos(angle), np.sin(angle)
    return np.stack([qx * c - qy * s, qx * s + qy * c, qz * np.ones_like(qx)], axis=-1)


class _Appended:
    """The appended data block of a VTK XML file: each array's bytes behind a header."""

    def __init__(self, compress):
        self.compress = compress
        self.parts = []
        self.size = 0

    def add(self, array):
        raw = np.ascontiguousarray(array).tobytes()
        if self.compress:
            blocks = [raw[n:n + _BLOCK] for n in range(0, len(raw), _BLOCK)] or [b""]
            packed = [zlib.compress(b) for b in blocks]
            last = len(blocks[-1]) if len(blocks[-1]) < _BLOCK else 0
            header = struct.pack(f"<{3 + len(packed)}Q", len(packed), _BLOCK, last, *map(len, packed))
            data = header + b"".join(packed)
        else:
            data = struct.pack("<Q", len(raw)) + raw
        offset = self.size
        self.parts.append(data)
        self.size += len(data)
        return offset


_VTK_TYPES = {"i": ("Int32", np.int32, "%d"), "u": ("UInt8", np.uint8, "%d"),
              "f": ("Float32", np.float32, "%.9g"), "d": ("Float64", np.float64, "%.17g")}


def _ascii(values, fmt):
    flat = np.asarray(values).ravel()
    lines = []
    for start in range(0, flat.size, 8):
        lines.append(" ".join("nan" if v != v else fmt % v for v in flat[start:start + 8]))
    return "\n".join(lines)


def write_vts(path, run, cell_data, ghost, points=None, binary=True, compress=True):
    """One structured-grid file: `cell_data` {name: array of cells, or (cells, 3) vectors}."""
    nlay, nrow, ncol = run.shape
    extent = f"0 {ncol} 0 {nrow} 0 {nlay}"
    points = corner_points(run) if points is None else points
    appended = _Appended(compress) if binary else None
    arrays = []
    for name, values in cell_data.items():
        values = np.asarray(values)
        kind = "i" if values.dtype.kind in "iu" and name != "vtkGhostType" else "u" if name == "vtkGhostType" else "f"
        components = 3 if values.ndim == 4 else 1
        arrays.append((name, kind, values.reshape(-1, components) if components == 3 else values.ravel(), components))
    arrays.append(("vtkGhostType", "u", ghost.astype(np.uint8).ravel(), 1))
    vectors = [name for name, _, _, components in arrays if components == 3]
    attributes = (' Scalars="head"' if "head" in cell_data else "") + (f" Vectors={quoteattr(vectors[0])}" if vectors else "")
    header = ('<VTKFile type="StructuredGrid" version="1.0" byte_order="LittleEndian" header_type="UInt64"'
              + (' compressor="vtkZLibDataCompressor"' if binary and compress else "") + ">")
    parts = ['<?xml version="1.0"?>', header, f'  <StructuredGrid WholeExtent="{extent}">',
             f'    <Piece Extent="{extent}">', f"      <CellData{attributes}>"]

    def data_array(name, kind, values, components, indent):
        vtk_type, dtype, fmt = _VTK_TYPES[kind]
        values = values.astype(dtype)
        named = f" Name={quoteattr(name)}" if name else ""
        comps = f' NumberOfComponents="{components}"' if components > 1 else ""
        if appended is not None:
            offset = appended.add(values)
            parts.append(f'{indent}<DataArray type="{vtk_type}"{named}{comps} format="appended" offset="{offset}"/>')
        else:
            parts.append(f'{indent}<DataArray type="{vtk_type}"{named}{comps} format="ascii">')
            parts.append(_ascii(values, fmt))
            parts.append(f"{indent}</DataArray>")

    for name, kind, values, components in arrays:
        data_array(name, kind, values, components, "        ")
    parts += ["      </CellData>", "      <Points>"]
    data_array(None, "d", points.reshape(-1, 3), 3, "        ")
    parts += ["      </Points>", "    </Piece>", "  </StructuredGrid>"]
    with open(path, "wb") as f:
        f.write(("\n".join(parts) + "\n").encode("ascii"))
        if appended is not None:
            f.write(b'  <AppendedData encoding="raw">\n   _')
            for data in appended.parts:
                f.write(data)
            f.write(b"\n  </AppendedData>\n")
        f.write(b"</VTKFile>\n")


def export(run, out_dir, heads=None, drawdowns=None, budget=None, interbed=None, name=None,
           binary=True, compress=True):
    """Writes one .vts per step that saved heads, drawdowns, flows or interbed arrays and the
    .pvd collection; returns the path of the .pvd."""
    nlay, nrow, ncol = run.shape
    name = name or os.path.splitext(os.path.splitext(os.path.basename(run.path))[0])[0]
    steps = gather(run, heads, drawdowns, budget, interbed)
    if not steps:
        raise ValueError("no saved step to export: give a head, drawdown or cell-by-cell file")
    os.makedirs(out_dir, exist_ok=True)
    surfaces = run.layer_surfaces(heads)
    notes = list(surfaces.notes)
    thickness_unknown = set()
    entries = []
    for n, s in enumerate(steps, start=1):
        hidden = s.ibound == 0
        if s.hidden is not None:
            hidden |= s.hidden != 0
        ghost = np.where(hidden, HIDDEN_CELL, 0)
        data = {}

        def real(values):
            return np.where(hidden, np.float32(np.nan), values).astype(np.float32)

        if s.heads is not None:
            data["head"] = real(s.heads)
        if s.drawdowns is not None:
            data["drawdown"] = real(s.drawdowns)
        data["IBOUND"] = s.ibound.astype(np.int32)
        for label, values in s.flows.items():
            data[label] = real(values)
        thickness = saturated_thickness(run, surfaces, s.heads)
        q = specific_discharge(run, s.flows, thickness)
        if q is not None:
            q[hidden] = np.nan
            data["specific discharge"] = q.astype(np.float32)
            thickness_unknown |= {k + 1 for k in range(nlay) if np.isnan(thickness[k][~hidden[k]]).all()
                                  and (~hidden[k]).any()}
        if s.subsidence is not None:
            data["subsidence"] = real(np.broadcast_to(s.subsidence, (nlay, nrow, ncol)))
        if s.compaction is not None:
            data["compaction"] = real(s.compaction)
        if s.critical_head is not None:
            data["critical head"] = real(s.critical_head)
        file_name = f"{name}_{n:04d}.vts"
        points = corner_points(run, surfaces, s.ibound)
        write_vts(os.path.join(out_dir, file_name), run, data, ghost, points, binary, compress)
        entries.append((s.total_time, file_name, (s.period, s.step)))
    if thickness_unknown:
        layers = ", ".join(map(str, sorted(thickness_unknown)))
        notes.append(f"the deck gives no saturated thickness for layer(s) {layers}: their specific "
                     "discharge has NaN in its horizontal components")
    if not run.ibound_by_step:
        notes.append("IBOUND of each step is IBOUND at the start with the cells the saved heads show "
                     "as no-flow or dry set to 0 (the run description holds no record of each step)")
    pvd = os.path.join(out_dir, f"{name}.pvd")
    with open(pvd, "w", encoding="ascii") as f:
        f.write('<?xml version="1.0"?>\n<VTKFile type="Collection" version="0.1">\n')
        for note in notes:
            f.write(f"  <!-- {escape(note).replace('--', '- -')} -->\n")
        f.write("  <Collection>\n")
        for t, file_name, (period, step) in entries:
            f.write(f'    <DataSet timestep="{t!r}" part="0" file="{file_name}"/>'
                    f"  <!-- period {period}, step {step} -->\n")
        f.write("  </Collection>\n</VTKFile>\n")
    return pvd
