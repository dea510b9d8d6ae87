#!/usr/bin/env bash
# A suite of script cases against the same number of separate runs, side by
# side in one run, on a generated installation the size of a real one (the
# module-run benchmark's tree: 40 Data zips of 150,000 members, a 250,000-
# entry dialog.tlk, 2,500 override files, a module of 5,000 resources with
# 8 HAKs):
#   loop   N runs of `QRLScriptConsole -nologo -fasttime -module bench hello`
#          in a shell loop, each loading the module
#   suite  one `QRLScriptConsole -test` of N cases of the same run, each
#          case checking the status and the printed line
# Reported: the wall time of each (the best of a few rounds), their ratio,
# and the peak memory (maximum resident set) of one run and of the suite
# (its own and its children's, the largest of them).
#
# Goals: suite <= 0.1 x loop; suite's peak memory < 2 x one run's plus the
# results it holds.
#
# Usage: bench/test_suite_bench.sh [BUILD_DIR] [N]   (defaults: build, 1000)
set -euo pipefail
build=${1:-build}
cases=${2:-1000}
rounds=${ROUNDS:-3}
program="$build/QRLScriptConsole"
tree_builder="$build/bench/bench_module_run_bench"
[ -x "$program" ] && [ -x "$tree_builder" ] || { echo "build $program and $tree_builder first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp/"
mkdir -p "$TMPDIR"

"$tree_builder" --keep "$work/tree" > /dev/null
install="$work/tree/install"
home="$work/tree/home"

# The suite: one file of N cases with the module settings as defaults.
mkdir -p "$work/suite"
{
  printf '{"defaults": {"module": "bench", "home": "%s", "installdir": "%s", "script": "hello",\n' "$home" "$install"
  printf '  "expect": {"status": 0, "output_contains": ["PrintString: hello"]}},\n "cases": [\n'
  for ((i = 0; i < cases; i++)); do
    printf '  {"name": "case %d"}%s\n' "$i" "$([ $i -lt $((cases - 1)) ] && echo ,)"
  done
  printf ']}\n'
} > "$work/suite/bench.test.json"

run_loop() {
  for ((i = 0; i < cases; i++)); do
    "$program" -nologo -fasttime -installdir "$install" -home "$home" -module bench hello > /dev/null
  done
}
run_suite() {
  "$program" -test "$work/suite" -installdir "$install" -home "$home" > "$work/suite.out"
}

now() { date +%s.%N; }
best_loop=""
best_suite=""
for ((round = 0; round < rounds; round++)); do
  start=$(now); run_loop; loop=$(awk -v a="$start" -v b="$(now)" 'BEGIN {print b - a}')
  start=$(now); run_suite; suite=$(awk -v a="$start" -v b="$(now)" 'BEGIN {print b - a}')
  best_loop=$(awk -v x="$loop" -v y="${best_loop:-$loop}" 'BEGIN {print (x < y ? x : y)}')
  best_suite=$(awk -v x="$suite" -v y="${best_suite:-$suite}" 'BEGIN {print (x < y ? x : y)}')
done
grep -q "^$cases passed, 0 failed" <(tail -1 "$work/suite.out") || { echo "the suite did not pass:" >&2; tail -5 "$work/suite.out" >&2; exit 1; }

one_run_kb=$(/usr/bin/time -f %M "$program" -nologo -fasttime -installdir "$install" -home "$home" -module bench hello 2>&1 >/dev/null | tail -1)
suite_kb=$(/usr/bin/time -f %M "$program" -test "$work/suite" -installdir "$install" -home "$home" 2>&1 >/dev/null | tail -1)
results_kb=$(( $(wc -c < "$work/suite.out") / 1024 + 1 ))

awk -v n="$cases" -v l="$best_loop" -v s="$best_suite" -v one="$one_run_kb" -v suite="$suite_kb" -v res="$results_kb" 'BEGIN {
  printf "%d cases, best of the rounds:\n", n
  printf "  loop of separate runs: %.2f s (%.1f ms a run)\n", l, l * 1000 / n
  printf "  -test suite:           %.2f s (%.2f ms a case)\n", s, s * 1000 / n
  printf "  suite / loop:          %.3f (goal at most 0.100)\n", s / l
  printf "peak memory: one run %d KB, suite %d KB, results about %d KB\n", one, suite, res
  printf "  suite / (2 x one run + results): %.2f (goal below 1.00)\n", suite / (2 * one + res)
}'
