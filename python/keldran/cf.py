"""The results as a CF-1.8 dataset, for xarray and NetCDF.

    ds = keldran.to_xarray(run)                 # every saved array of the run
    keldran.write_netcdf(run, "model.nc")       # the same, written with netCDF4

Dimensions: time (every time step that saved anything), layer, row, column (row 1 is the
north edge of the grid). Coordinates:

    time(time)              model time at the end of the step: "days since STARTDATE"
                            when keldran.ini gives a start date, else in the model's time
                            unit; period(time), step(time), period_time(time) beside it
    layer, row, column      numbers from 1
    x(column), y(row)       cell centres in model coordinates (x east from the grid's west
                            edge, y north from its south edge), with x_bounds, y_bounds
    easting, northing       (row, column): projected coordinates of the cell centres when the
                            grid is placed on the earth; lat, lon too when rasterio can
                            transform the CRS; and the grid mapping variable "crs"
    layer_top, layer_bottom (layer, row, column): where the flow package has them

Data variables (named so that none is shadowed by a Dataset method): heads, drawdowns,
ibound (of each step), one variable per cell-by-cell term ("flow_right_face", "storage",
...), subsidence, compaction, critical_head. Masked cells are NaN, written as _FillValue.

The dataset is built once as plain variables (CFDataset) and then handed to xarray or to
netCDF4, so that neither export depends on the other.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field

import numpy as np

from .results import gather, term_name

FILL_FLOAT = np.float32(9.969209968386869e36)  # netCDF's default fill value for floats
FILL_INT = np.int32(-2147483647)

# The model's time units as CF (UDUNITS) names them, and their length in days.
_TIME = {"seconds": ("s", 1.0 / 86400.0), "minutes": ("min", 1.0 / 1440.0),
         "hours": ("h", 1.0 / 24.0), "days": ("d", 1.0), "years": ("year", 365.25)}
_DURATION = {"seconds": "seconds", "minutes": "minutes", "hours": "hours", "days": "days",
             "years": "days"}


@dataclass
class CFVariable:
    dims: tuple
    data: np.ndarray
    attrs: dict = field(default_factory=dict)
    fill: object = None  # _FillValue, or None for none


@dataclass
class CFDataset:
    """Variables and global attributes of a CF dataset; `coords` names the coordinates."""

    variables: dict = field(default_factory=dict)
    coords: list = field(default_factory=list)
    attrs: dict = field(default_factory=dict)

    def add(self, name, dims, data, coord=False, fill=None, **attrs):
        self.variables[name] = CFVariable(tuple(dims), np.asarray(data), attrs, fill)
        if coord:
            self.coords.append(name)

    def to_xarray(self):
        import xarray as xr

        data_vars, coords = {}, {}
        for name, v in self.variables.items():
            target = coords if name in self.coords else data_vars
            target[name] = xr.Variable(v.dims, v.data, attrs=dict(v.attrs))
            if v.fill is not None:
                target[name].encoding["_FillValue"] = v.fill
            elif v.data.dtype.kind == "f":
                target[name].encoding["_FillValue"] = None
        return xr.Dataset(data_vars, coords=coords, attrs=dict(self.attrs))

    def write_netcdf(self, path):
        """Writes the dataset with netCDF4 (NETCDF4 format, compressed variables)."""
        import netCDF4

        sizes = {}
        for v in self.variables.values():
            for dim, n in zip(v.dims, v.data.shape):
                if sizes.setdefault(dim, n) != n:
                    raise ValueError(f"dimension {dim} is {sizes[dim]} and {n}")
        with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
            for key, value in self.attrs.items():
                nc.setncattr(key, value)
            for dim, n in sizes.items():
                nc.createDimension(dim, n)
            for name, v in self.variables.items():
                dtype = "S1" if v.data.dtype.kind in "SU" else v.data.dtype
                var = nc.createVariable(name, dtype, v.dims, zlib=v.data.ndim > 1,
                                        fill_value=v.fill if v.fill is not None else False)
                if name not in self.coords and v.dims:
                    coordinates = [c for c in self.coords if set(self.variables[c].dims) <= set(v.dims)
                                   and c not in v.dims and self.variables[c].dims]
                    if coordinates:
                        var.setncattr("coordinates", " ".join(coordinates))
                for key, value in v.attrs.items():
                    var.setncattr(key, value)
                data = v.data
                if v.fill is not None and data.dtype.kind == "f":
                    data = np.ma.masked_invalid(data)
                var.set_auto_maskandscale(True)
                if v.dims:
                    var[...] = data
                else:
                    var.assignValue(data)


def _grid(run, ds):
    """Dimensions' coordinates, cell centres and bounds, elevations and the grid mapping."""
    nlay, nrow, ncol = run.shape
    geo = run.georeference
    unit = run.length_unit
    length = {"units": unit} if unit else {}
    ds.add("layer", ["layer"], np.arange(1, nlay + 1, dtype=np.int32), coord=True,
           long_name="layer number (1 at the top)")
    ds.add("row", ["row"], np.arange(1, nrow + 1, dtype=np.int32), coord=True,
           long_name="row number (1 at the north edge of the grid)")
    ds.add("column", ["column"], np.arange(1, ncol + 1, dtype=np.int32), coord=True,
           long_name="column number (1 at the west edge of the grid)")
    xe, ye = run.x_edges(), run.y_edges()
    ds.add("x", ["column"], run.x_centres(), coord=True, bounds="x_bounds",
           long_name="x of the cell centres, east from the west edge of the grid", axis="X", **length)
    ds.add("y", ["row"], run.y_centres(), coord=True, bounds="y_bounds",
           long_name="y of the cell centres, north from the south edge of the grid", axis="Y", **length)
    ds.add("x_bounds", ["column", "bounds"], np.stack([xe[:-1], xe[1:]], axis=1), coord=True, **length)
    ds.add("y_bounds", ["row", "bounds"], np.stack([ye[:-1], ye[1:]], axis=1), coord=True, **length)
    surfaces = run.layer_surfaces()
    for which, values, known in (("top", surfaces.tops, surfaces.known_top),
                                 ("bottom", surfaces.bottoms, surfaces.known_bottom)):
        if not any(known(k + 1) for k in range(nlay)):
            continue
        data = np.stack([values[k] if known(k + 1) else np.full((nrow, ncol), np.nan)
                         for k in range(nlay)]).astype(np.float32)
        ds.add(f"layer_{which}", ["layer", "row", "column"], data, coord=True, fill=FILL_FLOAT,
               long_name=f"elevation of the {which} of the layer (where the flow package has it)",
               positive="up", **length)
    if not geo.placed:
        return None
    east, north = run.world_centres()
    mapping = "crs" if geo.crs else None
    extra = {"grid_mapping": mapping} if mapping else {}
    ds.add("easting", ["row", "column"], east, coord=True, standard_name="projection_x_coordinate",
           long_name="projected x of the cell centres", **length, **extra)
    ds.add("northing", ["row", "column"], north, coord=True, standard_name="projection_y_coordinate",
           long_name="projected y of the cell centres", **length, **extra)
    if not geo.crs:
        return None
    attrs = grid_mapping_attributes(geo.crs)
    ds.add("crs", [], np.int32(0), **attrs)
    lonlat = _lon_lat(geo.crs, east, north)
    if lonlat is not None:
        ds.add("lon", ["row", "column"], lonlat[0], coord=True, standard_name="longitude",
               long_name="longitude of the cell centres", units="degrees_east")
        ds.add("lat", ["row", "column"], lonlat[1], coord=True, standard_name="latitude",
               long_name="latitude of the cell centres", units="degrees_north")
    return mapping


def crs_of(text):
    """rasterio's CRS of a CRS text, or None without rasterio; a text it cannot read is a
    ValueError."""
    try:
        from rasterio.crs import CRS
    except ImportError:
        return None
    try:
        return CRS.from_user_input(text)
    except Exception:  # rasterio raises its own CRSError for a text it cannot read
        raise ValueError(f"cannot read the coordinate reference system {text!r} of the run "
                         "description") from None


def grid_mapping_attributes(text):
    """The attributes of a CF grid mapping variable for a CRS text such as "EPSG:25832":
    the CF parameters of the common projections, and always crs_wkt (and spatial_ref, which
    GDAL reads) when rasterio is installed to write the WKT."""
    attrs = {"long_name": "coordinate reference system", "keldran_crs": text}
    crs = crs_of(text)
    if crs is None:
        attrs["grid_mapping_name"] = "unknown"
        return attrs
    wkt = crs.to_wkt()
    attrs.update(_cf_projection(wkt))
    attrs["crs_wkt"] = wkt
    attrs["spatial_ref"] = wkt
    if crs.to_epsg() is not None:
        attrs["epsg_code"] = f"EPSG:{crs.to_epsg()}"
    return attrs


# CF grid mappings of the WKT projections, with each parameter's CF name.
_MAPPINGS = {
    "Transverse_Mercator": ("transverse_mercator", {
        "latitude_of_origin": "latitude_of_projection_origin",
        "central_meridian": "longitude_of_central_meridian",
        "scale_factor": "scale_factor_at_central_meridian"}),
    "Lambert_Conformal_Conic_2SP": ("lambert_conformal_conic", {
        "latitude_of_origin": "latitude_of_projection_origin",
        "central_meridian": "longitude_of_central_meridian",
        "standard_parallel_1": "standard_parallel", "standard_parallel_2": "standard_parallel"}),
    "Lambert_Conformal_Conic_1SP": ("lambert_conformal_conic", {
        "latitude_of_origin": "standard_parallel",
        "central_meridian": "longitude_of_central_meridian"}),
    "Mercator_1SP": ("mercator", {
        "central_meridian": "longitude_of_projection_origin",
        "scale_factor": "scale_factor_at_projection_origin"}),
    "Polar_Stereographic": ("polar_stereographic", {
        "latitude_of_origin": "standard_parallel",
        "central_meridian": "straight_vertical_longitude_from_pole"}),
}


def _cf_projection(wkt):
    """CF grid-mapping parameters read from a CRS's WKT (version 1, as GDAL writes it): the
    ellipsoid, and the projection's parameters for the mappings CF and we both name; any
    other projection gets its WKT name alone (crs_wkt still describes it in full)."""
    out = {}
    spheroid = re.search(r'SPHEROID\["[^"]*",([-0-9.eE+]+),([-0-9.eE+]+)', wkt)
    if spheroid:
        out["semi_major_axis"] = float(spheroid.group(1))
        if float(spheroid.group(2)) != 0:
            out["inverse_flattening"] = float(spheroid.group(2))
    primem = re.search(r'PRIMEM\["[^"]*",([-0-9.eE+]+)', wkt)
    if primem:
        out["longitude_of_prime_meridian"] = float(primem.group(1))
    projection = re.search(r'PROJECTION\["([^"]+)"', wkt)
    if projection is None:
        out["grid_mapping_name"] = "latitude_longitude"
        return out
    name, names = _MAPPINGS.get(projection.group(1), (projection.group(1).lower(), {}))
    out["grid_mapping_name"] = name
    names = {**names, "false_easting": "false_easting", "false_northing": "false_northing"}
    for key, value in re.findall(r'PARAMETER\["([^"]+)",([-0-9.eE+]+)\]', wkt):
        cf = names.get(key)
        if cf == "standard_parallel" and cf in out:
            out[cf] = [out[cf], float(value)]
        elif cf:
            out[cf] = float(value)
    return out


def _lon_lat(text, east, north):
    try:
        from rasterio.warp import transform
    except ImportError:
        return None
    crs = crs_of(text)
    if crs is None or crs.is_geographic:
        return None
    try:
        lon, lat = transform(crs, "EPSG:4326", east.ravel().tolist(), north.ravel().tolist())
    except Exception:  # a CRS that PROJ cannot take to longitude and latitude
        return None
    return np.reshape(lon, east.shape), np.reshape(lat, east.shape)


def _time(run, ds, steps):
    unit = run.time_unit
    start = run.georeference.start_date
    values = np.asarray([s.total_time for s in steps], dtype=np.float64)
    attrs = {"standard_name": "time", "axis": "T", "long_name": "model time at the end of the time step"}
    if start and unit in _TIME:
        attrs["units"] = f"days since {start.replace('T', ' ')}"
        attrs["calendar"] = "standard"
        values = values * _TIME[unit][1]
        if unit == "years":
            attrs["comment"] = "model years of 365.25 days"
    elif unit in _TIME:
        attrs["units"] = _DURATION[unit]
        if unit == "years":
            values = values * 365.25
            attrs["comment"] = "model years of 365.25 days"
    else:
        attrs["comment"] = "the deck gives no time unit (ITMUNI 0)"
    ds.add("time", ["time"], values, coord=True, **attrs)
    ds.add("period", ["time"], np.asarray([s.period for s in steps], dtype=np.int32), coord=True,
           long_name="stress period")
    ds.add("step", ["time"], np.asarray([s.step for s in steps], dtype=np.int32), coord=True,
           long_name="time step of the stress period")
    period_times = [np.nan if s.period_time is None else s.period_time for s in steps]
    ds.add("period_time", ["time"], np.asarray(period_times, dtype=np.float64), coord=True,
           long_name="time since the start of the stress period",
           **({"units": _TIME[unit][0]} if unit in _TIME else {}))


def cf_dataset(run, heads=None, drawdowns=None, budget=None, interbed=None) -> CFDataset:
    """The CFDataset of the arrays a run saved (LayerFiles of heads and drawdowns, a
    BudgetFile, {role: LayerFile} of interbed saves; any may be None)."""
    steps = gather(run, heads, drawdowns, budget, interbed)
    if not steps:
        raise ValueError("no saved step to export: give a head, drawdown or cell-by-cell file")
    nlay, nrow, ncol = run.shape
    ds = CFDataset(attrs={
        "Conventions": "CF-1.8",
        "title": " ".join(line.strip() for line in run.data.get("heading", []) if line.strip()) or "keldran run",
        "source": f"keldran {run.data.get('version', '')}".strip(),
        "keldran_run_description": run.path,
        "keldran_exit_status": np.int32(run.status),
    })
    _time(run, ds, steps)
    mapping = _grid(run, ds)
    unit = run.length_unit
    time_symbol = _TIME.get(run.time_unit, (None,))[0]
    cell = ["time", "layer", "row", "column"]
    extra = {"grid_mapping": mapping} if mapping else {}

    def stack(name, kind="float"):
        arrays = [getattr(s, name) for s in steps]
        if all(a is None for a in arrays):
            return None
        shape = next(a.shape for a in arrays if a is not None)
        return np.stack([np.full(shape, np.nan, dtype=np.float32) if a is None else a for a in arrays])

    length = {"units": unit} if unit else {}
    for name, long_name in (("heads", "hydraulic head"), ("drawdowns", "drawdown (starting head minus head)")):
        data = stack(name)
        if data is not None:
            ds.add(name, cell, data, fill=FILL_FLOAT, long_name=long_name,
                   comment="NaN (_FillValue) in no-flow and dry cells", **length, **extra)
    ds.add("ibound", cell, np.stack([s.ibound for s in steps]).astype(np.int32),
           long_name="cell status IBOUND at the end of the step: > 0 active, < 0 constant head, 0 inactive or dry",
           comment="from the run's record of every step" if all(s.ibound_exact for s in steps)
           else "IBOUND at the start with the cells the saved heads show as no-flow or dry set to 0", **extra)
    flow_units = {"units": f"{unit}3 {time_symbol}-1"} if unit and time_symbol else {}
    labels = list(dict.fromkeys(label for s in steps for label in s.flows))
    for label in labels:
        data = np.stack([s.flows.get(label, np.full((nlay, nrow, ncol), np.nan, dtype=np.float32))
                         for s in steps]).astype(np.float32)
        ds.add(term_name(label), cell, data, fill=FILL_FLOAT, long_name=label.strip().lower(),
               keldran_label=label.strip(), comment="volume per time; into the aquifer positive for "
               "boundary and storage terms, towards higher column, row and layer for face flows",
               **flow_units, **extra)
    subsidence = stack("subsidence")
    if subsidence is not None:
        ds.add("subsidence", ["time", "row", "column"], subsidence, fill=FILL_FLOAT,
               long_name="land subsidence (sum of the interbeds' compaction)", **length, **extra)
    for name, long_name in (("compaction", "compaction of the interbeds of the layer"),
                            ("critical_head", "critical (preconsolidation) head of the interbeds")):
        data = stack(name)
        if data is not None:
            ds.add(name, cell, data, fill=FILL_FLOAT, long_name=long_name, **length, **extra)
    return ds


def layer_file_dataset(layer_file, run=None, label=None) -> CFDataset:
    """The CFDataset of one LayerFile: with a run description the full grid; without one
    the series over time, layer, row and column alone."""
    title = (label or (layer_file.records[0].label if layer_file.records else "value")).strip()
    name = {"HEAD": "heads", "DRAWDOWN": "drawdowns"}.get(title, term_name(title))
    if run is not None:
        kind = {"heads": "heads", "drawdowns": "drawdowns"}.get(name)
        if kind is not None:
            return cf_dataset(run, **{kind: layer_file})
    times, layers, values = layer_file.series(label)
    ds = CFDataset(attrs={"Conventions": "CF-1.8", "source": "keldran"})
    ds.add("time", ["time"], times, coord=True, standard_name="time", axis="T",
           long_name="model time at the end of the time step")
    ds.add("layer", ["layer"], np.asarray(layers, dtype=np.int32), coord=True, long_name="layer number")
    ds.add("row", ["row"], np.arange(1, values.shape[2] + 1, dtype=np.int32), coord=True,
           long_name="row number (1 at the north edge of the grid)")
    ds.add("column", ["column"], np.arange(1, values.shape[3] + 1, dtype=np.int32), coord=True,
           long_name="column number (1 at the west edge of the grid)")
    ds.add(name, ["time", "layer", "row", "column"], values, fill=FILL_FLOAT, long_name=title.lower())
    return ds


def to_xarray(run, **files):
    """An xarray Dataset of every array the run saved (the files found through the run
    description when none are given; see keldran.open_results)."""
    if not files:
        from .results import open_results

        files = open_results(run)
    return cf_dataset(run, **files).to_xarray()


def write_netcdf(run, path, **files):
    """Writes every array the run saved to a NetCDF file; returns the CFDataset written."""
    if not files:
        from .results import open_results

        files = open_results(run)
    ds = cf_dataset(run, **files)
    ds.write_netcdf(path)
    return ds
