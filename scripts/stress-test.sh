#!/usr/bin/env bash
# Runs `make test` as a small, busy machine would: pinned to two CPUs, with a
# CPU hog of twice that many spinning processes on the same CPUs, several
# times in a row. A test that races the clock or the machine's load fails
# here long before it fails for a user.
#
#   scripts/stress-test.sh [ROUNDS] [-- extra make arguments]
#
# ROUNDS defaults to 3. CPUS (default: the first two this process may run on)
# and HOGS (default: twice the number of CPUs) may be set in the environment.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=3
if [[ $# -gt 0 && $1 != -- ]]; then
  rounds=$1
  shift
fi
[[ ${1:-} == -- ]] && shift

if ! command -v taskset >/dev/null; then
  echo "stress-test: taskset is missing (package util-linux)" >&2
  exit 2
fi

# The CPUs this process may run on, as taskset prints them ("0-7" or "0,2,4").
allowed=$(taskset -pc $$ | sed 's/.*: //')
expand() {
  local part out=()
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then
      out+=($(seq "${part%-*}" "${part#*-}"))
    else
      out+=("$part")
    fi
  done
  echo "${out[@]}"
}
read -ra cpu_list <<<"$(expand "$allowed")"
CPUS=${CPUS:-$(IFS=,; echo "${cpu_list[*]:0:2}")}
count=$(tr ',' '\n' <<<"$CPUS" | wc -l)
HOGS=${HOGS:-$((count * 2))}

hogs=()
stop_hogs() {
  if [[ ${#hogs[@]} -gt 0 ]]; then
    kill "${hogs[@]}" 2>/dev/null || true
    wait "${hogs[@]}" 2>/dev/null || true
  fi
  hogs=()
}
trap stop_hogs EXIT INT TERM

for ((i = 0; i < HOGS; i++)); do
  taskset -c "$CPUS" bash -c 'while :; do :; done' &
  hogs+=($!)
done
echo "stress-test: make test on CPUs $CPUS beside $HOGS spinning processes, $rounds rounds"

for ((round = 1; round <= rounds; round++)); do
  start=$(date +%s)
  if ! taskset -c "$CPUS" make --no-print-directory test "$@"; then
    echo "stress-test: round $round of $rounds failed after $(($(date +%s) - start)) s" >&2
    exit 1
  fi
  echo "stress-test: round $round of $rounds passed in $(($(date +%s) - start)) s"
done
