"""Builds the drying and re-wetting example from Python: a thin water-table layer over a
confined aquifer held at 70 m in the west and 40 m in the east; its cells dry out and re-wet.

    python3 build.py [FOLDER]     writes wetdry.nam and its package files (default: ./built)
"""

import os
import sys

import numpy as np

try:
    from keldran import deck as kd
except ImportError:  # run from the source tree
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
    from keldran import deck as kd


def build():
    nrow, ncol = 3, 12
    deck = kd.Deck("wetdry")
    deck.comments = [" A perched water-table layer drains into a confined aquifer, dries out, and re-wets as",
                     " pressure from the west edge spreads through the aquifer below it"]
    ibound = np.ones((2, nrow, ncol), dtype=np.int32)
    ibound[1, :, [0, -1]] = -1
    strt = np.empty((2, nrow, ncol), dtype=np.float32)
    strt[0] = 51.0
    strt[1] = 45.0
    strt[1, :, 0], strt[1, :, -1] = 70.0, 40.0
    deck.add(kd.BAS(heading=["Thin water-table layer over a confined aquifer: drying and re-wetting",
                             "Aquifer held at 70 m in the west and 40 m in the east; transient, days"],
                    numLayers=2, numRows=nrow, numCols=ncol, numPeriods=2, timeUnit=4, freeFormat=False,
                    IBOUND=ibound, STRT=strt, PERLEN=[20.0, 400.0], numSteps=[10, 20], TSMULT=[1.2, 1.1]))
    deck.add(kd.BCF(steadyState=0, cbcUnit=0, dryHead=-999.0, wettingActive=1, wettingFactor=1.0,
                    wettingInterval=1, wetHeadMethod=0, LAYCON=[3, 0], DELR=100.0, DELC=100.0,
                    primaryStorage=[1.0e-4, 0.05], hydCond=5.0, layerBottom=50.0, leakance=[5.0e-3],
                    secondaryStorage=0.1, layerTop=60.0, WETDRY=-0.5, transmissivity=100.0))
    deck.add(kd.SIP(MXITER=300, paramCount=5, accelParam=1.0, headClose=1e-4, paramFromModel=1,
                    WSEED=0.0, printInterval=999))
    oc = deck.add(kd.OC(headSaveUnit=deck.add_data("wetdry.hds", unit=30)))
    for period, step in ((1, 1), (1, 5), (1, 10), (2, 5), (2, 10), (2, 20)):
        oc.at(period, step, save_head=True, print_budget=True)
    return deck


if __name__ == "__main__":
    print(build().write(sys.argv[1] if len(sys.argv) > 1 else "built"))
