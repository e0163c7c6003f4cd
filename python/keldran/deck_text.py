"""The text rules of keldran's input files, as the program reads them: fixed fields cut by
an edit-descriptor format, free-form (list-directed) records, and the word reader of keyword
lines; and the number texts the deck writer puts into those fields.

Reading rules (what the program accepts, and so what this module accepts):

- A fixed field is cut from its columns; columns past the end of a short line are blanks.
  Blanks anywhere in a numeric field are ignored and a blank field is 0. Iw takes an
  optional sign and digits. Fw.d, Ew.d and Gw.d take a sign, digits with an optional point
  and an optional exponent (E or D and a signed integer, or a sign and digits); without a
  point the rightmost d digits are the fraction, and a scale factor kP divides a value
  without an exponent by 10**k. A tab inside a numeric field is an error (it would shift
  every column after it).
- A free-form read takes values separated by blanks, tabs or a comma, over as many lines as
  it needs: r*c is r copies of c, r* and an empty value between commas leave items as they
  were, a slash ends the read, a quoted text may hold blanks and commas.
- The word reader splits a line at blanks, tabs and commas (a word in single quotes may
  hold them); the last column of its buffer never belongs to a word; numbers are read as a
  right-justified field of 20 columns.

Reals are 32-bit: every number text is converted once, correctly rounded, to the nearest
float32 (a double that lies exactly half-way between two float32 values is settled on the
exact decimal value), as the program does.
"""

from __future__ import annotations

import math
import re
from fractions import Fraction

import numpy as np

# ---------------------------------------------------------------------------------------
# Numbers

_INT32_MIN = -2 ** 31
_INT32_MAX = 2 ** 31 - 1


def _f32_of_decimal(negative: bool, digits: str, exponent: int):
    """The float32 nearest to (digits) x 10**exponent, or None when it is too large to hold."""
    digits = digits.lstrip("0")
    if not digits:
        return np.float32(-0.0) if negative else np.float32(0.0)
    # Any exponent of this size already overflows or underflows, however many digits.
    exponent = max(-100000, min(100000, exponent))
    magnitude = exponent + len(digits)
    if magnitude > 40:
        return None
    if magnitude < -60:
        return np.float32(-0.0) if negative else np.float32(0.0)
    d = float(f"{digits}e{exponent}")
    with np.errstate(over="ignore"):
        f = np.float32(d)
    if math.isinf(f):
        return None
    if float(f) != d:
        # The double was rounded once already; a second rounding is wrong only when the
        # double sits exactly half-way between two float32 values.
        with np.errstate(over="ignore"):
            other = np.nextafter(f, np.float32(math.inf) if d > float(f) else np.float32(-math.inf))
        if not math.isinf(other):
            mid = (float(f) + float(other)) / 2.0
            if mid == d:
                exact = Fraction(int(digits)) * (Fraction(10) ** exponent)
                mid_exact = Fraction(mid)
                low, high = (f, other) if float(f) < float(other) else (other, f)
                if exact > mid_exact:
                    f = high
                elif exact < mid_exact:
                    f = low
                else:  # ties to even
                    f = low if int(np.array(low).view(np.uint32)) % 2 == 0 else high
    return np.float32(-f) if negative else f


def _leading_sign(field: str):
    """The sign of a fixed field after its leading blanks: (negative, position after it)."""
    i, n = 0, len(field)
    while i < n and field[i] == " ":
        i += 1
    if i < n and field[i] in "+-":
        return field[i] == "-", i + 1
    return False, i


def parse_real_field(field: str, decimals: int = 0, scale: int = 0):
    """A real fixed field (F, E or G input) as float32, or None when it does not convert."""
    n = len(field)
    negative, i = _leading_sign(field)
    digits = []
    seen_point = False
    any_digit = False
    fraction = 0
    while i < n:
        c = field[i]
        if c == " ":
            i += 1
            continue
        if "0" <= c <= "9":
            any_digit = True
            digits.append(c)
            if seen_point:
                fraction += 1
            i += 1
            continue
        if c == "." and not seen_point:
            seen_point = True
            i += 1
            continue
        break
    if not seen_point:
        fraction = decimals
    has_exponent = False
    exponent = 0
    if i < n:
        c = field[i]
        letter = c in "EeDd"
        if not letter and c not in "+-":
            return None
        if not any_digit:
            return None
        if letter:
            i += 1
            while i < n and field[i] == " ":
                i += 1
        exp_negative = False
        if i < n and field[i] in "+-":
            exp_negative = field[i] == "-"
            i += 1
        elif not letter:
            return None
        exp_digit = False
        while i < n:
            c = field[i]
            if c == " ":
                i += 1
                continue
            if not ("0" <= c <= "9"):
                return None
            exp_digit = True
            if exponent < 100000:
                exponent = exponent * 10 + (ord(c) - 48)
            i += 1
        if not exp_digit:
            return None
        if exp_negative:
            exponent = -exponent
        has_exponent = True
    return _f32_of_decimal(negative, "".join(digits), exponent - fraction - (0 if has_exponent else scale))


def parse_integer_field(field: str):
    """An integer fixed field (I input) as int, or None when it does not convert."""
    n = len(field)
    negative, i = _leading_sign(field)
    magnitude = 0
    while i < n:
        c = field[i]
        i += 1
        if c == " ":
            continue
        if not ("0" <= c <= "9"):
            return None
        magnitude = magnitude * 10 + (ord(c) - 48)
        if magnitude > 2 ** 31:
            return None
    if not negative and magnitude == 2 ** 31:
        return None
    return -magnitude if negative else magnitude


def parse_free_integer(text: str):
    """An integer value of a free-form record: a sign and digits, nothing else."""
    k = 0
    negative = False
    if k < len(text) and text[k] in "+-":
        negative = text[k] == "-"
        k += 1
    if k == len(text) or not text[k:].isdigit() or not text[k:].isascii():
        return None
    v = int(text[k:])
    v = -v if negative else v
    if v < _INT32_MIN or v > _INT32_MAX:
        return None
    return v


def parse_free_real(text: str):
    """A real value of a free-form record: F input with at least one digit in the mantissa."""
    for c in text:
        if c in "eEdD":
            return None
        if "0" <= c <= "9":
            return parse_real_field(text, 0, 0)
    return None


# Number texts that a fast conversion may take as they are (the common case of large
# arrays): they mean the same to float() as to the field rules above.
_PLAIN_REAL = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\Z")
_PLAIN_INT = re.compile(r"[+-]?[0-9]+\Z")


def reals_of_texts(texts, too_large=None):
    """float32 array of plain number texts (see _PLAIN_REAL), each correctly rounded. A text
    too large for float32 raises OverflowError, or gives `too_large` when that is given."""
    if not texts:
        return np.zeros(0, dtype=np.float32)
    d = np.array(texts, dtype=np.float64)
    with np.errstate(over="ignore", invalid="ignore"):
        f = d.astype(np.float32)
        # Rounding the double once more is wrong only where the double lies exactly half-way
        # between two float32 values.
        toward = np.where(d > f, np.float32(np.inf), np.float32(-np.inf)).astype(np.float32)
        other = np.nextafter(f, toward)
        half_way = (f.astype(np.float64) + other.astype(np.float64)) / 2.0 == d
    suspect = np.isinf(f) | (half_way & (f.astype(np.float64) != d))
    if suspect.any():
        # Rounded twice: only a double half-way between two float32 values can go wrong,
        # and a value too large for float32 is no number; those take the exact path.
        for k in np.flatnonzero(suspect):
            v = parse_real_field(texts[k], 0, 0)
            if v is None:
                if too_large is None:
                    raise OverflowError(texts[k])
                v = too_large
            f[k] = v
    return f


# ---------------------------------------------------------------------------------------
# Writing number texts


def _shortest_parts(value):
    """Sign, significant digits and decimal exponent e of the shortest text that reads back
    as the float32 `value`: value = 0.DIGITS x 10**e."""
    f = np.float32(value)
    text = np.format_float_scientific(f, unique=True, trim="-")
    negative = text.startswith("-")
    mantissa, _, exp = text.lstrip("-").partition("e")
    digits = mantissa.replace(".", "").rstrip("0") or "0"
    e = int(exp) + 1
    return negative, digits, e


def real_text(value, width=None):
    """The shortest text that reads back exactly as the float32 `value` (F input and free
    form alike), or, with `width`, the shortest that fits in that many columns; None when
    none fits or the value is not a finite number."""
    f = np.float32(value)
    if not math.isfinite(f):
        return None
    if f == 0:
        text = "-0." if np.signbit(f) else "0."
        return text if width is None or len(text) <= width else None
    negative, digits, e = _shortest_parts(f)
    sign = "-" if negative else ""
    n = len(digits)
    # Positional: d.ddd, 0.000ddd, ddd00.
    if e <= 0:
        positional = "0." + "0" * (-e) + digits
    elif e >= n:
        positional = digits + "0" * (e - n) + "."
    else:
        positional = digits[:e] + "." + digits[e:]
    scientific = digits[0] + "." + digits[1:] + f"E{e - 1}"
    if width is None:
        # Without a width limit the plain forms read best: positional unless it is long.
        return sign + (positional if len(positional) <= len(scientific) + 3 else scientific)
    # In a fixed field every form of F input is welcome: no leading zero, the digits as an
    # integer before the exponent, and a signed exponent without its letter.
    candidates = [positional, positional[1:] if positional.startswith("0.") else positional,
                  scientific]
    for mant, exp in ((digits[0] + "." + digits[1:], e - 1), (digits, e - n)):
        candidates.append(f"{mant}E{exp}")
        candidates.append(f"{mant}{exp:+d}")
    fitting = [sign + c for c in candidates if len(sign + c) <= width]
    if not fitting:
        return None
    # The positional form reads best where it fits; else the shortest that fits.
    return fitting[0] if fitting[0] == sign + positional else min(fitting, key=len)


def int_text(value, width=None):
    text = str(int(value))
    if width is not None and len(text) > width:
        return None
    return text


# ---------------------------------------------------------------------------------------
# Formats


class FormatError(ValueError):
    pass


# Token kinds of a parsed format.
OPEN, CLOSE, INT, FIXED, EXP, GEN, TEXT, SCALE, BLANKS, SLASH, COLON, LITERAL = range(12)
_DATA = (INT, FIXED, EXP, GEN, TEXT)
_MAX_COUNT = 32767
_MAX_REPEAT = 1 << 20

# letter: (token, width rule (0 none, 1 optional, 2 required), decimals, count is value,
# count signed, count may be zero, may follow a scale factor)
_DESCRIPTORS = {
    "I": (INT, 2, False, False, False, False, False),
    "F": (FIXED, 2, True, False, False, False, True),
    "E": (EXP, 2, True, False, False, False, True),
    "G": (GEN, 2, True, False, False, False, True),
    "A": (TEXT, 1, False, False, False, False, False),
    "X": (BLANKS, 0, False, True, False, False, False),
    "P": (SCALE, 0, False, True, True, True, False),
}


class ParsedFormat:
    """A format text as a list of items [kind, repeat, width, decimals, match]."""

    def __init__(self, text, items, reversion, reversion_has_data):
        self.text = text
        self.items = items
        self.reversion = reversion
        self.reversion_has_data = reversion_has_data
        # A format of one numeric descriptor, perhaps in one group, such as (10F8.2) or
        # (5(I5)): (kind, fields a line, width, decimals), read by cutting columns.
        self.simple = None
        data = [it for it in items if it[0] in _DATA]
        shape = [it[0] for it in items]
        if len(data) == 1 and data[0][0] in (INT, FIXED, EXP, GEN) and data[0][2] > 0 and reversion == 0:
            kind, repeat, width, decimals, _ = data[0]
            if shape == [kind]:
                self.simple = (kind, repeat, width, decimals)
            elif shape == [OPEN, kind, CLOSE]:
                self.simple = (kind, items[0][1] * repeat, width, decimals)

    def widths(self):
        """The widths of the data fields of one pass (for tests and messages)."""
        return [it[2] for it in self.items if it[0] in _DATA for _ in range(it[1])]


_format_cache = {}


def parse_format(text: str) -> ParsedFormat:
    """The format as the program parses it; FormatError names the character at fault."""
    found = _format_cache.get(text)
    if found is not None:
        return found
    items = []
    n = len(text)
    i = 0

    def fail(at):
        where = " (it ends too soon)" if at >= n else f" (at character {at + 1})"
        raise FormatError(f'the format "{text}" cannot be parsed{where}')

    def skip():
        nonlocal i
        while i < n and text[i] == " ":
            i += 1

    def count(limit=_MAX_COUNT):
        nonlocal i
        skip()
        if i >= n or not text[i].isdigit():
            return -1
        value = 0
        while i < n and (text[i].isdigit() or text[i] == " "):
            if text[i] != " ":
                value = value * 10 + int(text[i])
                if value > limit:
                    return -2
            i += 1
        return value

    skip()
    if i >= n or text[i] != "(":
        fail(i)
    i += 1
    depth = 0
    last = "open"
    opens = []
    reversion = -1
    while True:
        skip()
        if i >= n:
            fail(i)
        start = i
        c = text[i].upper()
        if c == ",":
            if last in ("open", "comma"):
                fail(i)
            i += 1
            last = "comma"
            continue
        if c == ")":
            i += 1
            if depth == 0:
                break
            depth -= 1
            o = opens.pop()
            items.append([CLOSE, 1, 0, 0, o])
            items[o][4] = len(items) - 1
            last = "item"
            continue
        if c in "/:":
            i += 1
            items.append([SLASH if c == "/" else COLON, 1, 0, 0, 0])
            last = "slash"
            continue
        after_scale = last == "scale"
        if last == "item":
            fail(i)
        if c == "'":
            if after_scale:
                fail(i)
            i += 1
            chars = []
            while True:
                if i >= n:
                    fail(start)
                if text[i] == "'":
                    if i + 1 < n and text[i + 1] == "'":
                        chars.append("'")
                        i += 2
                        continue
                    break
                chars.append(text[i])
                i += 1
            items.append([LITERAL, 1, 0, 0, "".join(chars)])
            i += 1
            last = "item"
            continue
        negative = False
        sign = False
        if c in "+-":
            negative = c == "-"
            sign = True
            i += 1
        cnt = count(_MAX_REPEAT)
        if cnt == -2:
            fail(start)
        if sign and cnt < 0:
            fail(i)
        skip()
        if i >= n:
            fail(i)
        letter = text[i].upper()
        if letter == "(":
            if sign or cnt == 0 or after_scale:
                fail(i)
            i += 1
            depth += 1
            if not opens:
                reversion = len(items)
            opens.append(len(items))
            items.append([OPEN, 1 if cnt < 0 else cnt, 0, 0, 0])
            last = "open"
            continue
        desc = _DESCRIPTORS.get(letter)
        if desc is None:
            fail(i)
        token, width_rule, has_decimals, count_is_value, count_signed, zero_ok, after_scale_ok = desc
        if after_scale and not after_scale_ok:
            fail(i)
        if sign and not count_signed:
            fail(i)
        repeat, width, decimals = 1, 0, 0
        if count_is_value:
            if cnt < 0 or (cnt == 0 and not zero_ok):
                fail(i)
            if cnt > _MAX_COUNT:
                fail(start)
            width = -cnt if negative else cnt
        else:
            if cnt == 0:
                fail(start)
            repeat = 1 if cnt < 0 else cnt
        i += 1
        if width_rule:
            w = count()
            if w in (-2, 0):
                fail(i)
            if w < 0 and width_rule == 2:
                fail(i)
            width = 0 if w < 0 else w
        if has_decimals:
            skip()
            if i >= n or text[i] != ".":
                fail(i)
            i += 1
            decimals = count()
            if decimals < 0:
                fail(i)
        items.append([token, repeat, width, decimals, 0])
        last = "scale" if token == SCALE else "item"
    skip()
    if i != n:
        fail(i)
    reversion = max(reversion, 0)
    has_data = any(it[0] in _DATA for it in items[reversion:])
    parsed = ParsedFormat(text, items, reversion, has_data)
    _format_cache[text] = parsed
    return parsed


class ReadFault(Exception):
    """A read that failed: `kind` is "eof", "bad" (a field that does not convert, with
    `field` and `columns`), "tab", "mismatch" or "nodata"."""

    def __init__(self, kind, field="", columns=None, descriptor=""):
        super().__init__(kind)
        self.kind = kind
        self.field = field
        self.columns = columns
        self.descriptor = descriptor


_DESCRIPTOR_LETTER = {INT: "I", FIXED: "F", EXP: "E", GEN: "G", TEXT: "A"}


def read_with_format(next_line, fmt: ParsedFormat, kinds):
    """One read statement with a format: `next_line()` gives the next line or None at the
    end of the file; `kinds` is the list of targets, "I" integer, "R" real or ("A", n) a
    text of n characters. Returns the values; raises ReadFault."""
    if fmt.simple is not None and kinds and all(k == kinds[0] for k in kinds) and kinds[0] in ("I", "R"):
        return _read_columns(next_line, fmt.simple, kinds[0], len(kinds))
    values = []
    total = len(kinds)
    line = next_line()
    if line is None:
        raise ReadFault("eof")
    column = 0
    stack = []
    scale = 0
    pc = 0
    items = fmt.items
    count = len(items)
    idle = 0
    while True:
        idle += 1
        if idle > (1 << 24):
            raise FormatError(f'the format "{fmt.text}" passes more than {1 << 24} items without a value')
        if pc == count:
            if len(values) == total or not fmt.reversion_has_data:
                break
            line = next_line()
            if line is None:
                break
            column = 0
            pc = fmt.reversion
            continue
        kind, repeat, width, decimals, extra = items[pc]
        if kind == OPEN:
            stack.append([pc, repeat])
            pc += 1
        elif kind == CLOSE:
            frame = stack[-1]
            frame[1] -= 1
            if frame[1] > 0:
                pc = frame[0] + 1
            else:
                stack.pop()
                pc += 1
        elif kind == COLON:
            if len(values) == total:
                break
            pc += 1
        elif kind == SLASH:
            line = next_line()
            if line is None:
                if len(values) < total:
                    raise ReadFault("eof")
                break
            column = 0
            pc += 1
        elif kind == LITERAL:
            pc += 1
        elif kind == BLANKS:
            column += width
            pc += 1
        elif kind == SCALE:
            scale = width
            pc += 1
        else:
            done = False
            for _ in range(repeat):
                if len(values) == total:
                    done = True
                    break
                target = kinds[len(values)]
                is_text = isinstance(target, tuple)
                w = width if width else (target[1] if is_text else 1)
                at = column
                column += w
                field = line[at:at + w] if at < len(line) else ""
                columns = (at + 1, at + w)
                letter = _DESCRIPTOR_LETTER[kind]
                if kind != TEXT and "\t" in field:
                    raise ReadFault("tab", field, columns, letter)
                if kind == INT:
                    if target != "I":
                        raise ReadFault("mismatch", field, columns, letter)
                    v = parse_integer_field(field)
                elif kind == TEXT:
                    if not is_text:
                        raise ReadFault("mismatch", field, columns, letter)
                    length = target[1]
                    padded = field.ljust(w)
                    v = padded[w - length:] if w >= length else padded[:w].ljust(length)
                else:
                    if target != "R":
                        raise ReadFault("mismatch", field, columns, letter)
                    v = parse_real_field(field, decimals, scale)
                if v is None:
                    raise ReadFault("bad", field, columns, letter)
                values.append(v)
            if done:
                break
            idle = 0
            pc += 1
    if len(values) < total:
        raise ReadFault("nodata" if line is not None else "eof")
    return values


def _read_columns(next_line, simple, target, total):
    """read_with_format for a format of one repeated numeric descriptor: the same fields,
    values and faults, with the common fields converted in bulk."""
    kind, per_line, width, decimals = simple
    letter = _DESCRIPTOR_LETTER[kind]
    if (kind == INT) != (target == "I"):
        line = next_line()
        if line is None:
            raise ReadFault("eof")
        raise ReadFault("mismatch", line[:width], (1, width), letter)
    values = []
    plain_at, plain = [], []
    pattern = _PLAIN_INT if kind == INT else _PLAIN_REAL
    while len(values) < total:
        line = next_line()
        if line is None:
            raise ReadFault("eof")
        for k in range(min(per_line, total - len(values))):
            at = k * width
            field = line[at:at + width]
            text = field.strip(" ")
            if "\t" in field:
                raise ReadFault("tab", field, (at + 1, at + width), letter)
            if not text:
                values.append(0 if kind == INT else np.float32(0.0))
            elif pattern.match(text) and (kind == INT or decimals == 0 or "." in text):
                plain_at.append(len(values))
                plain.append(text)
                values.append(None)
            else:
                v = parse_integer_field(field) if kind == INT else parse_real_field(field, decimals, 0)
                if v is None:
                    raise ReadFault("bad", field, (at + 1, at + width), letter)
                values.append(v)
    if plain:
        if kind == INT:
            for at, text in zip(plain_at, plain):
                v = int(text)
                if v < _INT32_MIN or v > _INT32_MAX:
                    raise ReadFault("bad", text, None, letter)
                values[at] = v
        else:
            converted = reals_of_texts(plain, too_large=np.float32(np.nan))
            for at, text, v in zip(plain_at, plain, converted):
                if not np.isfinite(v):
                    raise ReadFault("bad", text, None, letter)
                values[at] = v
    return values


# ---------------------------------------------------------------------------------------
# Free form

_BLANKS = " \t\r"
_ENDS = " \t\r,/"


class FreeFault(Exception):
    """A free-form read that failed: "eof" (with how many values were read) or "bad" with
    the value's text and the kind it was read for."""

    def __init__(self, kind, text="", wanted="", taken=0, total=0):
        super().__init__(kind)
        self.kind = kind
        self.text = text
        self.wanted = wanted
        self.taken = taken
        self.total = total


class _Targets:
    def __init__(self, kinds, values):
        self.kinds = kinds
        self.values = values
        self.at = 0

    def done(self):
        return self.at >= len(self.kinds)

    def skip(self, n):
        self.at = min(len(self.kinds), self.at + n)

    def store(self, text, quoted, n):
        while n > 0 and not self.done():
            kind = self.kinds[self.at]
            if isinstance(kind, tuple):
                length = kind[1]
                v = text if length == 0 else text[:length].ljust(length)
            elif quoted:
                return False
            elif kind == "I":
                v = parse_free_integer(text)
            else:
                v = parse_free_real(text)
            if v is None:
                return False
            self.values[self.at] = v
            self.at += 1
            n -= 1
        return True


def read_free(next_line, kinds, values=None):
    """One free-form read: `kinds` as for read_with_format; `values` the items' values
    before the read (a null value, r* or a slash leaves them), by default None. Returns the
    values; raises FreeFault."""
    values = list(values) if values is not None else [None] * len(kinds)
    targets = _Targets(kinds, values)
    after_comma = True
    while not targets.done():
        line = next_line()
        if line is None:
            raise FreeFault("eof", taken=targets.at, total=len(kinds))
        p = 0
        n = len(line)
        ended = False
        while not targets.done():
            while p < n and line[p] in _BLANKS:
                p += 1
            if p == n:
                break
            c = line[p]
            if c == ",":
                if after_comma:
                    targets.skip(1)
                after_comma = True
                p += 1
                continue
            if c == "/":
                ended = True
                break
            start = p
            repeat = 1
            q = p
            while q < n and line[q].isdigit() and line[q].isascii():
                q += 1
            if q > p and q < n and line[q] == "*":
                r = int(line[p:q])
                if r == 0:
                    end = q
                    while end < n and line[end] not in _ENDS:
                        end += 1
                    raise FreeFault("bad", line[start:end], _kind_text(targets))
                repeat = r
                p = q + 1
                if p == n or line[p] in _ENDS:
                    targets.skip(repeat)
                    after_comma = False
                    continue
            if line[p] == "'":
                p += 1
                chars = []
                while p < n:
                    if line[p] != "'":
                        chars.append(line[p])
                        p += 1
                        continue
                    if p + 1 < n and line[p + 1] == "'":
                        chars.append("'")
                        p += 2
                        continue
                    p += 1
                    break
                text, quoted = "".join(chars), True
            else:
                frm = p
                while p < n and line[p] not in _ENDS:
                    p += 1
                text, quoted = line[frm:p], False
            if not targets.store(text, quoted, repeat):
                raise FreeFault("bad", line[start:max(p, start + 1)], _kind_text(targets))
            after_comma = False
        if ended:
            break
    return values


def _kind_text(targets):
    if targets.done():
        return "A VALUE"
    kind = targets.kinds[targets.at]
    if isinstance(kind, tuple):
        return "A TEXT"
    return "AN INTEGER" if kind == "I" else "A REAL NUMBER"


def free_line_fast(line, kind, count):
    """The values of a line of plain numbers separated by blanks, when the line is nothing
    else (no comma, repeat, slash or quote) and holds at most `count` of them; else None."""
    if any(c in line for c in ",*/'"):
        return None
    texts = line.split()
    if len(texts) > count:
        return None
    pattern = _PLAIN_INT if kind == "I" else _PLAIN_REAL
    if not all(pattern.match(t) for t in texts):
        return None
    if kind == "I":
        values = [int(t) for t in texts]
        if any(v < _INT32_MIN or v > _INT32_MAX for v in values):
            return None
        return values
    try:
        return reals_of_texts(texts)
    except OverflowError:
        return None


# ---------------------------------------------------------------------------------------
# The word reader


class Words:
    """A line taken apart word by word, as the program's word reader does: the buffer is
    the text filled with blanks to `columns` and always one column longer than the text,
    and its last column never belongs to a word."""

    def __init__(self, text: str, columns: int = 80, cut: bool = False):
        if cut:
            text = text[:columns].ljust(columns)
            self.line = list(text)
        else:
            self.line = list(text.ljust(max(columns, len(text) + 1)))
        self.position = 1
        self.last = ""

    @property
    def at_end(self):
        return self.position >= len(self.line)

    def text(self):
        return "".join(self.line)

    def _next(self, upper=False):
        line = self.line
        n = len(line)
        if n == 0:
            self.last = ""
            return ""
        line[n - 1] = " "
        m = n - 1
        word = ""
        p = self.position
        if 1 <= p <= m:
            i = p
            while i <= m and line[i - 1] in " ,\t":
                i += 1
            if i > m:
                self.position = n
            else:
                start = i
                j = i
                if line[i - 1] == "'":
                    start = i + 1
                    j = start
                    while j <= m and line[j - 1] != "'":
                        j += 1
                else:
                    while j <= m and line[j - 1] not in " ,\t":
                        j += 1
                self.position = j + 1
                if j - 1 >= start:
                    if upper:
                        for k in range(start, j):
                            if "a" <= line[k - 1] <= "z":
                                line[k - 1] = line[k - 1].upper()
                    word = "".join(line[start - 1:j - 1])
        self.last = word
        return word

    def word(self):
        return self._next()

    def upper(self):
        return self._next(upper=True)

    def integer(self):
        """The next word as an integer (0 when there is none); ValueError when it does not
        convert (the word is in `last`)."""
        w = self._next()
        if len(w) > 20:
            raise ValueError(w)
        v = parse_integer_field(w.rjust(20) if w else " ")
        if v is None:
            raise ValueError(w)
        return v

    def real(self):
        w = self._next()
        if len(w) > 20:
            raise ValueError(w)
        v = parse_real_field(w.rjust(20) if w else " ", 0, 0)
        if v is None:
            raise ValueError(w)
        return v

    def try_integer(self):
        try:
            return True, self.integer()
        except ValueError:
            return False, 0

    def try_real(self):
        try:
            return True, self.real()
        except ValueError:
            return False, np.float32(0.0)
