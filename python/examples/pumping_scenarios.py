"""Five pumping scenarios of one aquifer, built, run and plotted in one script.

A confined sandstone 4 km by 3 km, fed by a river along its west edge (general-head
boundary) and by recharge, with a well field of one well near its centre. One base model is
built; five scenarios pump 0, 500, 1000, 1500 and 2000 m3/d for a year; they run side by
side; the drawdown against the scenario without pumping is drawn as a map for each, with
the drawdown over time at two observation cells.

    python3 pumping_scenarios.py [FOLDER]      (default: ./pumping-runs)

Run it cell by cell in an editor that knows "# %%" cells, or as a whole. It needs the
keldran program (on PATH, or KELDRAN_EXE) and matplotlib.
"""

# %% The base model
import os
import sys

import numpy as np

try:
    import keldran
except ImportError:  # run from the source tree
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    import keldran
from keldran import deck as kd

folder = sys.argv[1] if len(sys.argv) > 1 else "pumping-runs"
NROW, NCOL = 30, 40  # cells of 100 m
WELL = (1, 15, 25)   # layer, row, column
OBSERVED = {"200 m from the well": (15, 23), "1 km towards the river": (15, 15)}

base = kd.Deck("aquifer")
base.add(kd.BAS(heading=["Pumping scenarios", "confined sandstone fed by a river and recharge"],
                numLayers=1, numRows=NROW, numCols=NCOL, timeUnit=4, IBOUND=1, STRT=50.0,
                PERLEN=[365.0], numSteps=[20], TSMULT=[1.2]))
base.add(kd.BCF(steadyState=0, LAYCON=[0], DELR=100.0, DELC=100.0, transmissivity=300.0,
                primaryStorage=5e-4))
base.add(kd.GHB(periods={1: [(1, i, 1, 50.0, 200.0) for i in range(1, NROW + 1)]}))
base.add(kd.RCH(rechargeOption=1, RECH={1: 2.0e-4}))
base.add(kd.WEL(periods={1: [WELL + (0.0,)]}))
base.add(kd.PCG(MXITER=50, innerIterMax=50, headClose=1e-5, residClose=1e-3))
oc = base.add(kd.OC(headSaveUnit=base.add_data("aquifer.hds")))
for step in range(1, 21):
    oc.at(1, step, save_head=True, print_budget=step == 20)

# %% Five scenarios from the base model, run side by side
rates = [0.0, 500.0, 1000.0, 1500.0, 2000.0]
scenarios = {}
for q in rates:
    deck = base.copy()
    deck.wel.periods[1] = [WELL + (-q,)]
    scenarios[f"q{int(q)}"] = deck
results = keldran.run_many(scenarios, folder, jobs=min(5, os.cpu_count() or 1), check=True)

# %% Drawdowns against the scenario without pumping
series = {name: keldran.read_heads(r.find("heads")).series() for name, r in zip(scenarios, results)}
times, _, reference = series["q0"]
drawdowns = {name: reference - heads for name, (_, _, heads) in series.items()}
for name, s in drawdowns.items():
    print(f"{name:>6}: largest drawdown after a year {s[-1].max():.3f} m")

# %% Maps and hydrographs
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

fig = plt.figure(figsize=(14, 7), constrained_layout=True)
grid = fig.add_gridspec(2, 4)
top = max(float(s[-1].max()) for s in drawdowns.values()) or 1.0
levels = np.linspace(0.0, top, 11)
extent = (0, NCOL * 100, NROW * 100, 0)
maps = [fig.add_subplot(grid[0, k]) for k in range(4)]
for ax, (name, s) in zip(maps, list(drawdowns.items())[1:]):
    image = ax.contourf(s[-1, 0], levels=levels, extent=extent, cmap="viridis_r")
    ax.plot((WELL[2] - 0.5) * 100, (WELL[1] - 0.5) * 100, "kv")
    for i, j in OBSERVED.values():
        ax.plot((j - 0.5) * 100, (i - 0.5) * 100, "w+")
    ax.set_title(f"{name[1:]} m3/d after a year")
    ax.set_xlabel("x (m)")
    ax.set_aspect("equal")
maps[0].set_ylabel("y (m)")
fig.colorbar(image, ax=maps, label="drawdown (m)", shrink=0.8)
ax = fig.add_subplot(grid[1, :])
for name, s in list(drawdowns.items())[1:]:
    for (label, (i, j)), style in zip(OBSERVED.items(), ("-", "--")):
        ax.plot(times, s[:, 0, i - 1, j - 1], style, label=f"{name[1:]} m3/d, {label}")
ax.set_xscale("log")
ax.set_xlabel("time (days)")
ax.set_ylabel("drawdown (m)")
ax.legend(fontsize=7, ncol=2)
picture = os.path.join(folder, "drawdowns.png")
fig.savefig(picture, dpi=90)
print(picture)
