#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (missing packages only), checks that no
# source folder includes a header from a folder above it, builds and runs
# every test twice: a normal build in build/, and a build with the address and
# undefined-behaviour sanitizers in build-asan/ that fails on any report, then
# the concurrency test of libspecklecut under ThreadSanitizer (build-tsan/, only
# what that test needs).
# Then one small run of each deliverable under valgrind, and each fuzz target
# for VELVANE_FUZZ_SECONDS seconds (default 60).
# Tests labelled "long" are skipped; run them with
#   ctest --test-dir build -L long
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

scripts/setup-deps.sh

echo "== layering =="
scripts/check-layers.sh

echo "== normal build =="
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs" -LE long

# The classic run's bytes against the golden runs kept beside the project.
if [[ -x ../shared/golden/check.sh ]]; then
  echo "== golden classic runs =="
  ../shared/golden/check.sh build/app/velvane
fi

echo "== sanitized build (address, undefined) =="
scripts/build.sh build-asan -DVELVANE_SANITIZE=ON -DVELVANE_BUILD_BENCH=OFF
export ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE long

echo "== thread sanitizer: concurrent RemoveSmallRegion calls =="
cmake -S "$root" -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELVANE_SANITIZE_THREAD=ON \
    -DVELVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target specklecut_threads_test
TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$root/tests/specklecut/tsan.supp" build-tsan/tests/specklecut/specklecut_threads_test

echo "== valgrind =="
scripts/valgrind.sh

echo "== fuzzing =="
scripts/fuzz.sh "${VELVANE_FUZZ_SECONDS:-60}"

echo "All tests passed (normal, sanitized, valgrind, fuzzing)."
