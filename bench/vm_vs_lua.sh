#!/usr/bin/env bash
# Machine instructions (callgrind's Ir) per executed VM instruction for the
# int loop and the call loop of bench_vm_bench, beside lua5.4 running the same
# loops, and the ratios.
#
# Each side runs its loop 1 time and 11 times; the difference of the two
# totals is 10 runs without start-up and loading. Lua's own instruction count
# per iteration comes from a count hook (debug.sethook with count 1).
#
# Usage: bench/vm_vs_lua.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
bench="$build/bench/bench_vm_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Total Ir of a command under callgrind.
ir() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>"$work/cg.err" ||
    { cat "$work/cg.err" >&2; exit 1; }
  awk '/^(summary|totals):/ {print $2; exit}' "$work/cg.out"
}

cat >"$work/loops.lua" <<'LUA'
local kind, n, runs, count = arg[1], tonumber(arg[2]), tonumber(arg[3]), arg[4]
local function sub() end
local function int_loop()
  local i = 0
  while i < n do i = i + 1 end
end
local function call_loop()
  local i = 0
  while i < n do sub(); i = i + 1 end
end
local loop = kind == "int" and int_loop or call_loop
if count then
  -- Lua instructions of one run, less those of a run of no iterations.
  local executed = 0
  debug.sethook(function() executed = executed + 1 end, "", 1)
  loop()
  local full = executed
  local saved = n
  n = 0
  executed = 0
  loop()
  debug.sethook()
  n = saved
  print((full - executed) / n)
else
  for _ = 1, runs do loop() end
end
LUA

printf '%-5s %10s %12s %12s | %10s %12s %12s | %9s %9s\n' loop "NCS/iter" "Ir/NCS" "Ir/iter" \
  "Lua/iter" "Ir/Lua-insn" "Ir/iter" "iter x" "insn x"
for kind in int call; do
  read -r instructions iterations < <("$bench" --run "$kind" 0)
  vm1=$(ir "$bench" --run "$kind" 1)
  vm11=$(ir "$bench" --run "$kind" 11)
  lua1=$(ir lua5.4 "$work/loops.lua" "$kind" "$iterations" 1)
  lua11=$(ir lua5.4 "$work/loops.lua" "$kind" "$iterations" 11)
  lua_per_iter=$(lua5.4 "$work/loops.lua" "$kind" 1000 1 count)
  awk -v kind="$kind" -v insn="$instructions" -v iters="$iterations" -v vm1="$vm1" -v vm11="$vm11" \
      -v lua1="$lua1" -v lua11="$lua11" -v lua_iter="$lua_per_iter" 'BEGIN {
    vm_run = (vm11 - vm1) / 10; lua_run = (lua11 - lua1) / 10
    ncs_iter = insn / iters
    vm_ir_insn = vm_run / insn; vm_ir_iter = vm_run / iters
    lua_ir_iter = lua_run / iters; lua_ir_insn = lua_ir_iter / lua_iter
    printf "%-5s %10.2f %12.1f %12.1f | %10.2f %12.1f %12.1f | %9.2f %9.2f\n", kind, ncs_iter, vm_ir_insn,
           vm_ir_iter, lua_iter, lua_ir_insn, lua_ir_iter, vm_ir_iter / lua_ir_iter, vm_ir_insn / lua_ir_insn
  }'
done
echo "iter x: machine instructions per loop iteration, VM over Lua; insn x: per VM instruction over per Lua instruction"
