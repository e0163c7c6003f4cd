"""The program and the Python package install where they belong: cmake --install, the
Debian package made by CPack, and pip."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE, keldran_exe


def _build_dir():
    build = os.path.dirname(keldran_exe())
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        pytest.skip(f"{build} is not a CMake build folder")
    return build


def test_cmake_install_puts_program_package_and_command_in_place(tmp_path, runs):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", _build_dir(), "--prefix", str(prefix)], check=True,
                   capture_output=True)
    version = subprocess.run([str(prefix / "bin" / "keldran"), "--version"], capture_output=True, text=True)
    assert version.returncode == 0 and "0.1.0" in version.stdout + version.stderr
    env = {**os.environ, "PYTHONPATH": str(prefix / "lib" / "python3" / "dist-packages")}
    out = tmp_path / "budget.png"
    done = subprocess.run([sys.executable, str(prefix / "bin" / "keldran-results"), "budget",
                           runs["valley"].path(".budget.csv"), "-o", str(out)],
                          capture_output=True, text=True, env=env, cwd=str(tmp_path))
    assert done.returncode == 0, done.stderr
    assert out.stat().st_size > 1000


@pytest.mark.skipif(shutil.which("cpack") is None or shutil.which("dpkg-deb") is None,
                    reason="cpack or dpkg-deb is missing")
def test_cpack_builds_a_debian_package(tmp_path):
    build = _build_dir()
    subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                    "-B", str(tmp_path)], check=True, capture_output=True, cwd=build)
    debs = [f for f in os.listdir(tmp_path) if f.endswith(".deb")]
    assert len(debs) == 1
    listing = subprocess.run(["dpkg-deb", "-c", str(tmp_path / debs[0])], capture_output=True,
                             text=True, check=True).stdout
    for path in ("./usr/bin/keldran", "./usr/bin/keldran-results",
                 "./usr/lib/python3/dist-packages/keldran/heads.py"):
        assert path in listing
    assert "__pycache__" not in listing
    control = subprocess.run(["dpkg-deb", "-f", str(tmp_path / debs[0]), "Depends"],
                             capture_output=True, text=True, check=True).stdout
    assert "python3-numpy" in control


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
