#!/usr/bin/env bash
# Start-up cost of one script run: the bundled hello example run end to end
# (process start to exit, as `QRLScriptConsole build/examples/hello 5`
# runs it) beside /bin/true and `lua5.4 -e 'print(1)'` in the same hyperfine
# run, with the ratios of the medians; then the machine instructions of the
# hello run counted by callgrind, a figure that does not move with the
# machine's load.
#
# Goals: at most 1.5 times /bin/true, less than lua5.4, at most 500,000
# instructions.
#
# The run uses the user's environment as it is (no Wine prefix here means
# the install-folder warning, as a user would see it) and the default
# temporary folder. hello copies nothing out of an archive, so the run makes
# no work directory there (one is made only by the first copy).
#
# Usage: bench/startup.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
program="$build/QRLScriptConsole"
script="$build/examples/hello"
[ -x "$program" ] && [ -f "$script.ncs" ] || { echo "build $program and $script.ncs first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# -N runs each command without a shell; -i because hello exits with its
# parameter, 5.
hyperfine -N -i --warmup 50 --runs "${RUNS:-1000}" --export-json "$work/runs.json" \
  "/bin/true" "$program $script 5" "lua5.4 -e 'print(1)'"

# Medians and minimums in command order, in milliseconds. On a busy machine
# the minimums move least with the load.
mapfile -t medians < <(awk -F'[:,]' '/"median"/ {gsub(/ /, "", $2); printf "%.4f\n", $2 * 1000}' "$work/runs.json")
mapfile -t minimums < <(awk -F'[:,]' '/"min"/ {gsub(/ /, "", $2); printf "%.4f\n", $2 * 1000}' "$work/runs.json")
report() {
  awk -v what="$1" -v t="$2" -v h="$3" -v l="$4" 'BEGIN {
    printf "%s ms: /bin/true %.3f, hello %.3f, lua5.4 %.3f\n", what, t, h, l
    printf "  hello / /bin/true: %.2f (goal at most 1.50)\n", h / t
    printf "  hello / lua5.4:    %.2f (goal below 1.00)\n", h / l
  }'
}
report median "${medians[@]}"
report minimum "${minimums[@]}"

valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$program" "$script" 5 >/dev/null 2>"$work/cg.err" ||
  [ $? -eq 5 ] || { cat "$work/cg.err" >&2; exit 1; }
instructions=$(awk '/^(summary|totals):/ {print $2; exit}' "$work/cg.out")
echo "hello instructions (callgrind): $instructions (goal at most 500000)"
