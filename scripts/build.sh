#!/usr/bin/env bash
# Configures and builds one build folder, with the Python modules unless the
# arguments ask for a sanitizer or fuzzing build.
# Usage: scripts/build.sh <build-dir> [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
jobs=$(nproc 2>/dev/null || echo 2)
python=(-DVELVANE_PYTHON=ON)
for a in "$@"; do
  case $a in
    -DVELVANE_SANITIZE*=ON | -DVELVANE_FUZZ=ON) python=(-DVELVANE_PYTHON=OFF) ;;
  esac
done
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${python[@]}" "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
