"""Builds the river-valley examples from Python: water-table alluvium over a confined
sandstone, a river down the middle of the valley, field drains, general-head inflow from
the uplands, recharge, evapotranspiration and wells. build_steady() is the pre-development
steady state (valley-steady.nam), build() the transient sequence (valley.nam): ten years of
settling, a year of pumping, a dry season that keeps the lists of the year before, and a
recovery year with one well.

    python3 build.py [FOLDER]     writes both name files and their package files (default: ./built)
"""

import os
import sys

try:
    from keldran import deck as kd
except ImportError:  # run from the source tree
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
    from keldran import deck as kd

NROW, NCOL = 15, 20
CBC = 40  # the unit of the cell-by-cell flows


def _six_digits(v):
    return float(f"{v:.6g}")


def _stresses(deck, transient):
    """The boundary packages both decks share; the steady state uses their first period."""
    wells = [(2, 5, 6, -1200.0, 0.0), (2, 10, 7, -1000.0, 0.0), (2, 8, 14, -1500.0, 0.0)]
    wel = deck.add(kd.WEL(MXWELL=3, cbcUnit=CBC, auxNames=["IFACE"]))
    wel.periods = {1: [], 2: wells, 4: [(2, 8, 14, -800.0, 0.0)]} if transient else {1: []}
    # Field drains along column 15, falling 0.1 m a row.
    drains = [(1, i, 15, _six_digits(37.0 - 0.1 * (i - 3)), 150.0) for i in range(3, 13)]
    deck.add(kd.DRN(MXDRN=10, cbcUnit=CBC, periods={1: drains}))
    # The river down column 10, its stage falling 4 m over the valley, its bed 2.5 m lower.
    stages = [_six_digits(38.0 - 4.0 * (i - 1) / 14.0) for i in range(1, NROW + 1)]
    reaches = [(1, i, 10, s, 500.0, _six_digits(s - 2.5)) for i, s in enumerate(stages, 1)]
    deck.add(kd.RIV(MXRIVR=15, cbcUnit=CBC, periods={1: reaches}))
    # Inflow from the uplands into the sandstone along both side columns.
    bounds = [(2, i, 1, 44.0, 100.0) for i in range(1, NROW + 1)]
    bounds += [(2, i, NCOL, 43.0, 100.0) for i in range(1, NROW + 1)]
    deck.add(kd.GHB(MXBND=30, cbcUnit=CBC, periods={1: bounds}))
    rch = deck.add(kd.RCH(rechargeOption=3, cbcUnit=CBC))
    rch.RECH = {1: 0.0006, 3: 0.0001, 4: 0.0008} if transient else {1: 0.0006}
    evt = deck.add(kd.EVT(etOption=1, cbcUnit=CBC, SURF={1: 39.0}, EXDP={1: 4.0}))
    evt.EVTR = {1: 0.001, 3: 0.0015} if transient else {1: 0.001}


def _deck(name, heading, transient):
    deck = kd.Deck(name)
    deck.comments = [" River valley: alluvium over sandstone, river, field drains, wells, recharge, ET"]
    periods = ([3650.0, 365.0, 182.5, 365.0], [10] * 4, [1.5, 1.3, 1.2, 1.3]) if transient else ([1.0], [1], [1.0])
    deck.add(kd.BAS(heading=["River valley: alluvium over sandstone, river, field drains, wells, recharge, ET",
                             heading], numLayers=2, numRows=NROW, numCols=NCOL, numPeriods=len(periods[0]),
                    timeUnit=4, freeFormat=False, IBOUND=1, STRT=38.0,
                    PERLEN=periods[0], numSteps=periods[1], TSMULT=periods[2]))
    bcf = kd.BCF(steadyState=0 if transient else 1, cbcUnit=CBC, LAYCON=[1, 0], DELR=100.0, DELC=100.0,
                 hydCond=20.0, layerBottom=20.0, leakance=[0.005], transmissivity=500.0)
    if transient:
        bcf.primaryStorage = [0.15, 0.0002]
    deck.add(bcf)
    _stresses(deck, transient)
    deck.add(kd.SIP(MXITER=300, paramCount=5, accelParam=1.0, headClose=1e-5, paramFromModel=1,
                    WSEED=0.0, printInterval=1))
    return deck


def build_steady():
    deck = _deck("valley-steady", "Pre-development steady state", transient=False)
    oc = deck.add(kd.OC(headPrintCode=4, headSaveUnit=deck.add_data("valley-steady.hds", unit=30)))
    deck.add_data("valley-steady.cbc", unit=CBC)
    oc.at(1, 1, print_head=True, save_head=True, print_budget=True, save_budget=True)
    return deck


def build():
    deck = _deck("valley", "Transient: settling, pumping, a dry season, recovery", transient=True)
    oc = deck.add(kd.OC(headSaveUnit=deck.add_data("valley.hds", unit=30), compact=True))
    deck.add_data("valley.cbc", unit=CBC)
    for period, step in ((1, 10), (2, 1), (2, 10), (3, 10), (4, 10)):
        oc.at(period, step, save_head=True, print_budget=True, save_budget=True)
    return deck


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "built"
    print(build_steady().write(folder))
    print(build().write(folder))
