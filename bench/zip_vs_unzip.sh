#!/usr/bin/env bash
# Indexing 30 zip archives with 100,000 members in total with ZipReader,
# beside `unzip -Z1` listing the same archives, in the same run; then the
# in-process figures (ZipReader, minizip with its default file functions,
# the bytes of the central directories alone) and the system calls per
# member.
# Usage: bench/zip_vs_unzip.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
bench="$build/bench/bench_zip_index_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --write "$work"
echo "members: $("$bench" --index "$work")"
hyperfine --warmup 3 --runs 20 -N \
  "$bench --index $work" \
  "sh -c 'for f in $work/*.zip; do unzip -Z1 \"\$f\"; done > /dev/null'"
if command -v strace > /dev/null; then
  strace -c -f -o "$work/strace.txt" "$bench" --index "$work" > /dev/null
  calls=$(awk '$NF == "total" {print $(NF-2)}' "$work/strace.txt")
  echo "system calls for --index: $calls ($(awk -v c="$calls" 'BEGIN{printf "%.3f", c/100000}') per member)"
fi
"$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
