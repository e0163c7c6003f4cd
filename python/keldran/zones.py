"""Water budgets of parts of a model (zones), from the cell-by-cell flow file.

    zones = keldran.read_zones("zones.txt", run.shape)   # or any integer array (layers, rows, columns)
    zb = keldran.zone_budget(run, zones)
    zb.rows                    # numpy records: period, step, time, zone, term, in, out, net, ...
    zb.at(2, 10)[1]["WELLS"]   # (in, out) of zone 1 at period 2, step 10
    zb.write_csv("zones.csv")

Every cell carries a zone number; zone 0 means "in no zone": its cells get no budget of
their own, but what flows to them from a zone is that zone's flow "to zone 0". For every
time step the cell-by-cell file saved, every zone gets, for each budget term of the file
(storage, constant head, wells, rivers, ...), the sum of the term's inflows (positive values,
water into the aquifer) and outflows over its cells, and from the face flows the water it
takes from and gives to every zone it borders. Each face's flow is counted once, as an
outflow of the zone it leaves and an inflow of the zone it enters, so the exchanges of a
pair of zones are gross flows, not their difference.

The zone file holds one integer array per layer in the program's array-reader format (read
by the deck reader, keldran.deck_read): for example "CONSTANT 1" for a layer in one zone, or "INTERNAL 1 (FREE) -1"
followed by the rows of zone numbers.
"""

from __future__ import annotations

import csv
import os
from dataclasses import dataclass, field

import numpy as np

from .budget import read_budget

# The face-flow terms of the flow package: the flow from a cell to its neighbour in the
# next column, row and layer.
FACES = {"FLOW RIGHT FACE": (0, 0, 1), "FLOW FRONT FACE": (0, 1, 0), "FLOW LOWER FACE": (1, 0, 0)}
# Terms of a cell-by-cell file that are not flows between the aquifer and the world
# outside it: a stream's flow along its channel, and the flows through the top and base of
# a confining bed (whose release from storage is its budget term).
NOT_BUDGET = {"STREAM FLOW OUT", "FLOW IN TOP", "FLOW IN BASE"}

COLUMNS = ["period", "step", "time", "zone", "term", "in", "out", "net", "percent_discrepancy"]


def read_zones(path, shape, units=None):
    """The zone array (layers, rows, columns) of a file of one integer array per layer in
    the program's array-reader format; `units` ({unit: (path, binary)}, see
    run_units) are the files a fixed-form or EXTERNAL control record may name. Negative zone
    numbers and lines after the last layer's array are refused."""
    from .deck import DeckReadError
    from .deck_read import read_arrays

    nlay, nrow, ncol = shape
    layers, rest = read_arrays(path, (nrow, ncol), nlay, "I", units, "ZONE ARRAY")
    rest = [(n, line) for n, line in rest if line.strip()]
    if rest:
        raise DeckReadError(path, rest[0][0], f"holds more than the {nlay} layer arrays of the grid")
    zones = np.stack(layers)
    if (zones < 0).any():
        k, i, j = (int(v) + 1 for v in np.argwhere(zones < 0)[0])
        raise DeckReadError(path, None, f"layer {k}, row {i}, column {j} has the zone number "
                            f"{zones[k - 1, i - 1, j - 1]}; zones are 0 (none) or positive")
    return zones


def run_units(run):
    """{unit: (path, binary)} of the files of a run's name file."""
    return {f["unit"]: (run.file_path(f), f.get("form") == "binary") for f in run.files()
            if isinstance(f.get("unit"), int)}


@dataclass
class ZoneBudget:
    """The budgets of the zones at every saved step. `rows` is a numpy record array of
    COLUMNS; `missing` names the budget terms of the run that the cell-by-cell file lacks
    (the zone budgets leave them out and do not close)."""

    zones: list
    rows: np.ndarray
    missing: list = field(default_factory=list)
    time_unit: str = "undefined"

    @property
    def steps(self):
        seen = dict.fromkeys(zip(self.rows["period"].tolist(), self.rows["step"].tolist()))
        return list(seen)

    def at(self, period, step):
        """{zone: {term: (in, out)}} at one saved step (terms "ZONE n" are the exchanges
        with zone n, "TOTAL" the sums); a step that was not saved is a KeyError."""
        here = self.rows[(self.rows["period"] == period) & (self.rows["step"] == step)]
        if not len(here):
            raise KeyError(f"no zone budget at period {period}, step {step} (the cell-by-cell "
                           f"file saved {', '.join(f'{p}/{s}' for p, s in self.steps)})")
        out = {}
        for r in here:
            out.setdefault(int(r["zone"]), {})[str(r["term"])] = (float(r["in"]), float(r["out"]))
        return out

    def to_pandas(self):
        import pandas as pd

        return pd.DataFrame.from_records(self.rows)

    def write_csv(self, path):
        with open(path, "w", newline="", encoding="utf-8") as f:
            w = csv.writer(f)
            w.writerow(COLUMNS)
            for r in self.rows:
                pct = r["percent_discrepancy"]
                w.writerow([int(r["period"]), int(r["step"]), _g(r["time"]), int(r["zone"]), r["term"],
                            _g(r["in"]), _g(r["out"]), _g(r["net"]), "" if np.isnan(pct) else f"{pct:.2f}"])
        return path


def _g(v):
    return repr(float(v)) if np.isfinite(v) else ""


def zone_budget(run, zones, budget=None, table=None):
    """The ZoneBudget of `zones` (an integer array of the grid's shape, or the path of a zone
    file) over the run's cell-by-cell file (or `budget`, a BudgetFile). Without the face
    flows only a single zone can be budgeted. `table` (the run's budget table, found beside
    the run when not given) tells which terms the file lacks."""
    shape = run.shape
    if isinstance(zones, (str, os.PathLike)):
        zones = read_zones(zones, shape, units=run_units(run))
    zones = np.asarray(zones)
    if zones.shape != shape or zones.dtype.kind not in "iu":
        raise ValueError(f"the zone array is {zones.dtype} of shape {zones.shape}, not integers of "
                         f"the grid's shape {shape}")
    if (zones < 0).any():
        raise ValueError("zone numbers are 0 (in no zone) or positive")
    if budget is None:
        path = run.find("cell-by-cell flows")
        if path is None:
            raise ValueError(f"{run.path}: the run saved no cell-by-cell flows (save them with "
                             "SAVE BUDGET in output control and a cell-by-cell unit)")
        budget = read_budget(path)
    ids = sorted(int(z) for z in np.unique(zones))
    budgeted = [z for z in ids if z > 0]
    if not budgeted:
        raise ValueError("no cell lies in a zone (every zone number is 0)")
    index = {z: n for n, z in enumerate(ids)}
    cell_zone = np.vectorize(index.get)(zones) if len(ids) > 1 else np.zeros(shape, dtype=np.int64)
    times = {(p, s): t for p, s, t in run.steps}
    neighbours = _neighbours(cell_zone, len(ids))
    saved_faces = set()
    rows = []
    for period, step in budget.steps:
        records = budget.at(period, step)
        faces = {r.name: r for r in records if r.name in FACES}
        saved_faces |= set(faces)
        exchange = np.zeros((len(ids), len(ids)))  # [a, b]: flow from zone a to zone b
        for name, record in faces.items():
            _add_face(exchange, cell_zone, record.data, FACES[name])
        terms = []
        for record in records:
            if record.name in FACES or record.name in NOT_BUDGET:
                continue
            terms.append((record.name, *_term_sums(record, cell_zone, len(ids))))
        when = times.get((period, step))
        if when is None:
            when = records[0].total_time if records[0].total_time is not None else np.nan
        for z in budgeted:
            a = index[z]
            here = [(name, rin[a], rout[a]) for name, rin, rout in terms]
            here += [(f"ZONE {ids[b]}", exchange[b, a], exchange[a, b]) for b in neighbours[a]]
            total_in = sum(v[1] for v in here)
            total_out = sum(v[2] for v in here)
            for name, vin, vout in here:
                rows.append((period, step, when, z, name, vin, vout, vin - vout, np.nan))
            rows.append((period, step, when, z, "TOTAL", total_in, total_out, total_in - total_out,
                         _percent(total_in, total_out)))
    if len(budgeted) + (0 in ids) > 1 and any(neighbours) and not saved_faces:
        raise ValueError(f"{budget.path}: holds no face flows, so the flows between zones are "
                         "unknown (save the flow package's cell-by-cell terms)")
    dtype = [("period", "i4"), ("step", "i4"), ("time", "f8"), ("zone", "i4"), ("term", "U32"),
             ("in", "f8"), ("out", "f8"), ("net", "f8"), ("percent_discrepancy", "f8")]
    return ZoneBudget(budgeted, np.array(rows, dtype=dtype).view(np.recarray),
                      _missing(run, budget, table), run.time_unit)


def _percent(vin, vout):
    return 0.0 if vin + vout == 0 else 100.0 * (vin - vout) / ((vin + vout) / 2.0)


def _neighbours(cell_zone, count):
    """For each zone index the sorted indices of the zones it shares a face with."""
    pairs = set()
    for dk, di, dj in FACES.values():
        a, b = _pairs(cell_zone, (dk, di, dj))
        differ = a != b
        pairs |= set(zip(a[differ].tolist(), b[differ].tolist()))
    out = [set() for _ in range(count)]
    for a, b in pairs:
        out[a].add(b)
        out[b].add(a)
    return [sorted(s) for s in out]


def _pairs(values, offset):
    """The values on both sides of every face in the direction `offset`."""
    dk, di, dj = offset
    nlay, nrow, ncol = values.shape
    return values[:nlay - dk, :nrow - di, :ncol - dj], values[dk:, di:, dj:]


def _add_face(exchange, cell_zone, flows, offset):
    dk, di, dj = offset
    nlay, nrow, ncol = cell_zone.shape
    a, b = _pairs(cell_zone, offset)
    f = flows[:nlay - dk, :nrow - di, :ncol - dj].astype(np.float64)
    across = (a != b) & (f != 0)
    a, b, f = a[across], b[across], f[across]
    forward = f > 0
    np.add.at(exchange, (a[forward], b[forward]), f[forward])
    np.add.at(exchange, (b[~forward], a[~forward]), -f[~forward])


def _term_sums(record, cell_zone, count):
    """Inflow and outflow of a term per zone index, summed in 64 bits; a list term adds its
    entries one by one, as the whole-model budget does."""
    rin = np.zeros(count)
    rout = np.zeros(count)
    if record.entries is not None:
        if record.entries:
            k, i, j, v = (np.asarray(c) for c in zip(*record.entries))
            z = cell_zone[k - 1, i - 1, j - 1]
            v = v.astype(np.float64)
            np.add.at(rin, z[v > 0], v[v > 0])
            np.add.at(rout, z[v < 0], -v[v < 0])
        return rin, rout
    v = record.data.astype(np.float64).ravel()
    z = cell_zone.ravel()
    rin += np.bincount(z, weights=np.where(v > 0, v, 0.0), minlength=count)
    rout += np.bincount(z, weights=np.where(v < 0, -v, 0.0), minlength=count)
    return rin, rout


def _missing(run, budget, table):
    """Budget terms of the run's budget table that move water but that the cell-by-cell
    file does not hold."""
    if table is None:
        path = run.find("budget table")
        if path is None or not os.path.exists(path):
            return []
        from .budget_csv import read_budget_csv

        try:
            table = read_budget_csv(path)
        except ValueError:
            return []
    saved = set(budget.labels)
    return [t for t in table.terms if t not in saved
            and (np.any(table[f"{t} RATE IN"]) or np.any(table[f"{t} RATE OUT"]))]
