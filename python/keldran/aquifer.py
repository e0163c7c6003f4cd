"""The horizontal hydraulic conductivity and transmissivity of the layers, read from the
block-centred flow package's input file that the run description names.

The run description holds the layer types and elevations but not the aquifer's
conductivities, which a screened observation well needs to weight the layers it draws
from. They are read here, in the order the flow package reads its input:

    record 1   steadyState cbcUnit dryHead wettingActive ...   (2I10,F10.0,I10,...) or free
    record 2   the layer-type codes, (40I2) per line, or free
    arrays     anisotropy, DELR, DELC (one-dimensional), then per layer: primary storage
               (transient), hydraulic conductivity and bottom (types 1 and 3) or
               transmissivity (types 0 and 2), vertical leakance (all but the last layer),
               secondary storage (transient, types 2 and 3), top (types 2 and 3), the
               wetting threshold (types 1 and 3 with wetting)

The basic package's option line says whether records 1 and 2 are in free form. A model
whose flow package gives conductances directly (GFD) has no conductivity to read.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from .arrays import ArrayFileError, ArrayReader, fixed_number, unit_paths, words


@dataclass
class LayerProperties:
    """Per layer (from 1): the type, and (rows, columns) arrays of the hydraulic
    conductivity (types 1 and 3) or the transmissivity (types 0 and 2); None where the layer
    has none."""

    types: list
    conductivity: list
    transmissivity: list


def _input(run, key):
    for entry in run.files():
        if entry.get("package") == key and "input" in entry.get("roles", ["input"]):
            return entry
    return None


def _free_format(run):
    """True when the basic package's option line holds FREE."""
    entry = _input(run, "BAS")
    if entry is None:
        return False
    reader = ArrayReader(run.file_path(entry))
    for _ in range(3):
        reader.line("the heading and the grid record of the basic package")
    return "FREE" in (w.upper() for w in words(reader.line("the option line of the basic package")))


def layer_properties(run) -> LayerProperties:
    """The LayerProperties of the run's flow package; a ValueError that says why when the
    run has no block-centred flow input to read them from."""
    entry = _input(run, "BCF")
    if entry is None:
        raise ValueError(f"{run.path}: the run has no block-centred flow package, so the layers' "
                         "hydraulic conductivities are not known")
    nlay, nrow, ncol = run.shape
    free = _free_format(run)
    reader = ArrayReader(run.file_path(entry), units=unit_paths(run), folder=run.folder,
                         own_unit=entry.get("unit"))
    first = reader.line("record 1 of the flow package")
    if free:
        values = words(first)
        wetting = len(values) > 3 and fixed_number(values[3].rjust(20), integer=True) != 0
    else:
        try:
            wetting = fixed_number(first.ljust(40)[30:40], integer=True) != 0
        except ValueError:
            wetting = False  # the record holds only the first two fields
    read = 0
    while read < nlay:
        line = reader.line("the layer-type codes of the flow package")
        read += len(words(line)) if free else 40
    types = [int(t) for t in run.layer_types]
    if len(types) != nlay:
        raise ArrayFileError(reader.path, None, "the run description does not give the layer types")
    transient = not run.data.get("steadyState", True)
    reader.real_1d(nlay, "the anisotropy")
    reader.real_1d(ncol, "DELR")
    reader.real_1d(nrow, "DELC")
    conductivity, transmissivity = [None] * nlay, [None] * nlay
    for k, t in enumerate(types):
        layer = f"layer {k + 1}"
        if transient:
            reader.real_array((nrow, ncol), f"the primary storage coefficient of {layer}")
        if t in (1, 3):
            conductivity[k] = reader.real_array((nrow, ncol), f"the hydraulic conductivity of {layer}")
            reader.real_array((nrow, ncol), f"the bottom of {layer}")
        else:
            transmissivity[k] = reader.real_array((nrow, ncol), f"the transmissivity of {layer}")
        if k < nlay - 1:
            reader.real_array((nrow, ncol), f"the vertical leakance below {layer}")
        if t in (2, 3):
            if transient:
                reader.real_array((nrow, ncol), f"the secondary storage coefficient of {layer}")
            reader.real_array((nrow, ncol), f"the top of {layer}")
        if t in (1, 3) and wetting:
            reader.real_array((nrow, ncol), f"the wetting threshold of {layer}")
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
