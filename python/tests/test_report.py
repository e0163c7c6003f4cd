"""The results page: one file that needs neither a server nor the network, loaded in headless
Chromium, where the slider changes the time shown."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

import keldran

pytest.importorskip("matplotlib")
from keldran.report import write_report  # noqa: E402

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WELLS = ("name,x,y,layer,time,observed\nW1,1030,760,2,3750,37.5\nW1,1030,760,2,4015,37.2\n"
         "W1,1030,760,2,4562.5,37.0\nS1,450,1250,1,3700,39.3\nS1,450,1250,1,4400,39.0\n")


@pytest.fixture(scope="module")
def page(runs, tmp_path_factory):
    folder = tmp_path_factory.mktemp("report")
    (folder / "wells.csv").write_text(WELLS)
    # The north half of the alluvium is zone 1, the south half zone 2, the sandstone zone 3.
    (folder / "zones.txt").write_text("INTERNAL 1 (FREE) -1\n"
                                      + "".join(("1 " if i < 7 else "2 ") * 20 + "\n" for i in range(15))
                                      + "CONSTANT 3\n")
    out = folder / "report.html"
    done = subprocess.run([sys.executable, "-m", "keldran", "report", runs["valley"].path(".run.json"),
                           "-o", str(out), "--observations", str(folder / "wells.csv"),
                           "--zones", str(folder / "zones.txt")], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": HERE})
    assert done.returncode == 0, done.stderr
    return out


def _data(text):
    return json.loads(re.search(r'<script type="application/json" id="report-data">(.*?)</script>', text,
                                re.S).group(1))


def test_the_page_holds_everything_it_shows(page, runs):
    text = page.read_text(encoding="utf-8")
    # Nothing is fetched: every image is inside the page, no address points elsewhere.
    assert not re.search(r"""(src|href)\s*=\s*["'](?!data:)""", text)
    assert "http://" not in text and "https://" not in text
    data = _data(text)
    heads = keldran.read_heads(runs["valley"].path(".hds"))
    assert [(p["period"], p["step"]) for p in data["times"]] == heads.steps
    assert all(set(p["maps"]) == {"1", "2"} for p in data["times"])
    assert f"max='{len(heads.steps) - 1}'" in text
    for part in ("normal end (exit status 0)", "2 layers, 15 rows, 20 columns", "Budget discrepancies",
                 "Observation wells", "scaled RMSE", "Budget over time", "Zone budgets at the time shown"):
        assert part in text, part
    # One zone table per saved time, only the first shown.
    blocks = re.findall(r"<div class='zones( hidden)?' data-page='(\d+)'>", text)
    assert [int(n) for _, n in blocks] == list(range(len(heads.steps)))
    assert [h for h, _ in blocks] == [""] + [" hidden"] * (len(heads.steps) - 1)


def _browser():
    """A headless Chromium driven by Selenium, or the reason there is none."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return None, "python3-selenium is not installed"
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver")
    if not chromium or not driver:
        return None, "chromium and chromium-driver are not installed"
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    profile = tempfile.mkdtemp(prefix="keldran-chromium-")
    for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                     "--window-size=1400,2000"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return (webdriver.Chrome(service=Service(driver), options=options), profile), None


def test_the_page_loads_in_chromium_and_the_slider_changes_the_time(page, runs, tmp_path):
    found, reason = _browser()
    if found is None:
        if os.environ.get("CI"):
            pytest.fail(f"CI must test the results page in Chromium, but {reason}")
        pytest.skip(f"the results page is not loaded in a browser: {reason}")
    browser, profile = found
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    try:
        browser.get(page.as_uri())
        data = _data(page.read_text(encoding="utf-8"))
        label = browser.find_element(By.ID, "time-label")
        maps = browser.find_elements(By.CSS_SELECTOR, "img.map")
        assert label.text == data["times"][0]["label"] and len(maps) == 2
        first = maps[0].get_attribute("src")
        slider = browser.find_element(By.ID, "time")
        slider.send_keys(Keys.ARROW_RIGHT)
        slider.send_keys(Keys.ARROW_RIGHT)
        assert label.text == data["times"][2]["label"] == "time 4015 days (period 2, step 10)"
        assert maps[0].get_attribute("src") == data["times"][2]["maps"]["1"] != first
        shown = [z.get_attribute("data-page") for z in browser.find_elements(By.CSS_SELECTOR, "div.zones")
                 if z.is_displayed()]
        assert shown == ["2"]
        errors = [entry for entry in browser.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")]
        assert errors == []
        shot = tmp_path / "report.png"
        browser.save_screenshot(str(shot))
    finally:
        browser.quit()
        shutil.rmtree(profile, ignore_errors=True)
    import matplotlib.image

    pixels = matplotlib.image.imread(str(shot))[..., :3]
    assert pixels.shape[1] == 1400 and pixels.std() > 0.05
    # Where to look at it: KELDRAN_SCREENSHOTS names a folder to keep it in.
    keep = os.environ.get("KELDRAN_SCREENSHOTS")
    if keep:
        os.makedirs(keep, exist_ok=True)
        shutil.copy(shot, os.path.join(keep, "report.png"))


def test_a_long_run_steps_over_an_even_selection_of_its_times(runs, tmp_path, monkeypatch):
    import keldran.report

    # The drying example saves six times of two layers; room for six maps is three times,
    # the first and the last among them.
    monkeypatch.setattr(keldran.report, "MAX_MAPS", 6)
    run = keldran.read_run(runs["wetdry"].path(".run.json"))
    out = write_report(run, str(tmp_path / "wetdry.html"))
    text = open(out, encoding="utf-8").read()
    steps = keldran.read_heads(run.find("heads")).steps
    assert [(p["period"], p["step"]) for p in _data(text)["times"]] == [steps[0], steps[2], steps[5]]
    assert "The run saved 6 times; the slider steps over 3 of them" in text
    assert "Observation wells" not in text and "Zone budgets" not in text
