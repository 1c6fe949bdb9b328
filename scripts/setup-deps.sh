#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Usage: scripts/setup-deps.sh [extra packages...]
set -euo pipefail

# liblcms2-dev, libpng-dev, libjpeg62-turbo-dev, libtiff-dev: the ICC profiles and
# the colour-corrected images; liblcms2-utils and argyll: the tools that read them
# back (the tests run ArgyllCMS's xicclu, the README shows tificc and jpgicc).
# python3-dev, pybind11-dev, python3-pybind11, python3-numpy: the Python modules;
# python3-pytest, python3-opencv, python3-tifffile, python3-dask,
# python3-distributed: their tests and the Dask example. chromium: the report's
# PDF (velvane report --pdf) and the test that renders the report page.
packages=(build-essential cmake pkg-config libopencv-dev libgtest-dev libbenchmark-dev nlohmann-json3-dev
  liblcms2-dev liblcms2-utils argyll libpng-dev libjpeg62-turbo-dev libtiff-dev libssl-dev
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-opencv python3-tifffile
  python3-dask python3-distributed chromium "$@")
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
