#!/bin/sh
# Sets a Debian machine up for keldran and runs every test: installs the Debian packages that
# building and testing need and the machine lacks, then runs `make test`. As root it installs
# them with apt-get; as another user it prints the apt-get line to run as root and stops.
#   sh tools/check.sh            (JOBS=4 sh tools/check.sh to build and test on 4 cores)
set -eu
cd "$(dirname "$0")/.."

# The compiler and build tools, and what CPack's Debian package needs (file, and dpkg-shlibdeps
# for the libraries the program depends on); GoogleTest; Debian's Python with the packages the
# result tools and their tests use (netCDF4 and rasterio for the NetCDF and GeoTIFF exports,
# GDAL's own bindings to read the contour files back, Chromium driven by Selenium to load the
# results page); hypre and Open MPI for the multigrid solver and its one- and three-rank tests.
packages="make cmake g++ file dpkg-dev libgtest-dev python3 python3-numpy python3-pytest
python3-matplotlib python3-vtk9 python3-xarray python3-netcdf4 python3-rasterio python3-gdal
python3-pip python3-setuptools chromium chromium-driver python3-selenium
libhypre-dev libopenmpi-dev openmpi-bin"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "keldran set-up: this machine lacks the Debian packages$missing." >&2
    echo "Install them as root (for example with sudo), then run this again:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends$missing" >&2
    exit 1
  fi
  echo "keldran set-up: installing$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # shellcheck disable=SC2086 # one word per package
  apt-get install -y --no-install-recommends $missing
fi

exec make test
