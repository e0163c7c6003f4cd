"""Cell-by-cell flow files: one term of one time step after another.

Every term starts with a header record (36 bytes, fixed length):

    step int32, period int32, label 16 characters, numCols int32, numRows int32,
    layers int32 (numLayers for a full term; -numLayers for a compact term)

Full term: one array record of numCols * numRows * numLayers real32 values (column fastest,
then row, then layer).

Compact term: a second record (16 bytes) of method int32, DELT real32, periodTime real32,
totalTime real32, then by method:

    1  one array record of all cell values, as a full term
    2  a record of the entry count (int32), then per entry a record (8 bytes) of the cell
       number int32 = (layer-1)*numRows*numCols + (row-1)*numCols + column, and the value
       real32 (several entries of one cell add up)
    3  an array record of numCols * numRows layer numbers (int32), then an array record of
       numCols * numRows values, each in the layer its indicator names
    4  one array record of numCols * numRows values, all in layer 1

Flows are volumes per time; in a term of a boundary or storage, positive is into the
aquifer. The face terms are positive towards higher column, row and layer.
"""

from __future__ import annotations

import os
import struct
from dataclasses import dataclass

import numpy as np

from .framing import ResultFileError, distinct, read_records

_HEADER = struct.Struct("<ii16siii")
_SECOND = struct.Struct("<ifff")


@dataclass
class BudgetRecord:
    """One term of one time step, expanded to a full cell array (layers, rows, columns)."""

    step: int
    period: int
    label: str
    method: int  # 0 full term, 1 to 4 the compact methods
    delt: float | None
    period_time: float | None
    total_time: float | None
    data: np.ndarray
    layer_indicator: np.ndarray | None = None  # method 3 and 4: the layer of each column
    entries: list | None = None  # method 2: (layer, row, column, value) as written

    @property
    def name(self):
        return self.label.strip()

    def rates(self):
        """The term's total inflow and outflow (outflow as a positive magnitude), summed in
        64 bits as the budget does."""
        if self.entries is not None:
            values = np.asarray([e[3] for e in self.entries], dtype=np.float64)
        else:
            values = self.data.astype(np.float64)
        return float(values[values > 0].sum()), float(-values[values < 0].sum()) + 0.0


class BudgetFile:
    def __init__(self, path, records):
        self.path = os.fspath(path)
        self.records = records

    def __iter__(self):
        return iter(self.records)

    def __len__(self):
        return len(self.records)

    @property
    def labels(self):
        return distinct(r.name for r in self.records)

    @property
    def steps(self):
        return distinct((r.period, r.step) for r in self.records)

    def get(self, label, period=None, step=None):
        """The term `label` (blanks around it do not matter) at (period, step), or at the last
        step saved."""
        found = [r for r in self.records if r.name == label.strip()]
        if not found:
            raise KeyError(f"{self.path}: holds no term {label.strip()!r} "
                           f"(terms: {', '.join(self.labels)})")
        if period is not None or step is not None:
            found = [r for r in found if (period is None or r.period == period)
                     and (step is None or r.step == step)]
            if not found:
                raise KeyError(f"{self.path}: holds no term {label.strip()!r} at period {period}, step {step}")
        return found[-1]

    def at(self, period, step):
        return [r for r in self.records if r.period == period and r.step == step]

    def series(self, label):
        """The term at every saved step as one array (steps, layers, rows, columns), with the
        (period, step) pairs."""
        found = [r for r in self.records if r.name == label.strip()]
        if not found:
            raise KeyError(f"{self.path}: holds no term {label.strip()!r}")
        return [(r.period, r.step) for r in found], np.stack([r.data for r in found])


def read_budget(path) -> BudgetFile:
    raw = read_records(path)
    path = os.fspath(path)
    records = []
    n = 0

    def take(what):
        nonlocal n
        if n >= len(raw):
            raise ResultFileError(path, f"the file ends before the {what}", n + 1)
        n += 1
        return raw[n - 1]

    def array(data, dtype, count, what, at):
        if len(data) != 4 * count:
            raise ResultFileError(path, f"the {what} holds {len(data)} bytes, not {4 * count}", at)
        return np.frombuffer(data, dtype=dtype).copy()

    while n < len(raw):
        head = take("term header")
        at = n
        if len(head) != _HEADER.size:
            raise ResultFileError(path, f"is not a cell-by-cell term header: {len(head)} bytes, "
                                  f"not {_HEADER.size}", at)
        step, period, text, ncol, nrow, nlay = _HEADER.unpack(head)
        label = text.decode("latin-1")
        if ncol <= 0 or nrow <= 0 or nlay == 0:
            raise ResultFileError(path, f"term header with a grid of {ncol} x {nrow} x {nlay}", at)
        layers = abs(nlay)
        cells = ncol * nrow * layers
        method, delt, pertim, totim = 0, None, None, None
        indicator = entries = None
        if nlay > 0:
            data = array(take("term's values"), "<f4", cells, "term's values", n)
        else:
            second = take("compact term's second record")
            if len(second) != _SECOND.size:
                raise ResultFileError(path, "is not a compact term's second record", n)
            method, delt, pertim, totim = _SECOND.unpack(second)
            if method == 1:
                data = array(take("term's values"), "<f4", cells, "term's values", n)
            elif method == 2:
                count_record = take("entry count")
                if len(count_record) != 4:
                    raise ResultFileError(path, "is not an entry count", n)
                (count,) = struct.unpack("<i", count_record)
                if count < 0:
                    raise ResultFileError(path, f"negative entry count {count}", n)
                data = np.zeros(cells, dtype=np.float32)
                entries = []
                for _ in range(count):
                    entry = take("list entry")
                    if len(entry) != 8:
                        raise ResultFileError(path, f"is not a list entry ({len(entry)} bytes, not 8)", n)
                    cell, value = struct.unpack("<if", entry)
                    if not 1 <= cell <= cells:
                        raise ResultFileError(path, f"cell number {cell} outside the grid", n)
                    data[cell - 1] += np.float32(value)
                    k, rest = divmod(cell - 1, nrow * ncol)
                    i, j = divmod(rest, ncol)
                    entries.append((k + 1, i + 1, j + 1, value))
            elif method in (3, 4):
                if method == 3:
                    indicator = array(take("layer indicator"), "<i4", ncol * nrow, "layer indicator", n)
                else:
                    indicator = np.ones(ncol * nrow, dtype=np.int32)
                values = array(take("term's values"), "<f4", ncol * nrow, "term's values", n)
                if indicator.min(initial=1) < 1 or indicator.max(initial=1) > layers:
                    raise ResultFileError(path, "layer indicator outside the layers of the grid", n)
                data = np.zeros(cells, dtype=np.float32)
                data[(indicator - 1) * ncol * nrow + np.arange(ncol * nrow)] = values
                indicator = indicator.reshape(nrow, ncol)
            else:
                raise ResultFileError(path, f"unknown compact method {method}", n)
            delt, pertim, totim = float(delt), float(pertim), float(totim)
        records.append(BudgetRecord(step, period, label, method, delt, pertim, totim,
                                    data.reshape(layers, nrow, ncol), indicator, entries))
    return BudgetFile(path, records)
