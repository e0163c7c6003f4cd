"""The flow-transport link file: saturated thicknesses and flows of every time step.

Records (framed as in keldran.framing):

    header (47 bytes, once): "MT3D3.00.99" (11 characters), then int32 each: the units of
        the well, drain, recharge and evapotranspiration packages, the larger of the river
        and stream units, the general-head boundary unit, 1 when any cell is constant-head,
        the steady-state flag, the number of stress periods
    term header (36 bytes): period, step, numCols, numRows, numLayers (int32), label (16)
    counted term header (40 bytes): the term header and a count (int32)

After a term header:
    "THKSAT", "QXX", "QYY", "QZZ", "STO": one array record of every cell (real32)
    "RCH": a layer record (numCols*numRows int32) and a rate record (numCols*numRows real32)
    "EVT": a layer record (not always; told by the record's length) and a rate record
After a counted term header ("CNH", "WEL", "DRN", "RIV", "GHB"):
    count records of 16 bytes: layer, row, column (int32), flow (real32)

Signs: face flows positive towards higher column, row, layer; "STO" positive when water is
released from storage; "CNH" positive out of the constant-head cell; boundary terms
positive into the aquifer.

"THKSAT" holds 1.0E30 in inactive cells and -111.0 in the cells of layers whose thickness
the program does not compute (types 0 and 2); the reader returns both as NaN unless
raw=True. Every cell entry is checked against the grid of its term header.
"""

from __future__ import annotations

import os
import struct
from dataclasses import dataclass, field

import numpy as np

from .framing import ResultFileError, distinct, read_records

_TERM = struct.Struct("<iiiii16s")
_COUNTED = struct.Struct("<iiiii16si")
_LIST_LABELS = {"CNH", "WEL", "DRN", "RIV", "GHB"}
# The markers of THKSAT: an inactive cell, and a cell whose layer has no computed thickness.
INACTIVE_THICKNESS = np.float32(1.0e30)
NO_THICKNESS = np.float32(-111.0)
_ARRAY_LABELS = {"THKSAT", "QXX", "QYY", "QZZ", "STO"}


@dataclass
class LinkHeader:
    version: str
    well_unit: int
    drain_unit: int
    recharge_unit: int
    et_unit: int
    river_unit: int
    ghb_unit: int
    constant_heads: int
    steady_state: int
    num_periods: int


@dataclass
class LinkTerm:
    period: int
    step: int
    label: str
    data: np.ndarray | None = None  # cell array (layers, rows, columns) or rates (rows, columns)
    layers: np.ndarray | None = None  # RCH and EVT: the layer of each cell column
    entries: list = field(default_factory=list)  # list terms: (layer, row, column, flow)

    def cell_array(self, shape):
        """The term as a cell array (layers, rows, columns): list entries added per cell,
        recharge and evapotranspiration rates put into their layers."""
        nlay, nrow, ncol = shape
        if self.label in _LIST_LABELS:
            out = np.zeros(shape, dtype=np.float32)
            for k, i, j, q in self.entries:
                if not (1 <= k <= nlay and 1 <= i <= nrow and 1 <= j <= ncol):
                    raise ValueError(f"the {self.label} entry's cell (layer {k}, row {i}, column {j}) "
                                     f"lies outside a grid of {nlay} x {nrow} x {ncol}")
                out[k - 1, i - 1, j - 1] += np.float32(q)
            return out
        if self.data is not None and self.data.ndim == 2:
            out = np.zeros(shape, dtype=np.float32)
            layers = self.layers if self.layers is not None else np.ones((nrow, ncol), dtype=np.int32)
            for (i, j), k in np.ndenumerate(layers):
                if 1 <= k <= nlay:
                    out[k - 1, i, j] = self.data[i, j]
            return out
        return self.data


class LinkFile:
    def __init__(self, path, header, terms, shape):
        self.path = os.fspath(path)
        self.header = header
        self.terms = terms
        self.shape = shape

    @property
    def steps(self):
        return distinct((t.period, t.step) for t in self.terms)

    def get(self, label, period=None, step=None):
        found = [t for t in self.terms if t.label == label
                 and (period is None or t.period == period) and (step is None or t.step == step)]
        if not found:
            raise KeyError(f"{self.path}: holds no term {label!r} at period {period}, step {step}")
        return found[-1]


def read_link(path, raw=False) -> LinkFile:
    """The link file; THKSAT's markers are NaN unless `raw` (see above)."""
    keep = raw
    raw = read_records(path)
    path = os.fspath(path)
    if not raw or len(raw[0]) != 47 or not raw[0].startswith(b"MT3D"):
        raise ResultFileError(path, "is not a link file (its first record is not the 47-byte header)", 1)
    version = raw[0][:11].decode("latin-1")
    header = LinkHeader(version, *struct.unpack("<9i", raw[0][11:]))
    terms = []
    shape = None
    n = 1
    while n < len(raw):
        rec = raw[n]
        number = n + 1
        n += 1
        if len(rec) == _TERM.size:
            period, step, ncol, nrow, nlay, text = _TERM.unpack(rec)
            count = None
        elif len(rec) == _COUNTED.size:
            period, step, ncol, nrow, nlay, text, count = _COUNTED.unpack(rec)
        else:
            raise ResultFileError(path, f"is not a term header ({len(rec)} bytes)", number)
        if ncol <= 0 or nrow <= 0 or nlay <= 0:
            raise ResultFileError(path, f"term header with a grid of {ncol} x {nrow} x {nlay}", number)
        label = text.decode("latin-1").strip()
        shape = (nlay, nrow, ncol)
        term = LinkTerm(period, step, label)
        cells, layer_size = nlay * nrow * ncol, nrow * ncol

        def take(what):
            nonlocal n
            if n >= len(raw):
                raise ResultFileError(path, f"the file ends before the {what} of {label}", n + 1)
            n += 1
            return raw[n - 1]

        if count is not None:
            if label not in _LIST_LABELS:
                raise ResultFileError(path, f"unknown counted term {label!r}", number)
            for _ in range(count):
                entry = take("entry")
                if len(entry) != 16:
                    raise ResultFileError(path, f"is not a cell entry of {label} ({len(entry)} bytes)", n)
                k, i, j, q = struct.unpack("<iiif", entry)
                if not (1 <= k <= nlay and 1 <= i <= nrow and 1 <= j <= ncol):
                    raise ResultFileError(path, f"the {label} entry's cell (layer {k}, row {i}, column "
                                          f"{j}) lies outside the {nlay} x {nrow} x {ncol} grid", n)
                term.entries.append((k, i, j, q))
        elif label in _ARRAY_LABELS:
            data = take("cell array")
            if len(data) != 4 * cells:
                raise ResultFileError(path, f"the {label} array holds {len(data)} bytes, not {4 * cells}", n)
            term.data = np.frombuffer(data, "<f4").reshape(shape).copy()
            if label == "THKSAT" and not keep:
                term.data[(term.data == INACTIVE_THICKNESS) | (term.data == NO_THICKNESS)] = np.nan
        elif label in ("RCH", "EVT"):
            # Up to two records of one layer each follow: the layer record (not always) and
            # the rates. A recharge option without them leaves only the header.
            arrays = []
            while len(arrays) < 2 and n < len(raw) and len(raw[n]) == 4 * layer_size:
                arrays.append(take("layer or rate record"))
            if len(arrays) == 2:
                term.layers = np.frombuffer(arrays[0], "<i4").reshape(nrow, ncol).copy()
                if term.layers.min() < 0 or term.layers.max() > nlay:
                    raise ResultFileError(path, f"the {label} layer record names a layer outside "
                                          f"1..{nlay}", n - 1)
            if arrays:
                term.data = np.frombuffer(arrays[-1], "<f4").reshape(nrow, ncol).copy()
        else:
            raise ResultFileError(path, f"unknown term {label!r}", number)
        terms.append(term)
    return LinkFile(path, header, terms, shape)
