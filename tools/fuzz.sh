#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# every fuzz target, one after another, for the given number of seconds each (default 60).
#
#   tools/fuzz.sh [SECONDS] [TARGET...]     targets: table_reader json_readers layout mod_merge
#
# Each target starts from its committed seeds in fuzz/corpus/<target>/ and keeps what it learns in
# build/fuzz/corpus/<target>/, so later runs go on from there. A finding (crash, hang, leak,
# sanitizer report, memory beyond the limit) is saved under build/fuzz/findings/<target>/ and makes
# the script fail; keep the input in fuzz/regressions/<target>/ once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then targets=(table_reader json_readers layout mod_merge); fi

# Per target: the longest input worth trying, and the time one input may take.
declare -A max_len=([table_reader]=4096 [json_readers]=8192 [layout]=1024 [mod_merge]=4096)
declare -A timeout=([table_reader]=10 [json_readers]=10 [layout]=5 [mod_merge]=20)

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

# The targets write small files in a folder of their own; a memory-backed one spares the disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

status=0
for target in "${targets[@]}"; do
  if [ -z "${max_len[$target]:-}" ]; then
    echo "unknown fuzz target: $target" >&2
    exit 2
  fi
  corpus="build/fuzz/corpus/$target"
  findings="build/fuzz/findings/$target"
  mkdir -p "$corpus" "$findings"
  echo "== fuzz_$target for ${seconds}s"
  if ! "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
      -timeout="${timeout[$target]}" -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$target" >"$findings/log.txt" 2>&1; then
    status=1
    tail -n 60 "$findings/log.txt"
    echo "fuzz_$target found a fault; the input is in $findings/" >&2
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$findings/log.txt" || true
  fi
done
exit "$status"
