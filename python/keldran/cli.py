"""keldran-results: exports and pictures of a keldran run.

    keldran-results vtk RUN.json [-o DIR] [--ascii] [--heads F] [--drawdowns F] [--budget F]
    keldran-results netcdf RUN.json -o OUT.nc
    keldran-results geotiff RUN.json --layer K [--time T | --period P --step S] [--drawdowns] -o OUT.tif
    keldran-results contours RUN.json --layer K [TIME] [--interval D | --levels A,B,...] -o OUT.gpkg|.geojson
    keldran-results headmap RUN.json --layer K [TIME] -o OUT.png
    keldran-results hydrograph RUN.json --cell K,I,J [--cell ...] -o OUT.svg
    keldran-results budget RUN.json|TABLE.csv -o OUT.png

The result files are found through the run description unless given. A run that did not
end normally, or a result file that is not the run's any more (another run wrote it since),
is refused unless --force is given, which uses the files with a warning. Any fault prints
one line "keldran-results: error: ..." and ends with exit status 1.
"""

from __future__ import annotations

import argparse
import os
import sys

from .budget_csv import read_budget_csv
from .framing import ResultFileError
from .run import read_run

_PROG = "keldran-results"


def _warn(text):
    print(f"{_PROG}: warning: {text}", file=sys.stderr)


def _cell(text):
    try:
        k, i, j = (int(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"a cell is LAYER,ROW,COLUMN, not {text!r}") from None
    return k, i, j


def _levels(text):
    try:
        return [float(v) for v in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"levels are numbers separated by commas, not {text!r}") from None


def _parser():
    p = argparse.ArgumentParser(prog=_PROG, description=__doc__.split("\n\n")[0])
    sub = p.add_subparsers(dest="command", required=True)

    def command(name, help_text, out_required=True, out_help=None):
        c = sub.add_parser(name, help=help_text)
        c.add_argument("run", help="the run description (model.run.json)")
        c.add_argument("-o", "--out", required=out_required, help=out_help)
        c.add_argument("--force", action="store_true",
                       help="use the result files even when the run did not end normally or the "
                            "files are not the ones it left")
        return c

    def layer_and_time(c):
        c.add_argument("--layer", type=int, required=True)
        c.add_argument("--time", type=float, help="total time of a saved step (default: the last)")
        c.add_argument("--period", type=int)
        c.add_argument("--step", type=int)
        c.add_argument("--heads", help="head file (default: the run description's)")
        c.add_argument("--drawdowns", nargs="?", const=True, default=None,
                       help="use the drawdowns (the run's drawdown file, or the one given)")

    v = command("vtk", "VTK structured-grid files and a .pvd collection", False,
                "folder (default: beside the run description)")
    v.add_argument("--heads")
    v.add_argument("--drawdowns")
    v.add_argument("--budget")
    v.add_argument("--ascii", action="store_true", help="ASCII data in place of compressed binary")
    command("netcdf", "every saved array as a CF-1.8 NetCDF file")
    g = command("geotiff", "a GeoTIFF of one layer at one time")
    layer_and_time(g)
    c = command("contours", "contour lines of one layer at one time (GeoPackage or GeoJSON)")
    layer_and_time(c)
    c.add_argument("--interval", type=float)
    c.add_argument("--levels", type=_levels)
    m = command("headmap", "a head map of one layer at one time")
    layer_and_time(m)
    h = command("hydrograph", "heads of cells over time")
    h.add_argument("--cell", type=_cell, action="append", required=True)
    h.add_argument("--heads")
    b = sub.add_parser("budget", help="the budget over time")
    b.add_argument("source", help="a run description or a budget table file")
    b.add_argument("-o", "--out", required=True)
    b.add_argument("--force", action="store_true")
    return p


def _checked(run, path, force):
    """`path`, after the run's status and the file have been checked against each other."""
    for problem in run.problems(path):
        if not force:
            raise ResultFileError(run.path, f"{problem}; give --force to use them anyway")
        _warn(problem)
    return path


def _layer_file(run, args):
    """The head or drawdown file of a one-layer command, read and masked."""
    from .heads import read_heads

    if args.drawdowns:
        path = args.drawdowns if isinstance(args.drawdowns, str) else run.find("drawdowns")
        what = "drawdown"
    else:
        path = args.heads or run.find("heads")
        what = "head"
    if path is None:
        raise ResultFileError(run.path, f"names no {what} file (give one with --{what}s)")
    layers = read_heads(_checked(run, path, args.force), run=run)
    title = "DRAWDOWN" if args.drawdowns else "HEAD"
    label = title if title in {r.title for r in layers.records} else None
    return layers, label


def _record(run, args):
    layers, label = _layer_file(run, args)
    return layers, layers.get(layer=args.layer, total_time=args.time, period=args.period,
                              step=args.step, label=label)


def run_command(args):
    if args.command == "budget":
        from .plots import budget_plot, picture_format

        picture_format(args.out)
        unit = ""
        source = args.source
        if source.endswith(".json"):
            run = read_run(source)
            unit = run.time_unit
            source = run.find("budget table")
            if source is None:
                raise ResultFileError(run.path, "names no budget table file (run with --budget-csv)")
            _checked(run, source, args.force)
        budget_plot(read_budget_csv(source), args.out, unit)
        return args.out
    run = read_run(args.run).require_prepared()
    if args.command == "vtk":
        from .results import open_results
        from .vtk import export

        found = open_results(run, args.heads, args.drawdowns, args.budget, args.force, _warn)
        return export(run, args.out or run.folder, binary=not args.ascii, **found)
    if args.command == "netcdf":
        from .cf import write_netcdf
        from .results import open_results

        write_netcdf(run, args.out, **open_results(run, force=args.force, warn=_warn))
        return args.out
    if args.command == "geotiff":
        from .gis import write_geotiff

        _, record = _record(run, args)
        write_geotiff(run, record, args.out)
        return args.out
    if args.command == "contours":
        from .gis import write_contours

        _, record = _record(run, args)
        write_contours(run, record, args.out, args.levels, args.interval)
        return args.out
    if args.command == "headmap":
        from .budget import read_budget
        from .plots import head_map, picture_format

        picture_format(args.out)
        layers, label = _layer_file(run, args)
        cbc = run.find("cell-by-cell flows")
        record = layers.get(layer=args.layer, total_time=args.time, period=args.period, step=args.step,
                            label=label)
        head_map(run, _only(layers, record.label), args.layer, args.out, args.time, args.period, args.step,
                 budget=read_budget(cbc) if cbc else None)
        return args.out
    if args.command == "hydrograph":
        from .heads import read_heads
        from .plots import hydrograph, picture_format

        picture_format(args.out)
        path = args.heads or run.find("heads")
        if path is None:
            raise ResultFileError(run.path, "names no head file (give one with --heads)")
        hydrograph(run, read_heads(_checked(run, path, args.force), run=run), args.cell, args.out)
        return args.out
    raise AssertionError(args.command)


def _only(layers, label):
    """The LayerFile with the records of one title only (a unit may hold heads and drawdowns)."""
    from .heads import LayerFile

    return LayerFile(layers.path, [r for r in layers.records if r.label == label], layers.masked)


def main(argv=None):
    args = _parser().parse_args(argv)
    try:
        written = run_command(args)
    except KeyError as e:
        print(f"{_PROG}: error: {e.args[0]}", file=sys.stderr)
        return 1
    except (ResultFileError, OSError, ValueError) as e:
        print(f"{_PROG}: error: {e}", file=sys.stderr)
        return 1
    except ImportError as e:
        print(f"{_PROG}: error: this command needs the Python package {e.name} "
              f"(Debian: python3-{(e.name or '').lower()})", file=sys.stderr)
        return 1
    print(os.fspath(written))
    return 0


if __name__ == "__main__":
    sys.exit(main())
