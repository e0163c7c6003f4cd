"""Head and drawdown files: binary (two records per saved layer) and formatted.

Binary save of one layer, two framed records:

    header (44 bytes, fixed length):
        step int32, period int32, periodTime real32, totalTime real32,
        title 16 characters ("            HEAD" or "        DRAWDOWN"),
        numCols int32, numRows int32, layer int32 (-1: a cross section, whose rows are layers)
    data (array): numCols * numRows real32 values, column fastest, row by row

Formatted save: with labels, each layer starts with the line written by
(1X,2I5,1P,2E15.6,1X,A,3I6,1X,A): step, period, periodTime, totalTime, title, numCols,
numRows, layer, the save format; then each row of values in that format (a long row goes on
over further lines by format reversion). Without labels only the rows are written, and the
reader needs the grid size and the layers saved from elsewhere.

A cross-section model (one row, its layers saved as the rows of one array with layer -1)
is read as one record per layer, so that every reader and export sees layers.

No-flow and dry cells: the file holds the no-flow head (HNOFLO) in inactive cells and the
dry head (HDRY) in cells that went dry, and a drawdown file the same values there. With the
run description (given, or found beside the file) the reader returns those cells as NaN and
tells which they are in each record's `hidden` array; raw=True keeps the stored values.
The interbed saves (subsidence, compaction, critical heads), which share this layout, are
returned as stored.
"""

from __future__ import annotations

import os
import re
import struct
from dataclasses import dataclass

import numpy as np

from .framing import ResultFileError, distinct, read_records

_HEADER = struct.Struct("<iiff16siii")

# Codes of ArrayRecord.hidden.
SHOWN, NO_FLOW, DRY = 0, 1, 2
# Titles whose inactive and dry cells hold the no-flow or dry head.
_MASKED_TITLES = {"HEAD", "DRAWDOWN"}
# A stored value this large marks a cell without a head (the dry head of a model without
# wetting, or a starting head that made the cell inactive).
_NO_VALUE = 1.0e30


@dataclass
class ArrayRecord:
    """One saved layer: where and when it was saved, and its values (rows x columns)."""

    step: int
    period: int
    period_time: float
    total_time: float
    label: str
    layer: int
    data: np.ndarray
    hidden: np.ndarray | None = None  # per cell SHOWN, NO_FLOW or DRY; None: not masked

    @property
    def title(self):
        return self.label.strip()


class LayerFile:
    """The saved layers of a head or drawdown file, in file order. `masked` tells whether
    no-flow and dry cells are NaN (a run description was at hand and raw was not asked)."""

    def __init__(self, path, records, masked=False):
        self.path = os.fspath(path)
        self.records = records
        self.masked = masked

    def __len__(self):
        return len(self.records)

    def __iter__(self):
        return iter(self.records)

    @property
    def labels(self):
        return sorted({r.label for r in self.records})

    @property
    def times(self):
        """The distinct total times at which layers were saved, in file order."""
        return distinct(r.total_time for r in self.records)

    @property
    def steps(self):
        """The distinct (period, step) pairs saved, in file order."""
        return distinct((r.period, r.step) for r in self.records)

    @property
    def layers(self):
        return sorted({r.layer for r in self.records})

    def _label(self, label):
        """The label asked for, or the file's first when none is: a file that holds heads and
        drawdowns on one unit is never mixed up."""
        if label is None and self.records:
            return self.records[0].label
        if label is not None and label.strip() not in {r.label.strip() for r in self.records}:
            raise KeyError(f"{self.path}: holds no {label.strip()} (it holds "
                           f"{', '.join(l.strip() for l in self.labels)})")
        return next((r.label for r in self.records if r.label.strip() == label.strip()), label)

    def get(self, layer=None, total_time=None, period=None, step=None, label=None):
        """The one record of `layer` at a total time or at (period, step); the last saved time
        when neither is given. A layer or time that the file does not hold is a KeyError."""
        label = self._label(label)
        found = [r for r in self.records
                 if (layer is None or r.layer == layer) and (label is None or r.label == label)]
        if layer is not None and not found:
            raise KeyError(f"{self.path}: holds no layer {layer} (layers saved: "
                           f"{', '.join(map(str, self.layers)) or 'none'})")
        if period is not None or step is not None:
            found = [r for r in found if (period is None or r.period == period)
                     and (step is None or r.step == step)]
            if not found:
                raise KeyError(f"{self.path}: holds no layer {layer} at period {period}, step {step}")
        elif total_time is not None:
            found = [r for r in found if np.isclose(r.total_time, total_time, rtol=1e-6, atol=0)]
            if not found:
                raise KeyError(f"{self.path}: holds no layer {layer} at time {total_time} (times saved: "
                               f"{', '.join(f'{t:g}' for t in self.times)})")
        elif found:
            last = found[-1].total_time
            found = [r for r in found if r.total_time == last]
        if not found:
            raise KeyError(f"{self.path}: holds no saved layer")
        return found[-1]

    def series(self, label=None):
        """The whole file as one array (times, layers, rows, columns), with the total times
        and the layer numbers along its first two axes. Layers a time did not save are NaN."""
        label = self._label(label)
        records = [r for r in self.records if r.label == label]
        if not records:
            raise KeyError(f"{self.path}: holds no saved layer")
        times = []
        for r in records:
            if r.total_time not in times:
                times.append(r.total_time)
        layers = sorted({r.layer for r in records})
        rows, cols = records[0].data.shape
        out = np.full((len(times), len(layers), rows, cols), np.nan, dtype=np.float32)
        for r in records:
            out[times.index(r.total_time), layers.index(r.layer)] = r.data
        return np.asarray(times, dtype=np.float64), np.asarray(layers), out

    def to_xarray(self, run=None, label=None):
        """An xarray Dataset of the series with CF-1.8 attributes (needs xarray): the data
        variable "heads" or "drawdowns" (or the title in lower case), with coordinates of
        time, period, step, layer, row and column, and with the run description also the
        cell centres, the layer elevations and the grid mapping (see keldran.cf)."""
        from .cf import layer_file_dataset

        return layer_file_dataset(self, run, label).to_xarray()


def read_binary(path) -> LayerFile:
    records = []
    raw = read_records(path)
    if len(raw) % 2:
        raise ResultFileError(path, "a layer's header record has no data record after it", len(raw))
    for n in range(0, len(raw), 2):
        head, data = raw[n], raw[n + 1]
        if len(head) != _HEADER.size:
            raise ResultFileError(path, f"is not a head or drawdown header: {len(head)} bytes, "
                                  f"not {_HEADER.size}", n + 1)
        step, period, pertim, totim, text, ncol, nrow, layer = _HEADER.unpack(head)
        if ncol <= 0 or nrow <= 0 or len(data) != 4 * ncol * nrow:
            raise ResultFileError(path, f"the data record holds {len(data)} bytes, not the "
                                  f"{ncol} x {nrow} values its header announces", n + 2)
        values = np.frombuffer(data, dtype="<f4").reshape(nrow, ncol).copy()
        records.append(ArrayRecord(step, period, float(pertim), float(totim),
                                   text.decode("latin-1"), layer, values))
    return LayerFile(path, _layers_of_sections(records))


def _layers_of_sections(records):
    """A cross section's record (layer -1: its rows are the layers of a one-row grid) as
    one record per layer."""
    out = []
    for r in records:
        if r.layer != -1:
            out.append(r)
            continue
        for k in range(r.data.shape[0]):
            out.append(ArrayRecord(r.step, r.period, r.period_time, r.total_time, r.label, k + 1,
                                   r.data[k:k + 1].copy()))
    return out


def hidden_cells(run, record):
    """Which cells of a saved head or drawdown layer are no-flow (NO_FLOW) or dry (DRY), as
    an int8 array of the layer's shape, from the run description: IBOUND of the record's
    time step where the description holds it, else the stored value against the no-flow
    and dry heads and IBOUND at the start and the end of the run."""
    values = record.data
    codes = np.zeros(values.shape, dtype=np.int8)
    nlay, nrow, ncol = run.shape
    if not 1 <= record.layer <= nlay or values.shape != (nrow, ncol):
        return codes
    k = record.layer - 1
    start = run.ibound[k]
    no_flow = None if run.no_flow_head is None else np.float32(run.no_flow_head)
    dry = None if run.dry_head is None else np.float32(run.dry_head)
    huge = np.abs(values) >= _NO_VALUE
    # A cell that was active at the start and holds the dry head has gone dry; when the two
    # heads are the same number, a hidden cell that was active at the start is taken as dry.
    if dry is None:
        dry_value = np.zeros(values.shape, dtype=bool)
    elif dry == no_flow:
        dry_value = values == dry
    else:
        dry_value = (values == dry) | huge
    drying = dry_value & (start != 0)
    step_ibound = run.ibound_at(record.period, record.step)
    if step_ibound is not None:
        hidden = step_ibound[k] == 0
    else:
        end = run.ibound_at_end[k]
        hidden = huge | drying | (((start == 0) | (end == 0)) & (values == no_flow))
    codes[hidden] = NO_FLOW
    codes[hidden & drying] = DRY
    return codes


def mask_layers(layers, run):
    """Sets the no-flow and dry cells of every head and drawdown record to NaN, keeping
    which they are in the record's `hidden` array; returns the LayerFile."""
    for r in layers.records:
        if r.title not in _MASKED_TITLES:
            continue
        r.hidden = hidden_cells(run, r)
        r.data = np.where(r.hidden != SHOWN, np.float32(np.nan), r.data).astype(np.float32)
    layers.masked = True
    return layers


# The label line (1X,2I5,1P,2E15.6,1X,A,3I6,1X,A) by its columns.
def _parse_label(line):
    if len(line) < 1 + 10 + 30 + 1 + 16 + 18:
        return None
    try:
        step, period = int(line[1:6]), int(line[6:11])
        pertim, totim = float(line[11:26]), float(line[26:41])
        title = line[42:58]
        ncol, nrow, layer = int(line[58:64]), int(line[64:70]), int(line[70:76])
    except ValueError:
        return None
    return step, period, pertim, totim, title, ncol, nrow, layer, line[77:].strip()


def _format_items(fmt):
    """The field items of a format text as a nested list: ('F', width), ('X', n), groups as
    (repeat, [items]). Texts, slashes and scale factors are kept as markers."""
    text = fmt.strip()
    if not (text.startswith("(") and text.endswith(")")):
        raise ValueError(f"not a format: {fmt!r}")

    def group(at):
        items = []
        while at < len(text):
            c = text[at]
            if c in " ,":
                at += 1
            elif c == ")":
                return items, at + 1
            elif c == "/":
                items.append(("/", 0))
                at += 1
            elif c == ":":
                at += 1
            elif c == "'":
                end = text.index("'", at + 1)
                items.append(("'", end - at - 1))
                at = end + 1
            else:
                m = re.match(r"(\d*)\s*\(", text[at:])
                if m:
                    inner, at = group(at + m.end())
                    items.append((int(m.group(1) or 1), inner))
                    continue
                m = re.match(r"(-?\d*)\s*([A-Za-z])\s*(\d*)(?:\.(\d+))?", text[at:])
                if not m or not m.group(2):
                    raise ValueError(f"cannot read format {fmt!r} at {text[at:]!r}")
                rep, kind, width = m.group(1), m.group(2).upper(), m.group(3)
                at += m.end()
                if kind == "P":
                    continue
                if kind == "X":
                    items.append(("X", int(rep or 1)))
                else:
                    for _ in range(int(rep or 1)):
                        items.append((kind, int(width or 0)))
        raise ValueError(f"unbalanced format {fmt!r}")

    items, _ = group(1)
    return items


def _flatten(items):
    out = []
    for it in items:
        if isinstance(it[1], list):
            for _ in range(it[0]):
                out.extend(_flatten(it[1]))
        else:
            out.append(it)
    return out


def _read_row(lines, at, fmt, count, path):
    """Reads `count` values of one row starting at line `at`; returns values and next line."""
    try:
        items = _format_items(fmt)
    except ValueError as e:
        raise ResultFileError(path, str(e), line=at + 1) from None
    first = _flatten(items)
    # Reversion starts again at the last top-level group, or at the whole format.
    groups = [i for i, it in enumerate(items) if isinstance(it[1], list)]
    again = _flatten(items[groups[-1]:]) if groups else first
    values = []
    seq = first
    while len(values) < count:
        if at >= len(lines):
            raise ResultFileError(path, f"the file ends inside a row ({len(values)} of {count} values)",
                                  line=at + 1)
        line = lines[at]
        at += 1
        col = 0
        for kind, width in seq:
            if len(values) == count:
                break
            if kind == "/":
                if at >= len(lines):
                    break
                line, at, col = lines[at], at + 1, 0
            elif kind in ("X", "'"):
                col += width
            else:
                # A field that starts past the end of its line was never written: the
                # program writes every value in full, so the line has been cut.
                if col >= len(line.rstrip()):
                    raise ResultFileError(path, f"the line ends before value {len(values) + 1} of "
                                          f"the row's {count} (the file is cut or damaged)", line=at)
                field = line[col:col + width].strip()
                col += width
                try:
                    values.append(float(field.replace("D", "E").replace("d", "e")) if field else 0.0)
                except ValueError:
                    raise ResultFileError(path, f"cannot read {field!r} as a number", line=at) from None
        seq = again
    return values, at


def read_formatted(path, shape=None, layers=None, fmt=None) -> LayerFile:
    """A formatted head or drawdown file. Labelled files carry everything; a file without
    labels needs `shape` = (rows, columns) and the list of saved `layers` (repeated over the
    saved times), and reads its rows by `fmt`, the save format (the run description's
    headFormat or drawdownFormat), or as blank-separated numbers without one; its records
    have step, period and times of 0."""
    path = os.fspath(path)
    try:
        with open(path, "r", encoding="latin-1", newline="") as f:
            text = f.read()
    except OSError as e:
        raise ResultFileError(path, e.strerror or str(e)) from None
    lines = text.splitlines()
    # The program ends every line it writes; a last line without its end was cut short.
    if text and not text.endswith(("\n", "\r")):
        raise ResultFileError(path, "the file ends inside a line: it is cut short (was the run "
                              "stopped, or the copy incomplete?)", line=len(lines))
    records = []
    at = 0
    unlabelled = 0
    while at < len(lines):
        if not lines[at].strip():
            at += 1
            continue
        label = _parse_label(lines[at])
        if label is not None:
            step, period, pertim, totim, title, ncol, nrow, layer, fmt = label
            fmt = fmt or None
            at += 1
        else:
            if shape is None or not layers:
                raise ResultFileError(path, "is not a labelled formatted head or drawdown file "
                                      "(give the grid size and layers for a file without labels)", line=at + 1)
            nrow, ncol = shape
            layer = layers[unlabelled % len(layers)]
            unlabelled += 1
            step = period = 0
            pertim = totim = 0.0
            title = ""
        data = np.empty((nrow, ncol), dtype=np.float32)
        for i in range(nrow):
            if fmt:
                values, at = _read_row(lines, at, fmt, ncol, path)
            else:
                values = []
                while len(values) < ncol and at < len(lines):
                    try:
                        values.extend(float(w.replace("D", "E")) for w in lines[at].split())
                    except ValueError:
                        raise ResultFileError(path, f"cannot read {lines[at].strip()[:40]!r} as "
                                              "numbers", line=at + 1) from None
                    at += 1
                if len(values) != ncol:
                    raise ResultFileError(path, f"row {i + 1} holds {len(values)} values, not {ncol}", line=at)
            data[i] = values
        records.append(ArrayRecord(step, period, pertim, totim, title, layer, data))
    return LayerFile(path, _layers_of_sections(records))


def read_heads(path, run=None, raw=False, **kwargs) -> LayerFile:
    """A head or drawdown file, binary or formatted (told apart by its first byte). No-flow
    and dry cells are NaN unless `raw`; the no-flow and dry heads and IBOUND come from
    `run` (a RunDescription), or from the run description beside the file that names it.
    Without one the values are as stored (the LayerFile's `masked` is False)."""
    layers = _read_any(path, **kwargs)
    if raw:
        return layers
    if run is None:
        from .run import find_run

        run = find_run(path)
    return mask_layers(layers, run) if run is not None and "IBOUND" in run.data else layers


def _read_any(path, **kwargs) -> LayerFile:
    path = os.fspath(path)
    try:
        with open(path, "rb") as f:
            start = f.read(64)
    except OSError as e:
        raise ResultFileError(path, e.strerror or str(e)) from None
    if not start:
        raise ResultFileError(path, "is empty")
    # A binary file starts with the one-byte marker of a 44-byte header: 176.
    if start[0] == 4 * 44:
        return read_binary(path)
    if all(32 <= b < 127 or b in (9, 10, 13) for b in start):
        return read_formatted(path, **kwargs)
    raise ResultFileError(path, "is neither a binary nor a formatted head or drawdown file")


read_drawdowns = read_heads
