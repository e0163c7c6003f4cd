"""The program and the Python package install where they belong: cmake --install, the
Debian package made by CPack, and pip; the version stands in one place."""

import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE, keldran_exe

VERSION = re.search(r'^__version__ = "([0-9.]+)"$',
                    open(os.path.join(SOURCE, "python", "keldran", "_version.py")).read(), re.M).group(1)


def _build_dir():
    build = os.path.dirname(keldran_exe())
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        pytest.skip(f"{build} is not a CMake build folder")
    return build


def _python_dir(prefix):
    done = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "cmake", "python_site.py"), prefix],
                          capture_output=True, text=True, check=True)
    return done.stdout.strip()


def test_cmake_install_puts_program_package_and_command_in_place(tmp_path, runs):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", _build_dir(), "--prefix", str(prefix)], check=True,
                   capture_output=True)
    version = subprocess.run([str(prefix / "bin" / "keldran"), "--version"], capture_output=True, text=True)
    assert version.returncode == 0 and VERSION in version.stdout + version.stderr
    env = {**os.environ, "PYTHONPATH": str(prefix / _python_dir(str(prefix)))}
    out = tmp_path / "budget.png"
    done = subprocess.run([sys.executable, str(prefix / "bin" / "keldran-results"), "budget",
                           runs["valley"].path(".budget.csv"), "-o", str(out)],
                          capture_output=True, text=True, env=env, cwd=str(tmp_path))
    assert done.returncode == 0, done.stderr
    assert out.stat().st_size > 1000
    # The examples come from their file list, without the outputs of a run.
    examples = prefix / "share" / "doc" / "keldran" / "examples"
    assert (examples / "river-valley" / "valley.nam").exists()
    assert not list(examples.glob("*/*.lst")) and not list(examples.glob("*/*.hds"))


def test_the_default_prefix_puts_the_package_where_debians_python_looks(tmp_path):
    # Once installed under lib/python3/dist-packages of /usr/local, which no Python reads.
    build = _build_dir()
    cache = open(os.path.join(build, "CMakeCache.txt")).read()
    prefix = re.search(r"^CMAKE_INSTALL_PREFIX:PATH=(.*)$", cache, re.M).group(1)
    stage = tmp_path / "stage"
    subprocess.run(["cmake", "--install", build], check=True, capture_output=True,
                   env={**os.environ, "DESTDIR": str(stage)})
    folder = os.path.join(prefix, _python_dir(prefix))
    assert (stage / folder.lstrip("/") / "keldran" / "heads.py").exists()
    searched = subprocess.run(["/usr/bin/python3", "-c", "import sys; print('\\n'.join(sys.path))"],
                              capture_output=True, text=True, check=True).stdout.split("\n")
    assert folder in searched, (folder, searched)


def test_the_examples_file_list_names_every_file_of_the_examples():
    if shutil.which("git") is None or not os.path.exists(os.path.join(SOURCE, ".git")):
        pytest.skip("not a git checkout")
    tracked = subprocess.run(["git", "ls-files", "examples"], cwd=SOURCE, capture_output=True, text=True).stdout.split()
    listed = [line for line in open(os.path.join(SOURCE, "examples", "files.txt")).read().split("\n")
              if line and not line.startswith("#")]
    assert sorted("examples/" + f for f in listed) == sorted(f for f in tracked if f != "examples/files.txt")


@pytest.mark.skipif(shutil.which("cpack") is None or shutil.which("dpkg-deb") is None,
                    reason="cpack or dpkg-deb is missing")
def test_cpack_builds_a_debian_package(tmp_path):
    build = _build_dir()
    subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                    "-B", str(tmp_path)], check=True, capture_output=True, cwd=build)
    debs = [f for f in os.listdir(tmp_path) if f.endswith(".deb")]
    assert len(debs) == 1
    deb = str(tmp_path / debs[0])
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
    for path in ("./usr/bin/keldran", "./usr/bin/keldran-results", "./usr/lib/python3/dist-packages/keldran/heads.py",
                 "./usr/share/doc/keldran/copyright", "./usr/share/doc/keldran/examples/river-valley/valley.nam"):
        assert path in listing
    assert "__pycache__" not in listing and ".lst\n" not in listing

    def field(name):
        return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True, check=True).stdout.strip()

    assert field("Version") == VERSION
    assert field("Depends").startswith("python3, python3-numpy")
    # Only what the package uses: the pictures, NetCDF, GeoTIFF and xarray; VTK is not needed
    # to write VTK files.
    assert field("Recommends") == "python3-matplotlib, python3-netcdf4, python3-rasterio, python3-xarray"


def test_the_version_stands_in_one_place():
    import keldran

    assert keldran.__version__ == VERSION
    done = subprocess.run([keldran_exe(), "--version"], capture_output=True, text=True)
    assert VERSION in done.stdout + done.stderr


def test_pip_installs_the_package(tmp_path):
    have = subprocess.run([sys.executable, "-c", "import setuptools, pip"], capture_output=True)
    if have.returncode != 0:
        pytest.skip("pip or setuptools is missing")
    work = tmp_path / "src"
    shutil.copytree(os.path.join(SOURCE, "python"), work, ignore=shutil.ignore_patterns("__pycache__", "tests"))
    target = tmp_path / "site"
    done = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps",
                           "--no-index", "--target", str(target), str(work)], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    assert (target / "keldran" / "framing.py").exists()
    assert (target / "bin" / "keldran-results").exists()
    assert list(target.glob(f"keldran-{VERSION}.dist-info"))
