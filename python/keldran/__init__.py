"""Readers, exporters and pictures of keldran's result files.

    import keldran
    run = keldran.read_run("model.run.json")       # grid, IBOUND, times, files
    heads = keldran.read_heads("model.hds")        # binary or formatted
    times, layers, h = heads.series()              # (times, layers, rows, columns)
    cbc = keldran.read_budget("model.cbc")         # full and compact terms
    table = keldran.read_budget_csv("model.budget.csv")
    link = keldran.read_link("model.lnk")

Model decks are built, read, edited and run as objects (keldran.deck):

    deck = keldran.read_deck("model.nam")          # every package, as the program reads it
    deck.wel.periods[2] = deck.wel.table([(1, 5, 5, -800.0)])
    result = deck.run("runs/less-pumping")         # writes the deck there and runs it
    results = keldran.run_many({"a": deck_a, "b": deck_b}, "runs", jobs=4)

The byte layout of every file is documented in the module that reads it (framing, heads,
budget, link). Only numpy is needed; xarray (to_xarray), matplotlib (plots) and nothing
else for the VTK files (vtk) are used when asked for.
"""

from .budget import BudgetFile, BudgetRecord, read_budget
from .budget_csv import BudgetTable, read_budget_csv
from .framing import ResultFileError, read_records
from .heads import ArrayRecord, LayerFile, read_binary, read_drawdowns, read_formatted, read_heads
from .link import LinkFile, read_link
from .run import RunDescription, read_run
from .deck import Deck, DeckError, DeckReadError
from .deck_read import read_deck
from .runner import ConvergenceError, RunError, RunResult, RunStopped, run_many

__version__ = "0.1.0"

__all__ = [
    "ArrayRecord", "BudgetFile", "BudgetRecord", "BudgetTable", "LayerFile", "LinkFile",
    "ResultFileError", "RunDescription", "read_binary", "read_budget", "read_budget_csv",
    "read_drawdowns", "read_formatted", "read_heads", "read_link", "read_records", "read_run",
    "ConvergenceError", "Deck", "DeckError", "DeckReadError", "RunError", "RunResult", "RunStopped",
    "read_deck", "run_many",
]
