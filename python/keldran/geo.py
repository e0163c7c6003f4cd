"""The model's place on the earth, and the transform between model and world coordinates.

Model coordinates: x runs east along the rows from the west edge of the grid (column 1's
west side), y runs north along the columns from its south edge (the south side of the last
row), in the model's length unit. Row 1 is the north edge of the grid, so y falls with the
row number. Every output of the package uses these coordinates, or world coordinates when
the run is georeferenced.

World coordinates: the grid's lower-left (south-west) corner lies at (x_origin, y_origin)
of the coordinate reference system `crs`, and the grid is turned counter-clockwise by
`rotation` degrees about that corner:

    X = x_origin + x cos(rotation) - y sin(rotation)
    Y = y_origin + x sin(rotation) + y cos(rotation)

The settings come from the `&GRIDOPTIONS` group of keldran.ini, written by the program into
the run description's "georeference" member.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

# Length units the settings file may name, with their length in metres, and the name that
# CF (UDUNITS) and GIS software read.
LENGTH_UNITS = {
    "m": (1.0, "m"), "meter": (1.0, "m"), "meters": (1.0, "m"), "metre": (1.0, "m"),
    "metres": (1.0, "m"), "cm": (0.01, "cm"), "km": (1000.0, "km"),
    "ft": (0.3048, "ft"), "foot": (0.3048, "ft"), "feet": (0.3048, "ft"),
    "us-ft": (1200.0 / 3937.0, "US_survey_foot"), "usft": (1200.0 / 3937.0, "US_survey_foot"),
}


@dataclass(frozen=True)
class Georeference:
    """Where the grid lies and what its numbers mean; every member may be absent (None),
    and then the origin is (0, 0), the rotation 0 and the outputs carry no CRS."""

    x_origin: float | None = None
    y_origin: float | None = None
    rotation: float | None = None  # degrees, counter-clockwise
    crs: str | None = None  # as given, for example "EPSG:25832"
    length_unit: str | None = None  # as given, for example "m"
    start_date: str | None = None  # ISO date (and time) of model time 0

    @property
    def placed(self):
        """True when the grid has a place on the earth (an origin, a rotation or a CRS)."""
        return any(v is not None for v in (self.x_origin, self.y_origin, self.rotation, self.crs))

    @property
    def angle(self):
        return math.radians(self.rotation or 0.0)

    @property
    def origin(self):
        return (self.x_origin or 0.0, self.y_origin or 0.0)

    @property
    def units(self):
        """The length unit as CF and GIS software name it, or None."""
        if self.length_unit is None:
            return None
        found = LENGTH_UNITS.get(self.length_unit.strip().lower())
        return found[1] if found else self.length_unit

    def to_world(self, x, y):
        """World coordinates (X, Y) of model coordinates (x, y); arrays broadcast."""
        x = np.asarray(x, dtype=np.float64)
        y = np.asarray(y, dtype=np.float64)
        c, s = math.cos(self.angle), math.sin(self.angle)
        x0, y0 = self.origin
        return x0 + x * c - y * s, y0 + x * s + y * c

    def to_model(self, X, Y):
        """Model coordinates (x, y) of world coordinates (X, Y); the inverse of to_world."""
        dx = np.asarray(X, dtype=np.float64) - self.origin[0]
        dy = np.asarray(Y, dtype=np.float64) - self.origin[1]
        c, s = math.cos(self.angle), math.sin(self.angle)
        return dx * c + dy * s, -dx * s + dy * c

    def affine(self, dx, dy, height):
        """The six numbers (a, b, c, d, e, f) of the affine transform of a raster whose pixels
        are dx wide (along the rows) and dy high (along the columns) and whose first row is
        the north edge of a grid `height` long: X = a*col + b*row + c, Y = d*col + e*row + f
        with col and row counted in pixels from the raster's upper-left corner."""
        c, s = math.cos(self.angle), math.sin(self.angle)
        X0, Y0 = self.to_world(0.0, height)
        return (dx * c, dy * s, float(X0), dx * s, -dy * c, float(Y0))


def georeference_of(member) -> Georeference:
    """The Georeference of a run description's "georeference" member (a dict, or None)."""
    if not member:
        return Georeference()

    def number(key):
        v = member.get(key)
        return None if v is None else float(v)

    return Georeference(number("xOrigin"), number("yOrigin"), number("rotation"),
                        member.get("crs"), member.get("lengthUnit"), member.get("startDate"))


def cell_at(run, x, y, world=False):
    """The (row, column), counted from 1, of the cell that holds the point (x, y), in model
    coordinates or, with world=True, in the run's world coordinates; None outside the grid.
    A point on the edge between two cells belongs to the cell east or south of it."""
    if world:
        x, y = run.georeference.to_model(x, y)
    xe = run.x_edges()
    ye = run.y_edges()  # north edge first, falling southwards
    if not (xe[0] <= x <= xe[-1] and ye[-1] <= y <= ye[0]):
        return None
    column = int(np.searchsorted(xe, x, side="right"))
    row = int(np.searchsorted(-ye, -y, side="right"))
    return min(row, len(ye) - 1), min(column, len(xe) - 1)
