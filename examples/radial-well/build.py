"""Builds the radial-well example from Python: steady radial flow to a well pumping
2000 m3/d, on 30 concentric rings given to the general finite-difference flow package as one
row of cells, the outer ring held at 50 m.

    python3 build.py [FOLDER]     writes radial.nam and its package files (default: ./built)
"""

import math
import os
import sys

import numpy as np

try:
    from keldran import deck as kd
except ImportError:  # run from the source tree
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
    from keldran import deck as kd

T = 500.0  # transmissivity, m2/d
RINGS = 30


def build():
    deck = kd.Deck("radial")
    deck.comments = [" A well in the centre of concentric rings: steady radial flow to a fixed outer head"]
    ibound = np.ones((1, 1, RINGS), dtype=np.int32)
    ibound[0, 0, -1] = -1
    deck.add(kd.BAS(heading=["Radial flow to a well: 30 rings around a well of radius 0.25 m, T = 500 m2/d",
                             "Ring j has its node at 0.25 * 1.4**(j-1) m; the outer ring holds the head at 50"],
                    numLayers=1, numRows=1, numCols=RINGS, timeUnit=4, freeFormat=False,
                    IBOUND=ibound, STRT=50.0))
    # Nodes at r_j = 0.25 * 1.4**(j-1); ring boundaries half-way in log r. The widths are kept
    # for reference only (this flow package takes the conductances as given), to 6 digits.
    r = 0.25 * 1.4 ** np.arange(RINGS + 1)
    bounds = np.sqrt(r[:-1] * r[1:])
    widths = [float(f"{w:.6g}") for w in np.concatenate([[bounds[0]], np.diff(bounds)])]
    # Between two rings 2 pi T / ln(r_j+1 / r_j), the same for every pair: 9336.856 m2/d.
    conductance = float(f"{2 * math.pi * T / math.log(1.4):.7g}")
    deck.add(kd.GFD(steadyState=1, LAYCON=[0], DELR=widths, DELC=1.0, condRow=conductance, condCol=0.0))
    deck.add(kd.WEL(MXWELL=1, periods={1: [(1, 1, 1, -2000.0)]}))
    deck.add(kd.DE4(iterMax=5, IFREQ=1, printMode=0, accelParam=1.0, headClose=1e-6, printInterval=1))
    oc = deck.add(kd.OC(headSaveUnit=deck.add_data("radial.hds", unit=30)))
    oc.at(1, 1, save_head=True, print_head=True, print_budget=True)
    return deck


if __name__ == "__main__":
    print(build().write(sys.argv[1] if len(sys.argv) > 1 else "built"))
