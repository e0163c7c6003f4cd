"""Writing a deck in the program's formats.

Every array is written in the form a modeller would choose: CONSTANT where all its values
are equal, else INTERNAL with its values in free form (FREE decks) or in fixed columns with
a format just wide enough for the widest value. Reals are written with as few digits as
read back as the same 32-bit value (nine at most), so the program sees exactly the values
of the objects. Records of fixed columns take the shortest text of a value that fits its
field (0.5 as .5, 1.234567E-5 as 1.234567-5 when that is what fits); a value that no text
fits, or a value that is not a number, is a DeckError naming the package, the variable and
the value, never a rounded file.
"""

from __future__ import annotations

import os

import numpy as np

from . import deck as kd
from .deck import DeckError
from .deck_text import int_text, real_text, reals_of_texts

# A line of free-form values is wrapped at this many columns (readability only: the
# program reads lines of any length).
_WRAP = 80
# List entries are read as lines of 151 columns whose last column never holds a word.
_ENTRY_COLUMNS = 150


class _Writer:
    """What the package writers share: the grid, the FREE option and the deck."""

    def __init__(self, deck):
        self.deck = deck
        bas = deck.packages.get("BAS")
        if bas is None:
            raise DeckError("the deck has no BAS package")
        self.bas = bas
        self.nlay, self.nrow, self.ncol = (int(bas.numLayers), int(bas.numRows), int(bas.numCols))
        self.nper = kd.periods_of(bas)
        self.free = bool(bas.freeFormat)
        self.nstp = [int(v) for v in _per_period(bas, "numSteps", bas.numSteps, self.nper)]

    # --- scalars ---

    def value_text(self, pkg, name, value, kind, width=None):
        if kind == "I":
            if not _is_int(value):
                raise DeckError(f"{pkg.title}: {name} = {value!r} is not an integer")
            v = int(value)
            if v < -2 ** 31 or v >= 2 ** 31:
                raise DeckError(f"{pkg.title}: {name} = {v} does not fit in 32 bits")
            text = int_text(v, width)
            if text is None:
                raise DeckError(f"{pkg.title}: {name} = {v} does not fit in the {width} columns of "
                                f"its field (I{width})")
            return text
        try:
            f = np.float32(value)
        except (TypeError, ValueError):
            raise DeckError(f"{pkg.title}: {name} = {value!r} is not a number") from None
        text = real_text(f, width)
        if text is None:
            if not np.isfinite(f):
                raise DeckError(f"{pkg.title}: {name} = {value!r} is not a finite number")
            raise DeckError(f"{pkg.title}: {name} = {value!r} does not fit in the {width} columns of "
                            f"its field (F{width}.0) without rounding")
        return text

    def record(self, pkg, fields, free=None):
        """One record of (name, value, kind, width) fields: free form (blank-separated) when
        the deck is FREE (or `free`), else right-justified in fixed columns."""
        free = self.free if free is None else free
        if free:
            return " ".join(self.value_text(pkg, n, v, k) for n, v, k, _ in fields)
        return "".join(self.value_text(pkg, n, v, k, w).rjust(w) for n, v, k, w in fields)

    # --- arrays ---

    def array(self, pkg, name, values, kind="R"):
        """The control record and values of one array (rows x columns, or a list)."""
        a = np.asarray(values)
        flat = a.reshape(-1)
        if kind == "R":
            flat = _as_f32(pkg, name, flat)
        else:
            flat = _as_i32(pkg, name, flat)
        if flat.size and np.all(flat == flat[0]) and (kind == "I" or _same_bits(flat)):
            return [f"CONSTANT {_scalar_text(pkg, name, flat[0], kind)}"]
        texts = _texts(flat, kind)
        rows, per = (a.shape[0], a.shape[1]) if a.ndim == 2 else (1, flat.size)
        one = "1.0" if kind == "R" else "1"
        if self.free:
            lines = [f"INTERNAL {one} (FREE) -1"]
            for i in range(rows):
                lines.extend(_wrap(texts[i * per:(i + 1) * per]))
            return lines
        width = max(len(t) for t in texts) + 1
        count = max(1, min(per, _WRAP // width))
        fmt = f"({count}{'F' if kind == 'R' else 'I'}{width}{'.0' if kind == 'R' else ''})"
        lines = [f"INTERNAL {one} {fmt} -1"]
        for i in range(rows):
            row = texts[i * per:(i + 1) * per]
            for s in range(0, per, count):
                lines.append("".join(t.rjust(width) for t in row[s:s + count]))
        return lines


def _per_period(pkg, name, value, count):
    if np.ndim(value) == 0:
        return [value] * count
    values = list(value)
    if len(values) != count:
        raise DeckError(f"{pkg.title}: {name} has {len(values)} values; the deck has {count} stress periods")
    return values


def _is_int(value):
    if isinstance(value, (bool, np.bool_)):
        return True
    if isinstance(value, (int, np.integer)):
        return True
    if isinstance(value, (float, np.floating)) and float(value).is_integer():
        return True
    return False


def _as_f32(pkg, name, flat):
    try:
        f = np.asarray(flat, dtype=np.float32)
    except (TypeError, ValueError):
        raise DeckError(f"{pkg.title}: {name} holds values that are not numbers") from None
    bad = np.flatnonzero(~np.isfinite(f))
    if bad.size:
        raise DeckError(f"{pkg.title}: {name} holds {flat[bad[0]]!r} (element {bad[0]}), which is "
                        "not a finite number")
    return f


def _as_i32(pkg, name, flat):
    a = np.asarray(flat)
    if a.dtype.kind == "f":
        if not np.all(np.isfinite(a)) or not np.all(a == np.round(a)):
            bad = np.flatnonzero(~np.isfinite(a) | (a != np.round(a)))[0]
            raise DeckError(f"{pkg.title}: {name} holds {a[bad]!r} (element {bad}), which is not an integer")
    if a.size and (a.min() < -2 ** 31 or a.max() >= 2 ** 31):
        raise DeckError(f"{pkg.title}: {name} holds a value that does not fit in 32 bits")
    return a.astype(np.int32)


def _same_bits(flat):
    bits = flat.view(np.uint32)
    return bool(np.all(bits == bits[0]))


def _scalar_text(pkg, name, value, kind):
    if kind == "I":
        return str(int(value))
    text = real_text(value)
    if text is None:
        raise DeckError(f"{pkg.title}: {name} = {value!r} is not a finite number")
    return text


def _texts(flat, kind):
    """The shortest text of every value that reads back as that value."""
    if kind == "I":
        return [str(int(v)) for v in flat]
    out = np.empty(flat.size, dtype=object)
    todo = np.arange(flat.size)
    d = flat.astype(np.float64)
    # Six digits first: a value with a shorter text gets it from %g, which drops the zeros
    # (its six-digit rounding is that text), and nine always read back.
    for digits in range(6, 10):
        if todo.size == 0:
            break
        cand = [f"{x:.{digits}g}" for x in d[todo]]
        back = reals_of_texts(cand, too_large=np.float32(np.nan))
        ok = back.view(np.uint32) == flat[todo].view(np.uint32)
        for k in np.flatnonzero(ok):
            out[todo[k]] = cand[k]
        todo = todo[~ok]
    return list(out)


def _wrap(texts):
    lines = []
    line = ""
    for t in texts:
        if line and len(line) + 1 + len(t) > _WRAP:
            lines.append(line)
            line = t
        else:
            line = t if not line else line + " " + t
    lines.append(line)
    return lines


def _quoted(word):
    """A word the word reader takes whole: quoted when it holds a blank or a comma (a quote
    inside an unquoted word is an ordinary character)."""
    if any(c in word for c in " ,\t") or word == "" or word.startswith("'"):
        if "'" in word:
            raise DeckError(f"the name {word!r} holds a quote and a blank, a comma or a leading quote; "
                            "the word reader cannot take it whole")
        return f"'{word}'"
    return word


# ---------------------------------------------------------------------------------------
# Layered arrays


def _layer_values(w, pkg, name, value, layer, count=None, kind="R", shape=None):
    """The (rows, columns) array of one layer of a cell array given as a scalar, one
    (rows, columns) array for every layer, or per-layer values."""
    count = w.nlay if count is None else count
    shape = shape or (w.nrow, w.ncol)
    if value is None:
        raise DeckError(f"{pkg.title}: {name} is needed for layer {layer + 1} but is not given")
    a = np.asarray(value)
    dtype = np.float32 if kind == "R" else np.int32
    if a.ndim == 0:
        return np.full(shape, a, dtype=a.dtype if a.dtype.kind in "iuf" else dtype)
    if a.ndim == 1 and a.shape[0] == count and shape != (count,):
        return np.full(shape, a[layer])
    if a.ndim == 2 and a.shape == shape:
        return a
    if a.ndim == 3 and a.shape[1:] == shape and a.shape[0] == count:
        return a[layer]
    if isinstance(value, (list, tuple)) and len(value) == count:
        return _layer_values(w, pkg, name, value[layer], 0, 1, kind, shape)
    raise DeckError(f"{pkg.title}: {name} has the shape {a.shape}; the deck needs {count} layers of "
                    f"{shape[0]} rows and {shape[1]} columns")


def _plane(w, pkg, name, value, kind="R"):
    return _layer_values(w, pkg, name, value, 0, 1, kind)


def _vector(w, pkg, name, value, count):
    a = np.asarray(value)
    if a.ndim == 0:
        return np.full(count, a)
    a = a.reshape(-1)
    if a.size != count:
        raise DeckError(f"{pkg.title}: {name} has {a.size} values; the deck needs {count}")
    return a


def _per_layer_ints(w, pkg, name, value, count=None):
    count = w.nlay if count is None else count
    a = _vector(w, pkg, name, value, count)
    return [int(v) for v in _as_i32(pkg, name, a)]


def _codes(w, pkg, name, values):
    """Integers of a (40I2) record: one line of words in free form, else 40 two-column fields a
    line."""
    if w.free:
        return [" ".join(str(v) for v in values)] if values else [""]
    lines = []
    for s in range(0, max(len(values), 1), 40):
        part = values[s:s + 40]
        lines.append("".join(w.value_text(pkg, f"{name}[{s + k + 1}]", v, "I", 2).rjust(2)
                             for k, v in enumerate(part)))
    return lines


def _fixed_codes(w, pkg, name, values):
    old = w.free
    w.free = False
    try:
        return _codes(w, pkg, name, values)
    finally:
        w.free = old


# ---------------------------------------------------------------------------------------
# Packages


def _bas(w, bas):
    lines = []
    for k, title in enumerate(list(bas.heading) + ["", ""][len(bas.heading):]):
        if len(title) > 80:
            raise DeckError(f"BAS5: heading line {k + 1} has {len(title)} characters; the program "
                            "reads 80")
        lines.append(title)
    lines = lines[:2]
    grid = [("numLayers", w.nlay, "I", 10), ("numRows", w.nrow, "I", 10), ("numCols", w.ncol, "I", 10),
            ("numPeriods", w.nper, "I", 10), ("timeUnit", bas.timeUnit, "I", 10)]
    for n, v, _, _ in grid[:3]:
        if v < 1:
            raise DeckError(f"BAS5: {n} = {v}; the grid needs at least one layer, row and column")
    if bas.crossSection and w.nrow != 1:
        raise DeckError(f"BAS5: crossSection needs a grid of one row; numRows = {w.nrow}")
    lines.append(w.record(bas, grid))
    lines.append(" ".join(o for o, on in (("XSECTION", bas.crossSection), ("CHTOCH", bas.chToCh),
                                          ("FREE", bas.freeFormat)) if on))
    lines.append(w.record(bas, [("IAPART", bas.IAPART, "I", 10), ("ISTRT", bas.ISTRT, "I", 10)]))
    for name, kind in (("IBOUND", "I"), ("STRT", "R")):
        value = getattr(bas, name)
        if bas.crossSection:
            a = np.asarray(value)
            whole = (np.full((w.nlay, w.ncol), a) if a.ndim == 0
                     else np.stack([_layer_values(w, bas, name, value, k, kind=kind)[0] for k in range(w.nlay)]))
            lines.extend(w.array(bas, name, whole, kind))
        else:
            for k in range(w.nlay):
                lines.extend(w.array(bas, f"{name} of layer {k + 1}",
                                     _layer_values(w, bas, name, value, k, kind=kind), kind))
        if name == "IBOUND":
            lines.append(w.record(bas, [("noFlowHead", bas.noFlowHead, "R", 10)]))
    perlen = _per_period(bas, "PERLEN", bas.PERLEN, w.nper)
    tsmult = _per_period(bas, "TSMULT", bas.TSMULT, w.nper)
    for p in range(w.nper):
        if w.nstp[p] < 1:
            raise DeckError(f"BAS5: numSteps of period {p + 1} is {w.nstp[p]}; there must be at least one")
        if not np.float32(perlen[p]) > 0:
            raise DeckError(f"BAS5: PERLEN of period {p + 1} is {perlen[p]}; it must be greater than 0")
        if not np.float32(tsmult[p]) > 0:
            raise DeckError(f"BAS5: TSMULT of period {p + 1} is {tsmult[p]}; it must be greater than 0")
        from .deck_read import _first_step_ok

        if not _first_step_ok(perlen[p], w.nstp[p], tsmult[p]):
            raise DeckError(f"BAS5: period {p + 1}: TSMULT = {tsmult[p]} raised to numSteps = {w.nstp[p]} "
                            "leaves no positive finite first time step")
        lines.append(w.record(bas, [(f"PERLEN of period {p + 1}", perlen[p], "R", 10),
                                    (f"numSteps of period {p + 1}", w.nstp[p], "I", 10),
                                    (f"TSMULT of period {p + 1}", tsmult[p], "R", 10)]))
    return lines


def _oc(w, oc):
    if oc.form == "numeric":
        lines = [w.record(oc, [("headPrintCode", oc.headPrintCode, "I", 10),
                               ("drawdownPrintCode", oc.drawdownPrintCode, "I", 10),
                               ("headSaveUnit", oc.headSaveUnit, "I", 10),
                               ("drawdownSaveUnit", oc.drawdownSaveUnit, "I", 10)])]
        steps = sum(w.nstp)
        if len(oc.records) < steps:
            raise DeckError(f"OC: the numeric form needs a record for each of the {steps} time steps; "
                            f"records holds {len(oc.records)}")
        names = ("layer code", "head/drawdown flag", "budget flag", "cell-by-cell flag")
        for n, (flags, layers) in enumerate(oc.records):
            lines.append(w.record(oc, [(f"records[{n}] {names[k]}", v, "I", 10) for k, v in enumerate(flags)]))
            for row in layers:
                lines.append(w.record(oc, [(f"records[{n}] layer flag", v, "I", 10) for v in row]))
        return lines
    if oc.form != "words":
        raise DeckError(f"OC: form = {oc.form!r}; it is \"words\" or \"numeric\"")
    lines = []
    for prefix, word in (("head", "HEAD"), ("drawdown", "DRAWDOWN")):
        code = getattr(oc, prefix + "PrintCode")
        unit = getattr(oc, prefix + "SaveUnit")
        fmt = getattr(oc, prefix + "SaveFormat")
        if code:
            lines.append(f"{word} PRINT FORMAT {int(code)}")
        if unit:
            lines.append(f"{word} SAVE UNIT {int(unit)}")
        if fmt:
            if len(fmt) > 20:
                raise DeckError(f"OC: {prefix}SaveFormat = {fmt!r} is longer than 20 characters")
            lines.append(f"{word} SAVE FORMAT {_quoted(fmt)}" + (" LABEL" if getattr(oc, prefix + "Label") else ""))
    if oc.compact:
        lines.append("COMPACT BUDGET")
    for b in oc.blocks:
        lines.append(f"PERIOD {b.period} STEP {b.step}")
        for name, words in (("print_head", "PRINT HEAD"), ("print_drawdown", "PRINT DRAWDOWN"),
                            ("save_head", "SAVE HEAD"), ("save_drawdown", "SAVE DRAWDOWN")):
            v = getattr(b, name)
            if v is True:
                lines.append(f"  {words}")
            elif v:
                for layer in v:
                    if not 1 <= layer <= w.nlay:
                        raise DeckError(f"OC: period {b.period} step {b.step}: {name} names layer "
                                        f"{layer}; the grid has {w.nlay} layers")
                lines.append(f"  {words} " + " ".join(str(k) for k in v))
        if b.print_budget:
            lines.append("  PRINT BUDGET")
        if b.save_budget:
            lines.append("  SAVE BUDGET")
    if not lines:
        lines.append("HEAD PRINT FORMAT 0")  # a file of the word form with nothing in it
    return lines


def _flow_arrays(w, pkg, names_and_layers):
    lines = []
    for name, title, k in names_and_layers:
        count = w.nlay - 1 if name in ("leakance", "condVert") else w.nlay
        values = _layer_values(w, pkg, name, getattr(pkg, name), k, count)
        lines.extend(w.array(pkg, f"{name} of layer {k + 1}", values))
    return lines


def _layer_types(w, pkg):
    laycon = _per_layer_ints(w, pkg, "LAYCON", pkg.LAYCON)
    return laycon


def _bcf(w, bcf):
    laycon = _layer_types(w, bcf)
    layavg = _per_layer_ints(w, bcf, "LAYAVG", bcf.LAYAVG)
    for k, (t, a) in enumerate(zip(laycon, layavg)):
        if t not in (0, 1, 2, 3):
            raise DeckError(f"BCF5: LAYCON of layer {k + 1} is {t}; the layer types are 0, 1, 2 and 3")
        if t == 1 and k != 0:
            raise DeckError(f"BCF5: LAYCON of layer {k + 1} is 1; layer type 1 is only allowed in the top layer")
        if a not in (0, 10, 20, 30):
            raise DeckError(f"BCF5: LAYAVG of layer {k + 1} is {a}; the interblock codes are 0, 10, 20 and 30")
        if a == 30 and not w.bas.IAPART:
            raise DeckError(f"BCF5: LAYAVG of layer {k + 1} is 30 (*UNCONFINED*), which needs IAPART "
                            "nonzero in the BAS package")
    lines = [w.record(bcf, [("steadyState", bcf.steadyState, "I", 10), ("cbcUnit", bcf.cbcUnit, "I", 10),
                            ("dryHead", bcf.dryHead, "R", 10), ("wettingActive", bcf.wettingActive, "I", 10),
                            ("wettingFactor", bcf.wettingFactor, "R", 10),
                            ("wettingInterval", bcf.wettingInterval, "I", 10),
                            ("wetHeadMethod", bcf.wetHeadMethod, "I", 10)])]
    lines.extend(_codes(w, bcf, "LAYCON", [a + t for t, a in zip(laycon, layavg)]))
    lines.extend(w.array(bcf, "anisotropy", _vector(w, bcf, "anisotropy", bcf.anisotropy, w.nlay)))
    lines.extend(w.array(bcf, "DELR", _vector(w, bcf, "DELR", bcf.DELR, w.ncol)))
    lines.extend(w.array(bcf, "DELC", _vector(w, bcf, "DELC", bcf.DELC, w.nrow)))
    transient = int(bcf.steadyState) == 0
    for k, t in enumerate(laycon):
        order = []
        if transient:
            order.append(("primaryStorage", "", k))
        if t in (1, 3):
            order += [("hydCond", "", k), ("layerBottom", "", k)]
        else:
            order.append(("transmissivity", "", k))
        if k < w.nlay - 1:
            order.append(("leakance", "", k))
        if t in (2, 3):
            if transient:
                order.append(("secondaryStorage", "", k))
            order.append(("layerTop", "", k))
        if t in (1, 3) and int(bcf.wettingActive) != 0:
            order.append(("WETDRY", "", k))
        lines.extend(_flow_arrays(w, bcf, order))
    return lines


def _gfd(w, gfd):
    laycon = _layer_types(w, gfd)
    for k, t in enumerate(laycon):
        if t == 1 and k != 0:
            raise DeckError(f"GFD1: LAYCON of layer {k + 1} is 1; aquifer type 1 is only allowed in the top layer")
    lines = [w.record(gfd, [("steadyState", gfd.steadyState, "I", 10), ("cbcUnit", gfd.cbcUnit, "I", 10)],
                      free=False)]
    lines.extend(_fixed_codes(w, gfd, "LAYCON", laycon))
    lines.extend(w.array(gfd, "DELR", _vector(w, gfd, "DELR", gfd.DELR, w.ncol)))
    lines.extend(w.array(gfd, "DELC", _vector(w, gfd, "DELC", gfd.DELC, w.nrow)))
    transient = int(gfd.steadyState) == 0
    for k, t in enumerate(laycon):
        order = []
        if transient:
            order.append(("primaryStorage", "", k))
        if t in (1, 3):
            order += [("condPerThickRow", "", k), ("condPerThickCol", "", k), ("layerBottom", "", k)]
        else:
            order += [("condRow", "", k), ("condCol", "", k)]
        if k < w.nlay - 1:
            order.append(("condVert", "", k))
        if t in (2, 3):
            if transient:
                order.append(("secondaryStorage", "", k))
            order.append(("layerTop", "", k))
        lines.extend(_flow_arrays(w, gfd, order))
    return lines


_LIST_WIDTHS = 10


def _check_cell(w, pkg, where, layer, row, column, grid=None):
    nlay, nrow, ncol = grid or (w.nlay, w.nrow, w.ncol)
    for name, v, top in (("layer", layer, nlay), ("row", row, nrow), ("column", column, ncol)):
        if not 1 <= v <= top:
            raise DeckError(f"{pkg.title}: {where}: {name} = {v} is outside the grid (1 to {top}); the "
                            f"cell is layer {layer}, row {row}, column {column}")


def _period_tables(w, pkg):
    """(period, table or None for reuse) of every stress period, reusing unchanged tables."""
    for p in pkg.periods:
        if not _is_int(p) or not 1 <= int(p) <= w.nper:
            raise DeckError(f"{pkg.title}: periods has the key {p!r}; the deck has stress periods 1 to {w.nper}")
    out = []
    effective = pkg.table(())
    for p in range(1, w.nper + 1):
        if p not in pkg.periods:
            out.append((p, pkg.table(()) if p == 1 else None))
            continue
        table = pkg.table(pkg.periods[p])
        if p > 1 and pkg.reuse_is_equal and kd.same(table, effective):
            out.append((p, None))
            continue
        out.append((p, table))
        effective = table
    return out


def _list_package(w, pkg):
    tables = _period_tables(w, pkg)
    longest = max([len(t) for _, t in tables if t is not None] + [0])
    maximum = getattr(pkg, pkg.maximum)
    maximum = longest if maximum is None else maximum
    if not _is_int(maximum) or int(maximum) < 0:
        raise DeckError(f"{pkg.title}: {pkg.maximum} = {maximum!r} must be a count of 0 or more")
    maximum = int(maximum)
    aux = pkg._aux_names()
    if len(aux) > 5:
        raise DeckError(f"{pkg.title}: auxNames holds {len(aux)} names; at most 5 are read")
    for a in aux:
        if len(a) > 16:
            raise DeckError(f"{pkg.title}: the auxiliary name {a!r} is longer than 16 characters")
    options = "".join(f" AUX {_quoted(a)}" for a in aux) + (" CBC" if pkg.cbcAllocate else "")
    head = w.record(pkg, [(pkg.maximum, maximum, "I", 10), ("cbcUnit", pkg.cbcUnit, "I", 10)])
    lines = [head + options]
    if len(lines[0]) > 79:
        raise DeckError(f"{pkg.title}: the define record {lines[0]!r} is longer than the 79 columns read")
    fixed_fields = pkg.fields[3:]
    for p, table in tables:
        if table is None:
            lines.append(w.record(pkg, [("count", -1, "I", 10)]))
            continue
        if len(table) > maximum:
            raise DeckError(f"{pkg.title}: period {p} lists {len(table)} entries, more than "
                            f"{pkg.maximum} = {maximum}")
        lines.append(w.record(pkg, [("count", len(table), "I", 10)]))
        for n, e in enumerate(table, 1):
            where = f"period {p}, entry {n}"
            _check_cell(w, pkg, where, int(e["layer"]), int(e["row"]), int(e["column"]))
            fields = [(f"{where}: {f}", e[f], "I", 10) for f in ("layer", "row", "column")]
            fields += [(f"{where}: {f}", e[f], "R", 10) for f in fixed_fields]
            text = w.record(pkg, fields)
            for a in pkg.aux_fields():
                text += " " + w.value_text(pkg, f"{where}: {a}", e[a], "R")
            if len(text) > _ENTRY_COLUMNS:
                raise DeckError(f"{pkg.title}: {where} is {len(text)} columns long; the program reads "
                                f"{_ENTRY_COLUMNS}")
            lines.append(text)
    return lines


def _chd(w, chd):
    tables = _period_tables(w, chd)
    longest = max([len(t) for _, t in tables if t is not None] + [0])
    maximum = longest if chd.maxSpecifiedHeads is None else int(chd.maxSpecifiedHeads)
    if maximum < 0:
        raise DeckError(f"CHD1: maxSpecifiedHeads = {maximum} must not be negative")
    lines = [w.record(chd, [("maxSpecifiedHeads", maximum, "I", 10)], free=False)]
    for p, table in tables:
        if table is None:
            lines.append(w.record(chd, [("count", -1, "I", 10)], free=False))
            continue
        if len(table) > maximum:
            raise DeckError(f"CHD1: period {p} lists {len(table)} cells, more than maxSpecifiedHeads "
                            f"= {maximum}")
        lines.append(w.record(chd, [("count", len(table), "I", 10)], free=False))
        for n, e in enumerate(table, 1):
            where = f"period {p}, cell {n}"
            _check_cell(w, chd, where, int(e["layer"]), int(e["row"]), int(e["column"]))
            lines.append(w.record(chd, [(f"{where}: {f}", e[f], "I", 10) for f in ("layer", "row", "column")]
                                  + [(f"{where}: {f}", e[f], "R", 10) for f in ("startHead", "endHead")],
                                  free=False))
    return lines


def _hfb(w, hfb):
    table = hfb.table()
    order = np.argsort(table["layer"], kind="stable")
    table = table[order]
    count = len(table) if hfb.barrierCount is None else int(hfb.barrierCount)
    if count < len(table):
        raise DeckError(f"HFB1: barriers holds {len(table)} barriers, more than barrierCount = {count}")
    lines = [w.record(hfb, [("barrierCount", count, "I", 10)], free=False)]
    for k in range(1, w.nlay + 1):
        layer = table[table["layer"] == k]
        lines.append(w.record(hfb, [(f"the count of layer {k}", len(layer), "I", 10)], free=False))
        for n, b in enumerate(layer, 1):
            where = f"layer {k}, barrier {n}"
            cells = (int(b["row1"]), int(b["column1"]), int(b["row2"]), int(b["column2"]))
            r1, c1, r2, c2 = cells
            for name, v, top in (("row1", r1, w.nrow), ("column1", c1, w.ncol), ("row2", r2, w.nrow),
                                 ("column2", c2, w.ncol)):
                if not 1 <= v <= top:
                    raise DeckError(f"HFB1: {where}: {name} = {v} is outside the grid (1 to {top})")
            if not ((r1 == r2 and abs(c1 - c2) == 1) or (c1 == c2 and abs(r1 - r2) == 1)):
                raise DeckError(f"HFB1: {where}: the cells (row {r1}, column {c1}) and (row {r2}, column "
                                f"{c2}) do not share a face")
            if np.float32(b["characteristic"]) < 0:
                raise DeckError(f"HFB1: {where}: characteristic = {b['characteristic']} is negative")
            lines.append(w.record(hfb, [(f"{where}: {n_}", v, "I", 10) for n_, v in
                                        zip(("row1", "column1", "row2", "column2"), cells)]
                                  + [(f"{where}: characteristic", b["characteristic"], "R", 10)], free=False))
    bad = [int(k) for k in table["layer"] if not 1 <= k <= w.nlay]
    if bad:
        raise DeckError(f"HFB1: a barrier names layer {bad[0]}; the grid has {w.nlay} layers")
    return lines


def _period_arrays(w, pkg, name, kind="R"):
    """(period, array or None for reuse) of one areal array over the stress periods."""
    store = getattr(pkg, name)
    if not isinstance(store, dict):
        store = {1: store}
    for p in store:
        if not _is_int(p) or not 1 <= int(p) <= w.nper:
            raise DeckError(f"{pkg.title}: {name} has the key {p!r}; the deck has stress periods 1 to {w.nper}")
    out = []
    effective = None
    for p in range(1, w.nper + 1):
        if p not in store:
            if p == 1:
                raise DeckError(f"{pkg.title}: {name} has no array for stress period 1")
            out.append((p, None))
            continue
        a = _plane(w, pkg, f"{name} of period {p}", store[p], kind)
        a = _as_f32(pkg, name, a) if kind == "R" else _as_i32(pkg, name, a)
        if kind == "I":
            bad = np.argwhere((a < 1) | (a > w.nlay))
            if len(bad):
                i, j = bad[0]
                raise DeckError(f"{pkg.title}: {name} of period {p} names layer {a[i, j]} at row {i + 1}, "
                                f"column {j + 1}; the grid has {w.nlay} layers")
        if effective is not None and kd.same(a, effective):
            out.append((p, None))
            continue
        out.append((p, a))
        effective = a
    return out


def _rch(w, rch):
    option = int(rch.rechargeOption)
    if option not in (1, 2, 3):
        raise DeckError(f"RCH5: rechargeOption = {option}; the options are 1, 2 and 3")
    lines = [w.record(rch, [("rechargeOption", option, "I", 10), ("cbcUnit", rch.cbcUnit, "I", 10)])]
    rech = _period_arrays(w, rch, "RECH")
    irch = _period_arrays(w, rch, "IRCH", "I") if option == 2 else [(p, None) for p, _ in rech]
    for (p, a), (_, i) in zip(rech, irch):
        flags = [("RECH flag", -1 if a is None else 1, "I", 10)]
        if option == 2:
            flags.append(("IRCH flag", -1 if i is None else 1, "I", 10))
        lines.append(w.record(rch, flags))
        if a is not None:
            lines.extend(w.array(rch, f"RECH of period {p}", a))
        if option == 2 and i is not None:
            lines.extend(w.array(rch, f"IRCH of period {p}", i, "I"))
    return lines


def _evt(w, evt):
    option = int(evt.etOption)
    if option not in (1, 2):
        raise DeckError(f"EVT5: etOption = {option}; the options are 1 and 2")
    lines = [w.record(evt, [("etOption", option, "I", 10), ("cbcUnit", evt.cbcUnit, "I", 10)])]
    names = ["SURF", "EVTR", "EXDP"] + (["IEVT"] if option == 2 else [])
    series = [_period_arrays(w, evt, n, "I" if n == "IEVT" else "R") for n in names]
    for p in range(w.nper):
        arrays = [s[p][1] for s in series]
        lines.append(w.record(evt, [(f"{n} flag", -1 if a is None else 1, "I", 10) for n, a in zip(names, arrays)]))
        for n, a in zip(names, arrays):
            if a is not None:
                lines.extend(w.array(evt, f"{n} of period {p + 1}", a, "I" if n == "IEVT" else "R"))
    return lines


def _str(w, st):
    for p in st.periods:
        if not _is_int(p) or not 1 <= int(p) <= w.nper:
            raise DeckError(f"STRM: periods has the key {p!r}; the deck has stress periods 1 to {w.nper}")
    nseg = max(int(st.segmentCount), 0)
    ntrib = max(int(st.tributaryCount), 0)
    stages = int(st.stageFlag) > 0
    longest = max([len(st.reaches(v.get("reaches", ()))) for v in st.periods.values()] + [0])
    maximum = longest if st.MXSTRM is None else int(st.MXSTRM)
    lines = [w.record(st, [("MXSTRM", maximum, "I", 10), ("segmentCount", st.segmentCount, "I", 10),
                           ("tributaryCount", st.tributaryCount, "I", 10),
                           ("diversionFlag", st.diversionFlag, "I", 10), ("stageFlag", st.stageFlag, "I", 10),
                           ("manningConstant", st.manningConstant, "R", 10),
                           ("leakageCbcUnit", st.leakageCbcUnit, "I", 10),
                           ("outflowCbcUnit", st.outflowCbcUnit, "I", 10)], free=False)]
    if maximum <= 0:
        if st.periods and any(len(st.reaches(v.get("reaches", ()))) for v in st.periods.values()):
            raise DeckError(f"STRM: MXSTRM = {maximum} but periods lists reaches")
        return lines
    for p in range(1, w.nper + 1):
        flags = [("streamEchoFlag", st.streamEchoFlag.get(p, 0), "I", 10),
                 ("streamPrintFlag", st.streamPrintFlag.get(p, 0), "I", 10)]
        data = st.periods.get(p)
        if data is None:
            lines.append(w.record(st, [("count", -1, "I", 10)] + flags, free=False))
            continue
        unknown = [k for k in data if k not in ("reaches", "tributaries", "diversions")]
        if unknown:
            raise DeckError(f"STRM: period {p} has the item {unknown[0]!r}; the items are reaches, "
                            "tributaries and diversions")
        reaches = st.reaches(data.get("reaches", ()))
        if len(reaches) > maximum:
            raise DeckError(f"STRM: period {p} lists {len(reaches)} reaches, more than MXSTRM = {maximum}")
        lines.append(w.record(st, [("count", len(reaches), "I", 10)] + flags, free=False))
        before = None
        for n, e in enumerate(reaches, 1):
            where = f"period {p}, reach {n}"
            _check_cell(w, st, where, int(e["layer"]), int(e["row"]), int(e["column"]))
            seg, rch = int(e["segment"]), int(e["reach"])
            if not 1 <= seg <= nseg:
                raise DeckError(f"STRM: {where}: segment = {seg} is outside 1 to {nseg}")
            if not ((before is not None and seg == before[0] and rch == before[1] + 1)
                    or (rch == 1 and (before is None or seg > before[0]))):
                raise DeckError(f"STRM: {where}: segment {seg}, reach {rch}: reaches must be listed by "
                                "segment in ascending order, and in each segment as reach 1, 2, 3, ...")
            before = (seg, rch)
            fields = [(f"{where}: {f}", e[f], "I", 5) for f in ("layer", "row", "column", "segment", "reach")]
            fields.append((f"{where}: inflow", e["inflow"], "R", 15))
            fields += [(f"{where}: {f}", e[f], "R", 10) for f in ("stage", "conductance", "bottom", "top")]
            lines.append(w.record(st, fields, free=False))
        if stages:
            for n, e in enumerate(reaches, 1):
                where = f"period {p}, reach {n}"
                if not (e["width"] > 0 and e["slope"] > 0 and e["roughness"] >= 0):
                    raise DeckError(f"STRM: {where}: width and slope must be above 0 and the roughness not "
                                    "below 0 when stages are computed")
                lines.append(w.record(st, [(f"{where}: {f}", e[f], "R", 10)
                                           for f in ("width", "slope", "roughness")], free=False))
        if len(reaches) and ntrib > 0:
            trib = np.asarray(data.get("tributaries", np.zeros((nseg, ntrib), np.int32)))
            if trib.shape != (nseg, ntrib):
                raise DeckError(f"STRM: the tributaries of period {p} have the shape {trib.shape}; the "
                                f"package needs ({nseg}, {ntrib})")
            for s in range(nseg):
                for k in range(0, ntrib, 10):
                    lines.append(w.record(st, [(f"period {p}: tributaries of segment {s + 1}", v, "I", 5)
                                               for v in trib[s, k:k + 10]], free=False))
                if np.any((trib[s] < 0) | (trib[s] > nseg)):
                    raise DeckError(f"STRM: period {p}: segment {s + 1} names a tributary outside 0 to {nseg}")
        if len(reaches) and int(st.diversionFlag) > 0:
            div = _vector(w, st, f"diversions of period {p}",
                          data.get("diversions", np.zeros(nseg, np.int32)), nseg)
            for s in range(nseg):
                if not 0 <= int(div[s]) <= nseg:
                    raise DeckError(f"STRM: period {p}: segment {s + 1} names the upstream segment "
                                    f"{int(div[s])}, outside 0 to {nseg}")
                lines.append(w.record(st, [(f"period {p}: diversion of segment {s + 1}", div[s], "I", 10)],
                                      free=False))
    return lines


def _res(w, res):
    count = int(res.reservoirCount)
    option = int(res.reservoirOption)
    if count < 1:
        raise DeckError(f"RES1: reservoirCount = {count}; there must be at least one reservoir")
    if option not in (1, 2, 3):
        raise DeckError(f"RES1: reservoirOption = {option}; the options are 1, 2 and 3")
    lines = [w.record(res, [("reservoirCount", count, "I", 10), ("cbcUnit", res.cbcUnit, "I", 10),
                            ("reservoirOption", option, "I", 10),
                            ("reservoirPrintFlag", res.reservoirPrintFlag, "I", 10),
                            ("tablePoints", res.tablePoints, "I", 10)], free=False)]
    stages = res.stages
    for p in stages:
        if not _is_int(p) or not 1 <= int(p) <= w.nper:
            raise DeckError(f"RES1: stages has the key {p!r}; the deck has stress periods 1 to {w.nper}")
    current = None
    for p in range(1, w.nper + 1):
        if p == 1:
            lines.extend(w.array(res, "reservoirId", _plane(w, res, "reservoirId", res.reservoirId, "I"), "I"))
            if option == 2:
                lines.extend(w.array(res, "reservoirLayer",
                                     _plane(w, res, "reservoirLayer", res.reservoirLayer, "I"), "I"))
            for name in ("landSurface", "bedConductivity", "bedThickness"):
                lines.extend(w.array(res, name, _plane(w, res, name, getattr(res, name))))
        if p in stages:
            current = np.asarray(stages[p], dtype=np.float32).reshape(-1, 2)
            if current.shape[0] != count:
                raise DeckError(f"RES1: stages of period {p} has {current.shape[0]} rows; there are "
                                f"{count} reservoirs")
        if current is None:
            raise DeckError("RES1: stages has no entry for stress period 1")
        for n in range(count):
            lines.append(w.record(res, [(f"start stage of reservoir {n + 1} in period {p}", current[n, 0], "R", 10),
                                        (f"end stage of reservoir {n + 1} in period {p}", current[n, 1], "R", 10)],
                                  free=False))
    return lines


def _fhb(w, fhb, unit):
    times = _as_f32(fhb, "fhbTimes", np.asarray(fhb.fhbTimes).reshape(-1))
    flow = fhb.cells(fhb.flowCells)
    head = fhb.cells(fhb.headCells)
    nt = len(times)
    lines = []
    if len(flow) == 0 and len(head) == 0:
        return [f"{nt} 0 0 {int(fhb.fhbSteadyOption)} {int(fhb.cbcUnit)} 0 0"]
    if nt < 1:
        raise DeckError("FHB1: fhbTimes is empty; at least one time is needed")
    if times[0] != 0 or np.any(times[1:] < times[:-1]):
        raise DeckError(f"FHB1: fhbTimes = {list(times)}: the first time must be 0 and the times must increase")
    groups = []
    for kind, cells, values, names, weights, aux in (
            ("flow", flow, fhb.flowValues, fhb.flowAuxNames, fhb.flowAuxWeights, fhb.flowAux),
            ("head", head, fhb.headValues, fhb.headAuxNames, fhb.headAuxWeights, fhb.headAux)):
        if len(names) > 5:
            raise DeckError(f"FHB1: {kind}AuxNames holds {len(names)} names; at most 5 are read")
        if len(weights) != len(names):
            raise DeckError(f"FHB1: {kind}AuxWeights has {len(weights)} weights for {len(names)} names")
        for n, wt in zip(names, weights):
            if not 0 <= np.float32(wt) <= 1:
                raise DeckError(f"FHB1: the weight of {kind} auxiliary variable {n} is {wt}; it lies from 0 to 1")
        if len(cells):
            v = np.asarray(values, dtype=np.float32) if values is not None else None
            if v is None or v.shape != (len(cells), nt):
                raise DeckError(f"FHB1: {kind}Values must be ({len(cells)} cells, {nt} times), not "
                                f"{None if v is None else v.shape}")
            a = np.asarray(aux if aux is not None else np.zeros((0, len(cells), nt)), dtype=np.float32)
            if a.shape != (len(names), len(cells), nt):
                raise DeckError(f"FHB1: {kind}Aux must be ({len(names)} variables, {len(cells)} cells, {nt} "
                                f"times), not {a.shape}")
            groups.append((kind, cells, v, a))
        elif len(names):
            raise DeckError(f"FHB1: {kind}AuxNames are given but there are no {kind} cells")
    lines.append(f"{nt} {len(flow)} {len(head)} {int(fhb.fhbSteadyOption)} {int(fhb.cbcUnit)} "
                 f"{len(fhb.flowAuxNames)} {len(fhb.headAuxNames)}")
    for names, weights in ((fhb.flowAuxNames, fhb.flowAuxWeights), (fhb.headAuxNames, fhb.headAuxWeights)):
        for n, wt in zip(names, weights):
            name = str(n).upper()
            if len(name) > 16:
                raise DeckError(f"FHB1: the auxiliary name {n!r} is longer than 16 characters")
            lines.append(f"{_quoted(name)} {w.value_text(fhb, f'the weight of {name}', wt, 'R')}")
    lines.append(f"{unit} 1.0 0")
    lines.extend(_wrap([w.value_text(fhb, f"fhbTimes[{k}]", t, "R") for k, t in enumerate(times)]))
    for kind, cells, values, aux in groups:
        lines.append(f"{unit} 1.0 0")
        for c, cell in enumerate(cells):
            _check_cell(w, fhb, f"{kind} cell {c + 1}", int(cell["layer"]), int(cell["row"]), int(cell["column"]))
            words = [str(int(cell[f])) for f in ("layer", "row", "column", "iaux")]
            words += [w.value_text(fhb, f"{kind}Values[{c}, {t}]", values[c, t], "R") for t in range(nt)]
            lines.extend(_wrap(words))
        for k in range(aux.shape[0]):
            lines.append(f"{unit} 1.0 0")
            for c in range(len(cells)):
                row = aux[k, c]
                if np.all(np.isfinite(row)):
                    lines.extend(_wrap([w.value_text(fhb, f"{kind}Aux[{k}, {c}, {t}]", v, "R")
                                        for t, v in enumerate(row)]))
                else:
                    # A value that was never given (no package reads these) stays a null: an
                    # empty value between commas, or behind the slash that ends the record.
                    text = ",".join(w.value_text(fhb, f"{kind}Aux[{k}, {c}, {t}]", v, "R")
                                    if np.isfinite(v) else "" for t, v in enumerate(row))
                    lines.append(text + "/" if not np.isfinite(row[-1]) else text)
    return lines


def _ibs(w, ibs):
    flags = _per_layer_ints(w, ibs, "interbedFlag", ibs.interbedFlag)
    lines = [w.record(ibs, [("ibsBudgetUnit", ibs.ibsBudgetUnit, "I", 10),
                            ("ibsOutputFlag", ibs.ibsOutputFlag, "I", 10)], free=False)]
    lines.extend(_fixed_codes(w, ibs, "interbedFlag", flags))
    for k, f in enumerate(flags):
        if f <= 0:
            continue
        for name in ("critHead", "elasticStor", "inelasticStor", "compaction"):
            lines.extend(w.array(ibs, f"{name} of layer {k + 1}",
                                 _layer_values(w, ibs, name, getattr(ibs, name), k)))
    if int(ibs.ibsOutputFlag) > 0:
        lines.append(w.record(ibs, [(n, getattr(ibs, n), "I", 10) for n in (
            "subsidenceFormat", "compactionFormat", "critHeadFormat", "subsidenceUnit", "compactionUnit",
            "critHeadUnit")], free=False))
        steps = w.deck.time_steps()
        for key in ibs.stepFlags:
            if tuple(key) not in steps:
                raise DeckError(f"IBS1: stepFlags has the key {key!r}, which is no time step of the deck")
        for p, s in steps:
            default = (1 if s == w.nstp[p - 1] else 0, 0, 0, 0, 0, 0)
            values = ibs.stepFlags.get((p, s), default)
            if len(values) != 6:
                raise DeckError(f"IBS1: stepFlags[{(p, s)}] = {values!r}; it holds the six flags ISUBPR, "
                                "ICOMPR, IHCPR, ISUBSV, ICOMSV and IHCSV")
            lines.append(w.record(ibs, [(f"stepFlags[{(p, s)}]", v, "I", 10) for v in values], free=False))
    return lines


def _tlk(w, tlk):
    layers = [int(v) for v in tlk.cuTopLayer]
    if len(layers) >= w.nlay:
        raise DeckError(f"TLK1: cuTopLayer names {len(layers)} confining units; a model of {w.nlay} "
                        f"layers has room for {w.nlay - 1}")
    for u, layer in enumerate(layers):
        if not 1 <= layer < w.nlay or layer in layers[:u]:
            raise DeckError(f"TLK1: cuTopLayer[{u}] = {layer}; each unit lies below its own layer of 1 to "
                            f"{w.nlay - 1}")
    lines = [w.record(tlk, [("numConfUnits", len(layers), "I", 10), ("tlkBudgetUnit", tlk.tlkBudgetUnit, "I", 10),
                            ("m1TermCount", tlk.m1TermCount, "I", 10), ("tlkSaveUnit", tlk.tlkSaveUnit, "I", 10),
                            ("tlkRestartUnit", tlk.tlkRestartUnit, "I", 10)], free=False)]
    # The record of layers is there also when there is no confining unit (then blank).
    lines.extend(_fixed_codes(w, tlk, "cuTopLayer", layers))
    for u in range(len(layers)):
        for name in ("verticalConductivity", "bedThickness", "specificStorage"):
            lines.extend(w.array(tlk, f"{name} of unit {u + 1}",
                                 _layer_values(w, tlk, name, getattr(tlk, name), u, len(layers))))
    return lines


def _sip(w, sip):
    if int(sip.paramCount) < 1:
        raise DeckError(f"SIP5: paramCount = {sip.paramCount}; it must be at least 1")
    if int(sip.MXITER) < 0:
        raise DeckError(f"SIP5: MXITER = {sip.MXITER}; it cannot be negative")
    return [w.record(sip, [("MXITER", sip.MXITER, "I", 10), ("paramCount", sip.paramCount, "I", 10)]),
            w.record(sip, [("accelParam", sip.accelParam, "R", 10), ("headClose", sip.headClose, "R", 10),
                           ("paramFromModel", sip.paramFromModel, "I", 10), ("WSEED", sip.WSEED, "R", 10),
                           ("printInterval", sip.printInterval, "I", 10)])]


def _sor(w, sor):
    accel = np.float32(sor.accelParam) if np.float32(sor.accelParam) != 0 else 1.0
    if not 0 < accel < 2:
        raise DeckError(f"SOR5: accelParam = {sor.accelParam}; it must lie between 0 and 2")
    return [w.record(sor, [("MXITER", sor.MXITER, "I", 10)]),
            w.record(sor, [("accelParam", sor.accelParam, "R", 10), ("headClose", sor.headClose, "R", 10),
                           ("printInterval", sor.printInterval, "I", 10)])]


def _pcg(w, pcg):
    if int(pcg.innerIterMax) < 1:
        raise DeckError(f"PCG2: innerIterMax = {pcg.innerIterMax}; it must be at least 1")
    return [w.record(pcg, [(n, getattr(pcg, n), "I", 10) for n in ("MXITER", "innerIterMax", "precondType")],
                     free=False),
            w.record(pcg, [(n, getattr(pcg, n), "R", 10) for n in ("headClose", "residClose", "relaxFactor")]
                     + [(n, getattr(pcg, n), "I", 10) for n in ("polyBoundFlag", "printInterval", "printMode")]
                     + [("dampFactor", pcg.dampFactor, "R", 10)], free=False)]


def _de4(w, de4):
    if int(de4.IFREQ) not in (1, 2, 3):
        raise DeckError(f"DE45: IFREQ = {de4.IFREQ}; it is 1, 2 or 3")
    return [w.record(de4, [(n, getattr(de4, n), "I", 10) for n in ("iterMax", "MXUP", "MXLOW", "MXBW")],
                     free=True),
            w.record(de4, [("IFREQ", de4.IFREQ, "I", 10), ("printMode", de4.printMode, "I", 10),
                           ("accelParam", de4.accelParam, "R", 10), ("headClose", de4.headClose, "R", 10),
                           ("printInterval", de4.printInterval, "I", 10)], free=True)]


def _hmg(w, hmg):
    method = str(hmg.METHOD).upper()
    if method not in ("PFMG", "AMG", "BOOMERAMG"):
        raise DeckError(f"HMG: METHOD = {hmg.METHOD!r}; the methods are PFMG and AMG")
    for n in ("HCLOSE", "RCLOSE"):
        if not np.float32(getattr(hmg, n)) > 0:
            raise DeckError(f"HMG: {n} = {getattr(hmg, n)}; it must be above 0")
    for n in ("MXITER", "ITER1"):
        if int(getattr(hmg, n)) < 1:
            raise DeckError(f"HMG: {n} = {getattr(hmg, n)}; it must be at least 1")
    return [w.record(hmg, [("MXITER", hmg.MXITER, "I", 10), ("ITER1", hmg.ITER1, "I", 10)], free=True)
            + f" {method}",
            w.record(hmg, [("HCLOSE", hmg.HCLOSE, "R", 10), ("RCLOSE", hmg.RCLOSE, "R", 10),
                           ("IPRINT", hmg.IPRINT, "I", 10), ("MUTPRT", hmg.MUTPRT, "I", 10)], free=True)]


_WRITERS = {"BAS": _bas, "OC": _oc, "BCF": _bcf, "GFD": _gfd, "WEL": _list_package, "DRN": _list_package,
            "RIV": _list_package, "GHB": _list_package, "CHD": _chd, "HFB": _hfb, "RCH": _rch, "EVT": _evt,
            "STR": _str, "RES": _res, "IBS": _ibs, "TLK": _tlk, "SIP": _sip, "SOR": _sor, "PCG": _pcg,
            "DE4": _de4, "HMG": _hmg}


# ---------------------------------------------------------------------------------------
# The deck


def _inside(folder, name):
    path = os.path.normpath(os.path.join(folder, name))
    root = os.path.normpath(os.path.abspath(folder))
    if os.path.isabs(name) or not os.path.abspath(path).startswith(root + os.sep):
        raise DeckError(f"the file name {name!r} lies outside the folder the deck is written to")
    return path


def package_text(deck, key):
    """The text of one package file as the deck would write it (for tests and for a look)."""
    deck.assign_units()
    w = _Writer(deck)
    pkg = deck.packages[key]
    if key == "FHB":
        return "\n".join(_fhb(w, pkg, deck.entry("FHB").unit)) + "\n"
    return "\n".join(_WRITERS[key](w, pkg)) + "\n"


def write_deck(deck, folder, name_file=None):
    folder = os.fspath(folder)
    deck.assign_units()
    w = _Writer(deck)
    _check_entries(deck)
    texts = {}
    for e in deck.entries:
        if e.type in deck.packages and e.type != "LMT":
            pkg = deck.packages[e.type]
            body = _fhb(w, pkg, e.unit) if e.type == "FHB" else _WRITERS[e.type](w, pkg)
            texts[e.name] = ("\n".join(body) + "\n").encode("latin-1")
        elif e.content is not None:
            texts[e.name] = bytes(e.content)
    name_file = name_file or f"{deck.name}.nam"
    lines = [f"{deck.entries[0].type} {deck.entries[0].unit} {_quoted(deck.entries[0].name)}"]
    lines += [f"#{c}" for c in deck.comments]
    for e in deck.entries[1:]:
        line = f"{e.type} {e.unit} {_quoted(e.name)}"
        if e.direct:
            line += f" DIRECT {int(e.recordLength)}"
        lines.append(line)
    os.makedirs(folder, exist_ok=True)
    for name, data in texts.items():
        path = _inside(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    # The run creates the files it writes, but not the folders they lie in.
    for e in deck.entries:
        try:
            os.makedirs(os.path.dirname(_inside(folder, e.name)), exist_ok=True)
        except DeckError:
            pass  # a file outside the folder: the deck names it as it stands
    path = _inside(folder, name_file)
    with open(path, "w", encoding="latin-1") as f:
        f.write("\n".join(lines) + "\n")
    return path


def _check_entries(deck):
    if deck.entries[0].type != "LIST":
        raise DeckError("the first entry of the name file must be the listing (LIST)")
    seen_units = {}
    seen_names = {}
    for e in deck.entries:
        if e.type not in ("LIST", "BAS", "DATA", "DATA(BINARY)") and e.type not in kd.PACKAGE_KEYS:
            raise DeckError(f"the name file entry {e.name!r} has the type {e.type!r}, which the program "
                            "does not know")
        if not _is_int(e.unit) or not 1 <= int(e.unit) <= 96:
            raise DeckError(f"the unit of {e.type} {e.name!r} is {e.unit!r}; units run from 1 to 96 "
                            "(97 to 99 are the program's)")
        if e.unit in seen_units:
            raise DeckError(f"unit {e.unit} is given to both {seen_units[e.unit]!r} and {e.name!r}")
        if e.name in seen_names:
            raise DeckError(f"the file {e.name!r} is named twice in the name file")
        seen_units[e.unit] = e.name
        seen_names[e.name] = e.unit
    for key in deck.packages:
        if deck.entry(key) is None:
            raise DeckError(f"the {key} package has no entry in the name file")
    flows = [k for k in ("BCF", "GFD") if k in deck.packages]
    solvers = [k for k in ("SIP", "DE4", "SOR", "PCG", "HMG") if k in deck.packages]
    if len(flows) > 1:
        raise DeckError("the deck has both BCF and GFD; only one flow package may be used")
    if len(solvers) > 1:
        raise DeckError(f"the deck has the solvers {', '.join(solvers)}; one solver solves a run")
    if solvers and not flows:
        raise DeckError(f"the deck has the solver {solvers[0]} but no flow package (BCF or GFD)")
