"""Builds the stream-valley example from Python: a stream network over water-table alluvium
(STRM: an upper stem, a tributary, an irrigation canal diverted from the stem, and a lower stem
fed by both), with recharge, general-head inflow from the uplands, wells and the
flow-transport link file.

    python3 build.py [FOLDER]     writes valley.nam and its package files (default: ./built)
"""

import os
import sys

import numpy as np

try:
    from keldran import deck as kd
except ImportError:  # run from the source tree
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
    from keldran import deck as kd

NROW, NCOL = 12, 10
CBC = 40


def _reaches(stem_inflow, tributary_inflow):
    """Segment, cells, specified inflow, streambed conductance, bottom of the first reach, fall
    per reach, channel width: 1 upper stem, 2 tributary from the east, 3 canal, 4 lower stem
    (inflow -1: the outflow of its tributaries)."""
    segments = [(1, [(i, 5) for i in range(1, 6)], stem_inflow, 600.0, 102.5, 0.6, 10.0),
                (2, [(6, j) for j in range(9, 5, -1)], tributary_inflow, 400.0, 102.5, 0.4, 6.0),
                (3, [(5, j) for j in range(4, 1, -1)], 800.0, 800.0, 103.0, 0.2, 4.0),
                (4, [(i, 5) for i in range(6, 12)], -1.0, 800.0, 99.5, 0.6, 10.0)]
    rows = []
    for seg, cells, inflow, cond, bottom, fall, width in segments:
        for n, (i, j) in enumerate(cells, 1):
            bed = round(bottom - fall * (n - 1), 2)
            rows.append((1, i, j, seg, n, inflow if n == 1 else 0.0, 0.0, cond, bed, round(bed + 0.5, 2),
                         width, 0.003, 0.035))
    return rows


def build():
    deck = kd.Deck("valley")
    deck.comments = [" Stream valley: a stem with a tributary and a canal over alluvium, wells, recharge"]
    ibound = np.ones((2, NROW, NCOL), dtype=np.int32)
    ibound[0, 0, [0, 1, 8, 9]] = 0      # the valley narrows at its head
    ibound[0, 1, [0, 9]] = 0
    ibound[:, -1, :] = -1               # the lake along the south edge
    strt = np.full((2, NROW, NCOL), 101.0, dtype=np.float32)
    strt[:, -1, :] = 96.0
    deck.add(kd.BAS(heading=["Stream valley: a stem with a tributary and an irrigation canal over alluvium",
                             "Transient: a wet year, a dry pumping season, a wet season of floods"],
                    numLayers=2, numRows=NROW, numCols=NCOL, numPeriods=3, timeUnit=4, freeFormat=False,
                    IBOUND=ibound, STRT=strt, PERLEN=[365.0, 180.0, 185.0], numSteps=[5, 6, 6], TSMULT=1.2))
    deck.add(kd.BCF(steadyState=0, cbcUnit=CBC, LAYCON=[1, 0], DELR=200.0, DELC=200.0,
                    primaryStorage=[0.15, 0.0001], hydCond=20.0, layerBottom=85.0, leakance=[0.005],
                    transmissivity=400.0))
    deck.add(kd.WEL(MXWELL=3, cbcUnit=CBC, periods={
        1: [], 2: [(2, 5, 3, -1500.0), (2, 8, 7, -2000.0), (2, 9, 4, -1000.0)], 3: [(2, 8, 7, -1200.0)]}))
    deck.add(kd.GHB(MXBND=10, cbcUnit=CBC, periods={1: [(2, 1, j, 103.0, 100.0) for j in range(1, NCOL + 1)]}))
    deck.add(kd.RCH(rechargeOption=3, cbcUnit=CBC, RECH={1: 0.0005, 2: 0.0001, 3: 0.0008}))
    # Stages follow from the flows by Manning's formula in metres and days; the reach table
    # is printed (leakage unit -1) and the reaches' outflows saved.
    stream = deck.add(kd.STR(MXSTRM=18, segmentCount=4, tributaryCount=2, diversionFlag=1, stageFlag=1,
                             manningConstant=86400.0, leakageCbcUnit=-1, outflowCbcUnit=CBC,
                             streamEchoFlag={3: 1}))
    tributaries = np.zeros((4, 2), dtype=np.int32)
    tributaries[3] = (1, 2)          # the lower stem takes the upper stem and the tributary
    diversions = np.array([0, 0, 1, 0], dtype=np.int32)  # the canal is taken from the upper stem
    for period, (stem, tributary) in ((1, (5000.0, 1500.0)), (3, (9000.0, 3000.0))):
        stream.periods[period] = {"reaches": stream.reaches(_reaches(stem, tributary)),
                                  "tributaries": tributaries, "diversions": diversions}
    deck.add(kd.SIP(MXITER=300, paramCount=5, accelParam=1.0, headClose=1e-5, paramFromModel=1,
                    WSEED=0.0, printInterval=1))
    oc = deck.add(kd.OC(headSaveUnit=deck.add_data("valley.hds", unit=30)))
    deck.add_data("valley.cbc", unit=CBC)
    for period, step in ((1, 5), (2, 1), (2, 6), (3, 1), (3, 6)):
        oc.at(period, step, save_head=True, print_budget=True, save_budget=True)
    deck.add(kd.LMT(), unit=50, name="valley.lnk")
    return deck


if __name__ == "__main__":
    print(build().write(sys.argv[1] if len(sys.argv) > 1 else "built"))
