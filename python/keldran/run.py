"""The run description that keldran writes beside its listing (model.lst: model.run.json).

It holds the program version and exit status, the grid (sizes, DELR, DELC, layer types and
the layer tops and bottoms the flow package knows), IBOUND at the start and at the end and
the cells whose IBOUND changed in each time step, the no-flow and dry heads, the stress
periods and time steps with their times, the grid's place on the earth when keldran.ini
gives one, and every file of the name file with its unit, package, role ("heads",
"drawdowns", "cell-by-cell flows", "link file", ...) and, for the files the run wrote, their
size at the end of the run. Readers and exporters take the geometry from here, never from
the decks.

An array of the description is either written in place (nested lists: layers of rows of
columns) or, when it is large, a reference into the companion binary file beside it:

    {"file": "model.run.bin", "offset": 1234, "shape": [3, 10, 15], "type": "int32"}

where offset is the byte at which a framed record (keldran.framing) starts whose data are the
values, column fastest, as int32 or real32 little-endian. The reader loads them when they
are first asked for, so that reading the description of a large model stays quick.
"""

from __future__ import annotations

import json
import os

import numpy as np

from .framing import ResultFileError, read_record_at
from .geo import Georeference, georeference_of

_TYPES = {"int32": "<i4", "real32": "<f4", "real64": "<f8"}
_TIME_UNITS = ("undefined", "seconds", "minutes", "hours", "days", "years")
# Slack between a result file's time and the description's: the program closes its units
# after writing the description, and copies of a run folder keep times within moments.
_TIME_SLACK = 2.0


class RunDescription:
    def __init__(self, path, data):
        self.path = os.fspath(path)
        self.data = data
        self.folder = os.path.dirname(os.path.abspath(self.path))
        self._arrays = {}
        self._ibound_cache = None

    def __getitem__(self, key):
        value = self.data[key]
        return self.array(value, key) if _is_reference(value) else value

    def get(self, key, default=None):
        return self[key] if key in self.data else default

    # --- the run as a whole -------------------------------------------------------------

    @property
    def status(self):
        return self.data["exitStatus"]

    @property
    def status_text(self):
        return self.data.get("status", f"exit status {self.status}")

    @property
    def ended_normally(self):
        return self.status == 0

    @property
    def georeference(self) -> Georeference:
        """The grid's place on the earth (origin, rotation, CRS, length unit, start date); a
        run without one has an empty Georeference, which places the grid at (0, 0)."""
        return georeference_of(self.data.get("georeference"))

    @property
    def time_unit(self):
        """The model's time unit by name ("days", ...), or "undefined"."""
        unit = self.grid.get("timeUnit", "undefined")
        return unit if unit in _TIME_UNITS else "undefined"

    @property
    def length_unit(self):
        """The length unit as CF and GIS software name it, or None when the settings give
        none."""
        return self.georeference.units

    # --- the grid ---------------------------------------------------------------------

    @property
    def grid(self):
        if "grid" not in self.data:
            raise ResultFileError(self.path, f"the run stopped before its grid was read "
                                  f"({self.status_text}; see its listing)")
        return self.data["grid"]

    @property
    def shape(self):
        g = self.grid
        return g["numLayers"], g["numRows"], g["numCols"]

    @property
    def cross_section(self):
        return bool(self.grid.get("crossSection", False))

    def require_prepared(self):
        """A ResultFileError when the run stopped before its grid, DELR, DELC and IBOUND were
        read, which every picture and export needs."""
        self.grid
        for container, key in ((self.grid, "DELR"), (self.grid, "DELC"), (self.data, "IBOUND")):
            self._prepared(container, key, key)
        return self

    def _prepared(self, container, key, what):
        if key not in container:
            raise ResultFileError(self.path, f"the run stopped before {what} was read "
                                  f"({self.status_text}; see its listing)")
        return container[key]

    @property
    def delr(self):
        return self.array(self._prepared(self.grid, "DELR", "DELR"), "DELR", np.float64)

    @property
    def delc(self):
        return self.array(self._prepared(self.grid, "DELC", "DELC"), "DELC", np.float64)

    def x_edges(self):
        """Column edges in model coordinates: 0 at the west side of column 1, rising east."""
        return np.concatenate([[0.0], np.cumsum(self.delr)])

    def y_edges(self):
        """Row edges in model coordinates, the north side of row 1 first: y rises north and
        is 0 at the south side of the last row."""
        return np.concatenate([[0.0], np.cumsum(self.delc[::-1])])[::-1]

    def x_centres(self):
        e = self.x_edges()
        return 0.5 * (e[:-1] + e[1:])

    def y_centres(self):
        e = self.y_edges()
        return 0.5 * (e[:-1] + e[1:])

    def world_centres(self):
        """World coordinates (X, Y) of every cell centre, (rows, columns) each."""
        x, y = np.meshgrid(self.x_centres(), self.y_centres())
        return self.georeference.to_world(x, y)

    @property
    def layer_types(self):
        return [layer.get("type") for layer in self.grid.get("layers", [])]

    # --- cell status ------------------------------------------------------------------

    @property
    def ibound(self):
        """IBOUND as the model was prepared (layers, rows, columns)."""
        return self.array(self._prepared(self.data, "IBOUND", "IBOUND"), "IBOUND", np.int32)

    @property
    def ibound_at_end(self):
        if "IBOUNDAtEnd" not in self.data:
            return self.ibound
        return self.array(self.data["IBOUNDAtEnd"], "IBOUNDAtEnd", np.int32)

    @property
    def ibound_by_step(self):
        """True when the description holds the IBOUND changes of every time step (older
        descriptions hold IBOUND at the start and the end only)."""
        steps = self.data.get("timeSteps", [])
        return bool(steps) and all("IBOUNDChanged" in s for s in steps)

    def ibound_at(self, period, step):
        """IBOUND at the end of time step (period, step), or None when the description does
        not hold that step's changes."""
        steps = self.data.get("timeSteps", [])
        keys = [(s.get("period"), s.get("step")) for s in steps]
        if (period, step) not in keys or not self.ibound_by_step:
            return None
        target = keys.index((period, step))
        cached = self._ibound_cache
        if cached is not None and cached[0] <= target:
            at, state = cached[0], cached[1].copy()
        else:
            at, state = -1, self.ibound.copy()
        flat = state.reshape(-1)
        for n in range(at + 1, target + 1):
            changed = steps[n]["IBOUNDChanged"]
            cells = self.array(changed["cells"], f"timeSteps[{n}].IBOUNDChanged.cells", np.int64)
            values = self.array(changed["values"], f"timeSteps[{n}].IBOUNDChanged.values", np.int32)
            if cells.shape != values.shape or (cells.size and (cells.min() < 1 or cells.max() > flat.size)):
                raise ResultFileError(self.path, f"timeSteps[{n}].IBOUNDChanged holds a cell "
                                      "outside the grid or cells and values of different lengths")
            flat[cells - 1] = values
        self._ibound_cache = (target, state.copy())
        return state

    @property
    def no_flow_head(self):
        return self.data.get("noFlowHead")

    @property
    def dry_head(self):
        return self.data.get("dryHead")

    # --- layer elevations -------------------------------------------------------------

    def elevations(self):
        """Tops and bottoms of every cell, (layers, rows, columns) each, and a flag that says
        whether they rest on elevations the deck gives (see layer_surfaces)."""
        s = self.layer_surfaces()
        return s.tops, s.bottoms, s.given

    def layer_surfaces(self, heads=None):
        """The tops and bottoms of the layers for drawing the grid (see Surfaces)."""
        from .surfaces import layer_surfaces

        return layer_surfaces(self, heads)

    def layer_elevation(self, layer, which):
        """The top or bottom (`which`) of `layer` (from 1) that the flow package holds, as
        (rows, columns), or None where it holds none."""
        layers = self.grid.get("layers", [])
        if not 1 <= layer <= len(layers) or layers[layer - 1].get(which) is None:
            return None
        return self.array(layers[layer - 1][which], f"layer {layer} {which}", np.float64)

    # --- files ------------------------------------------------------------------------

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

    def entry_of(self, path):
        """The files entry that names the file at `path`, or None."""
        for entry in self.files():
            candidate = self.file_path(entry)
            try:
                if os.path.samefile(candidate, path):
                    return entry
            except OSError:
                continue
        return None

    def problems(self, path):
        """Why the result file at `path` may not be this run's, as sentences (an empty list
        when nothing is wrong): the run did not end normally, the run wrote nothing to it,
        the file's size is not the size the run left it at, or (in a description that holds
        no sizes) it was written after the description."""
        found = []
        if not self.ended_normally:
            found.append(f"the run did not end normally ({self.status_text}, exit status {self.status}): "
                         "its result files are incomplete or from an earlier run")
        try:
            info = os.stat(path)
        except OSError:
            return found
        entry = self.entry_of(path)
        if entry is not None and entry.get("written") is False:
            found.append(f"the run wrote nothing to {path}: what it holds is an earlier run's")
        elif entry is not None and entry.get("size") is not None and entry["size"] != info.st_size:
            found.append(f"{path} holds {info.st_size} bytes, not the {entry['size']} the run "
                         "left it with: another run has written it since")
        elif entry is not None and entry.get("size") is None:
            try:
                described = os.stat(self.path).st_mtime
            except OSError:
                described = None
            if described is not None and info.st_mtime > described + _TIME_SLACK:
                found.append(f"{path} was written after the run description: it is not the "
                             "file of this run")
        return found

    # --- times ------------------------------------------------------------------------

    @property
    def times(self):
        return [s["totalTime"] for s in self.data.get("timeSteps", [])]

    @property
    def steps(self):
        """(period, step, totalTime) of every time step the run finished."""
        return [(s["period"], s["step"], s["totalTime"]) for s in self.data.get("timeSteps", [])]

    # --- arrays in place or in the companion file --------------------------------------

    def array(self, value, what, dtype=None):
        """The numpy array of a member that holds nested lists or a reference into the
        companion file; a damaged member is a ResultFileError that names it."""
        if _is_reference(value):
            key = (value.get("file"), value.get("offset"))
            if key not in self._arrays:
                self._arrays[key] = self._load(value, what)
            out = self._arrays[key]
        else:
            try:
                out = np.asarray(value, dtype=dtype or np.float64)
            except (TypeError, ValueError):
                raise ResultFileError(self.path, f"{what} is not an array of numbers") from None
            if out.dtype == object:
                raise ResultFileError(self.path, f"{what} is not a regular array of numbers")
        return out.astype(dtype, copy=False) if dtype is not None else out

    def _load(self, ref, what):
        try:
            name, offset = ref["file"], int(ref["offset"])
            shape = tuple(int(n) for n in ref["shape"])
            dtype = np.dtype(_TYPES[ref["type"]])
        except (KeyError, TypeError, ValueError):
            raise ResultFileError(self.path, f"{what} is not a valid reference into the "
                                  "companion file") from None
        path = os.path.join(self.folder, name)
        data = read_record_at(path, offset)
        count = int(np.prod(shape))
        if len(data) != count * dtype.itemsize:
            raise ResultFileError(path, f"the record of {what} at byte {offset} holds {len(data)} "
                                  f"bytes, not the {count} values of shape {list(shape)}")
        return np.frombuffer(data, dtype=dtype).reshape(shape).copy()


def _is_reference(value):
    return isinstance(value, dict) and "offset" in value and "file" in value


def _check(condition, path, message):
    if not condition:
        raise ResultFileError(path, f"is damaged: {message}")


def _is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def _check_array(path, value, shape, what):
    """An array member is nested lists of the shape or a reference of that shape."""
    if value is None:
        return
    if _is_reference(value):
        _check(isinstance(value.get("shape"), list) and tuple(value["shape"]) == shape, path,
               f"{what} has shape {value.get('shape')}, not {list(shape)}")
        return
    try:
        got = np.asarray(value, dtype=np.float64).shape
    except (TypeError, ValueError):
        raise ResultFileError(path, f"is damaged: {what} is not an array of numbers") from None
    _check(got == shape, path, f"{what} has shape {list(got)}, not {list(shape)}")


def _validate(path, data):
    """The description's structure, checked once, so that every later access finds the
    members it needs in the types and shapes it needs them."""
    _check(_is_int(data.get("exitStatus")), path, "exitStatus is not a number")
    for key in ("timeSteps", "stressPeriods", "files"):
        _check(isinstance(data.get(key, []), list), path, f"{key} is not a list")
    for n, s in enumerate(data.get("timeSteps", [])):
        _check(isinstance(s, dict) and _is_int(s.get("period")) and _is_int(s.get("step"))
               and isinstance(s.get("totalTime"), (int, float)), path,
               f"time step {n + 1} lacks its period, step or total time")
    for n, f in enumerate(data.get("files", [])):
        _check(isinstance(f, dict) and isinstance(f.get("name"), str)
               and isinstance(f.get("roles", []), list), path, f"file {n + 1} lacks its name or roles")
    _check(isinstance(data.get("georeference", {}), dict), path, "georeference is not an object")
    if "grid" not in data:
        return
    grid = data["grid"]
    _check(isinstance(grid, dict), path, "grid is not an object")
    sizes = [grid.get(k) for k in ("numLayers", "numRows", "numCols")]
    _check(all(_is_int(v) and v > 0 for v in sizes), path,
           f"the grid's numLayers, numRows, numCols are {sizes}")
    nlay, nrow, ncol = sizes
    _check_array(path, grid.get("DELR"), (ncol,), "DELR")
    _check_array(path, grid.get("DELC"), (nrow,), "DELC")
    layers = grid.get("layers", [])
    _check(isinstance(layers, list) and len(layers) in (0, nlay)
           and all(isinstance(v, dict) for v in layers), path, f"grid.layers is not a list of {nlay} layers")
    for k, layer in enumerate(layers):
        for which in ("top", "bottom"):
            _check_array(path, layer.get(which), (nrow, ncol), f"the {which} of layer {k + 1}")
    for key in ("IBOUND", "IBOUNDAtEnd"):
        if key in data:
            _check_array(path, data[key], (nlay, nrow, ncol), key)
    for key in ("noFlowHead", "dryHead"):
        _check(data.get(key) is None or isinstance(data[key], (int, float)), path, f"{key} is not a number")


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
    _validate(path, data)
    return RunDescription(path, data)


def find_run(path):
    """The run description in the folder of a result file that names that file, or None."""
    folder = os.path.dirname(os.path.abspath(os.fspath(path)))
    try:
        names = sorted(n for n in os.listdir(folder) if n.endswith(".run.json"))
    except OSError:
        return None
    for name in names:
        try:
            run = read_run(os.path.join(folder, name))
        except ResultFileError:
            continue
        if run.entry_of(path) is not None:
            return run
    return None
