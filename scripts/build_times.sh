#!/usr/bin/env bash
# Prints the 20 slowest compile steps of a build folder's latest build, from
# ninja's log, so that whoever adds code sees what it costs. A step served by
# ccache shows as fast: clear the cache (ccache -C) to see true costs.
#   scripts/build_times.sh [BUILD_DIR] [COUNT]
set -euo pipefail
dir=${1:-build/asan}
count=${2:-20}
log="$dir/.ninja_log"
if [ ! -f "$log" ]; then
  echo "build_times: no ninja log in $dir (build it first)" >&2
  exit 1
fi
# The log appends one line per finished step (start and end in ms); a step
# rebuilt later appears again, so the last line of each output wins.
steps=$(awk -F'\t' 'NR > 1 && $4 ~ /\.o$/ { ms[$4] = $2 - $1 }
  END { for (o in ms) printf "%8.1f s  %s\n", ms[o] / 1000, o }' "$log" | sort -rn)
printf '%s\n' "$steps" | sed -n "1,${count}p"
printf '%s\n' "$steps" | awk '{ t += $1; n++ } END { printf "%8.1f s  in all, %d compile steps\n", t, n }'
