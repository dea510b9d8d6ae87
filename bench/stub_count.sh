#!/usr/bin/env bash
# How many calls of the real scripts a stub still answers: every compiled
# script of ../shared/realdata/ncs run without a module, and every .NCS of
# the module folders md01 and md02 run with `-module md0x` (the folders seen
# as module folders of a home folder made here), each with
# `-nologo -stubs -fasttime -until 60s -calllog FILE`. Counts the call log's
# records with "mode":"stubbed", in all and by action, and prints the total
# of each set, the grand total and the actions by count (most first).
#
# Usage: bench/stub_count.sh [BUILD_DIR] [TOP]   (defaults: build, 40 actions)
set -uo pipefail
build=${1:-build}
top=${2:-40}
program="$build/QRLScriptConsole"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
realdata="$root/../shared/realdata"
[ -x "$program" ] || { echo "build $program first" >&2; exit 1; }
[ -d "$realdata/ncs" ] || { echo "$realdata is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/Modules" "$work/logs"
for module in md01 md02; do ln -s "$realdata/moddir/$module" "$work/home/Modules/$module"; done

run() {  # run LOG OPTIONS... SCRIPT
  local log=$1
  shift
  timeout 120 "$program" -nologo -stubs -fasttime -until 60s -calllog "$log" "$@" </dev/null >/dev/null 2>&1
}
n=0
for script in "$realdata"/ncs/*.ncs "$realdata"/ncs/*.NCS; do
  [ -f "$script" ] || continue
  n=$((n + 1))
  run "$work/logs/plain_$n.jsonl" "$script"
done
for module in md01 md02; do
  for script in "$realdata/moddir/$module"/*.NCS "$realdata/moddir/$module"/*.ncs; do
    [ -f "$script" ] || continue
    n=$((n + 1))
    name=$(basename "$script")
    run "$work/logs/${module}_$n.jsonl" -installdir "$work/home" -home "$work/home" -module "$module" "${name%.*}"
  done
done
count() { cat "$@" 2>/dev/null | grep -c '"mode":"stubbed"'; }
plain=$(count "$work"/logs/plain_*.jsonl)
md01=$(count "$work"/logs/md01_*.jsonl)
md02=$(count "$work"/logs/md02_*.jsonl)
echo "stubbed calls: $plain without a module, $md01 with -module md01, $md02 with -module md02: $((plain + md01 + md02)) in all"
cat "$work"/logs/*.jsonl 2>/dev/null | grep '"mode":"stubbed"' | sed -n 's/.*"action":"\([^"]*\)".*/\1/p' |
  sort | uniq -c | sort -k1,1nr -k2 | head -n "$top"
