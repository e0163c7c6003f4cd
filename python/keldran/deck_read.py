"""Reading a model deck into keldran.deck objects, as the program reads it.

    deck = keldran.read_deck("model.nam")

The files are read in the program's own order (every package's first records, then the
time-independent data, then each stress period and time step), through a table of units as
the name file opens them, so that arrays read from another unit (EXTERNAL), from a named
file (OPEN/CLOSE) or as binary records come out as the program sees them. Relative file
names are taken from the folder of the name file (the program is run there).

What the program stops on stops the reader too, with a DeckReadError that names the file,
the line and the value. Values go through the program's conversions, so every real is the
float32 the program holds.
"""

from __future__ import annotations

import os

import numpy as np

from . import deck as kd
from .deck import DeckReadError
from .deck_text import (FormatError, FreeFault, ReadFault, Words, free_line_fast, parse_format,
                        read_free, read_with_format)
from .framing import ResultFileError, split_records

# The unit an OPEN/CLOSE control record opens its file on; also the program's name-file unit.
_OPEN_CLOSE_UNIT = 99
_MAX_UNIT = 99


# ---------------------------------------------------------------------------------------
# Units


class _Unit:
    """One open file: text read line by line, or binary read record by record. The file is
    read when first used; a file that does not exist reads as empty (the program creates
    it)."""

    def __init__(self, number, path, binary, direct=False):
        self.number = number
        self.path = path
        self.binary = binary
        self.direct = direct
        self._lines = None
        self._records = None
        self.pos = 0

    def _load(self):
        try:
            with open(self.path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            data = b""
        except OSError as e:
            raise DeckReadError(self.path, None, e.strerror or str(e)) from None
        if self.binary:
            self._data = data
            self._records = []
        else:
            text = data.decode("latin-1")
            lines = text.split("\n")
            if lines and lines[-1] == "":
                lines.pop()
            self._lines = [ln[:-1] if ln.endswith("\r") else ln for ln in lines]

    def next_line(self):
        if self._lines is None:
            self._load()
        if self.pos >= len(self._lines):
            self.pos = len(self._lines) + 1  # behind the end
            return None
        line = self._lines[self.pos]
        self.pos += 1
        return line

    def backspace(self):
        """One record back; after the end of the file, back to the end itself."""
        count = len(self._lines) if self._lines is not None else 0
        self.pos = count if self.pos > count else max(0, self.pos - 1)

    def next_record(self):
        """The data of the next framed record (None at the end of the file); the records are
        taken one at a time, as the program takes them, so a fault behind them is not met."""
        if self._records is None:
            self._load()
        data = self._data
        if self.pos >= len(data):
            return None
        h = (data[self.pos] & 3) + 1
        length = int.from_bytes(data[self.pos:self.pos + h], "little") >> 2
        t = 1 if length + h < 64 else 2 if length + h < 16384 else 3 if length + h < 4194304 else 4
        end = self.pos + h + length + t
        try:
            record = split_records(data[self.pos:end], self.path)
        except ResultFileError as e:
            raise DeckReadError(self.path, None, f"record {len(self._records) + 1}: "
                                + str(e).split(": ", 1)[-1]) from None
        self._records.append(self.pos)
        self.pos = end
        return record[0] if record else b""

    @property
    def line(self):
        """The number of the line read last."""
        if self._lines is None:
            return 0
        return min(self.pos, len(self._lines))


class _Reader:
    """The state of one reading: the units, the deck being filled and what the packages
    learn from each other (grid, FREE, the flow package's layer types)."""

    def __init__(self, folder):
        self.folder = folder
        self.units = {}
        self.deck = None
        self.nlay = self.nrow = self.ncol = 0
        self.free = False
        self.steady = 0
        self.laycon = []
        self.iapart = 0
        self.absorbed = set()  # DATA units whose contents became package values
        self.active = set()
        self.restart_content = {}
        self.areal = {}
        self.oc_unit = 0
        self.oc_next = None
        self.delr = self.delc = None
        self.places = {}  # (package, variable) -> (path, line) of units the run writes to
        self.cbc_steps = []  # the time steps whose output control saves cell-by-cell flows

    def path(self, name):
        return name if os.path.isabs(name) else os.path.join(self.folder, name)

    def place(self, key, name, number):
        u = self.units[number]
        self.places[(key, name)] = (u.path, u.line)

    def line(self, number, what):
        u = self.units[number]
        line = u.next_line()
        if line is None:
            raise DeckReadError(u.path, u.line, f"end of file where {what} was expected")
        return line

    # --- records ---

    def fixed(self, number, fmt, kinds, what):
        u = self.units[number]
        try:
            return read_with_format(u.next_line, parse_format(fmt), kinds)
        except ReadFault as f:
            raise self._fault(u, f, fmt, what) from None

    def try_fixed(self, number, fmt, kinds):
        u = self.units[number]
        try:
            return read_with_format(u.next_line, parse_format(fmt), kinds), None
        except ReadFault as f:
            return None, f

    def _fault(self, u, f, fmt, what):
        if f.kind == "eof":
            return DeckReadError(u.path, u.line, f"end of file while reading {what} with format {fmt}")
        cols = f"columns {f.columns[0]}-{f.columns[1]}" if f.columns else ""
        if f.kind == "tab":
            return DeckReadError(u.path, u.line, f"tab character in {cols} of {what} (a fixed-column "
                                                 f"record; use blanks)")
        if f.kind == "nodata":
            return DeckReadError(u.path, u.line, f"format {fmt} has no item that reads a value")
        kind = "an integer" if f.descriptor == "I" else "a real number"
        if f.kind == "mismatch":
            return DeckReadError(u.path, u.line, f'"{f.field}" in {cols} of {what} is read into a '
                                                 f"value of another type ({f.descriptor} in format {fmt})")
        return DeckReadError(u.path, u.line, f'"{f.field.strip()}" in {cols} of {what} is not {kind} '
                                             f"(format {fmt})")

    def free_record(self, number, kinds, what, values=None):
        u = self.units[number]
        try:
            return read_free(u.next_line, kinds, values)
        except FreeFault as f:
            raise self._free_fault(u, f, what) from None

    def _free_fault(self, u, f, what):
        if f.kind == "eof":
            return DeckReadError(u.path, u.line, f"end of file in {what} (free form): {f.taken} of "
                                                 f"{f.total} values were read")
        return DeckReadError(u.path, u.line, f'"{f.text}" in {what} is not {f.wanted.lower()}')

    def record(self, number, fmt, kinds, what, free=None, values=None):
        """One record of a package file: free form when the deck is FREE (or `free`), else
        with its fixed format. A value left unread by a slash keeps its earlier value."""
        if free if free is not None else self.free:
            got = self.free_record(number, kinds, what, values)
            if values is None:
                got = [(0 if k == "I" else np.float32(0)) if v is None else v for k, v in zip(kinds, got)]
            return got
        return self.fixed(number, fmt, kinds, what)

    # --- arrays ---

    def array(self, number, title, nrow, ncol, layer=0, kind="R", into=None):
        """A two-dimensional array with its control record (rows x columns)."""
        return _read_array(self, number, title, nrow, ncol, layer, kind, into, one_d=False)

    def array1d(self, number, title, count):
        return _read_array(self, number, title, 1, count, 0, "R", None, one_d=True).reshape(-1)


def _title(text):
    return text.strip()


def _name_of(title, layer):
    t = _title(title)
    if layer > 0:
        return f"{t} for layer {layer}"
    if layer < 0:
        return f"{t} for cross section"
    return t


class _Control:
    unit = 0
    multiplier = 0
    fmt = ""
    print_code = 0
    open_close = None
    keyword = False  # the keyword form (only it can ask for binary records by the format)


def _control_record(r, number, title, layer, kind, one_d):
    u = r.units[number]
    line = u.next_line()
    name = _name_of(title, layer)
    if line is None:
        raise DeckReadError(u.path, u.line, f"end of file where the array control record of "
                                            f"{name} was expected")
    words = Words(line, columns=0)
    c = _Control()
    first = words.upper()

    def bad_word(what):
        return DeckReadError(u.path, u.line, f'error converting "{words.last}" to {what} in the '
                                             f"control record of {name}: {line.strip()}")

    def integer():
        try:
            return words.integer()
        except ValueError:
            raise bad_word("an integer") from None

    def real():
        try:
            return words.real()
        except ValueError:
            raise bad_word("a real number") from None

    if first == "CONSTANT":
        c.unit = 0
    elif first == "INTERNAL":
        c.unit = number
    elif first == "EXTERNAL":
        c.unit = integer()
    elif first == "OPEN/CLOSE":
        c.open_close = words.word()
        c.unit = _OPEN_CLOSE_UNIT
    else:
        fixed = words.text()
        kinds = ["I", "R" if kind == "R" else "I", ("A", 20), "I"]
        try:
            values = read_with_format(_one(fixed), parse_format(
                "(I10,F10.0,A20,I10)" if kind == "R" else "(I10,I10,A20,I10)"), kinds)
        except ReadFault:
            where = f" for layer {layer}" if layer >= 1 else ""
            raise DeckReadError(u.path, u.line, f"error reading the array control record for "
                                                f"{_title(title)}{where}: {line.rstrip()}") from None
        c.unit, c.multiplier, c.fmt, c.print_code = values
        return c
    c.keyword = True
    c.multiplier = real() if kind == "R" else integer()
    if c.unit != 0 and not (one_d and c.unit < 0):
        c.fmt = words.upper()[:20].ljust(20)
        c.print_code = integer()
    return c


def _one(text):
    used = [False]

    def next_line():
        if used[0]:
            return None
        used[0] = True
        return text

    return next_line


def _read_array(r, number, title, nrow, ncol, layer, kind, into, one_d):
    u = r.units[number]
    c = _control_record(r, number, title, layer, kind, one_d)
    dtype = np.float32 if kind == "R" else np.int32
    shape = (nrow, ncol)
    name = _name_of(title, layer)
    fmt = c.fmt.strip()
    binary = c.keyword and not one_d and (fmt == "(BINARY)" or (kind == "I" and fmt == "BINARY"))
    source = c.unit
    if c.open_close is not None:
        path = r.path(c.open_close)
        if not os.path.isfile(path):
            raise DeckReadError(u.path, u.line, f'OPEN/CLOSE file "{c.open_close}" of {name} does not '
                                                "exist or cannot be read")
        opened = _Unit(_OPEN_CLOSE_UNIT, path, binary)
    if source == 0 or (one_d and source < 0):
        return np.full(shape, c.multiplier, dtype=dtype)
    if source > 0 and binary:
        source = -source

    if c.open_close is not None:
        src = opened
    else:
        src = r.units.get(abs(source))
        if abs(source) > _MAX_UNIT or src is None:
            raise DeckReadError(u.path, u.line, f"unit {abs(source)} named in the control record of "
                                                f"{name} is not open")
        if src.binary != (source < 0):
            form = "binary" if source < 0 else "formatted"
            raise DeckReadError(u.path, u.line, f"unit {abs(source)} named in the control record of "
                                                f"{name} is not open as a {form} file")
        if src is not u:
            r.absorbed.add(abs(source))

    if source < 0:
        values = _binary_values(r, src, name, nrow * ncol, dtype)
    else:
        values = _formatted_values(r, u, src, name, c.fmt, nrow, ncol, kind, into, one_d)
    values = values.reshape(shape)
    if c.multiplier != 0:
        if kind == "R":
            values = (values * np.float32(c.multiplier)).astype(np.float32)
        else:
            values = (values.astype(np.int64) * int(c.multiplier)).astype(np.int64)
            values = ((values + 2 ** 31) % 2 ** 32 - 2 ** 31).astype(np.int32)
    return values


def _binary_values(r, src, name, count, dtype):
    header = src.next_record()
    if header is None:
        raise DeckReadError(src.path, None, f"end of file where the header record of {name} was expected")
    data = src.next_record()
    if data is None:
        raise DeckReadError(src.path, None, f"end of file where the values of {name} were expected")
    if len(data) < 4 * count:
        raise DeckReadError(src.path, None, f"the binary record of {name} holds {len(data)} bytes; "
                                            f"the array needs {4 * count}")
    return np.frombuffer(data[:4 * count], dtype="<f4" if dtype == np.float32 else "<i4").astype(dtype)


def _formatted_values(r, control_unit, src, name, fmt_text, nrow, ncol, kind, into, one_d):
    fmt = fmt_text.strip()
    free = fmt == "(FREE)"
    parsed = None
    if not free:
        try:
            parsed = parse_format(fmt)
        except FormatError:
            raise DeckReadError(control_unit.path, control_unit.line,
                                f'the format "{fmt}" of {name} cannot be used') from None
    rows = 1 if one_d else nrow
    per = ncol
    out = np.zeros(rows * per, dtype=np.float32 if kind == "R" else np.int32)
    previous = None if into is None else np.asarray(into).reshape(-1)
    what = "A REAL NUMBER" if kind == "R" else "AN INTEGER"
    for i in range(rows):
        if free:
            row = _free_row(src, kind, per, None if previous is None else previous[i * per:(i + 1) * per])
            if row is None:
                raise DeckReadError(src.path, src.line, f"end of file after {i} of {rows} "
                                                        f"{'record' if rows == 1 else 'rows'} of {name}")
            if isinstance(row, str):
                raise DeckReadError(src.path, src.line, f'"{row}" in {name} is not {what.lower()} '
                                                        f"(row {i + 1})")
            if isinstance(row, tuple):
                element = row[1]
                where = f" of row {i + 1}" if rows > 1 else ""
                raise DeckReadError(src.path, src.line, f"a null value for element {element}{where} of "
                                                        f"{name}, which has no earlier value to keep")
        else:
            try:
                row = read_with_format(src.next_line, parsed, [kind] * per)
            except ReadFault as f:
                if f.kind == "eof":
                    raise DeckReadError(src.path, src.line, f"end of file after {i} of {rows} "
                                                            f"{'record' if rows == 1 else 'rows'} of {name}") from None
                if f.kind == "nodata":
                    raise DeckReadError(src.path, src.line, f"the format {fmt} of {name} has no item "
                                                            "that reads a value") from None
                if f.kind == "tab":
                    raise DeckReadError(src.path, src.line, f"tab character in columns {f.columns[0]}-"
                                                            f"{f.columns[1]} of {name} (fixed columns; use blanks)") from None
                raise DeckReadError(src.path, src.line, f'"{f.field.strip()}" in {name} is not '
                                                        f"{what.lower()} (row {i + 1})") from None
        out[i * per:(i + 1) * per] = row
    return out


def _free_row(src, kind, count, previous):
    """One free-form row; None at the end of the file, the bad text (a str) for a value that
    does not convert, ("null", element) for a null value with no earlier value."""
    # Plain lines of numbers are taken in one go; anything else goes through the full rules.
    start = src.pos
    got = []
    while len(got) < count:
        line = src.next_line()
        if line is None:
            break
        values = free_line_fast(line, kind, 1 << 62)
        if values is None:
            got = None
            break
        got.extend(values[:count - len(got)])
    if got is not None and len(got) == count:
        return np.asarray(got)
    src.pos = start
    kinds = [kind] * count
    initial = [None] * count if previous is None else list(previous)
    try:
        values = read_free(src.next_line, kinds, initial)
    except FreeFault as f:
        if f.kind == "eof":
            return None
        return f.text
    for j, v in enumerate(values):
        if v is None:
            return ("null", j + 1)
    return np.asarray(values)


# ---------------------------------------------------------------------------------------
# The name file


def _same_file(a, b):
    """Two names of one file: the same file on disk when both exist, else the same name."""
    if os.path.exists(a) and os.path.exists(b):
        return os.path.samefile(a, b)
    return not os.path.exists(a) and not os.path.exists(b) and os.path.normpath(a) == os.path.normpath(b)


def _read_name_file(r, path):
    deck = kd.Deck(os.path.splitext(os.path.basename(path))[0])
    deck.entries = []
    try:
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
    except OSError as e:
        raise DeckReadError(path, None, e.strerror or str(e)) from None
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    seen = {}
    listing = False
    bas = False
    flow = None
    for n, raw in enumerate(lines, 1):
        line = raw[:-1] if raw.endswith("\r") else raw
        if line.strip(" \t") == "":
            continue
        if line.startswith("#"):
            if listing:
                deck.comments.append(line[1:])
            continue
        words = Words(line, 80)
        type_ = words.upper()
        try:
            unit = words.integer()
        except ValueError:
            raise DeckReadError(path, n, f'error converting "{words.last}" to an integer (the unit)') from None
        if not listing:
            if type_ != "LIST":
                raise DeckReadError(path, n, 'the first entry in the name file must be "LIST", not '
                                             f'"{type_}"')
        elif type_ not in ("BAS", "DATA", "DATA(BINARY)") and type_ not in kd.PACKAGE_KEYS:
            raise DeckReadError(path, n, f"illegal file type in name file: {type_}")
        name = words.word()
        direct = words.upper() == "DIRECT"
        recl = 0
        if direct:
            try:
                recl = words.integer()
            except ValueError:
                raise DeckReadError(path, n, f'error converting "{words.last}" to an integer (the '
                                             "record length)") from None
        target = r.path(name)
        if name == "" or os.path.isdir(target) or not os.path.isdir(os.path.dirname(os.path.abspath(target))):
            raise DeckReadError(path, n, f'cannot open file "{name}" on unit {unit}')
        if unit < 1 or unit > 99:
            raise DeckReadError(path, n, f"unit {unit} is outside the range of units 1 to 99")
        if unit == 99:
            raise DeckReadError(path, n, "unit 99 is in use for the name file")
        if unit in seen:
            raise DeckReadError(path, n, f"unit {unit} is already open for file {seen[unit]}")
        for other, other_name in seen.items():
            if _same_file(r.path(name), r.path(other_name)):
                raise DeckReadError(path, n, f"file {name} is already open on unit {other}")
        if type_ in ("BCF", "GFD"):
            if flow is not None and flow[0] != type_:
                raise DeckReadError(path, n, f"two flow packages in the name file: {flow[0]} on line "
                                             f"{flow[1]} and {type_} on line {n}")
            flow = (type_, n)
        seen[unit] = name
        binary = type_ in ("DATA(BINARY)",)
        r.units[unit] = _Unit(unit, r.path(name), binary and not direct, direct)
        # A later entry of a package's key takes its slot; the earlier file stays open.
        for e in deck.entries:
            if e.type == type_ and type_ not in ("DATA", "DATA(BINARY)"):
                e.type = "DATA"
        deck.entries.append(kd.NameEntry(type_, unit, name, direct, recl))
        listing = True
        bas = bas or type_ == "BAS"
    if not deck.entries:
        raise DeckReadError(path, None, "the name file is empty")
    if not bas:
        raise DeckReadError(path, None, "the BAS package file has not been opened (no BAS entry)")
    solvers = [e for e in deck.entries if e.type in ("SIP", "DE4", "SOR", "PCG", "HMG")]
    if len(solvers) > 1:
        raise DeckReadError(path, None, f"the name file names two solvers: {solvers[0].type} and "
                                        f"{solvers[1].type}")
    if solvers and flow is None:
        raise DeckReadError(path, None, f"the name file names no flow package (BCF or GFD) for "
                                        f"solver {solvers[0].type}")
    return deck


def _unit_of(deck, key):
    e = deck.entry(key)
    return e.unit if e is not None else 0


# ---------------------------------------------------------------------------------------
# The packages, phase by phase


def _bas_unit(r):
    return _unit_of(r.deck, "BAS")


def _error(r, number, message):
    u = r.units[number]
    return DeckReadError(u.path, u.line, message)


def _bas_define(r):
    unit = _bas_unit(r)
    bas = kd.BAS()
    r.deck.packages["BAS"] = bas
    r.active = {"BAS"}
    titles = []
    for what in ("the first title line", "the second title line"):
        titles.append(r.line(unit, what)[:80].rstrip())
    bas.heading = titles
    grid = r.line(unit, "the record of layers, rows, columns, stress periods and time unit")
    grid_line = r.units[unit].line
    options = r.line(unit, "the option line")
    words = Words(options[:80].ljust(80), 80, cut=True)
    bas.crossSection = bas.chToCh = bas.freeFormat = False
    while not words.at_end:
        w = words.upper()
        if w == "XSECTION":
            bas.crossSection = True
        elif w == "CHTOCH":
            bas.chToCh = True
        elif w == "FREE":
            bas.freeFormat = True
    r.free = bas.freeFormat
    path = r.units[unit].path
    if not r.free:
        try:
            values = read_with_format(_one(grid[:80].ljust(80)), parse_format("(5I10)"), ["I"] * 5)
        except ReadFault as f:
            raise DeckReadError(path, grid_line, "error reading layers, rows, columns, stress periods "
                                                 f'and time unit with (5I10): "{f.field.strip()}" is not '
                                                 "an integer") from None
    else:
        words = Words(grid[:80].ljust(80), 80, cut=True)
        values = []
        for _ in range(5):
            ok, v = words.try_integer()
            if not ok:
                raise DeckReadError(path, grid_line, f'error converting "{words.last}" to an integer '
                                                     "(layers, rows, columns, stress periods, time unit)")
            values.append(v)
    bas.numLayers, bas.numRows, bas.numCols, bas.numPeriods, bas.timeUnit = values
    if bas.numLayers < 1 or bas.numRows < 1 or bas.numCols < 1:
        raise DeckReadError(path, grid_line, "the grid needs at least one layer, row and column; read "
                                             f"{bas.numLayers} layers, {bas.numRows} rows, {bas.numCols} columns")
    if bas.crossSection and bas.numRows != 1:
        raise DeckReadError(path, grid_line, "the cross section option needs a grid of one row; read "
                                             f"{bas.numRows} rows")
    if bas.numLayers * bas.numRows * bas.numCols > 2 ** 31 - 1:
        raise DeckReadError(path, grid_line, "the grid has more cells than can be numbered")
    r.nlay, r.nrow, r.ncol = bas.numLayers, bas.numRows, bas.numCols
    bas.IAPART, bas.ISTRT = r.record(unit, "(2I10)", ["I", "I"], "IAPART and ISTRT")
    r.iapart = bas.IAPART


def _cell_arrays(r, unit, title, kind):
    """One array per layer, or with the cross-section option one array of layers x columns."""
    bas = r.deck.packages["BAS"]
    if bas.crossSection:
        return r.array(unit, title, r.nlay, r.ncol, -1, kind).reshape(r.nlay, 1, r.ncol)
    return np.stack([r.array(unit, title, r.nrow, r.ncol, k + 1, kind) for k in range(r.nlay)])


def _bas_read_prepare(r):
    unit = _bas_unit(r)
    bas = r.deck.packages["BAS"]
    bas.IBOUND = _cell_arrays(r, unit, "          BOUNDARY ARRAY", "I")
    bas.noFlowHead = r.record(unit, "(F10.0)", ["R"], "the no-flow head")[0]
    bas.STRT = _cell_arrays(r, unit, "            INITIAL HEAD", "R")
    bas.PERLEN, bas.numSteps, bas.TSMULT = [], [], []
    _oc_setup(r)


def first_step(perlen, nstp, tsmult):
    """The first time step of a period as the program forms it, in 32 bits: the steps
    DELT, DELT*TSMULT, ... add up to PERLEN, TSMULT**NSTP by repeated multiplication."""
    perlen, tsmult = np.float32(perlen), np.float32(tsmult)
    one = np.float32(1.0)
    with np.errstate(all="ignore"):
        delt = perlen / np.float32(nstp)
        if tsmult != one:
            power = one
            for _ in range(int(nstp)):
                power = power * tsmult
                if not np.isfinite(power) or power == 0:
                    break  # it stays there
            delt = perlen * (one - tsmult) / (one - power)
    return delt


def _first_step_ok(perlen, nstp, tsmult):
    delt = first_step(perlen, nstp, tsmult)
    return bool(delt > 0 and np.isfinite(delt))


def _bas_stress_period(r, p):
    unit = _bas_unit(r)
    bas = r.deck.packages["BAS"]
    previous = [bas.PERLEN[-1], bas.numSteps[-1], bas.TSMULT[-1]] if bas.PERLEN else [
        np.float32(0), 0, np.float32(0)]
    perlen, nstp, tsmult = r.record(unit, "(F10.0,I10,F10.0)", ["R", "I", "R"],
                                    f"the record of stress period {p}", values=previous)
    where = f"stress period {p}: PERLEN = {perlen}, NSTP = {nstp}, TSMULT = {tsmult}"
    if nstp < 1:
        raise _error(r, unit, f"there must be at least one time step ({where})")
    if perlen <= 0:
        raise _error(r, unit, f"PERLEN must be greater than 0.0 ({where})")
    if tsmult <= 0:
        raise _error(r, unit, f"TSMULT must be greater than 0.0 ({where})")
    if not _first_step_ok(perlen, nstp, tsmult):
        raise _error(r, unit, "the first time step of the period is not a positive finite length: "
                              f"TSMULT raised to NSTP is out of range ({where})")
    bas.PERLEN.append(perlen)
    bas.numSteps.append(nstp)
    bas.TSMULT.append(tsmult)
    r.period_steps = nstp


# --- output control ---

def _oc_line(text):
    return Words(text, columns=0)  # the line and one blank column, as the program reads it


def _oc_error(r, unit, words, what=""):
    u = r.units[unit]
    line = words.text().rstrip()
    return DeckReadError(u.path, u.line, f"error reading output control input data{what}: {line}")


def _oc_setup(r):
    unit = _unit_of(r.deck, "OC")
    r.oc_unit = unit
    if not unit:
        return
    oc = kd.OC()
    r.deck.packages["OC"] = oc
    u = r.units[unit]
    first = u.next_line()
    words = _oc_line(first if first is not None else "")
    probe = _oc_line(first if first is not None else "")
    keyword = probe.upper()
    if keyword in ("PERIOD", "HEAD", "DRAWDOWN", "COMPACT"):
        oc.form = "words"
        r.oc_next = None
        line_words = words
        have = first is not None
        while have:
            keyword = line_words.upper()
            if keyword == "":
                pass
            elif keyword in ("HEAD", "DRAWDOWN"):
                _oc_head_drawdown(r, unit, oc, line_words, keyword == "HEAD")
            elif keyword == "COMPACT":
                oc.compact = True
            elif keyword == "PERIOD":
                r.oc_next = _oc_period_line(r, unit, line_words)
                return
            else:
                raise _oc_error(r, unit, line_words)
            nxt = u.next_line()
            have = nxt is not None
            if have:
                line_words = _oc_line(nxt)
        return
    oc.form = "numeric"
    oc.blocks = []
    if first is None:
        return
    if r.free:
        values = []
        for _ in range(4):
            try:
                values.append(words.integer())
            except ValueError:
                raise _error(r, unit, f'error converting "{words.last}" to an integer in the first '
                                      "line of the output control") from None
    else:
        u.backspace()
        values = r.fixed(unit, "(4I10)", ["I"] * 4, "the output control's print codes and save units")
    oc.headPrintCode, oc.drawdownPrintCode, oc.headSaveUnit, oc.drawdownSaveUnit = values
    r.place("OC", "headSaveUnit", unit)
    r.place("OC", "drawdownSaveUnit", unit)


def _oc_int(r, unit, words):
    try:
        return words.integer()
    except ValueError:
        raise _error(r, unit, f'error converting "{words.last}" to an integer in the output '
                              "control") from None


def _oc_head_drawdown(r, unit, oc, words, head):
    action = words.upper()
    what = words.upper()
    prefix = "head" if head else "drawdown"
    if action == "PRINT" and what == "FORMAT":
        setattr(oc, prefix + "PrintCode", _oc_int(r, unit, words))
    elif action == "SAVE" and what == "UNIT":
        setattr(oc, prefix + "SaveUnit", _oc_int(r, unit, words))
        r.place("OC", prefix + "SaveUnit", unit)
    elif action == "SAVE" and what == "FORMAT":
        fmt = words.word()[:20]
        setattr(oc, prefix + "SaveFormat", fmt)
        if words.upper() == "LABEL":
            setattr(oc, prefix + "Label", True)
    else:
        raise _oc_error(r, unit, words)


def _oc_period_line(r, unit, words):
    period = _oc_int(r, unit, words)
    if words.upper() != "STEP":
        raise _oc_error(r, unit, words)
    step = _oc_int(r, unit, words)
    return (period, step)


def _oc_per_step(r, p, s):
    unit = r.oc_unit
    if not unit:
        return
    oc = r.deck.packages["OC"]
    if oc.form == "numeric":
        _oc_numeric_step(r, unit, oc, p, s)
        return
    header = r.oc_next
    # A block for a step that has passed (or never existed) applies to this one.
    if header is None or header > (p, s):
        return
    block = kd.OcBlock(*header)
    u = r.units[unit]
    r.oc_next = None
    while True:
        text = u.next_line()
        if text is None:
            break
        words = _oc_line(text)
        action = words.upper()
        if action == "":
            continue
        if action == "PERIOD":
            r.oc_next = _oc_period_line(r, unit, words)
            break
        if action not in ("PRINT", "SAVE"):
            raise _oc_error(r, unit, words)
        what = words.upper()
        if what == "BUDGET":
            if action == "PRINT":
                block.print_budget = True
            else:
                block.save_budget = True
        elif what in ("HEAD", "DRAWDOWN"):
            layers = []
            while True:
                ok, layer = words.try_integer()
                if not ok or not (1 <= layer <= r.nlay):
                    break
                layers.append(layer)
            name = ("print_" if action == "PRINT" else "save_") + what.lower()
            setattr(block, name, kd._union(getattr(block, name), tuple(layers) if layers else True))
        else:
            raise _oc_error(r, unit, words)
    oc.blocks.append(block)
    if block.save_budget:
        r.cbc_steps.append((p, s))


def _oc_four(r, unit, p, s):
    u = r.units[unit]
    if r.free:
        try:
            values = read_free(u.next_line, ["I"] * 4, [0] * 4)
        except FreeFault as f:
            if f.kind == "eof":
                raise DeckReadError(u.path, u.line, "output control input ended before the record "
                                                    f"for time step {s} of stress period {p}") from None
            raise DeckReadError(u.path, u.line, f'error reading output control input data: bad value '
                                                f'"{f.text}"') from None
        return tuple(values)
    probe = u.next_line()
    if probe is None:
        raise DeckReadError(u.path, u.line, "output control input ended before the record for time "
                                            f"step {s} of stress period {p}")
    u.backspace()
    return tuple(r.fixed(unit, "(4I10)", ["I"] * 4, f"the output control of time step {s} of "
                                                      f"stress period {p}"))


def _oc_numeric_step(r, unit, oc, p, s):
    flags = _oc_four(r, unit, p, s)
    incode = flags[0]
    layers = []
    if incode == 0 or (incode > 0 and r.deck.packages["BAS"].crossSection):
        layers.append(_oc_four(r, unit, p, s))
    elif incode > 0:
        for _ in range(r.nlay):
            layers.append(_oc_four(r, unit, p, s))
    oc.records.append((flags, tuple(layers)))
    if flags[3] != 0:
        r.cbc_steps.append((p, s))


# --- flow packages ---

_MAX_FLOW_LAYERS = 200


def _bcf_allocate(r, unit):
    bcf = kd.BCF()
    r.deck.packages["BCF"] = bcf
    r.active.add("BCF")
    if r.free:
        values = r.free_record(unit, ["I", "I", "R", "I", "R", "I", "I"], "the first BCF5 record",
                               [0, 0, np.float32(1e30), 0, np.float32(0), 1, 0])
    else:
        values, fault = r.try_fixed(unit, "(2I10,F10.0,I10,F10.0,2I10)", ["I", "I", "R", "I", "R", "I", "I"])
        if fault is not None and fault.kind == "eof":
            raise _error(r, unit, "end of file while reading the first record of the BCF5 input")
        if fault is not None:
            # A deck of the older layout: the two integers only.
            r.units[unit].backspace()
            steady, cbc = r.fixed(unit, "(2I10)", ["I", "I"], "the first BCF5 record")
            values = [steady, cbc, np.float32(1e30), 0, np.float32(0), 1, 0]
        elif values[3] == 0:
            values[2] = np.float32(1e30)
    (bcf.steadyState, bcf.cbcUnit, bcf.dryHead, bcf.wettingActive, bcf.wettingFactor,
     bcf.wettingInterval, bcf.wetHeadMethod) = values
    r.steady = bcf.steadyState
    r.place("BCF", "cbcUnit", unit)
    if r.nlay > _MAX_FLOW_LAYERS:
        raise _error(r, unit, f"more than {_MAX_FLOW_LAYERS} model layers ({r.nlay})")
    codes = r.record(unit, "(40I2)", ["I"] * r.nlay, "the layer-type codes")
    laycon, layavg = [], []
    for k, code in enumerate(codes):
        if code in (30, 32):
            code -= 10
        average = int(code / 10) * 10  # truncates toward zero, as the program's division does
        if average < 0 or average > 30:
            raise _error(r, unit, f"invalid interblock T code {average} (layer {k + 1}, code {codes[k]})")
        kind = code - average
        if kind < 0 or kind > 3:
            raise _error(r, unit, f"invalid layer type {kind} (layer {k + 1}, code {codes[k]})")
        if kind == 1 and k != 0:
            raise _error(r, unit, f"layer type 1 is only allowed in the top layer (layer {k + 1})")
        if r.iapart == 0 and average == 30:
            raise _error(r, unit, f"IAPART in the BAS package must be nonzero when interblock T is "
                                  f"*UNCONFINED* (layer {k + 1})")
        laycon.append(kind)
        layavg.append(average)
    bcf.LAYCON, bcf.LAYAVG = laycon, layavg
    r.laycon = laycon


def _layer_stack(r, arrays, count):
    out = np.zeros((count, r.nrow, r.ncol), dtype=np.float32)
    for k, a in arrays.items():
        out[k] = a
    return out


def _check_widths(r, unit, widths, name, along):
    """Every cell width divides a conductance: a zero one is refused where it is read."""
    zero = np.flatnonzero(widths == 0)
    if zero.size:
        raise _error(r, unit, f"{name} of {along} {zero[0] + 1} is zero; a cell width cannot be zero")


def _bcf_read_prepare(r, unit):
    bcf = r.deck.packages["BCF"]
    nl, nr, nc = r.nlay, r.nrow, r.ncol
    bcf.anisotropy = r.array1d(unit, "COLUMN TO ROW ANISOTROPY".rjust(24), nl)
    bcf.DELR = r.array1d(unit, "DELR".rjust(24), nc)
    _check_widths(r, unit, bcf.DELR, "DELR", "column")
    bcf.DELC = r.array1d(unit, "DELC".rjust(24), nr)
    _check_widths(r, unit, bcf.DELC, "DELC", "row")
    r.delr, r.delc = bcf.DELR, bcf.DELC
    transient = bcf.steadyState == 0
    got = {n: {} for n in ("primaryStorage", "hydCond", "layerBottom", "transmissivity", "leakance",
                           "secondaryStorage", "layerTop", "WETDRY")}
    for k in range(nl):
        t = bcf.LAYCON[k]
        read = lambda name, label: got[name].__setitem__(k, r.array(unit, label.rjust(24), nr, nc, k + 1))
        if transient:
            read("primaryStorage", "PRIMARY STORAGE COEF")
        if t in (1, 3):
            read("hydCond", "HYD. COND. ALONG ROWS")
            read("layerBottom", "BOTTOM")
        else:
            read("transmissivity", "TRANSMIS. ALONG ROWS")
        if k < nl - 1:
            read("leakance", "VERT HYD COND /THICKNESS")
        if t in (2, 3):
            if transient:
                read("secondaryStorage", "SECONDARY STORAGE COEF")
            read("layerTop", "TOP")
        if t in (1, 3) and bcf.wettingActive != 0:
            read("WETDRY", "WETDRY PARAMETER")
    for name, arrays in got.items():
        count = nl - 1 if name == "leakance" else nl
        if name == "leakance" or arrays:
            setattr(bcf, name, _layer_stack(r, arrays, count))


def _gfd_allocate(r, unit):
    gfd = kd.GFD()
    r.deck.packages["GFD"] = gfd
    r.active.add("GFD")
    gfd.steadyState, gfd.cbcUnit = r.fixed(unit, "(2I10)", ["I", "I"], "the first GFD1 record")
    r.steady = gfd.steadyState
    r.place("GFD", "cbcUnit", unit)
    if r.nlay > _MAX_FLOW_LAYERS:
        raise _error(r, unit, f"more than {_MAX_FLOW_LAYERS} model layers ({r.nlay})")
    laycon = r.fixed(unit, "(40I2)", ["I"] * r.nlay, "the aquifer-type codes")
    for k, t in enumerate(laycon):
        if t == 1 and k != 0:
            raise _error(r, unit, f"aquifer type 1 is only allowed in the top layer (layer {k + 1})")
    gfd.LAYCON = laycon
    r.laycon = laycon


def _gfd_read_prepare(r, unit):
    gfd = r.deck.packages["GFD"]
    nl, nr, nc = r.nlay, r.nrow, r.ncol
    gfd.DELR = r.array1d(unit, "DELR".rjust(24), nc)
    gfd.DELC = r.array1d(unit, "DELC".rjust(24), nr)
    r.delr, r.delc = gfd.DELR, gfd.DELC
    transient = gfd.steadyState == 0
    got = {n: {} for n in ("primaryStorage", "condPerThickRow", "condPerThickCol", "layerBottom",
                           "condRow", "condCol", "condVert", "secondaryStorage", "layerTop")}
    for k in range(nl):
        t = gfd.LAYCON[k]
        read = lambda name, label: got[name].__setitem__(k, r.array(unit, label.rjust(24), nr, nc, k + 1))
        if transient:
            read("primaryStorage", "PRIMARY STORAGE CAPACITY")
        if t in (1, 3):
            read("condPerThickRow", "COND/THICK ALONG ROWS")
            read("condPerThickCol", "COND/THICK ALONG COLS")
            read("layerBottom", "BOTTOM")
        else:
            read("condRow", "CONDUCTANCE ALONG ROWS")
            read("condCol", "CONDUCTANCE ALONG COLS")
        if k < nl - 1:
            read("condVert", "VERTICAL CONDUCTANCE")
        if t in (2, 3):
            if transient:
                read("secondaryStorage", "SEC. STORAGE CAPACITY")
            read("layerTop", "TOP")
    for name, arrays in got.items():
        count = nl - 1 if name == "condVert" else nl
        if name == "condVert" or arrays:
            setattr(gfd, name, _layer_stack(r, arrays, count))


# --- list packages ---

_LIST_FIXED = {"WEL": "(3I10,F10.0)", "DRN": "(3I10,2F10.0)", "RIV": "(3I10,3F10.0)",
               "GHB": "(3I10,2F10.0)"}


def _check_cell(r, unit, title, entry, layer, row, column):
    if 1 <= layer <= r.nlay and 1 <= row <= r.nrow and 1 <= column <= r.ncol:
        return
    raise _error(r, unit, f"{title} {entry} names a cell outside the grid: layer {layer}, row {row}, "
                          f"column {column} (the grid has {r.nlay} layers, {r.nrow} rows and "
                          f"{r.ncol} columns)")


def _list_allocate(key):
    def allocate(r, unit):
        pkg = kd.PACKAGES[key]()
        r.deck.packages[key] = pkg
        r.active.add(key)
        u = r.units[unit]
        line = u.next_line()
        if line is None:
            raise _error(r, unit, f"end of file while reading the {pkg.title} define record")
        line = line[:80].ljust(80)
        words = Words(line, 80, cut=True)
        if not r.free:
            try:
                maximum, cbc = read_with_format(_one(line), parse_format("(2I10)"), ["I", "I"])
            except ReadFault as f:
                raise _error(r, unit, f'{pkg.title} define record: "{f.field.strip()}" is not an '
                                      "integer in columns 1-20") from None
            words.position = 21
        else:
            try:
                maximum = words.integer()
                cbc = words.integer()
            except ValueError:
                raise _error(r, unit, f'error converting "{words.last}" to an integer in the '
                                      f"{pkg.title} define record") from None
        if maximum < 0:
            raise _error(r, unit, f"{pkg.title} define record: the maximum number of entries "
                                  f"({maximum}) must not be negative")
        setattr(pkg, pkg.maximum, maximum)
        pkg.cbcUnit = cbc
        r.place(key, "cbcUnit", unit)
        aux = []
        while True:
            w = words.upper()
            if w in ("CBCALLOCATE", "CBC"):
                pkg.cbcAllocate = True
                continue
            if w not in ("AUXILIARY", "AUX"):
                break
            name = words.upper()
            if len(aux) < 5:
                aux.append(name[:16].rstrip())
        pkg.auxNames = aux
        r.list_count = getattr(r, "list_count", {})
    return allocate


def _store_period(pkg, p, table):
    """Keeps a period's table only where it differs from the one in effect before."""
    if kd.same(pkg.period(p - 1) if p > 1 else pkg.table(()), table):
        return
    pkg.periods[p] = table


def _list_stress_period(key):
    def stress_period(r, unit, p):
        pkg = r.deck.packages[key]
        count = r.record(unit, "(I10)", ["I"], f"the {pkg.title} count of stress period {p}")[0]
        if count < 0:
            return
        maximum = getattr(pkg, pkg.maximum)
        if count > maximum:
            raise _error(r, unit, f"{pkg.title} stress period {p}: {count} entries are more than "
                                  f"{pkg.maximum} = {maximum}")
        dtype = pkg.dtype()
        nvalues = len(pkg.fields) - 3
        naux = len(pkg.auxNames)
        table = np.zeros(count, dtype=dtype)
        u = r.units[unit]
        required = 3 + nvalues
        for n in range(1, count + 1):
            line = u.next_line()
            if line is None:
                raise _error(r, unit, f"end of file while reading {pkg.title} entry {n}")
            line = line[:151].ljust(151)
            words = Words(line, 151, cut=True)
            what = f"{pkg.title} entry {n}"
            if not r.free:
                last = len(line.rstrip(" ")) - 1
                if last < 10 * (required - 1):
                    raise _error(r, unit, f"{what} has fewer than the {required} fields required: "
                                          f"{line.rstrip()}")
                try:
                    values = read_with_format(_one(line), parse_format(_LIST_FIXED[key]),
                                              ["I"] * 3 + ["R"] * nvalues)
                except ReadFault as f:
                    raise _error(r, unit, f'{what} has a field that is not a number: "{f.field.strip()}"') from None
                words.position = 10 * required + 1
            else:
                values = []
                for f in range(required):
                    ok, v = words.try_integer() if f < 3 else words.try_real()
                    if words.last == "":
                        raise _error(r, unit, f"{what} has fewer than the {required} fields required: "
                                              f"{line.rstrip()}")
                    if not ok:
                        raise _error(r, unit, f'{what} has a field that is not a number: "{words.last}"')
                    values.append(v)
            for a in range(naux):
                ok, v = words.try_real()
                if not ok:
                    raise _error(r, unit, f'{what} has a field that is not a number: "{words.last}"')
                values.append(v)
            _check_cell(r, unit, pkg.title, f"entry {n}", *values[:3])
            table[n - 1] = tuple(values)
        _store_period(pkg, p, table)
    return stress_period


# --- specified heads and barriers ---

def _chd_allocate(r, unit):
    chd = kd.CHD()
    r.deck.packages["CHD"] = chd
    r.active.add("CHD")
    chd.maxSpecifiedHeads = r.fixed(unit, "(I10)", ["I"], "the CHD1 maximum")[0]
    if chd.maxSpecifiedHeads < 0:
        raise _error(r, unit, f"CHD1 define record: the maximum number of cells "
                              f"({chd.maxSpecifiedHeads}) must not be negative")


def _chd_stress_period(r, unit, p):
    chd = r.deck.packages["CHD"]
    count = r.fixed(unit, "(I10)", ["I"], f"the CHD1 count of stress period {p}")[0]
    if count < 0:
        return
    if count > chd.maxSpecifiedHeads:
        raise _error(r, unit, f"CHD1 stress period {p}: {count} constant-head cells are more than "
                              f"the maximum of {chd.maxSpecifiedHeads}")
    table = np.zeros(count, dtype=chd.dtype())
    for n in range(count):
        values = r.fixed(unit, "(3I10,2F10.0)", ["I", "I", "I", "R", "R"], f"CHD1 cell {n + 1}")
        _check_cell(r, unit, "CHD1", f"cell {n + 1}", *values[:3])
        table[n] = tuple(values)
    _store_period(chd, p, table)


def _hfb_allocate(r, unit):
    hfb = kd.HFB()
    r.deck.packages["HFB"] = hfb
    r.active.add("HFB")
    hfb.barrierCount = r.fixed(unit, "(I10)", ["I"], "the number of barriers")[0]
    if hfb.barrierCount < 0:
        raise _error(r, unit, f"HFB1 define record: the number of barriers ({hfb.barrierCount}) "
                              "must not be negative")


def _hfb_read_prepare(r, unit):
    hfb = r.deck.packages["HFB"]
    rows = []
    bad = []
    for k in range(r.nlay):
        count = r.fixed(unit, "(I10)", ["I"], f"the number of barriers in layer {k + 1}")[0]
        for _ in range(max(count, 0)):
            number = len(rows) + 1
            r1, c1, r2, c2, ch = r.fixed(unit, "(4I10,F10.0)", ["I"] * 4 + ["R"], f"barrier {number}")
            if number > hfb.barrierCount:
                raise _error(r, unit, f"HFB1 layer {k + 1}: barrier no. {number} is more than the "
                                      f"{hfb.barrierCount} reserved")
            if not (1 <= r1 <= r.nrow and 1 <= c1 <= r.ncol and 1 <= r2 <= r.nrow and 1 <= c2 <= r.ncol):
                raise _error(r, unit, f"HFB1 barrier no. {number} in layer {k + 1} names a cell outside "
                                      f"the grid: row {r1}, column {c1} and row {r2}, column {c2} "
                                      f"(the grid has {r.nrow} rows and {r.ncol} columns)")
            if ch < 0:
                raise _error(r, unit, f"HFB1 barrier no. {number} has a negative hydraulic "
                                      f"characteristic ({ch})")
            rr1, rr2, cc1, cc2 = min(r1, r2), max(r1, r2), min(c1, c2), max(c1, c2)
            if not ((rr1 == rr2 and cc2 - cc1 == 1) or (cc1 == cc2 and rr2 - rr1 == 1)):
                bad.append((number, r.units[unit].line))
            rows.append((k + 1, r1, c1, r2, c2, ch))
    if bad:
        number, line = bad[0]
        raise DeckReadError(r.units[unit].path, line, "error detected in location data of barrier no. "
                                                      + ", ".join(str(b[0]) for b in bad)
                                                      + " (its two cells do not share a face)")
    hfb.barriers = hfb.table(rows)


# --- areal packages ---

def _by_area(r, values):
    delr = np.asarray(r.delr, dtype=np.float32)
    delc = np.asarray(r.delc, dtype=np.float32)
    return ((delr[None, :] * values) * delc[:, None]).astype(np.float32)


def _areal(r, unit, pkg, name, flag, p, title, kind="R", area=False):
    """Reads or keeps one array of an areal package; the dict keeps only changes."""
    store = getattr(pkg, name)
    state = r.areal.setdefault((pkg.key, name), {"input": None})
    if flag < 0:
        if state["input"] is None:
            raise _error(r, unit, f"{pkg.title} cannot reuse {name}: no {name} has been read in an "
                                  "earlier stress period")
        return
    previous = state.get("stored")
    values = r.array(unit, title, r.nrow, r.ncol, 0, kind, into=previous)
    if kind == "I":
        bad = np.argwhere((values < 1) | (values > r.nlay))
        if len(bad):
            i, j = bad[0]
            raise _error(r, unit, f"{pkg.title} {name} at row {i + 1}, column {j + 1} names layer "
                                  f"{values[i, j]}, outside the grid of {r.nlay} layers")
    state["stored"] = _by_area(r, values) if area else values
    if state["input"] is None or not kd.same(state["input"], values):
        store[p] = values
    state["input"] = values


def _areal_allocate(r, unit, pkg, option, most, illegal):
    """The option record of the recharge or evapotranspiration package: its option, 1 to
    `most`, into `option`, and its budget unit; `illegal` names a bad option."""
    r.deck.packages[pkg.key] = pkg
    r.active.add(pkg.key)
    r.areal = getattr(r, "areal", {})
    value, pkg.cbcUnit = r.record(unit, "(2I10)", ["I", "I"], f"the {pkg.title} option record")
    setattr(pkg, option, value)
    r.place(pkg.key, "cbcUnit", unit)
    if value < 1 or value > most:
        raise _error(r, unit, f"{pkg.title}: {illegal} {value}")


def _rch_allocate(r, unit):
    _areal_allocate(r, unit, kd.RCH(), "rechargeOption", 3, "illegal option code")


def _rch_stress_period(r, unit, p):
    rch = r.deck.packages["RCH"]
    if rch.rechargeOption == 2:
        flag, iflag = r.record(unit, "(2I10)", ["I", "I"], f"the RCH5 flags of stress period {p}")
    else:
        flag, iflag = r.record(unit, "(I10)", ["I"], f"the RCH5 flag of stress period {p}")[0], 0
    _areal(r, unit, rch, "RECH", flag, p, "                RECHARGE", area=True)
    if rch.rechargeOption == 2:
        _areal(r, unit, rch, "IRCH", iflag, p, "    RECHARGE LAYER INDEX", kind="I")


def _evt_allocate(r, unit):
    _areal_allocate(r, unit, kd.EVT(), "etOption", 2, "illegal ET option code")


def _evt_stress_period(r, unit, p):
    evt = r.deck.packages["EVT"]
    if evt.etOption == 2:
        flags = r.record(unit, "(4I10)", ["I"] * 4, f"the EVT5 flags of stress period {p}")
    else:
        flags = r.record(unit, "(3I10)", ["I"] * 3, f"the EVT5 flags of stress period {p}") + [0]
    _areal(r, unit, evt, "SURF", flags[0], p, "              ET SURFACE")
    _areal(r, unit, evt, "EVTR", flags[1], p, " EVAPOTRANSPIRATION RATE", area=True)
    _areal(r, unit, evt, "EXDP", flags[2], p, "        EXTINCTION DEPTH")
    if evt.etOption == 2:
        _areal(r, unit, evt, "IEVT", flags[3], p, "          ET LAYER INDEX", kind="I")


# --- streams ---

def _str_allocate(r, unit):
    st = kd.STR()
    r.deck.packages["STR"] = st
    r.active.add("STR")
    (st.MXSTRM, st.segmentCount, st.tributaryCount, st.diversionFlag, st.stageFlag,
     st.manningConstant, st.leakageCbcUnit, st.outflowCbcUnit) = r.fixed(
        unit, "(5I10,F10.0,2I10)", ["I"] * 5 + ["R", "I", "I"], "the STRM define record")
    r.place("STR", "leakageCbcUnit", unit)
    r.place("STR", "outflowCbcUnit", unit)
    st.MXSTRM = max(st.MXSTRM, 0)
    st.segmentCount = max(st.segmentCount, 0)
    st.tributaryCount = max(st.tributaryCount, 0)
    if st.stageFlag > 0 and not st.manningConstant > 0:
        raise _error(r, unit, f"STRM Manning constant {st.manningConstant}: it must be above 0 when "
                              "stages are computed")


def _str_stress_period(r, unit, p):
    st = r.deck.packages["STR"]
    if st.MXSTRM == 0:
        return
    count, echo, printed = r.fixed(unit, "(3I10)", ["I"] * 3, f"the STRM record of stress period {p}")
    if echo:
        st.streamEchoFlag[p] = echo
    if printed:
        st.streamPrintFlag[p] = printed
    if count < 0:
        return
    if count > st.MXSTRM:
        raise _error(r, unit, f"NSTREM({count}) is greater than MXSTRM({st.MXSTRM})")
    reaches = np.zeros(count, dtype=kd.STREAM_REACH)
    before = None
    for n in range(count):
        v = r.fixed(unit, "(5I5,F15.0,4F10.0)", ["I"] * 5 + ["R"] * 5, f"STRM reach {n + 1}")
        layer, row, column, segment, reach = v[:5]
        name = f"STRM reach {n + 1} (segment {segment}, reach {reach})"
        if not (1 <= layer <= r.nlay and 1 <= row <= r.nrow and 1 <= column <= r.ncol):
            raise _error(r, unit, f"{name} names a cell outside the grid: layer {layer}, row {row}, "
                                  f"column {column}")
        if segment < 1 or segment > st.segmentCount:
            raise _error(r, unit, f"{name} names a segment outside 1 to {st.segmentCount}")
        following = before is not None and segment == before[0] and reach == before[1] + 1
        starting = reach == 1 and (before is None or segment > before[0])
        if not (following or starting):
            raise _error(r, unit, f"{name}: reaches must be listed by segment in ascending order, and "
                                  "in each segment downstream as reach 1, 2, 3, ...")
        before = (segment, reach)
        reaches[n] = tuple(v) + (0.0, 0.0, 0.0)
    if st.stageFlag > 0:
        for n in range(count):
            w, s, rough = r.fixed(unit, "(3F10.0)", ["R"] * 3, f"the channel of STRM reach {n + 1}")
            if not w > 0 or not s > 0 or not rough >= 0:
                raise _error(r, unit, f"STRM reach {n + 1}: width and slope must be above 0, and the "
                                      "roughness not below 0, when stages are computed")
            reaches[n]["width"], reaches[n]["slope"], reaches[n]["roughness"] = w, s, rough
    tributaries = np.zeros((st.segmentCount, st.tributaryCount), dtype=np.int32)
    diversions = np.zeros(st.segmentCount, dtype=np.int32)
    if count > 0 and st.tributaryCount > 0:
        for s in range(st.segmentCount):
            tributaries[s] = r.fixed(unit, "(10I5)", ["I"] * st.tributaryCount,
                                     f"the tributaries of segment {s + 1}")
            for t in tributaries[s]:
                if t < 0 or t > st.segmentCount:
                    raise _error(r, unit, f"STRM segment {s + 1} names tributary segment {t}: segment "
                                          f"numbers run from 1 to {st.segmentCount}, or 0 for none")
    if count > 0 and st.diversionFlag > 0:
        for s in range(st.segmentCount):
            d = r.fixed(unit, "(I10)", ["I"], f"the diversion source of segment {s + 1}")[0]
            if d < 0 or d > st.segmentCount:
                raise _error(r, unit, f"STRM segment {s + 1} names upstream segment {d}: segment "
                                      f"numbers run from 1 to {st.segmentCount}, or 0 for none")
            diversions[s] = d
    if p == 1 and count == 0:
        return
    st.periods[p] = {"reaches": reaches, "tributaries": tributaries, "diversions": diversions}


# --- reservoirs ---

def _res_allocate(r, unit):
    res = kd.RES()
    r.deck.packages["RES"] = res
    r.active.add("RES")
    (res.reservoirCount, res.cbcUnit, res.reservoirOption, res.reservoirPrintFlag,
     res.tablePoints) = r.fixed(unit, "(5I10)", ["I"] * 5, "the RES1 define record")
    r.place("RES", "cbcUnit", unit)
    if res.reservoirCount < 1:
        raise _error(r, unit, "aborting, number of reservoirs less than 1")
    if res.reservoirOption < 1 or res.reservoirOption > 3:
        raise _error(r, unit, f"RES1: illegal option code {res.reservoirOption}")


def _res_stress_period(r, unit, p):
    res = r.deck.packages["RES"]
    if p == 1:
        res.reservoirId = r.array(unit, "      RESERVOIR LOCATION", r.nrow, r.ncol, 1, "I")
        active = r.deck.packages["BAS"].IBOUND[0] > 0
        ids = np.where(active, res.reservoirId, 0)
        for n in range(1, res.reservoirCount + 1):
            if not (ids == n).any():
                raise _error(r, unit, f"no active cells found for reservoir {n}")
        inside = (ids >= 1) & (ids <= res.reservoirCount)
        if res.reservoirOption == 2:
            res.reservoirLayer = r.array(unit, "   RESERVOIR LAYER INDEX", r.nrow, r.ncol, 0, "I")
            bad = np.argwhere(inside & ((res.reservoirLayer < 1) | (res.reservoirLayer > r.nlay)))
            if len(bad):
                i, j = bad[0]
                raise _error(r, unit, f"reservoir layer index outside the grid at row {i + 1}, column "
                                      f"{j + 1}: layer {res.reservoirLayer[i, j]} of {r.nlay}")
        res.landSurface = r.array(unit, "RESERVOIR LAND SURF ELEV", r.nrow, r.ncol, 1)
        res.bedConductivity = r.array(unit, "  RES. BED VERT HYD COND", r.nrow, r.ncol, 1)
        res.bedThickness = r.array(unit, " RESERVOIR BED THICKNESS", r.nrow, r.ncol, 1)
        bad = np.argwhere(inside & ~(res.bedThickness > 0))
        if len(bad):
            i, j = bad[0]
            raise _error(r, unit, f"reservoir bed thickness must be positive: row {i + 1}, column "
                                  f"{j + 1}, {res.bedThickness[i, j]}")
    stages = np.zeros((res.reservoirCount, 2), dtype=np.float32)
    for n in range(res.reservoirCount):
        stages[n] = r.fixed(unit, "(2F10.0)", ["R", "R"], f"the stages of reservoir {n + 1}")
    res.stages[p] = stages


# --- specified flows and heads ---

def _fhb_allocate(r, unit):
    fhb = kd.FHB()
    r.deck.packages["FHB"] = fhb
    values = r.free_record(unit, ["I"] * 7, "the FHB1 define record", [0] * 7)
    ntimes, nflow, nhead, fhb.fhbSteadyOption, fhb.cbcUnit, nflowaux, nheadaux = values
    r.fhb_counts = (ntimes, nflow, nhead, nflowaux, nheadaux)
    r.place("FHB", "cbcUnit", unit)
    if nflow < 1 and nhead < 1:
        fhb.fhbTimes = np.zeros(0, dtype=np.float32)
        fhb.flowCells = fhb.cells(())
        fhb.headCells = fhb.cells(())
        return  # cancelled: nothing more is read
    r.active.add("FHB")
    if ntimes < 1:
        raise _error(r, unit, "simulation aborting: not enough times specified for the FHB1 package")
    for what, v in (("the number of flow cells", nflow), ("the number of head cells", nhead)):
        if v < 0:
            raise _error(r, unit, f"FHB1 define record: {what} ({v}) must not be negative")
    if nflowaux > 5 or nheadaux > 5:
        raise _error(r, unit, "aborting: a maximum of 5 auxiliary variables can be defined by FHB")
    for what, v in (("flow", nflowaux), ("head", nheadaux)):
        if v < 0:
            raise _error(r, unit, f"FHB1 define record: the number of {what} auxiliary variables ({v}) "
                                  "must not be negative")
        names, weights = [], []
        for _ in range(v):
            line = r.line(unit, f"the name and weight of a {what} auxiliary variable")
            words = Words(line, 80)
            name = words.upper()[:16]
            try:
                weight = words.real()
            except ValueError:
                raise _error(r, unit, f'error converting "{words.last}" to a real number (an auxiliary '
                                      "weight)") from None
            if weight < 0 or weight > 1:
                raise _error(r, unit, "aborting: weights for auxiliary variables cannot be less than "
                                      f"0.0 or greater than 1.0 ({name.strip()} {weight})")
            names.append(name.rstrip())
            weights.append(weight)
        setattr(fhb, what + "AuxNames", names)
        setattr(fhb, what + "AuxWeights", weights)


def _fhb_control(r, unit, what):
    c = r.free_record(unit, ["I", "R", "I"], f"the control record of the {what}", [0, np.float32(1), 0])
    if c[0] not in r.units or r.units[c[0]].binary:
        raise _error(r, unit, f"FHB1 control record names unit {c[0]}, which is not open")
    if c[0] != unit:
        r.absorbed.add(c[0])
    return c[0], np.float32(c[1])


def _unwritten(values):
    return [np.float32(np.nan) if v is None else v for v in values]


def _fhb_read_prepare(r, unit):
    fhb = r.deck.packages["FHB"]
    ntimes, nflow, nhead, nflowaux, nheadaux = r.fhb_counts
    src, mult = _fhb_control(r, unit, "times")
    times = np.asarray(_unwritten(r.free_record(src, ["R"] * ntimes, "the FHB1 times")), dtype=np.float32)
    times = (times * mult).astype(np.float32)
    if times[0] != 0:
        raise _error(r, src, f"starting time for specified flows and heads must be zero, not {times[0]}")
    if not np.all(times[1:] >= times[:-1]):  # a time left unread by a slash is no number
        raise _error(r, src, "times for specified flows must increase")
    fhb.fhbTimes = times

    def cells(kind, count, naux):
        if count <= 0:
            return fhb.cells(()), None, None
        src, mult = _fhb_control(r, unit, f"{kind} cells")
        rows = []
        values = np.zeros((count, ntimes), dtype=np.float32)
        for c in range(count):
            v = r.free_record(src, ["I"] * 4 + ["R"] * ntimes, f"FHB1 {kind} cell {c + 1}")
            v = [2146936229 if x is None and k < 4 else x for k, x in enumerate(v)]
            _check_cell(r, src, "FHB1", f"{kind} cell {c + 1}", *v[:3])
            rows.append(tuple(v[:4]))
            if any(x is None for x in v[4:]):
                # The program would take the memory's unwritten mark, no number, into its
                # equations and stop there; the input is where it can be mended.
                raise _error(r, src, f"FHB1 {kind} cell {c + 1}: a value left out (by a slash or a "
                                     "null) has no earlier value to keep")
            values[c] = (np.asarray(v[4:], dtype=np.float32) * mult).astype(np.float32)
        aux = np.zeros((naux, count, ntimes), dtype=np.float32)
        for k in range(naux):
            src, mult = _fhb_control(r, unit, f"{kind} auxiliary variable {k + 1}")
            for c in range(count):
                v = r.free_record(src, ["R"] * ntimes, f"FHB1 {kind} auxiliary variable {k + 1}, cell {c + 1}")
                aux[k, c] = (np.asarray(_unwritten(v), dtype=np.float32) * mult).astype(np.float32)
        return fhb.cells(rows), values, aux

    fhb.flowCells, fhb.flowValues, fhb.flowAux = cells("flow", nflow, nflowaux)
    fhb.headCells, fhb.headValues, fhb.headAux = cells("head", nhead, nheadaux)


# --- aquitards ---

def _ibs_allocate(r, unit):
    ibs = kd.IBS()
    r.deck.packages["IBS"] = ibs
    if r.steady != 0:
        return  # cancelled in a steady-state simulation: nothing is read
    r.active.add("IBS")
    if r.nlay > _MAX_FLOW_LAYERS:
        raise _error(r, unit, f"IBS1 holds layer flags for at most {_MAX_FLOW_LAYERS} layers")
    ibs.ibsBudgetUnit, ibs.ibsOutputFlag = r.record(unit, "(2I10)", ["I", "I"], "the first IBS1 record",
                                                   free=False)
    r.place("IBS", "ibsBudgetUnit", unit)
    ibs.interbedFlag = r.record(unit, "(40I2)", ["I"] * r.nlay, "the IBS1 layer flags", free=False)


def _ibs_read_prepare(r, unit):
    ibs = r.deck.packages["IBS"]
    layers = [k for k, f in enumerate(ibs.interbedFlag) if f > 0]
    got = {n: {} for n in ("critHead", "elasticStor", "inelasticStor", "compaction")}
    for k in layers:
        for name, title in (("critHead", "   PRECONSOLIDATION HEAD"), ("elasticStor", "ELASTIC INTERBED STORAGE"),
                            ("inelasticStor", " VIRGIN INTERBED STORAGE"), ("compaction", "     STARTING COMPACTION")):
            got[name][k] = r.array(unit, title, r.nrow, r.ncol, k + 1)
    for name, arrays in got.items():
        setattr(ibs, name, _layer_stack(r, arrays, r.nlay) if layers else None)
    if ibs.ibsOutputFlag > 0:
        (ibs.subsidenceFormat, ibs.compactionFormat, ibs.critHeadFormat, ibs.subsidenceUnit,
         ibs.compactionUnit, ibs.critHeadUnit) = r.record(unit, "(6I10)", ["I"] * 6,
                                                         "the IBS1 print formats and save units",
                                                         free=False)
        for name in ("subsidenceUnit", "compactionUnit", "critHeadUnit"):
            r.place("IBS", name, unit)


def _ibs_per_step(r, unit, p, s):
    ibs = r.deck.packages["IBS"]
    if ibs.ibsOutputFlag <= 0:
        return
    flags = r.record(unit, "(6I10)", ["I"] * 6, f"the IBS1 flags of time step {s} of stress period {p}",
                     free=False)
    ibs.stepFlags[(p, s)] = tuple(int(f) for f in flags)


def _tlk_allocate(r, unit):
    tlk = kd.TLK()
    r.deck.packages["TLK"] = tlk
    if r.steady != 0:
        return
    r.active.add("TLK")
    (count, tlk.tlkBudgetUnit, tlk.m1TermCount, tlk.tlkSaveUnit, tlk.tlkRestartUnit) = r.record(
        unit, "(8I10)", ["I"] * 5, "the first TLK1 record", free=False)
    r.place("TLK", "tlkBudgetUnit", unit)
    r.place("TLK", "tlkSaveUnit", unit)
    if count >= r.nlay:
        raise _error(r, unit, f"{count} confining units exceed the maximum allowable for this "
                              f"problem (the model has {r.nlay} layers)")
    if count < 0:
        raise _error(r, unit, f"the number of confining units is {count}; it cannot be negative")
    # The record of layers is read also when there is no confining unit.
    layers = r.record(unit, "(40I2)", ["I"] * count, "the layers above the confining units", free=False)
    for u, layer in enumerate(layers):
        if layer < 1 or layer >= r.nlay:
            raise _error(r, unit, f"confining unit {u + 1}: the layer above it is {layer}; it must lie "
                                  f"from 1 to {r.nlay - 1}")
        if layer in layers[:u]:
            raise _error(r, unit, f"confining unit {u + 1}: another confining unit already lies below "
                                  f"layer {layer}")
    tlk.cuTopLayer = [int(v) for v in layers]


def _tlk_read_prepare(r, unit):
    tlk = r.deck.packages["TLK"]
    n = len(tlk.cuTopLayer)
    arrays = {"verticalConductivity": [], "bedThickness": [], "specificStorage": []}
    for u, layer in enumerate(tlk.cuTopLayer):
        for name, title in (("verticalConductivity", "   VERTICAL CONDUCTIVITY"),
                            ("bedThickness", " CONFINING BED THICKNESS"),
                            ("specificStorage", "        SPECIFIC STORAGE")):
            arrays[name].append(r.array(unit, title, r.nrow, r.ncol, layer))
    for name, values in arrays.items():
        setattr(tlk, name, np.stack(values) if values else np.zeros((0, r.nrow, r.ncol), np.float32))
    if tlk.tlkRestartUnit > 0:
        src = r.units.get(tlk.tlkRestartUnit)
        if src is None or not src.binary:
            raise _error(r, unit, f"the TLK1 restart unit {tlk.tlkRestartUnit} is not open as a binary file")
        record = src.next_record()
        if record is None:
            raise DeckReadError(src.path, None, "no restart record for transient leakage could be read: "
                                                "the file ends")
        m1 = tlk.m1TermCount if 2 <= tlk.m1TermCount <= 5 else 3
        s = n * r.nrow * r.ncol
        expected = 4 * (2 + 2 * s * m1 + 4 * s)
        if len(record) != expected:
            raise DeckReadError(src.path, None, f"the restart record for transient leakage holds "
                                                f"{len(record)} bytes; this model needs {expected}")
        with open(src.path, "rb") as f:
            r.restart_content[tlk.tlkRestartUnit] = f.read()


# --- solvers ---

def _sip_allocate(r, unit):
    sip = kd.SIP()
    r.deck.packages["SIP"] = sip
    r.active.add("SIP")
    sip.MXITER, sip.paramCount = r.record(unit, "(2I10)", ["I", "I"], "the SIP5 first record")
    if sip.paramCount < 1:
        raise _error(r, unit, f"SIP5: the number of iteration parameters is {sip.paramCount}; it "
                              "must be at least 1")
    if sip.MXITER < 0:
        raise _error(r, unit, f"SIP5: the maximum number of iterations is {sip.MXITER}; it cannot "
                              "be negative")


def _sip_read_prepare(r, unit):
    sip = r.deck.packages["SIP"]
    (sip.accelParam, sip.headClose, sip.paramFromModel, sip.WSEED, sip.printInterval) = r.record(
        unit, "(2F10.0,I10,F10.0,I10)", ["R", "R", "I", "R", "I"], "the SIP5 second record")


def _sor_allocate(r, unit):
    sor = kd.SOR()
    r.deck.packages["SOR"] = sor
    r.active.add("SOR")
    sor.MXITER = r.record(unit, "(I10)", ["I"], "the SOR5 first record")[0]
    if sor.MXITER < 0:
        raise _error(r, unit, f"SOR5: the maximum number of iterations is {sor.MXITER}; it cannot "
                              "be negative")


def _sor_read_prepare(r, unit):
    sor = r.deck.packages["SOR"]
    sor.accelParam, sor.headClose, sor.printInterval = r.record(
        unit, "(2F10.0,I10)", ["R", "R", "I"], "the SOR5 second record")
    accel = sor.accelParam if sor.accelParam != 0 else 1.0
    if not 0 < accel < 2:
        raise _error(r, unit, f"SOR acceleration parameter {accel} must lie between 0 and 2")


def _pcg_allocate(r, unit):
    pcg = kd.PCG()
    r.deck.packages["PCG"] = pcg
    r.active.add("PCG")
    pcg.MXITER, pcg.innerIterMax, pcg.precondType = r.fixed(unit, "(3I10)", ["I"] * 3,
                                                            "the PCG2 first record")
    if pcg.MXITER < 0:
        raise _error(r, unit, f"PCG2: the maximum number of calls MXITER is {pcg.MXITER}; it "
                              "cannot be negative")
    if pcg.innerIterMax < 1:
        raise _error(r, unit, f"PCG2: the maximum number of inner iterations is {pcg.innerIterMax}; "
                              "it must be at least 1")


def _pcg_read_prepare(r, unit):
    pcg = r.deck.packages["PCG"]
    (pcg.headClose, pcg.residClose, pcg.relaxFactor, pcg.polyBoundFlag, pcg.printInterval,
     pcg.printMode, pcg.dampFactor) = r.fixed(unit, "(3F10.0,3I10,F10.0)", ["R"] * 3 + ["I"] * 3 + ["R"],
                                              "the PCG2 second record")
    damp = pcg.dampFactor if pcg.dampFactor > 0 else 1.0
    if not damp < 2:
        raise _error(r, unit, f"PCG damping parameter {damp} must be below 2")


def _de4_allocate(r, unit):
    de4 = kd.DE4()
    r.deck.packages["DE4"] = de4
    r.active.add("DE4")
    de4.iterMax, de4.MXUP, de4.MXLOW, de4.MXBW = r.free_record(unit, ["I"] * 4, "the DE45 first record",
                                                               [0] * 4)


def _de4_read_prepare(r, unit):
    de4 = r.deck.packages["DE4"]
    (de4.IFREQ, de4.printMode, de4.accelParam, de4.headClose, de4.printInterval) = r.free_record(
        unit, ["I", "I", "R", "R", "I"], "the DE45 second record", [0, 0, np.float32(0), np.float32(0), 0])
    if de4.IFREQ < 1 or de4.IFREQ > 3:
        raise _error(r, unit, f"invalid value for IFREQ parameter: {de4.IFREQ}")


def _hmg_words(r, unit, record):
    u = r.units[unit]
    text = u.next_line()
    if text is None:
        raise _error(r, unit, f"HMG: the input file ends before record {record}")
    return Words(text, 80)


def _hmg_int(r, unit, words, name):
    ok, v = words.try_integer()
    if not ok:
        raise _error(r, unit, f'HMG: {name} must be an integer, not "{words.last}"')
    return v


def _hmg_allocate(r, unit):
    hmg = kd.HMG()
    r.deck.packages["HMG"] = hmg
    r.active.add("HMG")
    words = _hmg_words(r, unit, 1)
    hmg.MXITER = _hmg_int(r, unit, words, "MXITER")
    hmg.ITER1 = _hmg_int(r, unit, words, "ITER1")
    method = words.upper()
    if hmg.MXITER < 1:
        raise _error(r, unit, f"HMG: the maximum number of calls MXITER is {hmg.MXITER}; it must be at least 1")
    if hmg.ITER1 < 1:
        raise _error(r, unit, f"HMG: the maximum number of inner iterations ITER1 is {hmg.ITER1}; it "
                              "must be at least 1")
    if method not in ("", "PFMG", "AMG", "BOOMERAMG"):
        raise _error(r, unit, f'HMG: unknown method "{method}"; the methods are PFMG and AMG')
    hmg.METHOD = "PFMG" if method in ("", "PFMG") else method


def _hmg_read_prepare(r, unit):
    hmg = r.deck.packages["HMG"]
    words = _hmg_words(r, unit, 2)
    for name in ("HCLOSE", "RCLOSE"):
        ok, v = words.try_real()
        if not ok:
            raise _error(r, unit, f'HMG: {name} must be a number, not "{words.last}"')
        if not v > 0:
            raise _error(r, unit, f"HMG: the closure criterion {name} is {v}; it must be above 0")
        setattr(hmg, name, v)
    hmg.IPRINT = _hmg_int(r, unit, words, "IPRINT")
    hmg.MUTPRT = _hmg_int(r, unit, words, "MUTPRT")


_ALLOCATE = {"BCF": _bcf_allocate, "GFD": _gfd_allocate, "WEL": _list_allocate("WEL"),
             "DRN": _list_allocate("DRN"), "RIV": _list_allocate("RIV"), "GHB": _list_allocate("GHB"),
             "EVT": _evt_allocate, "TLK": _tlk_allocate, "RCH": _rch_allocate, "SIP": _sip_allocate,
             "DE4": _de4_allocate, "SOR": _sor_allocate, "PCG": _pcg_allocate, "HMG": _hmg_allocate,
             "HFB": _hfb_allocate, "RES": _res_allocate, "IBS": _ibs_allocate, "CHD": _chd_allocate,
             "FHB": _fhb_allocate, "STR": _str_allocate}
_READ_PREPARE = {"BCF": _bcf_read_prepare, "TLK": _tlk_read_prepare, "SIP": _sip_read_prepare,
                 "DE4": _de4_read_prepare, "SOR": _sor_read_prepare, "PCG": _pcg_read_prepare,
                 "HMG": _hmg_read_prepare, "GFD": _gfd_read_prepare, "HFB": _hfb_read_prepare,
                 "IBS": _ibs_read_prepare, "FHB": _fhb_read_prepare}
_STRESS_PERIOD = {"WEL": _list_stress_period("WEL"), "DRN": _list_stress_period("DRN"),
                  "RIV": _list_stress_period("RIV"), "GHB": _list_stress_period("GHB"),
                  "EVT": _evt_stress_period, "RCH": _rch_stress_period, "RES": _res_stress_period,
                  "CHD": _chd_stress_period, "STR": _str_stress_period}


def _output_units(deck):
    """Units the run writes to (or, for a restart record, reads as a whole file)."""
    units = set()
    p = deck.packages
    if "OC" in p:
        units |= {p["OC"].headSaveUnit, p["OC"].drawdownSaveUnit}
    for key in ("BCF", "GFD", "WEL", "DRN", "RIV", "GHB", "RCH", "EVT", "RES", "FHB"):
        if key in p:
            units.add(p[key].cbcUnit)
    if "STR" in p:
        units |= {p["STR"].leakageCbcUnit, p["STR"].outflowCbcUnit}
    if "IBS" in p:
        i = p["IBS"]
        units |= {i.ibsBudgetUnit, i.subsidenceUnit, i.compactionUnit, i.critHeadUnit}
    if "TLK" in p:
        t = p["TLK"]
        units |= {t.tlkBudgetUnit, t.tlkSaveUnit, t.tlkRestartUnit}
    return {u for u in units if u and u > 0}


def _oc_requests(r):
    """Whether some time step saves heads, saves drawdowns, prints or saves drawdowns."""
    oc = r.deck.packages.get("OC")
    heads = drawdowns = any_drawdown = False
    if oc is None:
        return False, False, False  # the default prints heads (drawdowns only when kept)
    if oc.form == "words":
        for b in oc.blocks:
            heads |= bool(b.save_head)
            drawdowns |= bool(b.save_drawdown)
            any_drawdown |= bool(b.save_drawdown) or bool(b.print_drawdown)
        return heads, drawdowns, any_drawdown
    ioflg = [(0, 0, 0, 0)] * r.nlay
    for (incode, hd, _, _), layers in oc.records:
        if layers:
            ioflg = [layers[0]] * r.nlay if incode == 0 or len(layers) == 1 else list(layers)
        if hd != 0:
            heads |= any(f[2] for f in ioflg)
            drawdowns |= any(f[3] for f in ioflg)
            any_drawdown |= any(f[1] or f[3] for f in ioflg)
    return heads, drawdowns, any_drawdown


def _stream_count(st, period):
    """The reaches in effect in a period."""
    found = 0
    for q in sorted(k for k in st.periods if k <= period):
        found = len(st.periods[q]["reaches"])
    return found


def _check_outputs(r):
    """The stops of the run's first writes: a unit that is not in the name file, or not of
    the form the output needs, or a file that the run reads; drawdowns without the starting
    heads kept."""
    deck = r.deck
    p = deck.packages
    forms = {e.unit: e for e in deck.entries}
    inputs = {e.unit for e in deck.entries if e.type not in ("DATA", "DATA(BINARY)", "LMT", "LIST")}
    inputs |= r.absorbed
    if "TLK" in r.active and p["TLK"].tlkRestartUnit > 0:
        inputs.add(p["TLK"].tlkRestartUnit)

    def fail(key, name, value, problem):
        path, line = r.places.get((key, name), (None, None))
        raise DeckReadError(path, line, f"{p[key].title} {name} = {value}: {problem}")

    def check(key, name, binary=True):
        unit = getattr(p[key], name)
        e = forms.get(unit)
        if e is None:
            fail(key, name, unit, f"unit {unit} is not open for {'binary' if binary else 'formatted'} "
                                  "writing: it is not in the name file")
        if e.direct or (e.type == "DATA(BINARY)") != binary:
            fail(key, name, unit, f"the file {e.name} (unit {unit}) is not opened "
                                  f"{'binary' if binary else 'formatted'}")
        if unit in inputs:
            fail(key, name, unit, f"unit {unit} cannot take the output: its file {e.name} is read as "
                                  "input by the run")

    heads, drawdowns, any_drawdown = _oc_requests(r)
    if "OC" in p:
        oc = p["OC"]
        for name in ("headSaveUnit", "drawdownSaveUnit"):
            unit = getattr(oc, name)
            if unit > 0 and unit in inputs and unit in forms:
                fail("OC", name, unit, f"unit {unit} cannot take the saved arrays: its file "
                                       f"{forms[unit].name} is read as input by the run")
        if heads and oc.headSaveUnit > 0:
            check("OC", "headSaveUnit", binary=not oc.headSaveFormat.strip())
        if any_drawdown and p["BAS"].ISTRT == 0:
            path = r.units[_bas_unit(r)].path
            raise DeckReadError(path, None, "cannot calculate drawdown because initial head was not "
                                            "kept (ISTRT is 0) but the output control asks for drawdowns")
        if drawdowns and oc.drawdownSaveUnit > 0:
            check("OC", "drawdownSaveUnit", binary=not oc.drawdownSaveFormat.strip())
    if r.cbc_steps:
        # Each package writes its flows at a step that saves them, a list package only when its
        # list is not empty (or the records are compact: their header is always written).
        compact = "OC" in p and p["OC"].form == "words" and p["OC"].compact
        for key in ("BCF", "GFD", "RCH", "EVT", "RES", "FHB"):
            if key in r.active and p[key].cbcUnit > 0:
                check(key, "cbcUnit")
        for key in ("WEL", "DRN", "RIV", "GHB"):
            pkg = p.get(key)
            if key in r.active and pkg.cbcUnit > 0 and (
                    compact or any(len(pkg.period(q)) for q, _ in r.cbc_steps)):
                check(key, "cbcUnit")
        if "STR" in r.active:
            st = p["STR"]
            if st.outflowCbcUnit > 0:
                check("STR", "outflowCbcUnit")
            if st.leakageCbcUnit > 0 and any(_stream_count(st, q) for q, _ in r.cbc_steps):
                check("STR", "leakageCbcUnit")
        if "IBS" in r.active and p["IBS"].ibsBudgetUnit > 0 and any(f > 0 for f in p["IBS"].interbedFlag):
            check("IBS", "ibsBudgetUnit")
        if "TLK" in r.active and p["TLK"].tlkBudgetUnit > 0:
            check("TLK", "tlkBudgetUnit")
    if "IBS" in r.active and any(f > 0 for f in p["IBS"].interbedFlag):
        ibs = p["IBS"]
        for k, name in ((3, "subsidenceUnit"), (4, "compactionUnit"), (5, "critHeadUnit")):
            if any(flags[k] > 0 for flags in ibs.stepFlags.values()):
                check("IBS", name)
    if "TLK" in r.active and p["TLK"].tlkSaveUnit > 0:
        check("TLK", "tlkSaveUnit")


def _finish(r):
    _check_outputs(r)
    keep = _output_units(r.deck)
    r.absorbed -= keep
    for e in r.deck.entries:
        if e.unit in r.restart_content:
            e.content = r.restart_content[e.unit]


# ---------------------------------------------------------------------------------------
# Reading a deck


def read_deck(path, folder=None) -> kd.Deck:
    """Reads the name file at `path` and every package file it names. Relative names are
    taken from `folder` (by default the folder of the name file)."""
    path = os.fspath(path)
    folder = folder if folder is not None else (os.path.dirname(os.path.abspath(path)))
    r = _Reader(folder)
    deck = _read_name_file(r, path)
    r.deck = deck
    keys = {e.type for e in deck.entries}

    # define and allocate, in the program's order
    _bas_define(r)
    for key in ("BCF", "WEL", "DRN", "RIV", "EVT", "TLK", "GHB", "RCH", "SIP", "DE4", "SOR", "PCG",
                "GFD", "HMG", "HFB", "RES", "IBS", "CHD", "FHB", "STR"):
        if key in keys:
            _ALLOCATE[key](r, _unit_of(deck, key))
    if "LMT" in keys:
        deck.packages["LMT"] = kd.LMT()
    # time-independent data
    _bas_read_prepare(r)
    for key in ("BCF", "TLK", "SIP", "DE4", "SOR", "PCG", "HMG", "GFD", "HFB", "IBS", "FHB"):
        if key in keys and key in r.active:
            _READ_PREPARE[key](r, _unit_of(deck, key))
    # stress periods and time steps
    bas = deck.packages["BAS"]
    for p in range(1, int(bas.numPeriods) + 1):
        _bas_stress_period(r, p)
        for key in ("WEL", "DRN", "RIV", "EVT", "GHB", "RCH", "RES", "CHD", "STR"):
            if key in keys and key in r.active:
                _STRESS_PERIOD[key](r, _unit_of(deck, key), p)
        for s in range(1, int(bas.numSteps[p - 1]) + 1):
            _oc_per_step(r, p, s)
            if "IBS" in r.active:
                _ibs_per_step(r, _unit_of(deck, "IBS"), p, s)
    _finish(r)
    # DATA files whose values went into the packages are no longer needed by the deck.
    deck.entries = [e for e in deck.entries
                    if not (e.type in ("DATA", "DATA(BINARY)") and e.unit in r.absorbed)]
    return deck


def read_arrays(path, shape, count, kind="I", units=None, title="ARRAY"):
    """`count` arrays of `shape` (rows, columns) read one after the other from the file at
    `path`, each after its control record, as the program's array readers read them (a zone
    file, for example). `units` maps unit numbers to (path, binary) of the files a name
    file opens, for EXTERNAL and fixed-form source units; OPEN/CLOSE names are taken from
    the file's folder. Returns the arrays and the lines left unread after the last one
    (their numbers from 1 and texts)."""
    path = os.fspath(path)
    r = _Reader(os.path.dirname(os.path.abspath(path)))
    for number, (name, binary) in (units or {}).items():
        if 0 < number <= _MAX_UNIT:
            r.units[number] = _Unit(number, name, binary)
    # The file itself needs a unit of its own for INTERNAL arrays; OPEN/CLOSE takes 99.
    own = next((n for n in range(_MAX_UNIT - 1, 0, -1) if n not in r.units), None)
    if own is None:
        raise DeckReadError(path, None, "the name file leaves no unit free to read the file on")
    r.units[own] = u = _Unit(own, path, False)
    nrow, ncol = shape
    arrays = [r.array(own, title.rjust(24), nrow, ncol, k + 1 if count > 1 else 0, kind) for k in range(count)]
    rest = []
    while True:
        line = u.next_line()
        if line is None:
            break
        rest.append((u.line, line))
    return arrays, rest
