"""keldran-results: exports and pictures of a keldran run.

    keldran-results vtk RUN.json [-o DIR] [--ascii] [--heads F] [--drawdowns F] [--budget F]
    keldran-results netcdf RUN.json -o OUT.nc
    keldran-results geotiff RUN.json --layer K [--time T | --period P --step S] [--drawdowns] -o OUT.tif
    keldran-results contours RUN.json --layer K [TIME] [--interval D | --levels A,B,...] -o OUT.gpkg|.geojson
    keldran-results headmap RUN.json --layer K [TIME] -o OUT.png
    keldran-results section RUN.json --row I | --column J [TIME] -o OUT.png
    keldran-results flowmap RUN.json --term LABEL --layer K [--period P --step S] -o OUT.png
    keldran-results hydrograph RUN.json --cell K,I,J [--cell ...] -o OUT.svg
    keldran-results budget RUN.json|TABLE.csv -o OUT.png
    keldran-results observe RUN.json WELLS.csv -o SIMULATED.csv [--drawdowns] [--world] [--instructions F.ins]
    keldran-results flows RUN.json GROUPS.csv [--observed FLOWS.csv] [--zones Z.txt] -o FLOWS.csv
    keldran-results zones RUN.json ZONES.txt -o ZONES.csv
    keldran-results report RUN.json -o REPORT.html [--observations WELLS.csv] [--zones Z.txt]
    keldran-results template DECKFILE --mark LINE:WORD=NAME [--mark ...] [--free] -o FILE.tpl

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


def _mark(text):
    try:
        where, name = text.split("=", 1)
        line, word = (int(v) for v in where.split(":"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"a mark is LINE:WORD=NAME, not {text!r}") from None
    return (line, word), name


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
    x = command("section", "a cross section along one row or one column through all layers")
    x.add_argument("--row", type=int)
    x.add_argument("--column", type=int)
    x.add_argument("--time", type=float, help="total time of a saved step (default: the last)")
    x.add_argument("--period", type=int)
    x.add_argument("--step", type=int)
    x.add_argument("--heads", help="head file (default: the run description's)")
    fm = command("flowmap", "the map of one cell-by-cell term in one layer, centred on 0")
    fm.add_argument("--term", required=True, help='the term\'s label, for example "RIVER LEAKAGE"')
    fm.add_argument("--layer", type=int, required=True)
    fm.add_argument("--period", type=int)
    fm.add_argument("--step", type=int)
    r = command("report", "a self-contained HTML page of the run's results")
    r.add_argument("--observations", help="an observation table: hydrographs of its wells and their residuals")
    r.add_argument("--zones", help="a zone file: the zone budgets of the time shown")
    h = command("hydrograph", "heads of cells over time")
    h.add_argument("--cell", type=_cell, action="append", required=True)
    h.add_argument("--heads")
    o = command("observe", "simulated heads or drawdowns at observation wells against the measured")
    o.add_argument("table", help="the observation table (name, x, y, layer or screen_top and "
                                 "screen_bottom, time, observed)")
    o.add_argument("--drawdowns", action="store_true", help="observe drawdowns, not heads")
    o.add_argument("--world", action="store_true", help="x and y are world coordinates")
    o.add_argument("--instructions", help="also write the instruction file for a parameter-estimation "
                                          "tool (and beside it the observation data, .obs)")
    f = command("flows", "net flows of groups of boundary cells against the measured")
    f.add_argument("groups", help="the groups (group, term, and layer, row, column or zone)")
    f.add_argument("--observed", help="observed flows (name, time, observed)")
    f.add_argument("--zones", help="the zone file that the groups' zones refer to")
    f.add_argument("--instructions", help="also write the instruction file (needs --observed)")
    z = command("zones", "the water budget of every zone at every saved step")
    z.add_argument("zones", help="the zone file: one integer array per layer in the array-reader format")
    t = sub.add_parser("template", help="a template file of a deck file for a parameter-estimation tool")
    t.add_argument("deck_file")
    t.add_argument("--mark", type=_mark, action="append", required=True,
                   help="LINE:WORD=NAME: the WORD-th value of line LINE becomes the parameter NAME")
    t.add_argument("--marker", default="#")
    t.add_argument("--free", action="store_true", help="the file is read in free form: a line may grow")
    t.add_argument("-o", "--out", required=True)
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


def _beside(path, suffix):
    stem, _ = os.path.splitext(os.fspath(path))
    return stem + suffix


def _analysis(args):
    """The commands that compare a run with measurements or budget its parts; returns the
    files written."""
    if args.command == "template":
        from .calibration import write_template

        return [write_template(args.deck_file, args.out, dict(args.mark), args.marker, args.free)]
    run = read_run(args.run).require_prepared()
    if args.command == "observe":
        from .heads import read_heads
        from .observe import observe

        what = "drawdowns" if args.drawdowns else "heads"
        path = run.find(what)
        if path is None:
            raise ResultFileError(run.path, f"names no {what[:-1]} file")
        layers = read_heads(_checked(run, path, args.force), run=run)
        obs = observe(run, args.table, what, layers=layers, world=True if args.world else None)
        written = [obs.write_csv(args.out), obs.write_summary(_beside(args.out, ".summary.csv"))]
        return written + _instructions(obs, args.instructions)
    if args.command == "flows":
        from .budget import read_budget
        from .observe import observe_flows, read_groups

        path = run.find("cell-by-cell flows")
        if path is None:
            raise ResultFileError(run.path, "names no cell-by-cell flow file")
        budget = read_budget(_checked(run, path, args.force))
        zones = None
        if args.zones:
            from .zones import read_zones, run_units

            zones = read_zones(args.zones, run.shape, units=run_units(run))
        obs = observe_flows(run, read_groups(args.groups, run.shape, zones), args.observed, budget)
        written = [obs.write_csv(args.out)]
        if args.observed:
            written.append(obs.write_summary(_beside(args.out, ".summary.csv")))
        elif args.instructions:
            raise ValueError("--instructions needs --observed: without observations there is nothing to match")
        return written + _instructions(obs, args.instructions)
    if args.command == "zones":
        from .budget import read_budget
        from .zones import zone_budget

        path = run.find("cell-by-cell flows")
        if path is None:
            raise ResultFileError(run.path, "names no cell-by-cell flow file (save the budget terms)")
        result = zone_budget(run, args.zones, read_budget(_checked(run, path, args.force)))
        for term in result.missing:
            _warn(f"the cell-by-cell file holds no {term}, which moves water in the run's budget: the "
                  "zone budgets leave it out and do not close")
        return [result.write_csv(args.out)]
    raise AssertionError(args.command)


def _instructions(obs, path):
    if not path:
        return []
    from .calibration import instructions_for, write_observation_data

    names = instructions_for(obs, path)
    return [path, write_observation_data(obs, names, _beside(path, ".obs"))]


def run_command(args):
    if args.command in ("observe", "flows", "zones", "template"):
        return _analysis(args)
    if args.command == "budget":
        from .plots import budget_plot, picture_format

        picture_format(args.out)
        unit = length = ""
        source = args.source
        if source.endswith(".json"):
            run = read_run(source)
            unit, length = run.time_unit, run.length_unit
            source = run.find("budget table")
            if source is None:
                raise ResultFileError(run.path, "names no budget table file (run with --budget-csv)")
            _checked(run, source, args.force)
        budget_plot(read_budget_csv(source), args.out, unit, length)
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
    if args.command == "section":
        from .heads import read_heads
        from .plots import picture_format
        from .sections import cross_section

        picture_format(args.out)
        if (args.row is None) == (args.column is None):
            raise ValueError("give one of --row and --column")
        path = args.heads or run.find("heads")
        if path is None:
            raise ResultFileError(run.path, "names no head file (give one with --heads)")
        cross_section(run, read_heads(_checked(run, path, args.force), run=run), args.out, args.row, args.column,
                      args.time, args.period, args.step)
        return args.out
    if args.command == "flowmap":
        from .budget import read_budget
        from .plots import flow_map, picture_format

        picture_format(args.out)
        path = run.find("cell-by-cell flows")
        if path is None:
            raise ResultFileError(run.path, "names no cell-by-cell flow file")
        flow_map(run, read_budget(_checked(run, path, args.force)), args.term.upper(), args.layer, args.out,
                 args.period, args.step)
        return args.out
    if args.command == "report":
        from .report import write_report

        return write_report(run, args.out, args.observations, args.zones, args.force, _warn)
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
    for path in written if isinstance(written, list) else [written]:
        print(os.fspath(path))
    return 0


if __name__ == "__main__":
    sys.exit(main())
