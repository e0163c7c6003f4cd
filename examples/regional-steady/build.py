"""Builds the regional example from Python: three layers from a lake held at 100 m in the
west to a river held at 60 m in the east, steady state.

    python3 build.py [FOLDER]     writes regional.nam and its package files (default: ./built)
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
    nlay, nrow, ncol = 3, 10, 15
    deck = kd.Deck("regional")
    deck.comments = [" Steady regional flow from an upland lake to a river through three layers"]

    ibound = np.ones((nlay, nrow, ncol), dtype=np.int32)
    ibound[0, :, [0, -1]] = -1       # the lake and the river cut the water-table sand
    ibound[2, :, 0] = -1             # the lake reaches down to the sandstone
    ibound[2, [0, -1], 11:] = 0      # the sandstone thins out under two eastern corners
    strt = np.full((nlay, nrow, ncol), 80.0, dtype=np.float32)
    strt[:, :, 0] = 100.0
    strt[0, :, -1] = 60.0
    deck.add(kd.BAS(heading=["Regional aquifer: water-table sand over a silty sand over a confined sandstone",
                             "Lake at the west edge (head 100 m), river at the east edge (60 m); steady state"],
                    numLayers=nlay, numRows=nrow, numCols=ncol, timeUnit=4, freeFormat=False,
                    IBOUND=ibound, STRT=strt, PERLEN=[1.0], numSteps=[1], TSMULT=[1.0]))

    hy = np.zeros((nlay, nrow, ncol), dtype=np.float32)
    hy[0, :5], hy[0, 5:], hy[1] = 12.0, 8.0, 2.0     # coarser sand in the north
    tran = np.zeros((nlay, nrow, ncol), dtype=np.float32)
    tran[2] = 1500.0 + 100.0 * np.arange(ncol)       # the sandstone thickens eastwards
    deck.add(kd.BCF(steadyState=1, LAYCON=[1, 3, 0], DELR=200.0, DELC=200.0,
                    hydCond=hy, layerBottom=[50.0, 30.0, 0.0], leakance=[1.0e-3, 5.0e-4],
                    layerTop=[0.0, 50.0, 0.0], transmissivity=tran))
    deck.add(kd.SIP(MXITER=200, paramCount=5, accelParam=1.0, headClose=1e-6, paramFromModel=1,
                    WSEED=0.0, printInterval=1))
    oc = deck.add(kd.OC(headPrintCode=4, headSaveUnit=deck.add_data("regional.hds", unit=30)))
    oc.at(1, 1, print_head=True, save_head=True, print_budget=True)
    return deck


if __name__ == "__main__":
    print(build().write(sys.argv[1] if len(sys.argv) > 1 else "built"))
