#!/usr/bin/env bash
# Cost of the module's world in a run: the bundled hello example run with
# `-module md01` (../shared/realdata/moddir/md01, seen as a module folder of
# a home folder made here) without and with -stubs. With -stubs the run
# builds md01's world from its module.ifo, 13 .are and 13 .git files (166
# objects) before the script runs; hello asks the world nothing. Prints the
# median and the minimum of RUNS runs of each (default 51), taken in turns,
# and their ratio.
#
# Goal: the run with -stubs at most 1.2 times the run without.
#
# Each run is timed by the shell's own clock (EPOCHREALTIME), around the
# program alone.
#
# Usage: bench/module_world.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
program="$build/QRLScriptConsole"
script="$build/examples/hello"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
md01="$root/../shared/realdata/moddir/md01"
[ -x "$program" ] && [ -f "$script.ncs" ] || { echo "build $program and $script.ncs first" >&2; exit 1; }
[ -d "$md01" ] || { echo "$md01 is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/Modules" "$work/install"
ln -s "$md01" "$work/home/Modules/md01"

time_us() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null || true  # hello exits with its parameter, 5
  local end=$EPOCHREALTIME
  echo $(( ${end/[.,]/} - ${start/[.,]/} ))
}
options=(-nologo -module md01 -home "$work/home" -installdir "$work/install")
plain_times=() stubs_times=()
for _ in $(seq "${RUNS:-51}"); do
  plain_times+=("$(time_us "$program" "${options[@]}" "$script" 5)")
  stubs_times+=("$(time_us "$program" "${options[@]}" -stubs "$script" 5)")
done
# median_and_minimum <times...>: "median minimum", in milliseconds.
median_and_minimum() {
  printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { printf "%.3f %.3f", t[int((NR + 1) / 2)] / 1000, t[1] / 1000 }'
}
read -r plain plain_min <<< "$(median_and_minimum "${plain_times[@]}")"
read -r stubs stubs_min <<< "$(median_and_minimum "${stubs_times[@]}")"
awk -v p="$plain" -v s="$stubs" -v pm="$plain_min" -v sm="$stubs_min" 'BEGIN {
  printf "                                 median (ratio)        minimum (ratio)\n"
  printf "hello -module md01:              %8.3f ms            %8.3f ms\n", p, pm
  printf "hello -module md01 -stubs:       %8.3f ms (%.2f x)   %8.3f ms (%.2f x)   (goal at most 1.20 x)\n", s, s / p, sm, sm / pm
}'
