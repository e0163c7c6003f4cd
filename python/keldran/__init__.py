"""Readers, exporters and pictures of keldran's result files, and its model decks.

    import keldran
    run = keldran.read_run("model.run.json")       # grid, IBOUND, times, files
    heads = keldran.read_heads("model.hds")        # binary or formatted
    times, layers, h = heads.series()              # (times, layers, rows, columns)
    cbc = keldran.read_budget("model.cbc")         # full and compact terms
    table = keldran.read_budget_csv("model.budget.csv")
    link = keldran.read_link("model.lnk")

Readers return no-flow and dry cells as NaN (raw=True keeps the stored values), taking the
no-flow and dry heads from the run description. Model coordinates run east from the grid's
west edge and north from its south edge; a georeferenced run (the &GRIDOPTIONS group of
keldran.ini) places them on the earth:

    run.georeference.to_world(x, y)                # model to world coordinates (keldran.geo)
    ds = keldran.to_xarray(run)                    # CF-1.8 dataset of every saved array
    keldran.write_netcdf(run, "model.nc")

Model decks are built, read, edited and run as objects (keldran.deck):

    deck = keldran.read_deck("model.nam")          # every package, as the program reads it
    deck.wel.periods[2] = deck.wel.table([(1, 5, 5, -800.0)])
    result = deck.run("runs/less-pumping")         # writes the deck there and runs it
    results = keldran.run_many({"a": deck_a, "b": deck_b}, "runs", jobs=4)

The byte layout of every file is documented in the module that reads it (framing, heads,
budget, link, run). Only numpy is needed; xarray (to_xarray), netCDF4 (write_netcdf),
rasterio (GeoTIFF), matplotlib (plots, contours) are used when asked for, and nothing else
for the VTK files (vtk).
"""

from .budget import BudgetFile, BudgetRecord, read_budget
from .budget_csv import BudgetTable, read_budget_csv
from .framing import ResultFileError, read_records
from .heads import ArrayRecord, LayerFile, read_binary, read_drawdowns, read_formatted, read_heads
from .link import LinkFile, read_link
from .run import RunDescription, find_run, read_run
from .geo import Georeference, cell_at
from .heads import DRY, NO_FLOW, SHOWN, hidden_cells, mask_layers
from .results import StepArrays, gather, open_results
from .cf import to_xarray, write_netcdf
from .deck import Deck, DeckError, DeckReadError
from .deck_read import read_deck
from .runner import ConvergenceError, RunError, RunResult, RunStopped, run_many

from ._version import __version__

__all__ = [
    "ArrayRecord", "BudgetFile", "BudgetRecord", "BudgetTable", "LayerFile", "LinkFile",
    "ResultFileError", "RunDescription", "read_binary", "read_budget", "read_budget_csv",
    "read_drawdowns", "read_formatted", "read_heads", "read_link", "read_records", "read_run",
    "DRY", "Georeference", "NO_FLOW", "SHOWN", "StepArrays", "cell_at", "find_run", "gather",
    "hidden_cells", "mask_layers", "open_results", "to_xarray", "write_netcdf",
    "ConvergenceError", "Deck", "DeckError", "DeckReadError", "RunError", "RunResult", "RunStopped",
    "read_deck", "run_many",
]
