"""Model decks as Python objects: one object per package of the program, holding numpy
arrays and plain values named as the input variables are, and a Deck holding the name
file's entries.

    import numpy as np
    from keldran import deck as kd

    d = kd.Deck("valley")
    d.add(kd.BAS(numLayers=1, numRows=10, numCols=20, PERLEN=[365.0], numSteps=[10],
                 IBOUND=1, STRT=50.0))
    d.add(kd.BCF(steadyState=0, LAYCON=[0], DELR=100.0, DELC=100.0, transmissivity=500.0,
                 primaryStorage=1e-4))
    d.add(kd.WEL(periods={1: [(1, 5, 10, -1500.0)]}))
    d.add(kd.PCG(MXITER=50, innerIterMax=30, headClose=1e-4, residClose=1.0))
    d.add(kd.OC(headSaveUnit=d.add_data("valley.hds")))
    d.oc.at(1, 10, save_head=True, print_budget=True)
    d.write("run/valley")

Conventions:

- Cell arrays are numpy arrays indexed [layer, row, column] from 0; a scalar, a
  (rows, columns) array or a list of per-layer values stands for a whole array. Reals are
  32-bit (float32), integers 32-bit. Layer, row and column numbers inside list tables are
  the deck's own, counted from 1.
- Stress-period data are dicts of period (from 1) to a value: a numpy structured array
  (tables) or an array. A period that is not in the dict reuses the data of the period
  before; the writer also reuses a period's data where they equal the period before's, and
  the reader keeps only the periods whose data change.
- Unknown variable names are refused with a DeckError naming the package, the variable
  and the value; values that do not fit the program's records are refused when the deck is
  written.

Variable names are the names of the program's input (IBOUND, STRT, DELR, LAYCON, MXWELL,
RECH, ...); where the input has none of its own, the name of what it holds (hydCond,
layerBottom, transmissivity, leakance, ...). The block-centred flow arrays can also be
reached by their short names (HY, TRAN, VCONT, SF1, SF2, BOT, TOP, TRPY).
"""

from __future__ import annotations

import copy
import os

import numpy as np


class DeckError(ValueError):
    """A deck that cannot be written (or a variable that does not exist): the message
    names the package, the variable and the value."""


class DeckReadError(DeckError):
    """An input that the program would stop on: the message names the file, the line and
    the value read, as the program's own message does."""

    def __init__(self, path, line, message):
        self.path = os.fspath(path) if path is not None else None
        self.line = line
        where = self.path if line is None else f"{self.path}, line {line}"
        super().__init__(f"{where}: {message}" if where else message)


# ---------------------------------------------------------------------------------------
# Values and their comparison


def same(a, b):
    """Whether two deck values are equal: arrays by shape, dtype kind and values (NaN
    equal to NaN), dicts, lists and tuples item by item."""
    if isinstance(a, dict) or isinstance(b, dict):
        if not isinstance(a, dict) or not isinstance(b, dict) or a.keys() != b.keys():
            return False
        return all(same(a[k], b[k]) for k in a)
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a = np.asarray(a)
        b = np.asarray(b)
        if a.dtype.names or b.dtype.names:
            if a.dtype != b.dtype or a.shape != b.shape:
                return False
            return all(same(a[n], b[n]) for n in a.dtype.names)
        if a.shape != b.shape:
            return False
        if a.dtype.kind in "fc" or b.dtype.kind in "fc":
            return bool(np.array_equal(a, b, equal_nan=True))
        return bool(np.array_equal(a, b))
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, Package) or isinstance(b, Package):
        return type(a) is type(b) and a == b
    if isinstance(a, float) and isinstance(b, float) and a != a and b != b:
        return True
    return bool(a == b)


# ---------------------------------------------------------------------------------------
# Packages


class Package:
    """One package of a deck: its input variables as attributes."""

    key = ""  # the file type in the name file
    title = ""  # the package's name in messages
    variables: dict = {}  # name -> default
    aliases: dict = {}

    def __init__(self, **values):
        for name, default in self.variables.items():
            object.__setattr__(self, name, copy.deepcopy(default))
        for name, value in values.items():
            setattr(self, name, value)

    def __setattr__(self, name, value):
        name = self.aliases.get(name, name)
        if name not in self.variables:
            raise DeckError(f"{self.title}: there is no variable {name} (value {_short(value)})")
        object.__setattr__(self, name, value)

    def __getattr__(self, name):
        # Only called for names that are not attributes: the aliases.
        real = type(self).aliases.get(name)
        if real is not None:
            return getattr(self, real)
        raise AttributeError(f"{self.title} has no variable {name}")

    def __eq__(self, other):
        if type(self) is not type(other):
            return NotImplemented
        return all(same(getattr(self, n), getattr(other, n)) for n in self.variables)

    def __repr__(self):
        shown = []
        for n in self.variables:
            v = getattr(self, n)
            shown.append(f"{n}={_short(v)}")
        return f"{type(self).__name__}({', '.join(shown)})"

    def copy(self):
        return copy.deepcopy(self)


def _short(value):
    if isinstance(value, np.ndarray):
        return f"<array {value.shape} {value.dtype}>"
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


# --- the basic package ----------------------------------------------------------------


class BAS(Package):
    """The basic package: title, grid, options, IBOUND, the no-flow head, the starting heads
    and the stress periods (PERLEN, numSteps, TSMULT: a value per period, or one for all;
    numPeriods None counts PERLEN). `freeFormat` (the FREE option) makes every package that
    can read free form do so."""

    key = "BAS"
    title = "BAS5"
    variables = {
        "heading": ["", ""],
        "numLayers": 1, "numRows": 1, "numCols": 1, "numPeriods": None, "timeUnit": 0,
        "crossSection": False, "chToCh": False, "freeFormat": True,
        "IAPART": 0, "ISTRT": 0,
        "IBOUND": 1,
        "noFlowHead": -999.99,
        "STRT": 0.0,
        "PERLEN": [1.0], "numSteps": [1], "TSMULT": [1.0],
    }


class OcBlock:
    """The output control of one time step in the word form. Each of the four array
    requests is False, True (every layer) or a tuple of layer numbers."""

    __slots__ = ("period", "step", "print_head", "print_drawdown", "save_head",
                 "save_drawdown", "print_budget", "save_budget")

    def __init__(self, period, step, print_head=False, print_drawdown=False, save_head=False,
                 save_drawdown=False, print_budget=False, save_budget=False):
        self.period = int(period)
        self.step = int(step)
        self.print_head = _layers_wanted(print_head)
        self.print_drawdown = _layers_wanted(print_drawdown)
        self.save_head = _layers_wanted(save_head)
        self.save_drawdown = _layers_wanted(save_drawdown)
        self.print_budget = bool(print_budget)
        self.save_budget = bool(save_budget)

    def __eq__(self, other):
        return isinstance(other, OcBlock) and all(
            getattr(self, s) == getattr(other, s) for s in self.__slots__)

    def __repr__(self):
        wanted = [f"{s}={getattr(self, s)!r}" for s in self.__slots__[2:] if getattr(self, s)]
        return f"OcBlock({self.period}, {self.step}{''.join(', ' + w for w in wanted)})"


def _layers_wanted(value):
    if value is True or value is False:
        return value
    if value is None:
        return False
    if isinstance(value, (int, np.integer)):
        return (int(value),)
    layers = tuple(sorted({int(v) for v in value}))
    return layers if layers else False


class OC(Package):
    """Output control. The word form (`form` "words"): the print codes, save units and save
    formats, COMPACT, and `blocks`, the time steps that have output, in the file's order
    (see `at`). The numeric form (`form` "numeric"): the codes and units of its first line
    and `records`, one per time step: ((layer code, head/drawdown flag, budget flag,
    cell-by-cell flag), ((the four layer flags), ...))."""

    key = "OC"
    title = "OC"
    variables = {
        "form": "words",
        "headPrintCode": 0, "drawdownPrintCode": 0, "headSaveUnit": 0, "drawdownSaveUnit": 0,
        "headSaveFormat": "", "headLabel": False, "drawdownSaveFormat": "",
        "drawdownLabel": False, "compact": False,
        "blocks": [],
        "records": [],
    }

    def at(self, period, step, **wanted):
        """Adds (or extends) the block of one time step: print_head, save_head,
        print_drawdown, save_drawdown (True or layer numbers), print_budget, save_budget."""
        for block in self.blocks:
            if block.period == period and block.step == step:
                for name, value in wanted.items():
                    old = getattr(block, name)
                    if name.endswith("budget"):
                        setattr(block, name, old or bool(value))
                    else:
                        setattr(block, name, _union(old, _layers_wanted(value)))
                return block
        block = OcBlock(period, step, **wanted)
        # Before the first block of a later step: the blocks read from a file keep their order.
        at = next((k for k, b in enumerate(self.blocks) if (b.period, b.step) > (period, step)),
                  len(self.blocks))
        self.blocks.insert(at, block)
        return block


def _union(a, b):
    if a is True or b is True:
        return True
    if a is False:
        return b
    if b is False:
        return a
    return tuple(sorted(set(a) | set(b)))


# --- flow packages ----------------------------------------------------------------------


class BCF(Package):
    """Block-centred flow. Per layer: LAYCON (0 confined, 1 water table (layer 1 only),
    2 and 3 convertible) and LAYAVG (0 harmonic, 10 arithmetic, 20 logarithmic, 30
    unconfined interblock transmissivity). Cell arrays are [layer, row, column]; a layer
    reads only the arrays its type uses: transmissivity (types 0, 2) or hydCond and
    layerBottom (1, 3); leakance (vertical hydraulic conductivity over thickness) for
    every layer but the last; primaryStorage in transient runs; secondaryStorage (transient)
    and layerTop for types 2 and 3; WETDRY for types 1 and 3 with wetting."""

    key = "BCF"
    title = "BCF5"
    variables = {
        "steadyState": 0, "cbcUnit": 0, "dryHead": 1.0e30, "wettingActive": 0,
        "wettingFactor": 0.0, "wettingInterval": 0, "wetHeadMethod": 0,
        "LAYCON": 0, "LAYAVG": 0,
        "anisotropy": 1.0, "DELR": 1.0, "DELC": 1.0,
        "primaryStorage": None, "transmissivity": None, "hydCond": None, "layerBottom": None,
        "leakance": None, "secondaryStorage": None, "layerTop": None, "WETDRY": None,
    }
    aliases = {"HY": "hydCond", "TRAN": "transmissivity", "VCONT": "leakance",
               "SF1": "primaryStorage", "SF2": "secondaryStorage", "BOT": "layerBottom",
               "TOP": "layerTop", "TRPY": "anisotropy"}


class GFD(Package):
    """General finite-difference flow: conductances and storage capacities given directly.
    LAYCON per layer; layers of type 1 and 3 read condPerThickRow, condPerThickCol and
    layerBottom, the others condRow and condCol; condVert for every layer but the last;
    primaryStorage in transient runs; secondaryStorage (transient) and layerTop for types
    2 and 3. Always read in fixed columns."""

    key = "GFD"
    title = "GFD1"
    variables = {
        "steadyState": 0, "cbcUnit": 0, "LAYCON": 0, "DELR": 1.0, "DELC": 1.0,
        "primaryStorage": None, "condPerThickRow": None, "condPerThickCol": None,
        "layerBottom": None, "condRow": None, "condCol": None, "condVert": None,
        "secondaryStorage": None, "layerTop": None,
    }


# --- list packages ---------------------------------------------------------------------


class ListPackage(Package):
    """A package whose cells are a table per stress period. `periods` maps a period to a
    table: a numpy structured array with the package's `fields` (and one float field per
    auxiliary name), or anything `table()` takes."""

    fields: tuple = ()
    maximum = ""  # the name of the maximum count
    reuse_is_equal = True  # listing the same cells again means what reusing them means

    def dtype(self):
        names = list(self.fields) + self.aux_fields()
        kinds = [np.int32 if n in ("layer", "row", "column") else np.float32 for n in names]
        return np.dtype(list(zip(names, kinds)))

    def _aux_names(self):
        return [str(n).upper() for n in getattr(self, "auxNames", [])]

    def aux_fields(self):
        """The table fields of the auxiliary values: each name, or auxN (N from 1) for a
        blank name or one that another field already has."""
        fields = []
        for k, name in enumerate(self._aux_names(), 1):
            if not name or name in fields or name in self.fields:
                name = f"aux{k}"
            fields.append(name)
        return fields

    def table(self, rows=()):
        """A table of this package from a structured array or a DataFrame with its fields, or
        a list of tuples (layer, row, column, values..., auxiliary values...) or of dicts."""
        return as_table(rows, self.dtype(), self.title)

    def period(self, p):
        """The table in effect in period p (after reuse), or an empty table."""
        found = None
        for q in sorted(k for k in self.periods if k <= p):
            found = self.periods[q]
        return self.table(found if found is not None else ())


def as_table(rows, dtype, title="", what="table"):
    """A structured array of `dtype` from another one with the same fields, a table with
    such columns (a pandas DataFrame), a list of tuples in field order or of dicts."""
    if hasattr(rows, "to_records") and hasattr(rows, "columns"):
        rows = rows.to_records(index=False)  # a pandas DataFrame: its columns by name
    if isinstance(rows, np.ndarray) and rows.dtype.names:
        missing = [n for n in dtype.names if n not in rows.dtype.names]
        extra = [n for n in rows.dtype.names if n not in dtype.names]
        if missing or extra:
            raise DeckError(f"{title}: the {what} has fields {list(rows.dtype.names)}, "
                            f"the package needs {list(dtype.names)}")
        out = np.zeros(rows.shape, dtype=dtype)
        for n in dtype.names:
            out[n] = rows[n]
        return out.reshape(-1)
    out = np.zeros(len(rows), dtype=dtype)
    for k, row in enumerate(rows):
        if isinstance(row, dict):
            unknown = [n for n in row if n not in dtype.names]
            if unknown:
                raise DeckError(f"{title}: there is no field {unknown[0]} in a {what} entry "
                                f"(value {row[unknown[0]]!r}); the fields are {list(dtype.names)}")
            for n, v in row.items():
                out[k][n] = v
            continue
        values = list(row)
        if len(values) > len(dtype.names):
            raise DeckError(f"{title}: {what} entry {k + 1} has {len(values)} values "
                            f"{tuple(values)!r}; the fields are {list(dtype.names)}")
        for n, v in zip(dtype.names, values):
            out[k][n] = v
    return out


class WEL(ListPackage):
    """Wells: a volumetric rate per listed cell (positive into the aquifer)."""

    key = "WEL"
    title = "WEL5"
    fields = ("layer", "row", "column", "rate")
    maximum = "MXWELL"
    variables = {"MXWELL": None, "cbcUnit": 0, "auxNames": [], "cbcAllocate": False, "periods": {}}


class DRN(ListPackage):
    """Drains: elevation and conductance per listed cell."""

    key = "DRN"
    title = "DRN5"
    fields = ("layer", "row", "column", "elevation", "conductance")
    maximum = "MXDRN"
    variables = {"MXDRN": None, "cbcUnit": 0, "auxNames": [], "cbcAllocate": False, "periods": {}}


class RIV(ListPackage):
    """Rivers: stage, riverbed conductance and riverbed bottom per listed cell."""

    key = "RIV"
    title = "RIV5"
    fields = ("layer", "row", "column", "stage", "conductance", "bottom")
    maximum = "MXRIVR"
    variables = {"MXRIVR": None, "cbcUnit": 0, "auxNames": [], "cbcAllocate": False, "periods": {}}


class GHB(ListPackage):
    """General-head boundaries: boundary head and conductance per listed cell."""

    key = "GHB"
    title = "GHB5"
    fields = ("layer", "row", "column", "head", "conductance")
    maximum = "MXBND"
    variables = {"MXBND": None, "cbcUnit": 0, "auxNames": [], "cbcAllocate": False, "periods": {}}


class CHD(ListPackage):
    """Time-variant specified heads: cells held at a head that moves linearly from
    startHead to endHead over each stress period. Always read in fixed columns."""

    key = "CHD"
    title = "CHD1"
    fields = ("layer", "row", "column", "startHead", "endHead")
    maximum = "maxSpecifiedHeads"
    variables = {"maxSpecifiedHeads": None, "periods": {}}


class HFB(Package):
    """Horizontal flow barriers: `barriers`, a table of layer, row1, column1, row2,
    column2 and characteristic (transmissivity or hydraulic conductivity over width). Always
    read in fixed columns."""

    key = "HFB"
    title = "HFB1"
    variables = {"barrierCount": None, "barriers": ()}
    dtype = np.dtype([("layer", np.int32), ("row1", np.int32), ("column1", np.int32),
                      ("row2", np.int32), ("column2", np.int32), ("characteristic", np.float32)])

    def table(self, rows=None):
        return as_table(self.barriers if rows is None else rows, self.dtype, self.title, "barrier")


# --- areal packages -------------------------------------------------------------------


class RCH(Package):
    """Recharge: rechargeOption (1 top layer, 2 the layer IRCH names, 3 the highest active
    cell); RECH (flux, length per time) and IRCH (option 2) as dicts of period to a
    (rows, columns) array or a scalar."""

    key = "RCH"
    title = "RCH5"
    variables = {"rechargeOption": 1, "cbcUnit": 0, "RECH": {}, "IRCH": {}}


class EVT(Package):
    """Evapotranspiration: etOption (1 layer 1, 2 the layer IEVT names); SURF, EVTR (rate,
    length per time), EXDP and IEVT (option 2) as dicts of period to arrays or scalars."""

    key = "EVT"
    title = "EVT5"
    variables = {"etOption": 1, "cbcUnit": 0, "SURF": {}, "EVTR": {}, "EXDP": {}, "IEVT": {}}


# --- streams, reservoirs, specified flows ------------------------------------------------


STREAM_REACH = np.dtype([
    ("layer", np.int32), ("row", np.int32), ("column", np.int32), ("segment", np.int32),
    ("reach", np.int32), ("inflow", np.float32), ("stage", np.float32),
    ("conductance", np.float32), ("bottom", np.float32), ("top", np.float32),
    ("width", np.float32), ("slope", np.float32), ("roughness", np.float32)])


class STR(Package):
    """Streams. `periods` maps a period to a dict: "reaches" (a table of STREAM_REACH:
    cell, segment, reach, specified inflow, stage, streambed conductance, bottom and top, and
    with computed stages width, slope and roughness), "tributaries" (segments x
    tributaryCount segment numbers) and "diversions" (the upstream segment of each
    segment, 0 for none). A period not in the dict reuses the reaches of the period before;
    listing them again is not the same (the routed flows start again from 0), so the
    writer writes what the dict holds. streamEchoFlag and streamPrintFlag are dicts of
    period to the flag (0 when absent). Always read in fixed columns."""

    key = "STR"
    title = "STRM"
    variables = {
        "MXSTRM": None, "segmentCount": 1, "tributaryCount": 0, "diversionFlag": 0,
        "stageFlag": 0, "manningConstant": 1.0, "leakageCbcUnit": 0, "outflowCbcUnit": 0,
        "periods": {}, "streamEchoFlag": {}, "streamPrintFlag": {},
    }

    def reaches(self, rows):
        return as_table(rows, STREAM_REACH, self.title, "reach")


class RES(Package):
    """Reservoirs: reservoirId, reservoirLayer (option 2), landSurface, bedConductivity and
    bedThickness as (rows, columns) arrays; `stages` maps every period to the
    (reservoirCount, 2) start and end stages. Always read in fixed columns (the arrays in any
    array form)."""

    key = "RES"
    title = "RES1"
    variables = {
        "reservoirCount": 1, "cbcUnit": 0, "reservoirOption": 1, "reservoirPrintFlag": 0,
        "tablePoints": 0, "reservoirId": 0, "reservoirLayer": 1, "landSurface": 0.0,
        "bedConductivity": 0.0, "bedThickness": 1.0, "stages": {},
    }


FHB_CELL = np.dtype([("layer", np.int32), ("row", np.int32), ("column", np.int32),
                     ("iaux", np.int32)])


class FHB(Package):
    """Specified flows and heads at times: fhbTimes (starting at 0); flowCells and
    headCells (tables of layer, row, column, iaux); flowValues and headValues (cells x
    times); flowAux and headAux (auxiliary variables x cells x times) with their names and
    weights. Always read in free form."""

    key = "FHB"
    title = "FHB1"
    variables = {
        "fhbSteadyOption": 0, "cbcUnit": 0, "fhbTimes": [0.0],
        "flowCells": (), "flowValues": None, "headCells": (), "headValues": None,
        "flowAuxNames": [], "flowAuxWeights": [], "flowAux": None,
        "headAuxNames": [], "headAuxWeights": [], "headAux": None,
    }

    def cells(self, rows):
        return as_table(rows, FHB_CELL, self.title, "cell")


# --- aquitards ----------------------------------------------------------------------------


class IBS(Package):
    """Interbed storage: interbedFlag per layer (> 0 has interbeds); for those layers
    critHead (preconsolidation head), elasticStor, inelasticStor and compaction (starting
    compaction) as [layer, row, column] arrays; with ibsOutputFlag > 0 the print formats
    and save units, and `stepFlags`, a dict of (period, step) to the six flags ISUBPR,
    ICOMPR, IHCPR, ISUBSV, ICOMSV, IHCSV (a step not in it prints the subsidence at the end
    of its period only)."""

    key = "IBS"
    title = "IBS1"
    variables = {
        "ibsBudgetUnit": 0, "ibsOutputFlag": 0, "interbedFlag": 0,
        "critHead": None, "elasticStor": None, "inelasticStor": None, "compaction": 0.0,
        "subsidenceFormat": 0, "compactionFormat": 0, "critHeadFormat": 0,
        "subsidenceUnit": 0, "compactionUnit": 0, "critHeadUnit": 0, "stepFlags": {},
    }


class TLK(Package):
    """Transient leakage: cuTopLayer, the layer above each confining unit; per unit
    verticalConductivity, bedThickness and specificStorage as [unit, row, column] arrays.
    With tlkRestartUnit > 0 the history is read from that unit (a DATA(BINARY) file of the
    deck)."""

    key = "TLK"
    title = "TLK1"
    variables = {
        "tlkBudgetUnit": 0, "m1TermCount": 3, "tlkSaveUnit": 0, "tlkRestartUnit": 0,
        "cuTopLayer": [], "verticalConductivity": None, "bedThickness": None,
        "specificStorage": None,
    }


# --- solvers -------------------------------------------------------------------------------


class SIP(Package):
    key = "SIP"
    title = "SIP5"
    variables = {"MXITER": 50, "paramCount": 5, "accelParam": 1.0, "headClose": 0.001,
                 "paramFromModel": 0, "WSEED": 0.001, "printInterval": 0}


class SOR(Package):
    key = "SOR"
    title = "SOR5"
    variables = {"MXITER": 50, "accelParam": 1.0, "headClose": 0.001, "printInterval": 0}


class PCG(Package):
    """The conjugate-gradient solver; always read in fixed columns."""

    key = "PCG"
    title = "PCG2"
    variables = {"MXITER": 50, "innerIterMax": 30, "precondType": 1, "headClose": 0.001,
                 "residClose": 0.001, "relaxFactor": 1.0, "polyBoundFlag": 0,
                 "printInterval": 0, "printMode": 0, "dampFactor": 1.0}


class DE4(Package):
    """The direct solver; always read in free form. MXUP, MXLOW and MXBW below 1 take the
    program's defaults."""

    key = "DE4"
    title = "DE45"
    variables = {"iterMax": 1, "MXUP": 0, "MXLOW": 0, "MXBW": 0, "IFREQ": 1, "printMode": 0,
                 "accelParam": 1.0, "headClose": 0.001, "printInterval": 0}


class HMG(Package):
    """The multigrid solver: two free-form lines, MXITER ITER1 METHOD (PFMG or AMG) and
    HCLOSE RCLOSE IPRINT MUTPRT."""

    key = "HMG"
    title = "HMG"
    variables = {"MXITER": 50, "ITER1": 100, "METHOD": "PFMG", "HCLOSE": 0.001,
                 "RCLOSE": 0.001, "IPRINT": 0, "MUTPRT": 0}


class LMT(Package):
    """The flow-transport link file: no input of its own; the name-file entry names the
    file the run writes."""

    key = "LMT"
    title = "LMT"
    variables = {}


PACKAGES = {cls.key: cls for cls in (BAS, OC, BCF, GFD, WEL, DRN, RIV, GHB, CHD, HFB, RCH, EVT,
                                     STR, RES, FHB, IBS, TLK, SIP, SOR, PCG, DE4, HMG, LMT)}

# The order in which the program looks at the package keys (its unit table).
PACKAGE_KEYS = ("BCF", "WEL", "DRN", "RIV", "EVT", "TLK", "GHB", "RCH", "SIP", "DE4", "SOR", "OC",
                "PCG", "GFD", "HMG", "HFB", "RES", "STR", "IBS", "CHD", "FHB", "LMT")

# Units a new deck gives its files, as the bundled examples do.
DEFAULT_UNITS = {"LIST": 6, "BAS": 1, "BCF": 11, "GFD": 11, "WEL": 12, "DRN": 13, "RIV": 14,
                 "EVT": 15, "GHB": 16, "RCH": 17, "STR": 18, "SIP": 19, "SOR": 19, "PCG": 19,
                 "DE4": 19, "HMG": 19, "TLK": 20, "IBS": 21, "OC": 22, "HFB": 23, "RES": 24,
                 "CHD": 25, "FHB": 26, "LMT": 27}


# ---------------------------------------------------------------------------------------
# The deck


class NameEntry:
    """One line of the name file. `content`, for a DATA file, holds bytes that writing the
    deck puts into the file (an input such as a restart record); None for files the run
    writes."""

    __slots__ = ("type", "unit", "name", "direct", "recordLength", "content")

    def __init__(self, type, unit, name, direct=False, recordLength=0, content=None):
        self.type = type
        self.unit = unit
        self.name = name
        self.direct = direct
        self.recordLength = recordLength
        self.content = content

    def __eq__(self, other):
        return isinstance(other, NameEntry) and all(
            getattr(self, s) == getattr(other, s) for s in self.__slots__)

    def __repr__(self):
        return f"NameEntry({self.type!r}, {self.unit}, {self.name!r})"


class Deck:
    """A model deck: the name file's entries and one object per package.

    `entries` is the name file in its order (the listing first); `packages` maps a package
    key to its object (also reachable as deck.bas, deck.wel, ...). Units and file names of
    packages added without them are chosen when the deck is written."""

    def __init__(self, name="model", listing=None):
        self.name = name
        self.entries = [NameEntry("LIST", DEFAULT_UNITS["LIST"], listing or f"{name}.lst")]
        self.packages = {}
        self.comments = []

    def __getattr__(self, name):
        packages = self.__dict__.get("packages", {})
        key = name.upper()
        if key in packages:
            return packages[key]
        raise AttributeError(f"the deck has no {key} package" if key in PACKAGES
                             else f"'Deck' object has no attribute {name!r}")

    def __eq__(self, other):
        if not isinstance(other, Deck):
            return NotImplemented
        return (self.entries == other.entries and self.packages.keys() == other.packages.keys()
                and all(self.packages[k] == other.packages[k] for k in self.packages))

    def __repr__(self):
        return f"Deck({self.name!r}, packages={list(self.packages)})"

    # --- entries ---

    @property
    def listing(self):
        return self.entries[0].name

    def entry(self, key):
        """The name-file entry of a package (or "LIST"), or None."""
        for e in self.entries:
            if e.type == key:
                return e
        return None

    def add(self, package, unit=None, name=None):
        """Adds a package (replacing one of the same kind) with its unit and file name
        (chosen when the deck is written when not given)."""
        if not isinstance(package, Package):
            raise DeckError(f"{package!r} is not a package")
        key = package.key
        self.packages[key] = package
        e = self.entry(key)
        if e is None:
            self.entries.append(NameEntry(key, unit, name))
        else:
            if unit is not None:
                e.unit = unit
            if name is not None:
                e.name = name
        return package

    def remove(self, key):
        self.packages.pop(key, None)
        self.entries = [e for e in self.entries if e.type != key]

    def add_data(self, name, binary=True, unit=None, content=None):
        """Adds a DATA (formatted) or DATA(BINARY) file, for example a file that the run
        saves heads or flows on, and returns its unit."""
        type_ = "DATA(BINARY)" if binary else "DATA"
        for e in self.entries:
            if e.name == name and e.type.startswith("DATA"):
                return e.unit
        if unit is None:
            unit = self._free_unit(30)
        self.entries.append(NameEntry(type_, unit, name, content=content))
        return unit

    def data(self):
        return [e for e in self.entries if e.type in ("DATA", "DATA(BINARY)")]

    def _free_unit(self, start):
        used = {e.unit for e in self.entries if e.unit is not None}
        unit = start
        while unit in used or unit in (97, 98, 99):
            unit += 1
            if unit > 96:
                unit = 1
            if unit == start:
                raise DeckError("the deck has no unit left between 1 and 96")
        return unit

    def assign_units(self):
        """Gives every entry without a unit or a file name one (as writing the deck does)."""
        for e in self.entries:
            if e.name is None:
                e.name = f"{self.name}.{e.type.lower()}"
        used = {e.unit for e in self.entries if e.unit is not None}
        for e in self.entries:
            if e.unit is not None:
                continue
            unit = DEFAULT_UNITS.get(e.type, 30)
            while unit in used or unit in (97, 98, 99):
                unit = unit + 1 if unit < 96 else 1
            e.unit = unit
            used.add(unit)

    # --- convenience views ---

    @property
    def flow(self):
        """The flow package (BCF or GFD)."""
        return self.packages.get("BCF") or self.packages.get("GFD")

    @property
    def shape(self):
        b = self.packages["BAS"]
        return int(b.numLayers), int(b.numRows), int(b.numCols)

    def time_steps(self):
        """(period, step) of every time step, in order."""
        b = self.packages["BAS"]
        count = periods_of(b)
        steps = _per_period(b.numSteps, count)
        return [(p + 1, s + 1) for p in range(count) for s in range(int(steps[p]))]

    def copy(self):
        return copy.deepcopy(self)

    # --- writing and running ---

    def write(self, folder, name_file=None):
        """Writes the name file and every package file into `folder` (made when missing) and
        returns the path of the name file."""
        from .deck_write import write_deck

        return write_deck(self, folder, name_file)

    def run(self, folder, exe=None, args=(), timeout=None):
        """Writes the deck into `folder` and runs the program there; see keldran.runner.run."""
        from .runner import run_deck

        return run_deck(self, folder, exe=exe, args=args, timeout=timeout)


def periods_of(bas):
    """The number of stress periods: numPeriods, or when it is None the length of PERLEN."""
    if bas.numPeriods is not None:
        return int(bas.numPeriods)
    return len(bas.PERLEN) if np.ndim(bas.PERLEN) else 1


def _per_period(value, count):
    if np.ndim(value) == 0:
        return [value] * count
    values = list(value)
    return values
