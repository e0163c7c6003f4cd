"""The horizontal hydraulic conductivity and transmissivity of the layers, which a screened
observation well needs to weight the layers it draws from.

The run description holds the layer types and elevations but not the conductivities; they
are read from the block-centred flow package's input by the deck reader (keldran.deck_read)
from the run's name file. A model whose flow package gives conductances directly (GFD) has
no conductivity to read.
"""

from __future__ import annotations

import os
from dataclasses import dataclass

import numpy as np


@dataclass
class LayerProperties:
    """Per layer (from 1): the type, and (rows, columns) arrays of the hydraulic
    conductivity (types 1 and 3) or the transmissivity (types 0 and 2); None where the layer
    has none."""

    types: list
    conductivity: list
    transmissivity: list


def layer_properties(run) -> LayerProperties:
    """The LayerProperties of the run's flow package; a ValueError that says why when the
    run has no block-centred flow input to read them from."""
    from .deck_read import read_deck

    name = run.data.get("nameFile")
    if not name:
        raise ValueError(f"{run.path}: the run description names no name file to read the layers' "
                         "conductivities from")
    deck = read_deck(name if os.path.isabs(name) else os.path.join(run.folder, name))
    bcf = deck.packages.get("BCF")
    if bcf is None:
        raise ValueError(f"{run.path}: the run has no block-centred flow package, so the layers' "
                         "hydraulic conductivities are not known")
    types = [int(t) for t in np.atleast_1d(bcf.LAYCON)]
    conductivity = [bcf.hydCond[k] if t in (1, 3) else None for k, t in enumerate(types)]
    transmissivity = [bcf.transmissivity[k] if t in (0, 2) else None for k, t in enumerate(types)]
    return LayerProperties(types, conductivity, transmissivity)


def screened_transmissivity(props, surfaces, k, i, j, head, top, bottom):
    """The transmissivity of the part of layer k (from 0) at cell (i, j) that a screen from
    `bottom` to `top` opens, with the layer's head `head` (NaN: dry or inactive, which opens
    nothing). A water-table layer opens only its saturated part; a layer of constant
    transmissivity opens the screened fraction of its thickness. Returns None when the
    screen may reach into the layer but the deck does not give the elevations that tell how
    much of it the screen opens."""
    kind = props.types[k]
    known_top, known_bottom = surfaces.known_top(k + 1), surfaces.known_bottom(k + 1)
    layer_top, layer_bottom = float(surfaces.tops[k, i, j]), float(surfaces.bottoms[k, i, j])
    # A screen wholly above a known top or below a known bottom opens nothing of the layer.
    if (known_top and bottom >= layer_top) or (known_bottom and top <= layer_bottom):
        return 0.0
    if kind in (1, 3):
        if not known_bottom or (kind == 3 and not known_top):
            return None
        if not np.isfinite(head):
            return 0.0
        high = min(float(head), layer_top) if kind == 3 else float(head)
        opened = max(0.0, min(top, high) - max(bottom, layer_bottom))
        return float(props.conductivity[k][i, j]) * opened
    if not (known_top and known_bottom):
        return None
    if not np.isfinite(head) or layer_top <= layer_bottom:
        return 0.0
    opened = max(0.0, min(top, layer_top) - max(bottom, layer_bottom))
    return float(props.transmissivity[k][i, j]) * opened / (layer_top - layer_bottom)
