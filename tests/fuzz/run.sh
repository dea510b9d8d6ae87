#!/usr/bin/env bash
# tests/fuzz/run.sh: builds the libFuzzer targets with clang in build-fuzz/,
# replays every seed corpus (the real files of ../shared/realdata included)
# and every saved finding (tests/fuzz/findings/<target>-*, less those listed
# in tests/fuzz/findings/NOT_REPLAYED), then fuzzes each target for a short
# fixed time.
# Exits non-zero when any input crashes, hangs, leaks or runs out of memory.
#
#   tests/fuzz/run.sh                     replay, then 12 s of fuzzing per target
#   QRL_FUZZ_SECONDS=600 tests/fuzz/run.sh      longer fuzzing per target
#   QRL_FUZZ_TARGETS="gff_reader tlk_reader" tests/fuzz/run.sh   only these
#   QRL_FUZZ_SECONDS=0 tests/fuzz/run.sh        replay only
#   QRL_FUZZ_REPLAY_ALL=1 tests/fuzz/run.sh     replay the NOT_REPLAYED findings too
#   QRL_FUZZ_RUNS=20000 tests/fuzz/run.sh      a fixed number of runs per target from a
#                                               fixed seed (QRL_FUZZ_SEED, default 1) and a
#                                               fresh work folder: the same inputs every time,
#                                               so a clean result stays clean (CI uses this)
#
# Logs: build-fuzz/fuzz-logs/<target>-{replay,fuzz}.log. Inputs the fuzzer
# found interesting: build-fuzz/fuzz-work/<target>/ (kept between runs, so a
# later run goes on from there). Crashing inputs: build-fuzz/fuzz-findings/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
build=build-fuzz
seconds=${QRL_FUZZ_SECONDS:-12}
realdata="$root/../shared/realdata"
jobs=$(nproc 2>/dev/null || echo 2)

packages=(clang libclang-rt-14-dev cmake ninja-build pkg-config libgtest-dev zlib1g-dev libminizip-dev nlohmann-json3-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "fuzz: please install these Debian packages as root: ${missing[*]}" >&2
    exit 1
  fi
  echo "fuzz: installing ${missing[*]}..."
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQRL_FUZZ=ON -DQRL_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target qrl_fuzz_targets

# The inputs are written to files: keep them in a folder of this run's own,
# in memory when the machine has /dev/shm.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/qrl_fuzz.XXXXXX)
else
  scratch=$(mktemp -d)
fi
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch/"

# The real files each target starts from, besides its seed corpus.
real_inputs() {
  case $1 in
    erf_reader) echo "$realdata/erf" ;;
    twoda_table) echo "$realdata/2da" ;;  # odd/ included: folders are read recursively
    ncs_vm) echo "$realdata/ncs" ;;
    script_host_stubs) echo "$realdata/ncs" ;;
    module_world) echo "$realdata/moddir" ;;  # every GFF file of the two modules, as an area's .git
  esac
}

all_targets=()
for binary in "$build"/fuzz/*_fuzz; do
  name=$(basename "$binary")
  all_targets+=("${name%_fuzz}")
done
targets=(${QRL_FUZZ_TARGETS:-${all_targets[@]}})

mkdir -p "$build/fuzz-logs" "$build/fuzz-findings"
# A script may hold 2 GiB of texts (the VM's text budget), which takes more
# than 2048 MB with the sanitizers' overhead: the VM target gets 4096 MB.
rss_limit() {
  case $1 in
    ncs_vm) echo 4096 ;;
    *) echo 2048 ;;
  esac
}
failed=()

for target in "${targets[@]}"; do
  binary="$build/fuzz/${target}_fuzz"
  if [ ! -x "$binary" ]; then
    echo "fuzz: no target $target" >&2
    failed+=("$target(missing)")
    continue
  fi
  options=(-rss_limit_mb="$(rss_limit "$target")" -timeout=10 -print_final_stats=1)
  inputs=("tests/fuzz/corpus/$target")
  for folder in $(real_inputs "$target"); do
    if [ -d "$folder" ]; then inputs+=("$folder"); else echo "fuzz: $target: $folder not found, skipped"; fi
  done
  # Saved findings, less those listed in NOT_REPLAYED (open: not fixed yet;
  # heavy: seconds and gigabytes, left to their ordinary test).
  findings=()
  for finding in tests/fuzz/findings/"$target"-*; do
    [ -e "$finding" ] || continue
    skip=$(awk -v name="$(basename "$finding")" '$1 == name { print $2 }' tests/fuzz/findings/NOT_REPLAYED 2>/dev/null)
    if [ -n "$skip" ] && [ "${QRL_FUZZ_REPLAY_ALL:-0}" != 1 ]; then
      echo "fuzz: $target: $(basename "$finding") not replayed ($skip)"
      continue
    fi
    findings+=("$finding")
  done

  # Replay: every seed, real file and saved finding once.
  log="$build/fuzz-logs/$target-replay.log"
  replay_options=("${options[@]}" -artifact_prefix="$build/fuzz-findings/$target-replay-")
  if "$binary" "${replay_options[@]}" -runs=0 "${inputs[@]}" </dev/null >"$log" 2>&1 &&
     { [ ${#findings[@]} -eq 0 ] || "$binary" "${replay_options[@]}" "${findings[@]}" </dev/null >>"$log" 2>&1; }; then
    echo "fuzz: $target: replayed $(find "${inputs[@]}" -type f | wc -l) inputs and ${#findings[@]} saved findings"
  else
    echo "fuzz: $target: REPLAY FAILED (log $log)"
    tail -n 60 "$log"
    failed+=("$target(replay)")
    continue
  fi

  if [ -n "${QRL_FUZZ_RUNS:-}" ]; then
    # Reproducible: fixed runs from a fixed seed, starting from the seeds only.
    work="$scratch/work-$target"
    limit=(-runs="$QRL_FUZZ_RUNS" -seed="${QRL_FUZZ_SEED:-1}")
    what="seed ${QRL_FUZZ_SEED:-1}"
  else
    [ "$seconds" -gt 0 ] || continue
    work="$build/fuzz-work/$target"
    limit=(-max_total_time="$seconds")
    what="$seconds s"
  fi
  mkdir -p "$work"
  log="$build/fuzz-logs/$target-fuzz.log"
  if "$binary" "${options[@]}" "${limit[@]}" -artifact_prefix="$build/fuzz-findings/$target-" \
       "$work" "${inputs[@]}" </dev/null >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz: $target: $what, $runs runs ($speed/s), no finding"
  else
    echo "fuzz: $target: FINDING (log $log, input in $build/fuzz-findings/)"
    tail -n 60 "$log"
    failed+=("$target(fuzz)")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets clean"
