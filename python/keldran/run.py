"""The run description that keldran writes beside its listing (model.lst: model.run.json).

It holds the program version and exit status, the grid (sizes, DELR, DELC, layer types and
the layer tops and bottoms the flow package knows), IBOUND at the start and at the end, the
stress periods and time steps with their times, and every file of the name file with its
unit, package and role ("heads", "drawdowns", "cell-by-cell flows", "link file", ...).
Readers and exporters take the geometry from here, never from the decks.
"""

from __future__ import annotations

import json
import os

import numpy as np

from .framing import ResultFileError


class RunDescription:
    def __init__(self, path, data):
        self.path = os.fspath(path)
        self.data = data
        self.folder = os.path.dirname(os.path.abspath(self.path))

    def __getitem__(self, key):
        return self.data[key]

    @property
    def status(self):
        return self.data["exitStatus"]

    @property
    def grid(self):
        if "grid" not in self.data:
            raise ResultFileError(self.path, "the run stopped before its grid was read")
        return self.data["grid"]

    @property
    def shape(self):
        g = self.grid
        return g["numLayers"], g["numRows"], g["numCols"]

    def _require(self, key):
        if key not in self.grid:
            raise ResultFileError(self.path, f"the run stopped before {key} was read")
        return np.asarray(self.grid[key], dtype=np.float64)

    @property
    def delr(self):
        return self._require("DELR")

    @property
    def delc(self):
        return self._require("DELC")

    def x_edges(self):
        """Column edges from the west side of column 1."""
        return np.concatenate([[0.0], np.cumsum(self.delr)])

    def y_edges(self):
        """Row edges from the north side of row 1, decreasing southwards (y points north)."""
        return -np.concatenate([[0.0], np.cumsum(self.delc)])

    def x_centres(self):
        e = self.x_edges()
        return 0.5 * (e[:-1] + e[1:])

    def y_centres(self):
        e = self.y_edges()
        return 0.5 * (e[:-1] + e[1:])

    @property
    def ibound(self):
        if "IBOUND" not in self.data:
            raise ResultFileError(self.path, "the run stopped before IBOUND was read")
        return np.asarray(self.data["IBOUND"], dtype=np.int32)

    @property
    def ibound_at_end(self):
        return np.asarray(self.data.get("IBOUNDAtEnd", self.data["IBOUND"]), dtype=np.int32)

    @property
    def layer_types(self):
        return [layer.get("type") for layer in self.grid["layers"]]

    def elevations(self):
        """Tops and bottoms of every cell, (layers, rows, columns) each, and a flag that says
        whether they are true elevations. Where the flow package keeps a layer's top or bottom
        it is used; a missing one comes from the neighbouring layer (the bottom of the layer
        above, the top of the layer below), then from the layer's thickness below; a model
        with no elevation at all is drawn with layers of unit thickness, layer 1 on top."""
        nlay, nrow, ncol = self.shape
        tops = [None] * nlay
        bottoms = [None] * nlay
        for k, layer in enumerate(self.grid.get("layers", [])):
            if layer.get("top") is not None:
                tops[k] = np.asarray(layer["top"], dtype=np.float64)
            if layer.get("bottom") is not None:
                bottoms[k] = np.asarray(layer["bottom"], dtype=np.float64)
        true = any(t is not None for t in tops) or any(b is not None for b in bottoms)
        if not true:
            z = -np.arange(nlay + 1, dtype=np.float64)
            ones = np.ones((nrow, ncol))
            return (np.stack([z[k] * ones for k in range(nlay)]),
                    np.stack([z[k + 1] * ones for k in range(nlay)]), False)
        for _ in range(2 * nlay):
            for k in range(nlay):
                if bottoms[k] is None and k + 1 < nlay and tops[k + 1] is not None:
                    bottoms[k] = tops[k + 1]
                if tops[k] is None and k > 0 and bottoms[k - 1] is not None:
                    tops[k] = bottoms[k - 1]
        thickness = None
        for k in range(nlay):
            if tops[k] is not None and bottoms[k] is not None:
                thickness = tops[k] - bottoms[k]
                break
        if thickness is None:
            thickness = np.ones((nrow, ncol))
        for k in range(nlay - 1, -1, -1):
            if tops[k] is None and bottoms[k] is not None:
                tops[k] = bottoms[k] + thickness
            if bottoms[k] is None and tops[k] is not None:
                bottoms[k] = tops[k] - thickness
        for k in range(nlay):
            if tops[k] is None:
                tops[k] = bottoms[k - 1] if k > 0 else bottoms[k] + thickness
            if bottoms[k] is None:
                bottoms[k] = tops[k] - thickness
        return np.stack(tops), np.stack(bottoms), True

    def files(self, role=None):
        return [f for f in self.data.get("files", []) if role is None or role in f.get("roles", [])]

    def file_path(self, entry):
        """Where a file of the description is: its path is given from the description's
        folder (an absolute one stays as it is)."""
        return os.path.join(self.folder, entry.get("path", entry["name"]))

    def find(self, role):
        """The path of the first file with `role`, or None."""
        found = self.files(role)
        return self.file_path(found[0]) if found else None

    @property
    def times(self):
        return [s["totalTime"] for s in self.data.get("timeSteps", [])]

    @property
    def no_flow_head(self):
        return self.data.get("noFlowHead")

    @property
    def dry_head(self):
        return self.data.get("dryHead")


def read_run(path) -> RunDescription:
    path = os.fspath(path)
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except OSError as e:
        raise ResultFileError(path, e.strerror or str(e)) from None
    except (json.JSONDecodeError, UnicodeDecodeError) as e:
        raise ResultFileError(path, f"is not a run description ({e})") from None
    if not isinstance(data, dict) or data.get("program") != "keldran" or "exitStatus" not in data:
        raise ResultFileError(path, "is not a keldran run description")
    return RunDescription(path, data)
