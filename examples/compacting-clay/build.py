"""Builds the compacting-clay example from Python: two confined aquifers separated by a leaky,
compressible clay; the lower one is pumped for two periods and recovers in the third, and its
interbeds compact (transient leakage and interbed storage).

    python3 build.py [FOLDER]     writes clay.nam and its package files (default: ./built)
"""

import os
import sys

import numpy as np

try:
    from keldran import deck as kd
except ImportError:  # run from the source tree
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
    from keldran import deck as kd

STEPS = [10, 10, 12]


def build():
    n = 9
    deck = kd.Deck("clay")
    deck.comments = [" Two aquifers separated by a compressible, leaky clay: the lower one is pumped for two",
                     " periods and then recovers; its interbeds compact and the land subsides"]
    ibound = np.ones((2, n, n), dtype=np.int32)
    ibound[0, [0, -1], :] = -1   # the upper aquifer is held at its static level on its edges
    ibound[0, :, [0, -1]] = -1
    deck.add(kd.BAS(heading=["Upper aquifer at its static level (0 m) on its edges, a clay, a pumped aquifer",
                             "Pumping 2000 then 3000 m3/d for 100 d each, then 150 d of recovery; days"],
                    numLayers=2, numRows=n, numCols=n, numPeriods=3, timeUnit=4, freeFormat=False,
                    IBOUND=ibound, noFlowHead=-999.0, STRT=0.0,
                    PERLEN=[100.0, 100.0, 150.0], numSteps=STEPS, TSMULT=1.2))
    deck.add(kd.BCF(steadyState=0, LAYCON=[0, 0], DELR=200.0, DELC=200.0,
                    primaryStorage=[0.05, 1.0e-4], transmissivity=[500.0, 1000.0], leakance=[2.0e-5]))
    deck.add(kd.WEL(MXWELL=1, periods={1: [(2, 5, 5, -2000.0)], 2: [(2, 5, 5, -3000.0)], 3: []}))
    # The clay: K' = 1e-4 m/d, b' = 5 m, S's = 1e-4 /m; its history is saved for a continuation.
    deck.add(kd.TLK(m1TermCount=4, tlkSaveUnit=deck.add_data("clay.rst", unit=50), cuTopLayer=[1],
                    verticalConductivity=1.0e-4, bedThickness=5.0, specificStorage=1.0e-4))
    # Interbeds of the lower aquifer, 2 m below their preconsolidation head from the start;
    # the subsidence is saved in every step and printed at the end of each period.
    sub = deck.add_data("clay.sub", unit=41)
    flags = {(p, s): (1 if s == STEPS[p - 1] else 0, 0, 0, 1, 0, 0)
             for p in (1, 2, 3) for s in range(1, STEPS[p - 1] + 1)}
    deck.add(kd.IBS(ibsOutputFlag=1, interbedFlag=[0, 1], critHead=-2.0, elasticStor=1.0e-4,
                    inelasticStor=5.0e-3, compaction=0.0, subsidenceUnit=sub, stepFlags=flags))
    deck.add(kd.SIP(MXITER=500, paramCount=5, accelParam=1.0, headClose=1e-9, paramFromModel=1,
                    WSEED=0.0, printInterval=0))
    oc = deck.add(kd.OC(headSaveUnit=deck.add_data("clay.hds", unit=30)))
    for p, steps in enumerate(STEPS, 1):
        for s in range(1, steps + 1):
            oc.at(p, s, print_budget=True, save_head=s == steps)
    return deck


if __name__ == "__main__":
    print(build().write(sys.argv[1] if len(sys.argv) > 1 else "built"))
