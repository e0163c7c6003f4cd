"""The tops and bottoms of the layers, for drawing the grid and for saturated thicknesses.

The flow package keeps a top only for layers that can change between confined and
unconfined and a bottom only for layers that can be unconfined; a confined layer given by
its transmissivity has neither. The surfaces of a drawing are made from what the deck gives,
in this order:

1. the tops and bottoms the flow package holds;
2. a missing bottom is the top of the layer below, a missing top the bottom of the layer
   above (the layers touch);
3. a water-table layer (one with a bottom and no top) reaches up to the highest head saved
   in it, when heads are given;
4. what is still missing lies one thickness away from the surface beside it, the thickness
   being the mean thickness of the layers whose both surfaces are known by now;
5. only when the deck gives no elevation at all are the layers drawn flat, one length unit
   thick each, layer 1 on top at 0.

Every surface made by steps 3 to 5 is named in `notes`, which the VTK export writes into
its collection file, so that a drawing never passes an invented surface off as data.
"""

from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

DECK = "deck"


@dataclass
class Surfaces:
    tops: np.ndarray  # (layers, rows, columns)
    bottoms: np.ndarray
    top_source: list  # per layer: "deck", "layer above", "water table", "thickness", "unit"
    bottom_source: list
    notes: list = field(default_factory=list)

    @property
    def given(self):
        """True when every surface rests on elevations the deck gives (steps 1 and 2)."""
        known = (DECK, "layer above", "layer below")
        return all(s in known for s in self.top_source + self.bottom_source)

    def known_top(self, layer):
        return self.top_source[layer - 1] in ("deck", "layer above")

    def known_bottom(self, layer):
        return self.bottom_source[layer - 1] in ("deck", "layer below")


def layer_surfaces(run, heads=None) -> Surfaces:
    """The Surfaces of the run's layers; `heads` (a LayerFile of heads) lets a water-table
    layer reach up to its highest saved head."""
    nlay, nrow, ncol = run.shape
    tops = [run.layer_elevation(k + 1, "top") for k in range(nlay)]
    bottoms = [run.layer_elevation(k + 1, "bottom") for k in range(nlay)]
    top_source = [DECK if t is not None else None for t in tops]
    bottom_source = [DECK if b is not None else None for b in bottoms]
    notes = []

    if all(t is None for t in tops) and all(b is None for b in bottoms):
        ones = np.ones((nrow, ncol))
        notes.append("no layer has a top or a bottom in the deck: the layers are drawn flat, "
                     "1 length unit thick each, layer 1 on top at 0")
        return Surfaces(np.stack([-k * ones for k in range(nlay)]),
                        np.stack([-(k + 1) * ones for k in range(nlay)]),
                        ["unit"] * nlay, ["unit"] * nlay, notes)

    known_sources = (DECK, "layer above", "layer below")

    def share():
        """Touching layers share a surface; one made from a drawing stays a drawing's."""
        changed = False
        for k in range(nlay):
            if bottoms[k] is None and k + 1 < nlay and tops[k + 1] is not None:
                source = top_source[k + 1]
                bottoms[k] = tops[k + 1]
                bottom_source[k] = "layer below" if source in known_sources else source
                changed = True
            if tops[k] is None and k > 0 and bottoms[k - 1] is not None:
                source = bottom_source[k - 1]
                tops[k] = bottoms[k - 1]
                top_source[k] = "layer above" if source in known_sources else source
                changed = True
        return changed

    for _ in range(nlay):
        share()

    if heads is not None:
        highest = _highest_heads(heads, run.shape)
        for k in range(nlay):
            if tops[k] is not None or bottoms[k] is None or highest[k] is None:
                continue
            top = highest[k]
            fill = np.nanmean(top) if np.isfinite(top).any() else np.nan
            top = np.where(np.isfinite(top), top, fill)
            if not np.isfinite(top).any() or np.nanmax(top - bottoms[k]) <= 0:
                continue
            tops[k] = np.maximum(top, bottoms[k])
            top_source[k] = "water table"
            notes.append(f"layer {k + 1} has no top in the deck: drawn up to the highest head "
                         "saved in it (the water table)")
        for _ in range(nlay):
            share()

    while any(t is None for t in tops) or any(b is None for b in bottoms):
        known = [np.mean(tops[k] - bottoms[k]) for k in range(nlay)
                 if tops[k] is not None and bottoms[k] is not None]
        thickness = float(np.mean(known)) if known and np.mean(known) > 0 else 1.0
        changed = False
        for k in range(nlay):
            if tops[k] is None and bottoms[k] is not None:
                tops[k], top_source[k], changed = bottoms[k] + thickness, "thickness", True
                notes.append(f"layer {k + 1} has no top in the deck: drawn {thickness:g} above "
                             f"its bottom ({why(known)})")
            elif bottoms[k] is None and tops[k] is not None:
                bottoms[k], bottom_source[k], changed = tops[k] - thickness, "thickness", True
                notes.append(f"layer {k + 1} has no bottom in the deck: drawn {thickness:g} below "
                             f"its top ({why(known)})")
        changed = share() or changed
        if not changed:
            break
    return Surfaces(np.stack(tops), np.stack(bottoms), top_source, bottom_source, notes)


def why(known):
    return ("the mean thickness of the layers that have both" if known
            else "no layer has both a top and a bottom to take a thickness from")


def _highest_heads(heads, shape):
    """Per layer the highest finite head saved in each cell over the file, or None."""
    nlay, nrow, ncol = shape
    out = [None] * nlay
    for r in heads.records:
        if not r.label.strip() == "HEAD" or not 1 <= r.layer <= nlay or r.data.shape != (nrow, ncol):
            continue
        values = np.where(np.isfinite(r.data), r.data, -np.inf).astype(np.float64)
        out[r.layer - 1] = values if out[r.layer - 1] is None else np.maximum(out[r.layer - 1], values)
    return [None if v is None else np.where(np.isinf(v), np.nan, v) for v in out]
