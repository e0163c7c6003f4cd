"""A results page of a run: one self-contained HTML file that any browser opens from the
disk, without a server and without the network.

    keldran.report.write_report(run, "report.html", observations="wells.csv", zones=zones)

It shows the run's summary (status, grid, place on the earth, stress periods, the largest
budget discrepancies), the head map of every layer with one slider over the saved times,
the hydrographs of the observation wells against their measurements and the residual
statistics when an observation table is given, the budget over time, and the zone budgets
of the time shown when zones are given. The pictures are PNG images inside the page; the
maps of one layer share one colour scale, so that moving the slider compares like with
like.
"""

from __future__ import annotations

import base64
import html
import io
import json
import math
import os

import numpy as np

# Above this many maps (layers times saved times) the slider steps over an even selection
# of the saved times, which keeps the page below some 15 MB.
MAX_MAPS = 240


# What each layer type of the block-centred flow package is.
_LAYER_TYPES = {0: "confined", 1: "water table", 2: "confined or unconfined, constant transmissivity",
                3: "confined or unconfined"}


def _png(draw, **kwargs):
    """A data URI of the PNG that draw(file, fmt="png") writes."""
    buffer = io.BytesIO()
    draw(buffer, fmt="png", **kwargs)
    return "data:image/png;base64," + base64.b64encode(buffer.getvalue()).decode("ascii")


def _e(text):
    return html.escape(str(text), quote=True)


def _number(v, digits=6):
    return "" if v is None or (isinstance(v, float) and not math.isfinite(v)) else f"{v:.{digits}g}"


def write_report(run, out, observations=None, zones=None, force=False, warn=None):
    """Writes the results page of `run` (a RunDescription) to `out`. `observations` is an
    observation table (a path, see keldran.observe), `zones` a zone array or zone file.
    Unless `force`, a run that did not end normally or a result file that is not the run's
    is refused (as by keldran.open_results). Returns `out`."""
    from .results import open_results

    run.require_prepared()
    found = open_results(run, force=force, warn=warn)
    heads = found.get("heads")
    if heads is None:
        raise ValueError(f"{run.path}: the run saved no heads to show")
    budget = found.get("budget")
    table = _budget_table(run)
    sections = [_summary(run, table)]
    times, pages, maps = _maps(run, heads, budget)
    sections.append(maps)
    zone_html = None
    if zones is not None:
        from .zones import zone_budget

        zone_html = _zones(zone_budget(run, zones, budget), pages)
    if observations is not None:
        sections.append(_observations(run, heads, observations))
    if table is not None:
        from .plots import budget_plot

        sections.append("<section><h2>Budget over time</h2>"
                        f"<img alt='the budget over time' src='{_png(lambda f, fmt: budget_plot(table, f, run.time_unit, run.length_unit, fmt=fmt))}'>"
                        "</section>")
    if zone_html is not None:
        sections.append(zone_html)
    page = _PAGE.format(title=_e(" / ".join(run.data.get("heading", [])).strip() or run.path),
                        style=_STYLE, body="\n".join(sections),
                        data=json.dumps({"times": pages}).replace("</", "<\\/"), script=_SCRIPT)
    with open(out, "w", encoding="utf-8") as f:
        f.write(page)
    return out


def _budget_table(run):
    from .budget_csv import read_budget_csv

    path = run.find("budget table")
    if path is None or not os.path.exists(path):
        return None
    return read_budget_csv(path)


def _summary(run, table):
    nlay, nrow, ncol = run.shape
    unit = "" if run.time_unit == "undefined" else f" {run.time_unit}"
    length = run.length_unit or "length units"
    rows = [
        ("Status", f"{run.status_text} (exit status {run.status})"),
        ("Program", f"keldran {run.data.get('version', '')}"),
        ("Name file", run.data.get("nameFile", "")),
        ("Grid", f"{nlay} layers, {nrow} rows, {ncol} columns; {run.delr.sum():g} by {run.delc.sum():g} {length}"),
        ("Layers", "; ".join(f"{k + 1}: {_LAYER_TYPES.get(t, f'type {t}')}" for k, t in enumerate(run.layer_types))),
        ("Time unit", run.time_unit),
        ("Saved times", f"{len(run.times)} time steps, the last ending at {run.times[-1]:g}{unit}"
         if run.times else "none"),
    ]
    geo = run.georeference
    if geo.placed:
        rows.append(("Place on the earth", f"south-west corner at ({geo.origin[0]:.2f}, {geo.origin[1]:.2f}), turned "
                     f"{geo.rotation or 0:g}° counter-clockwise{', ' + geo.crs if geo.crs else ''}"
                     f"{', time 0 on ' + geo.start_date if geo.start_date else ''}"))
    text = "".join(f"<tr><th>{_e(k)}</th><td>{_e(v)}</td></tr>" for k, v in rows)
    periods = "".join(
        f"<tr><td>{p.get('period')}</td><td>{_number(p.get('PERLEN'))}</td><td>{p.get('NSTP')}</td>"
        f"<td>{_number(p.get('TSMULT'))}</td></tr>" for p in run.data.get("stressPeriods", []))
    out = (f"<section id='summary'><h2>Run</h2><table class='facts'>{text}</table>"
           "<h3>Stress periods</h3><table><tr><th>period</th><th>length</th><th>time steps</th>"
           f"<th>multiplier</th></tr>{periods}</table>")
    if table is not None and len(table):
        rate = np.abs(table["RATE PERCENT DISCREPANCY"].astype(np.float64))
        volume = np.abs(table["CUMULATIVE PERCENT DISCREPANCY"].astype(np.float64))
        worst = int(np.argmax(rate))
        out += ("<h3>Budget discrepancies</h3><table><tr><th></th><th>rate</th><th>cumulative</th></tr>"
                f"<tr><th>largest, percent</th><td>{rate[worst]:.2f} (period {table['period'][worst]}, step "
                f"{table['step'][worst]})</td><td>{volume.max():.2f}</td></tr>"
                f"<tr><th>at the end, percent</th><td>{table['RATE PERCENT DISCREPANCY'][-1]:.2f}</td>"
                f"<td>{table['CUMULATIVE PERCENT DISCREPANCY'][-1]:.2f}</td></tr></table>")
    return out + "</section>"


def _maps(run, heads, budget):
    """The head maps of every layer at the saved times the slider steps over."""
    from .plots import head_map

    steps = heads.steps
    chosen = list(range(len(steps)))
    layers = heads.layers
    note = ""
    if len(layers) * len(steps) > MAX_MAPS:
        count = max(2, MAX_MAPS // max(len(layers), 1))
        chosen = sorted(set(np.linspace(0, len(steps) - 1, count).round().astype(int).tolist()))
        note = (f"<p class='note'>The run saved {len(steps)} times; the slider steps over {len(chosen)} of "
                "them, evenly spread, the first and the last among them.</p>")
    limits = {}
    for layer in layers:
        values = np.concatenate([r.data[np.isfinite(r.data)] for r in heads.records
                                 if r.layer == layer and r.title == "HEAD"] or [np.zeros(1)])
        limits[layer] = (float(values.min()), float(values.max()))
    pages = []
    unit = "" if run.time_unit == "undefined" else f" {run.time_unit}"
    for n in chosen:
        period, step = steps[n]
        record = heads.get(layer=layers[0], period=period, step=step)
        images = {}
        for layer in layers:
            images[str(layer)] = _png(lambda f, fmt, layer=layer: head_map(
                run, heads, layer, f, period=period, step=step, budget=budget, limits=limits[layer], fmt=fmt,
                size=(6.4, 5.4), dpi=80))
        pages.append({"label": f"time {record.total_time:g}{unit} (period {period}, step {step})",
                      "period": period, "step": step, "maps": images})
    first = pages[0]
    figures = "".join(
        f"<figure><img class='map' data-layer='{layer}' alt='heads in layer {layer}' "
        f"src='{first['maps'][str(layer)]}'><figcaption>layer {layer}</figcaption></figure>" for layer in layers)
    last = len(pages) - 1
    return ([p["label"] for p in pages], pages,
            "<section id='maps'><h2>Heads</h2>" + note +
            "<p class='note'>The maps of a layer share one colour scale over all the times of the slider.</p>" +
            f"<div class='slider'><label for='time'>Saved time</label> <input type='range' id='time' min='0' "
            f"max='{last}' value='0' step='1'> <output id='time-label' for='time'>{_e(first['label'])}</output></div>"
            f"<div class='maps'>{figures}</div></section>")


def _observations(run, heads, table):
    """Hydrographs of the observation wells, simulated at every saved time, with their
    measurements, and the residual statistics."""
    import dataclasses

    from .observe import observe, read_observations

    rows, world = read_observations(table, run) if not isinstance(table, (list, tuple)) else (list(table), False)
    obs = observe(run, rows, layers=heads, world=world)
    wells = {}
    for given, result in zip(rows, obs.rows):
        wells.setdefault((given.name, given.layer, given.screen, given.x, given.y), (given, []))[1].append(result)
    saved = np.asarray(heads.times)
    series = {}
    for given, results in wells.values():
        probes = [dataclasses.replace(given, time=float(t), observed=math.nan) for t in saved]
        simulated = observe(run, probes, layers=heads, world=world).rows["simulated"]
        series[(given.name, results[0]["layer"])] = (saved, simulated, results)
    picture = _png(lambda f, fmt: _hydrographs(run, series, f, fmt))
    cells = "".join(
        f"<tr><td>{_e(s['name'])}</td><td>{int(s['count'])}</td><td>{_number(s['mean_error'], 4)}</td>"
        f"<td>{_number(s['mean_absolute_error'], 4)}</td><td>{_number(s['rmse'], 4)}</td>"
        f"<td>{_number(s['scaled_rmse'], 3)}</td></tr>" for s in obs.summary())
    flagged = [r for r in obs.rows if r["flag"]]
    flags = ("<p class='note'>" + "; ".join(f"{_e(r['name'])} at {r['time']:g}: {_e(r['flag'])}" for r in flagged[:20])
             + (" ..." if len(flagged) > 20 else "") + "</p>") if flagged else ""
    return ("<section id='observations'><h2>Observation wells</h2>"
            f"<img alt='hydrographs of the observation wells' src='{picture}'>"
            "<table><tr><th>well</th><th>count</th><th>mean error</th><th>mean absolute error</th><th>RMSE</th>"
            f"<th>scaled RMSE</th></tr>{cells}</table><p class='note'>Residuals are observed minus simulated.</p>"
            f"{flags}</section>")


def _hydrographs(run, series, out, fmt):
    from .plots import _pyplot, mark_periods, period_ends, time_label

    plt = _pyplot()
    count = max(len(series), 1)
    cols = min(3, count)
    rows = math.ceil(count / cols)
    fig, axes = plt.subplots(rows, cols, figsize=(4.2 * cols, 2.9 * rows), squeeze=False)
    length = run.length_unit
    for ax, ((name, layer), (t, simulated, measured)) in zip(axes.ravel(), series.items()):
        ax.plot(t, simulated, ".-", color="#1565c0", ms=4, label="simulated (at the saved times)")
        observed = [(r["time"], r["observed"]) for r in measured if np.isfinite(r["observed"])]
        if observed:
            ax.plot(*zip(*observed), "o", color="#c62828", ms=4, label="observed")
        slack = 1e-6 * max(abs(t[0]), abs(t[-1]), 1.0) if len(t) else 0
        mark_periods(ax, [(e, p) for e, p in period_ends(run) if len(t) and t[0] - slack <= e <= t[-1] + slack])
        ax.set_title(f"{name} (layer {layer})", fontsize=9)
        ax.set_xlabel(time_label(run), fontsize=8)
        ax.set_ylabel("head" + (f" ({length})" if length else ""), fontsize=8)
        ax.tick_params(labelsize=7)
        ax.grid(True, alpha=0.3)
        ax.legend(fontsize=7)
    for ax in axes.ravel()[len(series):]:
        ax.axis("off")
    fig.tight_layout()
    fig.savefig(out, dpi=80, format=fmt)
    plt.close(fig)


def _zones(zb, pages):
    """One table of the zone budgets per saved time of the slider ("not saved" where the
    cell-by-cell file has no step there), shown with the time the slider shows."""
    blocks = []
    steps = set(zb.steps)
    for n, page in enumerate(pages):
        key = (page["period"], page["step"])
        hidden = "" if n == 0 else " hidden"
        if key not in steps:
            blocks.append(f"<div class='zones{hidden}' data-page='{n}'><p class='note'>The cell-by-cell file "
                          "saved no flows at this time.</p></div>")
            continue
        at = zb.at(*key)
        rows = []
        for zone, terms in at.items():
            for term, (vin, vout) in terms.items():
                total = " class='total'" if term == "TOTAL" else ""
                rows.append(f"<tr{total}><td>{zone}</td><td>{_e(term)}</td><td>{vin:.4f}</td><td>{vout:.4f}</td>"
                            f"<td>{vin - vout:.4f}</td></tr>")
        blocks.append(f"<div class='zones{hidden}' data-page='{n}'><table><tr><th>zone</th><th>term</th>"
                      "<th>in</th><th>out</th><th>in - out</th></tr>" + "".join(rows) + "</table></div>")
    missing = ("<p class='note'>The cell-by-cell file holds no " + ", ".join(_e(t) for t in zb.missing)
               + ": the zone budgets leave it out and do not close.</p>") if zb.missing else ""
    return ("<section id='zones'><h2>Zone budgets at the time shown</h2><p class='note'>Rates of flow; ZONE n is "
            "the exchange with zone n.</p>" + missing + "".join(blocks) + "</section>")


_STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; max-width: 1400px; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; border-bottom: 1px solid #ccc; margin-top: 1.6em; }
h3 { font-size: 1em; }
table { border-collapse: collapse; margin: 0.4em 0; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: left; }
td { font-variant-numeric: tabular-nums; }
table.facts th { background: #f3f3f3; }
tr.total td { font-weight: bold; }
.maps { display: flex; flex-wrap: wrap; gap: 1em; }
figure { margin: 0; } figcaption { text-align: center; font-size: 0.85em; color: #555; }
.slider { margin: 0.6em 0; font-size: 1em; }
.slider input { width: 26em; vertical-align: middle; }
.note { color: #555; font-size: 0.85em; }
.hidden { display: none; }
img { max-width: 100%; }
"""

_SCRIPT = """
(function () {
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var slider = document.getElementById('time');
  var label = document.getElementById('time-label');
  function show(n) {
    var page = data.times[n];
    label.textContent = page.label;
    var maps = document.querySelectorAll('img.map');
    for (var i = 0; i < maps.length; i++) {
      maps[i].src = page.maps[maps[i].getAttribute('data-layer')];
    }
    var zones = document.querySelectorAll('div.zones');
    for (var j = 0; j < zones.length; j++) {
      zones[j].classList.toggle('hidden', zones[j].getAttribute('data-page') !== String(n));
    }
  }
  slider.addEventListener('input', function () { show(Number(slider.value)); });
  show(Number(slider.value));
})();
"""

_PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<title>{title}</title>
<style>{style}</style>
</head>
<body>
<h1>{title}</h1>
{body}
<script type="application/json" id="report-data">{data}</script>
<script>{script}</script>
</body>
</html>
"""
