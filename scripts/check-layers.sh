#!/usr/bin/env bash
# Checks the layering of the source folders: a folder includes headers of its
# own and of the folders below it, never of a folder above it or beside it.
#
#   app/  python/          7  the command line and the analysis run; the Python modules
#   export/  measure/      6  the ICC profile and .cube export (Little CMS); the region
#   report/                   statistics (include/velvane/Measure.h); the calibration report page
#   api/                   5  the library behind the public headers (include/velvane/), and
#                             what the public values hold for the folders above (LibraryAccess.h)
#   calib/                 4  colour correction, the calibrations and their file
#   core/engine/           3  the prepared conversions
#   detect/  core/model/   2  chart detectors; the camera models and their fits
#   core/colour/           1  colour science; the small-region library
#   specklecut/
#   regression/  io/       0  least-squares models; reading and writing files
#
# Headers are included by name ("CDetect.h"), so each quoted include is looked
# up by file name among the folders' headers. The public headers (velvane/...)
# are for api/ and the folders above it: the folders below api/ have their own
# twins of what they need (MessageSink.h, RgbSpaceId, PixelOrder, the classic
# white), which api/ maps the public types to. The folders below app/ and
# python/ must not print (printf, puts, std::cout, std::cerr, fprintf to a standard stream).
# Exits 1 listing every violation.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

declare -A level=([regression]=0 [io]=0 [core/colour]=1 [specklecut]=1 [detect]=2 [core/model]=2 [core/engine]=3 [calib]=4 [api]=5 [export]=6 [measure]=6 [report]=6 [app]=7 [python]=7)
# The lowest level that may include the public headers.
public_level=${level[api]}

# Header file name -> folder that holds it.
declare -A owner
for folder in "${!level[@]}"; do
    while IFS= read -r header; do
        name=$(basename "$header")
        if [[ -n "${owner[$name]:-}" && "${owner[$name]}" != "$folder" ]]; then
            echo "check-layers: $name exists in both ${owner[$name]}/ and $folder/" >&2
            exit 1
        fi
        owner[$name]=$folder
    done < <(find "$folder" -name '*.h' -type f)
done

status=0
for folder in "${!level[@]}"; do
    while IFS= read -r source; do
        while IFS= read -r line; do
            name=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"${line#*:}")
            # The public headers (include/velvane/) depend on nothing of ours,
            # but only api/ and the folders above it may include them.
            if [[ $name == velvane/* ]]; then
                if (( level[$folder] < public_level )); then
                    echo "check-layers: ${source}:${line%%:*} includes the public header $name, which is for api/ and the folders above it, not $folder/" >&2
                    status=1
                fi
                continue
            fi
            name=$(basename "$name")
            other=${owner[$name]:-}
            if [[ -z "$other" || "$other" == "$folder" ]]; then
                continue
            fi
            if (( level[$other] >= level[$folder] )); then
                echo "check-layers: ${source}:${line%%:*} includes $name from $other/, which is not below $folder/" >&2
                status=1
            fi
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$source" || true)
    done < <(find "$folder" \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -type f)
done

# The library folders never print: their messages go to the sink they are
# given (io/MessageSink.h; behind the public API the call's FailureSink, which
# passes progress and warnings on to the caller's velvane::Diagnostics); only
# app/ prints (and python/ raises).
while IFS= read -r hit; do
    echo "check-layers: $hit prints; report through the diagnostics sink instead" >&2
    status=1
done < <(grep -rnE '(^|[^a-z_])(printf|puts|fputs)\(|std::(cout|cerr|clog)|fprintf\((stderr|stdout)' \
             regression io detect calib api export specklecut --include='*.cpp' --include='*.h' || true)

if (( status == 0 )); then
    echo "check-layers: every folder includes only from itself and the folders below it, the public headers only from api/ up; only app/ and python/ print"
fi
exit $status
