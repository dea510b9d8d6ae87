#!/usr/bin/env bash
# Parsing the 10,000 x 50 2DA table in a program that only parses it, beside
# awk counting the fields of the same file, in the same run.
# Usage: bench/twoda_vs_awk.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
bench="$build/bench/bench_twoda_table_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --write "$work/big.2da"
ls -l "$work/big.2da" | awk '{print "table bytes:", $5}'
echo "cells (label included): $("$bench" --parse "$work/big.2da")"
echo "awk fields:             $(awk '{n+=NF} END{print n}' "$work/big.2da")"
hyperfine --warmup 5 --runs 40 -N \
  "$bench --parse $work/big.2da" \
  "awk '{n+=NF} END{print n}' $work/big.2da"
