"""The budget table file: one row per time step of the volumetric budget.

Columns: period, step, DELT, periodTime, totalTime, converged (1 or 0); then for every
budget term, under its label, "<label> RATE IN", "<label> RATE OUT", "<label> CUMULATIVE IN",
"<label> CUMULATIVE OUT"; then the totals, the differences and the percent discrepancies
("TOTAL RATE IN", ..., "RATE PERCENT DISCREPANCY", "CUMULATIVE PERCENT DISCREPANCY").
Every number is written in the shortest digits that read back as the program's 32-bit value.
"""

from __future__ import annotations

import csv
import os
from dataclasses import dataclass

import numpy as np

from .framing import ResultFileError

_FIXED = ["period", "step", "DELT", "periodTime", "totalTime", "converged"]
_SUFFIXES = (" RATE IN", " RATE OUT", " CUMULATIVE IN", " CUMULATIVE OUT")


@dataclass
class BudgetTable:
    path: str
    columns: list
    values: dict  # column name -> numpy array, one value per step

    def __getitem__(self, name):
        return self.values[name]

    def __len__(self):
        return len(self.values["step"])

    @property
    def terms(self):
        """The budget terms' labels, in table order."""
        found = []
        for c in self.columns[len(_FIXED):]:
            if c.endswith(" RATE IN") and not c.startswith("TOTAL "):
                found.append(c[: -len(" RATE IN")])
        return found

    def row(self, period, step):
        hits = np.nonzero((self.values["period"] == period) & (self.values["step"] == step))[0]
        if not len(hits):
            raise KeyError(f"{self.path}: no row for period {period}, step {step}")
        return {c: self.values[c][hits[-1]] for c in self.columns}


def read_budget_csv(path) -> BudgetTable:
    path = os.fspath(path)
    try:
        with open(path, newline="", encoding="latin-1") as f:
            rows = list(csv.reader(f))
    except OSError as e:
        raise ResultFileError(path, e.strerror or str(e)) from None
    if not rows or rows[0][: len(_FIXED)] != _FIXED:
        raise ResultFileError(path, "is not a budget table file (its first row is not the header)", 1)
    columns = rows[0]
    table = []
    for n, row in enumerate(rows[1:], start=2):
        if len(row) != len(columns):
            raise ResultFileError(path, f"row holds {len(row)} fields, not {len(columns)}", n)
        try:
            table.append([float(v) for v in row])
        except ValueError as e:
            raise ResultFileError(path, str(e), n) from None
    data = np.asarray(table, dtype=np.float64).reshape(len(table), len(columns))
    values = {}
    for c, name in enumerate(columns):
        column = data[:, c]
        values[name] = column.astype(np.int64) if name in ("period", "step", "converged") else column.astype(np.float32)
    return BudgetTable(path, columns, values)
