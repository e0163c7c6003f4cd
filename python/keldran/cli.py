"""keldran-results: VTK export and pictures of a keldran run.

    keldran-results vtk RUN.json [-o DIR] [--heads F] [--drawdowns F] [--budget F]
    keldran-results headmap RUN.json --layer K [--time T | --period P --step S] -o OUT.png
    keldran-results hydrograph RUN.json --cell K,I,J [--cell ...] -o OUT.svg
    keldran-results budget RUN.json|TABLE.csv -o OUT.png

The result files are found through the run description unless given. Any fault prints one
line "keldran-results: error: ..." and ends with exit status 1.
"""

from __future__ import annotations

import argparse
import os
import sys

from .budget import read_budget
from .budget_csv import read_budget_csv
from .framing import ResultFileError
from .heads import read_heads
from .run import read_run


def _file(run, given, role, what):
    path = given or run.find(role)
    if path is None:
        raise ResultFileError(run.path, f"names no {what} file (give one with --{role.split()[0]})")
    return path


def _cell(text):
    try:
        k, i, j = (int(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"a cell is LAYER,ROW,COLUMN, not {text!r}") from None
    return k, i, j


def _parser():
    p = argparse.ArgumentParser(prog="keldran-results", description=__doc__.split("\n\n")[0])
    sub = p.add_subparsers(dest="command", required=True)
    v = sub.add_parser("vtk", help="VTK structured-grid files and a .pvd collection")
    v.add_argument("run")
    v.add_argument("-o", "--out", default=None, help="folder (default: beside the run description)")
    v.add_argument("--heads")
    v.add_argument("--drawdowns")
    v.add_argument("--budget")
    m = sub.add_parser("headmap", help="a head map of one layer at one time")
    m.add_argument("run")
    m.add_argument("--layer", type=int, required=True)
    m.add_argument("--time", type=float)
    m.add_argument("--period", type=int)
    m.add_argument("--step", type=int)
    m.add_argument("--heads")
    m.add_argument("-o", "--out", required=True)
    h = sub.add_parser("hydrograph", help="heads of cells over time")
    h.add_argument("run")
    h.add_argument("--cell", type=_cell, action="append", required=True)
    h.add_argument("--heads")
    h.add_argument("-o", "--out", required=True)
    b = sub.add_parser("budget", help="the budget over time")
    b.add_argument("source", help="a run description or a budget table file")
    b.add_argument("-o", "--out", required=True)
    return p


def run_command(args):
    if args.command == "vtk":
        from .vtk import export

        run = read_run(args.run)
        heads = read_heads(args.heads or run.find("heads")) if (args.heads or run.find("heads")) else None
        dd = args.drawdowns or run.find("drawdowns")
        cbc = args.budget or run.find("cell-by-cell flows")
        pvd = export(run, args.out or run.folder, heads=heads,
                     drawdowns=read_heads(dd) if dd else None,
                     budget=read_budget(cbc) if cbc else None)
        print(pvd)
    elif args.command == "headmap":
        from .plots import head_map

        run = read_run(args.run)
        heads = read_heads(_file(run, args.heads, "heads", "head"))
        cbc = run.find("cell-by-cell flows")
        head_map(run, heads, args.layer, args.out, args.time, args.period, args.step,
                 budget=read_budget(cbc) if cbc else None)
        print(args.out)
    elif args.command == "hydrograph":
        from .plots import hydrograph

        run = read_run(args.run)
        heads = read_heads(_file(run, args.heads, "heads", "head"))
        hydrograph(run, heads, args.cell, args.out)
        print(args.out)
    elif args.command == "budget":
        from .plots import budget_plot

        unit = ""
        source = args.source
        if source.endswith(".json"):
            run = read_run(source)
            unit = run.grid.get("timeUnit", "")
            source = _file(run, None, "budget table", "budget table")
        budget_plot(read_budget_csv(source), args.out, unit)
        print(args.out)


def main(argv=None):
    args = _parser().parse_args(argv)
    try:
        run_command(args)
    except KeyError as e:
        print(f"keldran-results: error: {e.args[0]}", file=sys.stderr)
        return 1
    except (ResultFileError, OSError, ValueError) as e:
        print(f"keldran-results: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
