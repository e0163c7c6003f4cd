"""Results for a GIS: a GeoTIFF of one layer at one time, and contour lines with their levels
as a GeoPackage or GeoJSON file.

The raster's pixels are the cells: with uniform column widths (DELR) and row heights (DELC)
one pixel per cell, placed by the affine transform of the grid's origin, rotation and cell
size, with row 1 on top. With non-uniform widths the layer is resampled, each pixel taking
the value of the cell that holds its centre, to pixels as wide as the narrowest column and
as high as the lowest row; the file's tags say so. No-flow and dry cells are no-data.

Contours are traced through the cell centres (matplotlib's contour generator) over the
masked layer, so that no line crosses a no-flow or dry cell, and written in world
coordinates with the CRS of the run. The GeoPackage is written with Python's sqlite3 by the
OGC GeoPackage layout (one table of LINESTRING features with a "level" field); GeoJSON
carries the CRS in its "crs" member when the CRS is not longitude and latitude.
"""

from __future__ import annotations

import json
import os
import sqlite3
import struct

import numpy as np

# The no-data value of a GeoTIFF: the lowest 32-bit real, as GIS software commonly uses it.
NODATA = float(np.finfo(np.float32).min)
# Above this many pixels a resampled raster is refused rather than written (about 1.6 GB).
MAX_PIXELS = 400_000_000


def layer_at(layers, layer, total_time=None, period=None, step=None):
    """The record of `layer` at a time (the last saved one when none is given)."""
    return layers.get(layer=layer, total_time=total_time, period=period, step=step)


def _uniform(widths):
    return bool(np.all(widths == widths[0]))


def raster_of(run, values):
    """(pixels, (dx, dy), resampled): the layer's values as raster rows from the north edge,
    resampled to the narrowest column and lowest row when the cell sizes differ."""
    delr, delc = run.delr, run.delc
    if _uniform(delr) and _uniform(delc):
        return np.asarray(values, dtype=np.float32), (float(delr[0]), float(delc[0])), False
    dx, dy = float(delr.min()), float(delc.min())
    xe, ye = run.x_edges(), run.y_edges()
    ncols = int(np.ceil(xe[-1] / dx - 1e-9))
    nrows = int(np.ceil(ye[0] / dy - 1e-9))
    if ncols * nrows > MAX_PIXELS:
        raise ValueError(f"the layer resampled to the narrowest cell ({dx:g} x {dy:g}) would be "
                         f"{ncols} x {nrows} pixels, more than {MAX_PIXELS}")
    px = (np.arange(ncols) + 0.5) * dx
    py = ye[0] - (np.arange(nrows) + 0.5) * dy
    cols = np.clip(np.searchsorted(xe, px, side="right") - 1, 0, len(delr) - 1)
    rows = np.clip(np.searchsorted(-ye, -py, side="right") - 1, 0, len(delc) - 1)
    return np.asarray(values, dtype=np.float32)[np.ix_(rows, cols)], (dx, dy), True


def write_geotiff(run, record, path):
    """Writes one saved layer (an ArrayRecord of heads or drawdowns) as a GeoTIFF; returns
    the affine transform's six numbers."""
    import rasterio
    from rasterio.transform import Affine

    geo = run.georeference
    pixels, (dx, dy), resampled = raster_of(run, record.data)
    a, b, c, d, e, f = geo.affine(dx, dy, float(run.y_edges()[0]))
    transform = Affine(a, b, c, d, e, f)
    data = np.where(np.isfinite(pixels), pixels, np.float32(NODATA)).astype(np.float32)
    profile = {"driver": "GTiff", "height": data.shape[0], "width": data.shape[1], "count": 1,
               "dtype": "float32", "nodata": NODATA, "transform": transform, "compress": "deflate"}
    if geo.crs:
        from .cf import crs_of

        profile["crs"] = crs_of(geo.crs)
    unit = run.length_unit or "model length unit"
    tags = {"KELDRAN_RUN": os.path.basename(run.path), "KELDRAN_TITLE": record.title,
            "KELDRAN_LAYER": str(record.layer), "KELDRAN_PERIOD": str(record.period),
            "KELDRAN_STEP": str(record.step), "KELDRAN_TOTAL_TIME": repr(record.total_time),
            "KELDRAN_TIME_UNIT": run.time_unit, "KELDRAN_LENGTH_UNIT": unit,
            "KELDRAN_RESAMPLED": (f"yes: the columns and rows are not all of one width, so each "
                                  f"pixel ({dx:g} x {dy:g}, the narrowest column and lowest row) "
                                  "takes the value of the cell that holds its centre") if resampled else "no"}
    with rasterio.open(path, "w", **profile) as out:
        out.write(data, 1)
        out.update_tags(**tags)
        out.set_band_description(1, f"{record.title.lower()} in layer {record.layer}")
    return (a, b, c, d, e, f)


def contour_lines(run, values, levels=None, interval=None):
    """{level: [array of (x, y) model coordinates, ...]} of the layer's contour lines through
    the cell centres; `levels` a list, or every `interval`, else about ten round levels."""
    from contourpy import contour_generator

    z = np.ma.masked_invalid(np.asarray(values, dtype=np.float64))
    if z.count() < 2 or min(z.shape) < 2:
        raise ValueError("a contour map needs at least two rows and two columns of cells with values")
    lo, hi = float(z.min()), float(z.max())
    if levels is None:
        if interval is not None:
            if interval <= 0:
                raise ValueError(f"the contour interval must be positive, not {interval:g}")
            first = np.ceil(lo / interval) * interval
            levels = list(np.arange(first, hi + 0.5 * interval * 1e-9, interval))
        else:
            from matplotlib.ticker import MaxNLocator

            levels = [v for v in MaxNLocator(10).tick_values(lo, hi) if lo <= v <= hi]
    gen = contour_generator(run.x_centres(), run.y_centres(), z, name="serial", line_type="Separate")
    return {float(level): [np.asarray(line) for line in gen.lines(level) if len(line) > 1]
            for level in levels}


def write_contours(run, record, path, levels=None, interval=None):
    """Writes the contour lines of one saved layer to a GeoPackage (.gpkg) or GeoJSON
    (.geojson, .json) file in world coordinates; returns {level: lines}."""
    ext = os.path.splitext(path)[1].lower()
    if ext not in (".gpkg", ".geojson", ".json"):
        raise ValueError(f"{path}: give the contour file the extension .gpkg (GeoPackage) or "
                         ".geojson (GeoJSON)")
    lines = contour_lines(run, record.data, levels, interval)
    geo = run.georeference
    world = {level: [np.column_stack(geo.to_world(line[:, 0], line[:, 1])) for line in found]
             for level, found in lines.items()}
    fields = {"layer": record.layer, "period": record.period, "step": record.step,
              "total_time": record.total_time}
    if ext == ".gpkg":
        _write_gpkg(path, world, geo.crs, fields, record.title.lower())
    else:
        _write_geojson(path, world, geo.crs, fields)
    return world


def _epsg(text):
    """The EPSG code of a CRS text, or None."""
    if not text:
        return None
    from .cf import crs_of

    crs = crs_of(text)
    if crs is None:  # without rasterio only an "EPSG:n" text tells its code
        head, _, code = text.partition(":")
        return int(code) if head.strip().upper() == "EPSG" and code.strip().isdigit() else None
    return crs.to_epsg()


def _write_geojson(path, lines, crs, fields):
    features = []
    for level, found in lines.items():
        for line in found:
            features.append({"type": "Feature", "properties": {"level": level, **fields},
                             "geometry": {"type": "LineString", "coordinates": line.tolist()}})
    doc = {"type": "FeatureCollection", "name": "contours", "features": features}
    epsg = _epsg(crs)
    if epsg is not None and epsg != 4326:
        doc["crs"] = {"type": "name", "properties": {"name": f"urn:ogc:def:crs:EPSG::{epsg}"}}
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f)


def _gpkg_geometry(srs_id, line):
    """A LINESTRING in the GeoPackage binary form: header with its envelope, then WKB."""
    xmin, ymin = line.min(axis=0)
    xmax, ymax = line.max(axis=0)
    header = b"GP" + bytes([0, 0b00000011]) + struct.pack("<i4d", srs_id, xmin, xmax, ymin, ymax)
    wkb = struct.pack("<BII", 1, 2, len(line)) + np.asarray(line, dtype="<f8").tobytes()
    return header + wkb


def _write_gpkg(path, lines, crs, fields, title):
    epsg = _epsg(crs)
    wkt = "undefined"
    if crs:
        from .cf import crs_of

        found = crs_of(crs)
        wkt = found.to_wkt() if found is not None else "undefined"
    srs_id = epsg if epsg is not None else (99999 if crs else -1)
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    try:
        db.execute("PRAGMA application_id = 1196444487")  # "GPKG"
        db.execute("PRAGMA user_version = 10300")
        db.execute("CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER PRIMARY KEY, "
                   "organization TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL, "
                   "definition TEXT NOT NULL, description TEXT)")
        db.executemany("INSERT INTO gpkg_spatial_ref_sys VALUES (?, ?, ?, ?, ?, ?)", [
            ("Undefined cartesian SRS", -1, "NONE", -1, "undefined", "undefined cartesian coordinate reference system"),
            ("Undefined geographic SRS", 0, "NONE", 0, "undefined", "undefined geographic coordinate reference system"),
            ("WGS 84 geodetic", 4326, "EPSG", 4326,
             'GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
             'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]', "longitude/latitude WGS 84"),
        ])
        if srs_id not in (-1, 0, 4326):
            db.execute("INSERT INTO gpkg_spatial_ref_sys VALUES (?, ?, ?, ?, ?, ?)",
                       (crs, srs_id, "EPSG" if epsg is not None else "NONE",
                        epsg if epsg is not None else srs_id, wkt, crs))
        db.execute("CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL, "
                   "identifier TEXT UNIQUE, description TEXT DEFAULT '', last_change DATETIME NOT NULL "
                   "DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')), min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, "
                   "max_y DOUBLE, srs_id INTEGER)")
        db.execute("CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, "
                   "geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL, "
                   "m TINYINT NOT NULL, CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name))")
        db.execute("CREATE TABLE contours (fid INTEGER PRIMARY KEY AUTOINCREMENT, geom LINESTRING, "
                   "level DOUBLE, layer INTEGER, period INTEGER, step INTEGER, total_time DOUBLE)")
        every = [p for found in lines.values() for line in found for p in line]
        box = (np.min(every, axis=0).tolist() + np.max(every, axis=0).tolist()) if every else [None] * 4
        db.execute("INSERT INTO gpkg_contents (table_name, data_type, identifier, description, min_x, min_y, "
                   "max_x, max_y, srs_id) VALUES ('contours', 'features', 'contours', ?, ?, ?, ?, ?, ?)",
                   (f"contours of {title}", box[0], box[1], box[2], box[3], srs_id))
        db.execute("INSERT INTO gpkg_geometry_columns VALUES ('contours', 'geom', 'LINESTRING', ?, 0, 0)", (srs_id,))
        db.executemany("INSERT INTO contours (geom, level, layer, period, step, total_time) VALUES (?, ?, ?, ?, ?, ?)",
                       [(_gpkg_geometry(srs_id, line), level, fields["layer"], fields["period"],
                         fields["step"], fields["total_time"])
                        for level, found in lines.items() for line in found])
        db.commit()
    finally:
        db.close()
