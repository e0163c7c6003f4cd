"""The plain files that parameter-estimation tools read and write around a model run: an
instruction file, which tells the tool where in a model output file each simulated value
stands, and a template file, a copy of a model input file with parameter spaces where the
tool writes its parameter values.

Template file: its first line is "ptf" and a marker character ("ptf #"); the rest is the
input file with each value to estimate replaced by a parameter space, the marker, the
parameter's name (up to 12 characters, blanks around it allowed) and the marker again. The
tool writes the value into the whole width of the space, markers included, so the space is
as wide as the field it stands in.

Instruction file: its first line is "pif" and a marker character ("pif @"). Each further
line holds instructions, separated by blanks, that move a cursor through the output file:

    l<n>          go down n lines (the cursor starts before the first line)
    @text@        a marker: as the first instruction of a line, search down the file from the
                  next line for the line holding the text (the cursor goes after it);
                  later on the line, move past the text's next appearance
    w             move past the blanks after the cursor
    t<n>          move to column n
    [name]s:e     the observation "name" is the number in columns s to e (from 1)
    (name)s:e     the number that takes up column s to e, wherever it begins and ends
    !name!        the next number after the cursor, ending at a blank or the line's end

"dum" as the name reads a number and keeps nothing. Observation names are up to 20
characters without blanks, compared without regard to case.

Writers: instructions_for (the table of keldran.observe), write_template (values of a deck
file by line and word), array_marks (every value of an array of the deck, by zone).
Readers, to check both files and to fill a template as the tool would: read_template,
fill_template, read_instructions, apply_instructions.
"""

from __future__ import annotations

import os
import re
from dataclasses import dataclass

import numpy as np


PARAMETER_LENGTH = 12
OBSERVATION_LENGTH = 20
# Width of a parameter space in a free-form line: room for eight significant digits, sign
# and exponent.
FREE_WIDTH = 15


class CalibrationFileError(ValueError):
    def __init__(self, path, line, message):
        where = os.fspath(path) if path is not None else "<text>"
        super().__init__(f"{where}{f', line {line}' if line else ''}: {message}")


# --- names ------------------------------------------------------------------------------


def check_parameter_name(name):
    if not name or len(name) > PARAMETER_LENGTH or re.search(r"\s", name):
        raise ValueError(f"a parameter name is 1 to {PARAMETER_LENGTH} characters without blanks, not {name!r}")
    return name


def observation_names(names):
    """One name per row of a table for the estimation tool: the row's own name (in lower
    case, characters other than letters, digits, "_", "." and "-" as "_") and the row's
    number among the rows of that name, cut to 20 characters, every name different."""
    out, seen, count = [], set(), {}
    for name in names:
        base = re.sub(r"[^a-z0-9_.\-]", "_", str(name).lower()) or "obs"
        count[base] = count.get(base, 0) + 1
        suffix = f"_{count[base]}"
        candidate = base[:OBSERVATION_LENGTH - len(suffix)] + suffix
        n = len(out) + 1
        while candidate in seen:
            candidate = f"obs{n}"[:OBSERVATION_LENGTH]
            n += 1
        seen.add(candidate)
        out.append(candidate)
    return out


# --- instruction files ------------------------------------------------------------------


def instructions_for(observations, path, marker="@", names=None):
    """Writes the instruction file that reads the simulated column of `observations` (an
    Observations table) from the CSV file its write_csv writes. Returns the observation
    names, one per row."""
    if names is None:
        names = observation_names(observations.rows["name"].tolist())
    lines = observations.lines()
    column = observations.columns.index("simulated")
    text = [f"pif {marker}"]
    skip = 1  # the header line
    for line, name in zip(lines[1:], names):
        start = _field_start(line, column)
        end = start + line[start:].find(",") if "," in line[start:] else len(line)
        skip += 1
        text.append(f"l{skip} [{name}]{start + 1}:{end}")
        skip = 0
    with open(path, "w", encoding="ascii", newline="") as f:
        f.write("\n".join(text) + "\n")
    return names


def _field_start(line, index):
    """The offset of field `index` of a CSV line (a field in quotes may hold commas)."""
    at, n, quoted = 0, 0, False
    for at, c in enumerate(line):
        if n == index:
            return at
        if c == '"':
            quoted = not quoted
        elif c == "," and not quoted:
            n += 1
    if n == index:
        return len(line)
    raise ValueError(f"the line has no field {index + 1}: {line!r}")


def write_observation_data(observations, names, path, group=None):
    """The rows of the estimation tool's observation data (name, observed value, weight,
    group), one per observation: weight 1 where a value was observed, 0 (and the value 0)
    where none was."""
    group = group or observations.kind
    with open(path, "w", encoding="ascii", newline="") as f:
        for name, value in zip(names, observations.rows["observed"]):
            if np.isfinite(value):
                f.write(f"{name:<20} {value:15.8E} 1.0 {group}\n")
            else:
                f.write(f"{name:<20} {0.0:15.8E} 0.0 {group}\n")
    return path


@dataclass
class Instruction:
    kind: str  # "line", "primary", "secondary", "whitespace", "tab", "fixed", "semi", "free"
    text: str = ""
    number: int = 0
    name: str = ""
    first: int = 0
    last: int = 0


def _marker(path, lines, word):
    """The marker character that the first line of an instruction ("pif") or template
    ("ptf") file names after its word."""
    m = re.fullmatch(word + r" (\S)\s*", lines[0] if lines else "", flags=re.IGNORECASE)
    if not m:
        raise CalibrationFileError(path, 1, f'the first line is not "{word}" and a marker character')
    return m.group(1)


def read_instructions(path):
    """(marker, lines of Instructions) of an instruction file; a malformed one is a
    CalibrationFileError naming the line."""
    lines = _lines(path)
    marker = _marker(path, lines, "pif")
    out = []
    for n, line in enumerate(lines[1:], start=2):
        if not line.strip():
            continue
        items, at = [], 0
        while at < len(line):
            if line[at] in " \t":
                at += 1
                continue
            if line[at] == marker:
                end = line.find(marker, at + 1)
                if end < 0:
                    raise CalibrationFileError(path, n, "a marker is not closed")
                items.append(Instruction("primary" if not items else "secondary", line[at + 1:end]))
                at = end + 1
                continue
            word = re.match(r"\S+", line[at:]).group(0)
            at += len(word)
            items.append(_instruction(word, path, n))
        if items and items[0].kind not in ("line", "primary"):
            raise CalibrationFileError(path, n, "a line of instructions starts with neither l<n> nor a marker")
        out.append(items)
    names = [i.name.lower() for items in out for i in items if i.name and i.name.lower() != "dum"]
    repeated = sorted({x for x in names if names.count(x) > 1})
    if repeated:
        raise CalibrationFileError(path, None, f"names the observation {repeated[0]} more than once")
    return marker, out


def _instruction(word, path, n):
    lower = word.lower()
    if re.fullmatch(r"l\d+", lower):
        return Instruction("line", number=int(lower[1:]))
    if lower == "w":
        return Instruction("whitespace")
    if re.fullmatch(r"t\d+", lower):
        return Instruction("tab", number=int(lower[1:]))
    m = re.fullmatch(r"([\[(])([^\])]+)[\])](\d+):(\d+)", word)
    if m:
        name, first, last = m.group(2), int(m.group(3)), int(m.group(4))
        _check_observation(name, path, n)
        if not 1 <= first <= last:
            raise CalibrationFileError(path, n, f"the columns {first}:{last} of {name} are not a range")
        return Instruction("fixed" if m.group(1) == "[" else "semi", name=name, first=first, last=last)
    m = re.fullmatch(r"!([^!]+)!", word)
    if m:
        _check_observation(m.group(1), path, n)
        return Instruction("free", name=m.group(1))
    raise CalibrationFileError(path, n, f"{word!r} is no instruction")


def _check_observation(name, path, n):
    if len(name) > OBSERVATION_LENGTH or re.search(r"\s", name):
        raise CalibrationFileError(path, n, f"the observation name {name!r} is longer than "
                                   f"{OBSERVATION_LENGTH} characters or holds a blank")


def apply_instructions(instructions, output):
    """{observation name: value} of a model output file read by the instructions
    (read_instructions' result, or the path of an instruction file), as the tool reads it."""
    if isinstance(instructions, (str, os.PathLike)):
        instructions = read_instructions(instructions)
    _, program = instructions
    lines = _lines(output)
    values = {}
    row, col = -1, 0  # before the first line
    for items in program:
        for item in items:
            if item.kind == "line":
                row, col = row + item.number, 0
                if row >= len(lines):
                    raise CalibrationFileError(output, None, f"ends before line {row + 1}")
            elif item.kind == "primary":
                row += 1
                while row < len(lines) and item.text not in lines[row]:
                    row += 1
                if row >= len(lines):
                    raise CalibrationFileError(output, None, f"holds no line with {item.text!r}")
                col = lines[row].index(item.text) + len(item.text)
            elif item.kind == "secondary":
                found = lines[row].find(item.text, col)
                if found < 0:
                    raise CalibrationFileError(output, row + 1, f"holds no {item.text!r} after column {col + 1}")
                col = found + len(item.text)
            elif item.kind == "whitespace":
                line = lines[row]
                while col < len(line) and line[col] in " \t":
                    col += 1
            elif item.kind == "tab":
                col = item.number - 1
            else:
                text, col = _observation_text(lines[row], item, col, output, row + 1)
                if item.name.lower() != "dum":
                    try:
                        values[item.name] = float(text.replace("D", "E").replace("d", "e"))
                    except ValueError:
                        raise CalibrationFileError(output, row + 1, f"{text!r} of {item.name} is not a number") from None
    return values


def _observation_text(line, item, col, output, number):
    if item.kind == "fixed":
        return line[item.first - 1:item.last].strip(), item.last
    if item.kind == "semi":
        start = item.first - 1
        if start >= len(line) or line[start] in " \t":
            # the number lies somewhere within the columns: take the first word there
            seg = line[start:item.last]
            if not seg.strip():
                raise CalibrationFileError(output, number, f"columns {item.first}:{item.last} of {item.name} are blank")
            start += len(seg) - len(seg.lstrip())
        while start > 0 and line[start - 1] not in " \t":
            start -= 1
        end = start
        while end < len(line) and line[end] not in " \t":
            end += 1
        return line[start:end], end
    start = col
    while start < len(line) and line[start] in " \t":
        start += 1
    end = start
    while end < len(line) and line[end] not in " \t":
        end += 1
    if start == end:
        raise CalibrationFileError(output, number, f"holds no number for {item.name} after column {col + 1}")
    return line[start:end], end


# --- template files ---------------------------------------------------------------------


def write_template(path, out, marks, marker="#", free=False):
    """Writes the template of the deck file `path`: `marks` maps (line, word) pairs (both
    from 1; words as the program's word reader takes them) to parameter names. A space takes
    the blanks before its value (keeping one), so that it fills the value's field of a
    fixed-column record; where that is narrower than the name needs, a free-form file
    (`free`) widens the line, and any other is an error naming the line."""
    lines = _lines(path)
    for n, line in enumerate(lines, start=1):
        if marker in line:
            raise CalibrationFileError(path, n, f"holds the marker character {marker!r}; choose another")
    by_line = {}
    for (number, word), name in marks.items():
        check_parameter_name(name)
        if marker in name:
            raise ValueError(f"the parameter name {name!r} holds the marker {marker!r}")
        if not 1 <= number <= len(lines):
            raise CalibrationFileError(path, number, f"the file has {len(lines)} lines")
        by_line.setdefault(number, {})[word] = name
    for number, chosen in by_line.items():
        line = lines[number - 1]
        spans = _word_spans(line)
        for word in chosen:
            if not 1 <= word <= len(spans):
                raise CalibrationFileError(path, number, f"the line has {len(spans)} words, not {word}: {line!r}")
        # Replace from the right, so that the spans to the left stay where they are.
        for word in sorted(chosen, reverse=True):
            name = chosen[word]
            start, end = spans[word - 1]
            if line[start - 1:start] == "'":
                start, end = start - 1, end + 1
            # The blanks before a right-justified value belong to its field; one stays to
            # part it from the field before.
            first = start
            while first > 0 and line[first - 1] == " ":
                first -= 1
            if 0 < first < start:
                first += 1
            width = end - first
            need = len(name) + 2
            if width < need:
                if not free:
                    raise CalibrationFileError(path, number, f"the value {line[start:end]!r} stands in "
                                               f"{width} columns, too few for the parameter space of {name} "
                                               f"({need}); give a shorter name")
                width = max(need, FREE_WIDTH)
            space = marker + name.ljust(width - 2) + marker
            line = line[:first] + space + line[end:]
        lines[number - 1] = line
    with open(out, "w", encoding="latin-1", newline="") as f:
        f.write(f"ptf {marker}\n" + "\n".join(lines) + "\n")
    return out


def words(line):
    """The words of a line as the program's word reader takes them: separated by blanks and
    commas, a word in single quotes may hold both."""
    return [line[a:b] for a, b in _word_spans(line)]


def _word_spans(line):
    """(start, end) offsets of the words of a line, as words() finds them."""
    spans, at, n = [], 0, len(line)
    while at < n:
        while at < n and line[at] in " ,\t":
            at += 1
        if at >= n:
            break
        if line[at] == "'":
            end = line.find("'", at + 1)
            end = n if end < 0 else end
            spans.append((at + 1, end))
            at = end + 1
        else:
            end = at
            while end < n and line[end] not in " ,\t":
                end += 1
            spans.append((at, end))
            at = end
    return spans


def array_marks(path, line, shape, names):
    """The marks for write_template of an array whose control record stands on `line` of
    the file: a CONSTANT record's value, or the values of an INTERNAL array in free form
    that follow it (each row on a new line). `names` is a (rows, columns) array of parameter
    names (None or "" for values that stay)."""
    lines = _lines(path)
    nrow, ncol = shape
    names = np.asarray(names, dtype=object).reshape(nrow, ncol)
    control = words(lines[line - 1]) if 1 <= line <= len(lines) else []
    first = control[0].upper() if control else ""
    if first == "CONSTANT":
        chosen = {v for v in names.ravel() if v}
        if len(chosen) != 1:
            raise CalibrationFileError(path, line, "a constant array takes one parameter, not "
                                       f"{len(chosen)}")
        return {(line, 2): chosen.pop()}
    if first != "INTERNAL" or len(control) < 3 or control[2].upper() != "(FREE)":
        raise CalibrationFileError(path, line, "marks only a CONSTANT record or an INTERNAL array in "
                                   f"(FREE) form, not {lines[line - 1].strip()!r}")
    marks = {}
    at = line
    for i in range(nrow):
        taken = 0
        while taken < ncol:
            if at >= len(lines):
                raise CalibrationFileError(path, at, f"ends inside row {i + 1} of the array")
            count = len(words(lines[at]))
            for w in range(min(count, ncol - taken)):
                name = names[i, taken + w]
                if name:
                    marks[(at + 1, w + 1)] = name
            taken += count
            at += 1
    return marks


def zone_names(zones, names):
    """A (rows, columns) array of parameter names from a zone array and {zone: name}."""
    out = np.full(np.shape(zones), None, dtype=object)
    for zone, name in names.items():
        out[np.asarray(zones) == zone] = check_parameter_name(name)
    return out


@dataclass
class Template:
    marker: str
    lines: list  # the input file's lines, parameter spaces in them
    spaces: list  # (line from 1, first column from 0, width, name)

    @property
    def parameters(self):
        return list(dict.fromkeys(s[3] for s in self.spaces))


def read_template(path):
    lines = _lines(path)
    marker = _marker(path, lines, "ptf")
    spaces = []
    for n, line in enumerate(lines[1:], start=1):
        if line.count(marker) % 2:
            raise CalibrationFileError(path, n + 1, "holds a parameter space without its closing marker")
        at = 0
        while True:
            start = line.find(marker, at)
            if start < 0:
                break
            end = line.find(marker, start + 1)
            name = line[start + 1:end].strip()
            if not name:
                raise CalibrationFileError(path, n + 1, "holds a parameter space without a name")
            try:
                check_parameter_name(name)
            except ValueError as e:
                raise CalibrationFileError(path, n + 1, str(e)) from None
            spaces.append((n, start, end + 1 - start, name))
            at = end + 1
    return Template(marker, lines[1:], spaces)


def fill_template(template, values, out):
    """Writes the model input file of a template with the parameter `values` ({name:
    value}), each written in the whole width of its space with as many digits as fit."""
    if isinstance(template, (str, os.PathLike)):
        template = read_template(template)
    lower = {k.lower(): v for k, v in values.items()}
    missing = [p for p in template.parameters if p.lower() not in lower]
    if missing:
        raise ValueError(f"no value for the parameter {missing[0]}")
    lines = list(template.lines)
    for number, start, width, name in sorted(template.spaces, key=lambda s: (s[0], -s[1])):
        text = fit_number(lower[name.lower()], width)
        line = lines[number - 1]
        lines[number - 1] = line[:start] + text + line[start + width:]
    with open(out, "w", encoding="latin-1", newline="") as f:
        f.write("\n".join(lines) + "\n")
    return out


def fit_number(value, width):
    """The value in `width` characters, right-justified, with the most significant digits
    that fit, always with a decimal point or an exponent (so that a field read with
    decimals does not shift it)."""
    value = float(value)
    for digits in range(min(width, 17), 0, -1):
        for text in (f"{value:.{digits}G}", f"{value:.{max(digits - 1, 0)}E}"):
            if "." not in text and "E" not in text.upper() and "N" not in text.upper():
                text += "."
            if len(text) <= width:
                return text.rjust(width)
    raise ValueError(f"{value!r} does not fit in {width} characters")


def _lines(path):
    try:
        with open(path, encoding="latin-1", newline=None) as f:
            text = f.read()
    except OSError as e:
        raise CalibrationFileError(path, None, e.strerror or str(e)) from None
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines
