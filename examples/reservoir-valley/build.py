"""Builds the reservoir-valley example from Python: a reservoir behind a dam floods the upper
end of a valley (RES1), a fault crosses it (HFB1), a lake fixes the heads downstream (CHD1),
and a well field and an irrigation return are given as specified flows at times (FHB1).

    python3 build.py [FOLDER]     writes dam.nam and its package files (default: ./built)
"""

import os
import sys

import numpy as np

try:
    from keldran import deck as kd
except ImportError:  # run from the source tree
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
    from keldran import deck as kd

NROW, NCOL = 11, 16
CBC = 40


def build():
    deck = kd.Deck("dam")
    deck.comments = [" Reservoir behind a dam, a fault across the valley, a rising lake downstream, a well field"]
    deck.add(kd.BAS(heading=["Reservoir valley: a reservoir behind a dam, a fault, a rising lake, a well field",
                             "Water-table alluvium (type 1) over a confined sandstone; three years"],
                    numLayers=2, numRows=NROW, numCols=NCOL, numPeriods=3, timeUnit=4, freeFormat=False,
                    IBOUND=1, STRT=48.0, PERLEN=365.0, numSteps=[5, 6, 4], TSMULT=[1.0, 1.2, 1.0]))
    deck.add(kd.BCF(steadyState=0, cbcUnit=CBC, LAYCON=[1, 0], DELR=100.0, DELC=100.0,
                    primaryStorage=[0.15, 0.0001], hydCond=20.0, layerBottom=20.0, leakance=[0.002],
                    transmissivity=500.0))
    # The fault between columns 10 and 11 in both layers: K / width in the alluvium, T / width
    # in the sandstone.
    barriers = [(k, i, 10, i, 11, c) for k, c in ((1, 0.02), (2, 5.0)) for i in range(1, NROW + 1)]
    deck.add(kd.HFB(barriers=barriers))
    # The reservoir floods the west end of rows 3 to 9; its floor rises 1 m a row away from the
    # valley's axis (row 6) and falls 0.6 m a column eastwards.
    rows, cols = np.mgrid[1:NROW + 1, 1:NCOL + 1]
    land = np.round(53.0 + np.abs(rows - 6) - 0.6 * (cols - 1), 1)
    reservoir = np.zeros((NROW, NCOL), dtype=np.int32)
    reservoir[2:9, :5] = 1
    deck.add(kd.RES(reservoirCount=1, cbcUnit=CBC, reservoirOption=3, reservoirPrintFlag=1, tablePoints=6,
                    reservoirId=reservoir, landSurface=land, bedConductivity=0.05, bedThickness=2.0,
                    stages={1: [(52.0, 52.0)], 2: [(52.0, 55.5)], 3: [(55.5, 54.0)]}))
    # The lake at the east end in both layers: 44 m, rising to 47 m over the second year, then
    # easing to 46 m.
    lake = [(k, i, NCOL) for k in (1, 2) for i in range(1, NROW + 1)]
    deck.add(kd.CHD(periods={p: [c + ramp for c in lake]
                             for p, ramp in ((1, (44.0, 44.0)), (2, (44.0, 47.0)), (3, (47.0, 46.0)))}))
    # A well in the sandstone and an irrigation return to the alluvium, at five times; their
    # depth is an auxiliary variable taken at the middle of each step.
    deck.add(kd.FHB(cbcUnit=CBC, fhbTimes=[0.0, 100.0, 250.5, 400.0, 800.0],
                    flowCells=[(2, 6, 13, 1), (1, 3, 12, 2)],
                    flowValues=[[0.0, -1500.0, -1500.0, -3000.0, -3000.0], [200.0, 200.0, 600.0, 600.0, 600.0]],
                    flowAuxNames=["DEPTH"], flowAuxWeights=[0.5],
                    flowAux=[[[30.0, 30.0, 30.0, 35.0, 35.0], [0.0] * 5]]))
    deck.add(kd.SIP(MXITER=500, paramCount=5, accelParam=1.0, headClose=1e-6, paramFromModel=1,
                    WSEED=0.0, printInterval=5))
    oc = deck.add(kd.OC(headSaveUnit=deck.add_data("dam.hds", unit=30), compact=True))
    deck.add_data("dam.cbc", unit=CBC)
    for p, steps in enumerate((5, 6, 4), 1):
        for s in range(1, steps + 1):
            oc.at(p, s, save_head=True, print_budget=True, save_budget=True)
    return deck


if __name__ == "__main__":
    print(build().write(sys.argv[1] if len(sys.argv) > 1 else "built"))
