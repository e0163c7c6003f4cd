"""Arrays in the program's array-reader format: a control record, then the values.

A control record is one line in keyword form,

    CONSTANT value                          every element is the value
    INTERNAL multiplier format print        the values follow in this file
    EXTERNAL unit multiplier format print   the values are read from that unit of the name file
    OPEN/CLOSE file multiplier format print the values are read from that file (from its start)

or in fixed form, (I10,F10.0,A20,I10) for real arrays and (I10,I10,A20,I10) for integer
arrays: source unit (0: the multiplier is every element; > 0: read from that unit; < 0:
binary records from that unit), multiplier, format, print code. Words are separated by
blanks or commas; a word may be quoted. The format is "(FREE)" (values separated by blanks
or commas, r*c for r copies of c, a slash ends the read), "(BINARY)" (a header record and
one record of all values, framed as in the binary result files) or a format of I, F, E, G,
X, P items and groups. Each row of a two-dimensional array starts on a new line; a
one-dimensional array is one read. A multiplier other than 0 multiplies the values read.

ArrayReader reads one file array after array, the way the program reads a package's unit,
and keeps every other unit it was sent to open, so that two arrays on one external unit are
read one after the other.
"""

from __future__ import annotations

import os
import re

import numpy as np

from .framing import ResultFileError, read_records


class ArrayFileError(ValueError):
    """An array that cannot be read: the message names the file, the line and the text."""

    def __init__(self, path, line, message):
        self.path = os.fspath(path)
        self.line = line
        super().__init__(f"{self.path}{f', line {line}' if line else ''}: {message}")


def words(line):
    """The words of a line as the program's word reader takes them: separated by blanks and
    commas, a word in single quotes may hold both."""
    found = []
    at, n = 0, len(line)
    while at < n:
        while at < n and line[at] in " ,\t":
            at += 1
        if at >= n:
            break
        if line[at] == "'":
            end = line.find("'", at + 1)
            end = n if end < 0 else end
            found.append(line[at + 1:end])
            at = end + 1
        else:
            end = at
            while end < n and line[end] not in " ,\t":
                end += 1
            found.append(line[at:end])
            at = end
    return found


def fixed_number(field, decimals=0, integer=False):
    """A numeric field read as fixed-field input: blanks anywhere are ignored, a field of
    blanks is 0; without a decimal point the rightmost `decimals` digits are the fraction."""
    text = field.replace(" ", "").replace("\t", "")
    if not text:
        return 0
    if integer:
        if not re.fullmatch(r"[+-]?\d+", text):
            raise ValueError(f"cannot read {field.strip()!r} as an integer")
        return int(text)
    m = re.fullmatch(r"([+-]?)(\d*)(\.?)(\d*)(?:([EeDd][+-]?|[+-])(\d+))?", text)
    if not m or not (m.group(2) or m.group(4)):
        raise ValueError(f"cannot read {field.strip()!r} as a number")
    sign, whole, point, frac, mark, exponent = m.groups()
    if point:
        value = float(f"{whole or '0'}.{frac or '0'}")
    else:
        digits = whole + frac
        value = int(digits) / 10.0 ** decimals if decimals else float(int(digits))
    if mark:
        power = int(exponent) * (-1 if mark.endswith("-") else 1)
        value *= 10.0 ** power
    return -value if sign == "-" else value


def _format_items(fmt):
    """The items of a format as a list of ('F', width, decimals), ('X', n, 0), ('/', 0, 0)
    and groups (repeat, [items]); texts and scale factors take no input and are skipped
    (a scale factor does not change a value read with an exponent, and decks with
    scale factors on input are not met here)."""
    text = fmt.strip().upper()
    if not (text.startswith("(") and text.endswith(")")):
        raise ValueError(f"{fmt.strip()!r} is not a format")

    def group(at):
        items = []
        while at < len(text):
            c = text[at]
            if c in " ,:":
                at += 1
            elif c == ")":
                return items, at + 1
            elif c == "/":
                items.append(("/", 0, 0))
                at += 1
            elif c == "'":
                end = text.find("'", at + 1)
                if end < 0:
                    raise ValueError(f"an unclosed text in the format {fmt.strip()!r}")
                at = end + 1
            else:
                m = re.match(r"(\d*)\s*\(", text[at:])
                if m:
                    inner, at = group(at + m.end())
                    items.append((int(m.group(1) or 1), inner))
                    continue
                m = re.match(r"(-?\d*)\s*([A-Z])\s*(\d*)(?:\.(\d+))?", text[at:])
                if not m or m.group(2) not in "IFEGDXPA":
                    raise ValueError(f"cannot read the format {fmt.strip()!r} at {text[at:]!r}")
                rep, kind, width, decimals = m.groups()
                at += m.end()
                if kind == "P":
                    continue
                if kind == "X":
                    items.append(("X", int(rep or 1), 0))
                    continue
                if not width:
                    raise ValueError(f"the item {kind} of the format {fmt.strip()!r} has no width")
                for _ in range(int(rep or 1)):
                    items.append((kind, int(width), int(decimals or 0)))
        raise ValueError(f"the format {fmt.strip()!r} has an unbalanced parenthesis")

    items, end = group(1)
    if end != len(text):
        raise ValueError(f"the format {fmt.strip()!r} goes on after its closing parenthesis")
    if not any(kind not in ("X", "/") for kind, *_ in _flatten(items)):
        raise ValueError(f"the format {fmt.strip()!r} holds no item that reads a value")
    return items


def _flatten(items):
    out = []
    for item in items:
        if isinstance(item[1], list):
            for _ in range(item[0]):
                out.extend(_flatten(item[1]))
        else:
            out.append(item)
    return out


class _Text:
    """A text file read line by line, as a unit of the program."""

    def __init__(self, path):
        self.path = os.fspath(path)
        try:
            with open(self.path, encoding="latin-1", newline=None) as f:
                self.lines = f.read().split("\n")
        except OSError as e:
            raise ArrayFileError(self.path, None, e.strerror or str(e)) from None
        if self.lines and self.lines[-1] == "":
            self.lines.pop()
        self.at = 0  # lines read so far

    def next(self, what):
        if self.at >= len(self.lines):
            raise ArrayFileError(self.path, self.at + 1, f"the file ends before {what}")
        self.at += 1
        return self.lines[self.at - 1]


class _Binary:
    def __init__(self, path):
        self.path = os.fspath(path)
        try:
            self.records = read_records(self.path)
        except ResultFileError as e:
            raise ArrayFileError(self.path, None, str(e)) from None
        self.at = 0

    def next(self, what):
        if self.at >= len(self.records):
            raise ArrayFileError(self.path, None, f"the file ends before {what} (record {self.at + 1})")
        self.at += 1
        return self.records[self.at - 1]


class ArrayReader:
    """Reads the arrays of one file in turn. `units` maps the unit numbers of the name file
    to their paths (for EXTERNAL and fixed-form source units); OPEN/CLOSE names are taken
    from `folder` (default: the file's own folder)."""

    def __init__(self, path, units=None, folder=None, own_unit=None):
        self.main = _Text(path)
        self.folder = folder or os.path.dirname(os.path.abspath(self.main.path))
        self.units = dict(units or {})
        self.own_unit = own_unit
        self._open = {}

    @property
    def path(self):
        return self.main.path

    @property
    def line_number(self):
        return self.main.at

    def line(self, what="the next record"):
        """The next line of the file, for records that the caller reads itself."""
        return self.main.next(what)

    def int_array(self, shape, what="the array"):
        return self._two_d(shape, what, integer=True)

    def real_array(self, shape, what="the array"):
        return self._two_d(shape, what, integer=False)

    def real_1d(self, count, what="the array"):
        c = self._control(what, integer=False, one_d=True)
        if c.constant:
            return np.full(count, c.multiplier, dtype=np.float32)
        source = self._source(c, what)
        values = self._read(source, c.fmt, count, what, integer=False)
        return self._scaled(np.asarray(values, dtype=np.float64), c.multiplier).astype(np.float32)

    # --- control records --------------------------------------------------------------

    class _Control:
        def __init__(self, constant, multiplier, unit=None, path=None, fmt="(FREE)", opened=False,
                     line=0):
            self.constant, self.multiplier, self.unit, self.path = constant, multiplier, unit, path
            self.fmt, self.opened, self.line = fmt, opened, line

    def _control(self, what, integer, one_d=False):
        text = self.main.next(f"the control record of {what}")
        line = self.main.at
        found = words(text)
        first = found[0].upper() if found else ""

        def number(n, kind):
            if len(found) <= n:
                return 0
            try:
                return fixed_number(found[n].rjust(20), 0, integer=kind is int)
            except ValueError as e:
                raise ArrayFileError(self.path, line, f"{e} in the control record of {what}: {text.strip()!r}") from None

        mult_kind = int if integer else float
        if first == "CONSTANT":
            return self._Control(True, number(1, mult_kind), line=line)
        if first in ("INTERNAL", "EXTERNAL", "OPEN/CLOSE"):
            at = 1
            unit = path = None
            if first == "INTERNAL":
                unit = "own"
            elif first == "EXTERNAL":
                unit = number(1, int)
                at = 2
            else:
                if len(found) < 2:
                    raise ArrayFileError(self.path, line, f"OPEN/CLOSE names no file for {what}")
                path = found[1]
                at = 2
            multiplier = number(at, mult_kind)
            fmt = found[at + 1].upper()[:20] if len(found) > at + 1 else ""
            return self._Control(False, multiplier, unit, path, fmt, opened=path is not None, line=line)
        # Fixed form.
        padded = text.ljust(50)
        try:
            unit = fixed_number(padded[0:10], integer=True)
            multiplier = fixed_number(padded[10:20], integer=integer)
        except ValueError:
            raise ArrayFileError(self.path, line, f"cannot read the control record of {what}: "
                                 f"{text.rstrip()!r}") from None
        if unit == 0 or (one_d and unit < 0):
            return self._Control(True, multiplier, line=line)
        fmt = padded[20:40].strip().upper()
        if unit < 0:
            return self._Control(False, multiplier, -unit, fmt="(BINARY)", line=line)
        return self._Control(False, multiplier, unit, fmt=fmt, line=line)

    def _source(self, c, what):
        binary = c.fmt in ("(BINARY)", "BINARY")
        if c.path is not None:
            path = c.path if os.path.isabs(c.path) else os.path.join(self.folder, c.path)
            return _Binary(path) if binary else _Text(path)
        if c.unit == "own" or (c.unit == self.own_unit and self.own_unit is not None):
            if binary:
                raise ArrayFileError(self.path, c.line, f"{what} is binary on the file's own unit, "
                                     "which is a text file")
            return self.main
        if c.unit not in self.units:
            raise ArrayFileError(self.path, c.line, f"{what} is read from unit {c.unit}, which the "
                                 "name file does not open")
        key = (c.unit, binary)
        if key not in self._open:
            path = self.units[c.unit]
            self._open[key] = _Binary(path) if binary else _Text(path)
        return self._open[key]

    @staticmethod
    def _scaled(values, multiplier):
        return values * multiplier if multiplier else values

    # --- values -----------------------------------------------------------------------

    def _two_d(self, shape, what, integer):
        nrow, ncol = shape
        c = self._control(what, integer=integer)
        dtype = np.int32 if integer else np.float32
        if c.constant:
            return np.full((nrow, ncol), c.multiplier, dtype=dtype)
        source = self._source(c, what)
        if isinstance(source, _Binary):
            source.next(f"the header record of {what}")
            data = source.next(f"the values of {what}")
            if len(data) != 4 * nrow * ncol:
                raise ArrayFileError(source.path, None, f"the binary record of {what} holds "
                                     f"{len(data)} bytes, not {nrow} x {ncol} values")
            values = np.frombuffer(data, dtype="<i4" if integer else "<f4").astype(np.float64)
            values = values.reshape(nrow, ncol)
        else:
            values = np.zeros((nrow, ncol), dtype=np.float64)
            for i in range(nrow):
                values[i] = self._read(source, c.fmt, ncol, f"row {i + 1} of {what}", integer, values[i])
        values = self._scaled(values, c.multiplier)
        return values.astype(dtype)

    def _read(self, source, fmt, count, what, integer, previous=None):
        if fmt in ("(FREE)", ""):
            return self._free(source, count, what, integer, previous)
        try:
            items = _format_items(fmt)
        except ValueError as e:
            raise ArrayFileError(self.path, None, f"{e} (the format of {what})") from None
        return self._formatted(source, items, count, what, integer)

    def _free(self, source, count, what, integer, previous):
        values = list(previous) if previous is not None else [0.0] * count
        n = 0
        while n < count:
            line = source.next(what)
            for word in words(line):
                if word.startswith("/"):
                    return values
                repeat, value = 1, word
                if "*" in word:
                    head, _, value = word.partition("*")
                    try:
                        repeat = int(head)
                    except ValueError:
                        raise ArrayFileError(source.path, source.at, f"cannot read {word!r} of {what}") from None
                for _ in range(repeat):
                    if n >= count:
                        break
                    if value:
                        try:
                            values[n] = fixed_number(value.rjust(20), 0, integer=integer)
                        except ValueError as e:
                            raise ArrayFileError(source.path, source.at, f"{e} ({what})") from None
                    n += 1
                if n >= count:
                    break
        return values

    def _formatted(self, source, items, count, what, integer):
        first = _flatten(items)
        groups = [n for n, item in enumerate(items) if isinstance(item[1], list)]
        again = _flatten(items[groups[-1]:]) if groups else first
        values = []
        sequence = first
        line = source.next(what)
        while True:
            col = 0
            for kind, width, decimals in sequence:
                if len(values) == count:
                    return values
                if kind == "/":
                    line, col = source.next(what), 0
                elif kind == "X":
                    col += width
                else:
                    field = line[col:col + width]
                    col += width
                    try:
                        values.append(fixed_number(field, decimals, integer=integer and kind == "I"))
                    except ValueError as e:
                        raise ArrayFileError(source.path, source.at, f"{e} ({what})") from None
            if len(values) == count:
                return values
            sequence = again
            line = source.next(what)


def unit_paths(run):
    """{unit: path} of every file of a run description's name file."""
    return {f["unit"]: run.file_path(f) for f in run.files() if isinstance(f.get("unit"), int)}

