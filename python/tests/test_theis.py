"""The classical well test, built from scratch in Python: a confined aquifer pumped at a
constant rate draws down as the Theis solution says.

Aquifer: T = 500 m2/d, S = 2e-4, one layer, pumped at Q = 1000 m3/d for one day. The grid
has 10 m cells for 300 m round the well and widens by a factor 1.25 a cell out to 20 km,
where the heads are held: there u = r2 S / 4Tt is 40 after one day, so the edge has not
felt the well. One day in 100 steps growing by 5 %: the last step is 5 % of the elapsed
time. The drawdowns are compared at 50, 100 and 200 m (5, 10 and 20 cells from the well),
at every saved time from 0.05 day on (u at 200 m is then 0.08 or less)."""

import math

import numpy as np

import keldran
from conftest import keldran_exe
from keldran import deck as kd

T, S, Q = 500.0, 2.0e-4, 1000.0
DISTANCES = (50, 100, 200)


def exponential_integral(u):
    """E1(u), the well function W(u): its series below 1, its continued fraction above."""
    if u < 1.0:
        total, term, k = 0.0, 1.0, 1
        while True:
            term *= -u / k
            total -= term / k
            if abs(term / k) < 1e-17 * abs(total):
                break
            k += 1
        return -0.5772156649015329 - math.log(u) + total
    b, c, d = u + 1.0, 1e300, 1.0 / (u + 1.0)
    h = d
    for i in range(1, 500):
        a = -float(i * i)
        b += 2.0
        d = 1.0 / (a * d + b)
        c = b + a / c
        h *= c * d
        if abs(c * d - 1.0) < 1e-16:
            break
    return h * math.exp(-u)


def theis(r, t):
    return Q / (4.0 * math.pi * T) * exponential_integral(r * r * S / (4.0 * T * t))


def test_the_well_function_has_its_tabled_values():
    for u, w in ((1e-4, 8.6332), (1e-2, 4.0379), (0.1, 1.8229), (1.0, 0.21938), (5.0, 0.001148)):
        assert abs(exponential_integral(u) - w) < 1e-4 * w + 1e-6, u


def well_test_deck():
    widths = []
    w, reach = 10.0, 305.0
    while reach < 20000.0:
        w *= 1.25
        widths.append(w)
        reach += w
    delr = np.array(widths[::-1] + [10.0] * 61 + widths, dtype=np.float32)
    n = len(delr)
    ibound = np.ones((1, n, n), dtype=np.int32)
    ibound[0, [0, -1], :] = -1
    ibound[0, :, [0, -1]] = -1
    well = n // 2
    deck = kd.Deck("theis")
    deck.add(kd.BAS(heading=["Theis well test", "confined aquifer, constant rate"], numLayers=1,
                    numRows=n, numCols=n, timeUnit=4, IBOUND=ibound, STRT=0.0, PERLEN=[1.0],
                    numSteps=[100], TSMULT=[1.05]))
    deck.add(kd.BCF(steadyState=0, LAYCON=[0], DELR=delr, DELC=delr, transmissivity=T,
                    primaryStorage=S))
    deck.add(kd.WEL(periods={1: [(1, well + 1, well + 1, -Q)]}))
    deck.add(kd.PCG(MXITER=50, innerIterMax=100, headClose=1e-6, residClose=1e-4))
    oc = deck.add(kd.OC(headSaveUnit=deck.add_data("theis.hds")))
    for step in range(10, 101, 10):
        oc.at(1, step, save_head=True)
    oc.at(1, 100, print_budget=True)
    return deck, well


def test_drawdowns_follow_the_theis_solution(tmp_path):
    deck, well = well_test_deck()
    result = deck.run(tmp_path / "theis", exe=keldran_exe())
    heads = keldran.read_heads(result.find("heads"))
    compared = []
    for record in heads:
        t = record.total_time
        if t < 0.05:
            continue
        for r in DISTANCES:
            numerical = -float(record.data[well, well + r // 10])
            exact = theis(r, t)
            compared.append((t, r, numerical, exact, (numerical - exact) / exact))
    assert {round(c[0], 4) for c in compared} >= {1.0} and len(compared) >= 12
    worst = max(compared, key=lambda c: abs(c[4]))
    assert abs(worst[4]) < 0.02, "t = %.4g d, r = %d m: drawdown %.5f m, Theis %.5f m" % worst[:4]
