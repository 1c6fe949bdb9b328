#!/usr/bin/env bash
# Builds bench_analysis and velvane in build/, runs the analysis benchmarks
# (medians of 5 repetitions; the multi-second 24-megapixel chart search and
# whole run take 3), then runs the real program on the generated 24-megapixel
# photograph under /usr/bin/time -v, with the 24- and the 2-megapixel
# calibration photograph, and prints wall time and peak memory.
#
# Usage: scripts/bench.sh [extra benchmark arguments, e.g. --benchmark_filter=WriteLab]
# The generated inputs stay in build/bench-data/; the results also go to
# build/bench-analysis.json.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup-deps.sh time

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target bench_analysis velvane bench_peer_mcc -j2

data=build/bench-data
echo "== load before: $(uptime)"
build/bench/bench_analysis --bench_data="$data" \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$root/build/bench-analysis.json" --benchmark_out_format=json "$@"
echo "== load after: $(uptime)"

# A command in the working folder (data/ in it), output on disk, under
# /usr/bin/time: prints wall time and peak memory after LABEL.
timed() {
  local label=$1
  shift
  local log
  log=$(mktemp)
  (cd "$data" && /usr/bin/time -v "$@" >run-stdout.txt 2>"$log") || { cat "$log"; rm -f "$log"; return 1; }
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
  printf '%-44s wall %s  max RSS %d MiB  %s\n' "$label" "$wall" $((rss / 1024)) \
    "$(grep -a -o 'Matching Angle.*' "$data/run-stdout.txt" | head -1)"
  rm -f "$log" "$data/run-stdout.txt"
}
echo "== photo-24mp.jpg (6000 x 4000), load: $(uptime | sed 's/.*load/load/')"
for calib in calibration-24mp.jpg calibration-7mp.jpg calibration.jpg; do
  timed "velvane, $calib" ../app/velvane photo-24mp.jpg "$calib" out-velvane.txt
done
rm -f "$data/out-velvane.txt"
# The same job with OpenCV contrib's chart detector and colour-correction model.
timed "OpenCV mcc + ccm, calibration-7mp.jpg" ../bench/bench_peer_mcc photo-24mp.jpg calibration-7mp.jpg out-peer.txt
rm -f "$data/out-peer.txt"
# A saved calibration converted to text and to float TIFF.
(cd "$data" && ../app/velvane calibrate calibration-7mp.jpg calibration-7mp.json >/dev/null)
timed "velvane convert --format text" ../app/velvane convert -o out-convert.txt calibration-7mp.json photo-24mp.jpg
timed "velvane convert --format tiff" ../app/velvane convert --format tiff -o out-convert.tif \
  calibration-7mp.json photo-24mp.jpg
rm -f "$data/out-convert.txt" "$data/out-convert.tif"
echo "== load at the end: $(uptime | sed 's/.*load/load/')"
