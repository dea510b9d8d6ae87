#!/usr/bin/env bash
# Cost of the call log: one run of a script that makes 100,000 action calls
# (ten deferred commands, each a loop of 5,000 GetLocalInt and 5,000
# SetLocalInt calls, answered by the simulated locals of -stubs; -fasttime,
# so nothing waits), timed end to end without -calllog, with -calllog to a
# file in the temporary folder, and with -calllog /dev/null (the formatting
# alone, no file to fill). Prints the median and the minimum of RUNS runs
# of each (default 21), taken in turns, and their ratios to the run without
# the log.
#
# Goal: the run with the log at most twice the run without it. The log of
# this run is 23 MB of JSON lines (some 230 bytes a call). The /dev/null run
# shows the building of the records alone; the file run adds the kernel's
# copy of them into the page cache (`TMPDIR=/dev/shm bench/calllog.sh`
# shows tmpfs). The last line is a floor for the file run: dd writing as
# many bytes (zeros, in blocks of 256 KiB) to a new file in the same folder,
# by dd's own clock, so without a process's start and end. A file run
# cannot take less than the run without the log plus that.
#
# Each run is timed by the shell's own clock (EPOCHREALTIME), around the
# program alone: no other process is started between the two readings.
#
# Usage: bench/calllog.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
program="$build/QRLScriptConsole"
assembler="$build/ncsasm"
[ -x "$program" ] && [ -x "$assembler" ] || { echo "build $program and $assembler first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{
  printf '        JSR main\n        RETN\nmain:\n'
  for i in 1 2 3 4 5 6 7 8 9 10; do
    printf '        STORE_STATE.10 0, 0\n        JMP queue%d\n        JSR work\n        RETN\n' "$i"
    printf 'queue%d:\n        CONSTF 0.0\n        ACTION 7, 2             ; DelayCommand\n' "$i"
  done
  cat <<'LISTING'
        RETN
work:                           ; 5,000 times GetLocalInt and SetLocalInt
        CONSTI 0
loop:
        CONSTS "LEG_QUEST_ACTIVE"
        CONSTO 0
        ACTION 51, 2            ; GetLocalInt(OBJECT_SELF, ...)
        MOVSP -4
        CPTOPSP -4, 4
        CONSTS "LEG_COUNT"
        CONSTO 0
        ACTION 55, 3            ; SetLocalInt(OBJECT_SELF, ..., i)
        INCISPI -4
        CPTOPSP -4, 4
        CONSTI 5000
        LTII
        JNZ loop
        MOVSP -4
        RETN
LISTING
} > "$work/calls.nasm"
"$assembler" "$work/calls.nasm" "$work/calls.ncs"

# The three runs and the floor take turns, RUNS times (default 21), so that
# a change in the machine's load falls on all alike; each is timed in
# microseconds.
base_times=() file_times=() null_times=() floor_times=()
time_us() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  local end=$EPOCHREALTIME
  echo $(( ${end/[.,]/} - ${start/[.,]/} ))
}
for _ in $(seq "${RUNS:-21}"); do
  base_times+=("$(time_us "$program" -nologo -stubs -fasttime "$work/calls.ncs")")
  rm -f "$work/calls.jsonl"
  file_times+=("$(time_us "$program" -nologo -stubs -fasttime -calllog "$work/calls.jsonl" "$work/calls.ncs")")
  null_times+=("$(time_us "$program" -nologo -stubs -fasttime -calllog /dev/null "$work/calls.ncs")")
  rm -f "$work/floor.bin"
  floor_times+=("$(LC_ALL=C dd if=/dev/zero of="$work/floor.bin" bs=256K iflag=count_bytes \
                     count="$(wc -c < "$work/calls.jsonl")" 2>&1 |
                   awk '/ copied, / { for (i = 2; i <= NF; ++i) if ($i == "s,") printf "%d", $(i - 1) * 1e6 }')")
done
# median_and_minimum <times...>: "median minimum", in milliseconds.
median_and_minimum() {
  printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { printf "%.2f %.2f", t[int((NR + 1) / 2)] / 1000, t[1] / 1000 }'
}
read -r base base_min <<< "$(median_and_minimum "${base_times[@]}")"
read -r file file_min <<< "$(median_and_minimum "${file_times[@]}")"
read -r null null_min <<< "$(median_and_minimum "${null_times[@]}")"
read -r floor floor_min <<< "$(median_and_minimum "${floor_times[@]}")"
lines=$(wc -l < "$work/calls.jsonl")
bytes=$(wc -c < "$work/calls.jsonl")
awk -v b="$base" -v f="$file" -v n="$null" -v bm="$base_min" -v fm="$file_min" -v nm="$null_min" \
    -v fl="$floor" -v flm="$floor_min" -v lines="$lines" -v bytes="$bytes" 'BEGIN {
  printf "                                   median (ratio)        minimum (ratio)\n"
  printf "100,000 calls, no call log:        %8.2f ms            %8.2f ms\n", b, bm
  printf "with -calllog FILE (%d lines, %.1f MB):\n", lines, bytes / 1e6
  printf "                                   %8.2f ms (%.2f x)   %8.2f ms (%.2f x)\n", f, f / b, fm, fm / bm
  printf "with -calllog /dev/null:           %8.2f ms (%.2f x)   %8.2f ms (%.2f x)\n", n, n / b, nm, nm / bm
  printf "the same bytes, dd to a new file:  %8.2f ms (%.2f x)   %8.2f ms (%.2f x)\n", fl, fl / b, flm, flm / bm
}'
