#!/usr/bin/env bash
# The reproducible fuzz run of tools/test.sh: builds the fuzz preset and runs each target for a
# fixed number of inputs with a fixed seed, starting only from its committed inputs
# (fuzz/corpus/<target>/ and fuzz/regressions/<target>/), so that the same commit always tries
# the same inputs and gives the same result. What the run learns is thrown away.
#
#   tools/fuzz_check.sh [TARGET...]     (all targets by default; BUILD_DIR as in tools/fuzz.sh)
#
# The seeds and numbers of inputs are in tools/fuzz_targets.sh. A finding is saved under
# $BUILD_DIR/findings/<target>/ with the log, and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/fuzz_targets.sh

targets=("$@")
if ((${#targets[@]} == 0)); then targets=("${fuzz_targets[@]}"); fi
fuzz_check_targets "${targets[@]}"

fuzz_build "${targets[@]}"
fuzz_use_memory_tmpdir

# The same inputs must take the same paths in every run, and libFuzzer learns from what a run
# meets: so no rereading of the corpus folder (it does so by the clock), no values learnt from
# comparisons (some are addresses), and addresses fixed where the system allows it. The library
# itself runs in one thread in this build, with temporary names in a fixed sequence.
fixed_addresses=()
if setarch -R true >/dev/null 2>&1; then fixed_addresses=(setarch -R); fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
for target in "${targets[@]}"; do
  findings="$BUILD_DIR/findings/$target"
  mkdir -p "$findings" "$scratch/$target"
  # The committed inputs copied in the order of their names, into a memory folder where listing
  # gives the order of creation: libFuzzer lists its folders, and a clone lays files down its way.
  committed=()
  while read -r dir; do
    seeds="$scratch/seeds/$target/$(basename "$(dirname "$dir")")"  # corpus or regressions
    mkdir -p "$seeds"
    find "$dir" -maxdepth 1 -type f -print0 | sort -z | xargs -0 -r cp -t "$seeds"
    committed+=("$seeds")
  done < <(fuzz_committed_dirs "$target")
  echo "== fuzz_$target: ${fuzz_runs[$target]} inputs, seed ${fuzz_seed[$target]}"
  start=$SECONDS
  if ! "${fixed_addresses[@]}" "$BUILD_DIR/fuzz/fuzz_$target" -seed="${fuzz_seed[$target]}" \
      -runs="${fuzz_runs[$target]}" -reload=0 -use_cmp=0 \
      -max_len="${fuzz_max_len[$target]}" -timeout="${fuzz_timeout[$target]}" -rss_limit_mb=2048 \
      -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$scratch/$target" "${committed[@]}" >"$findings/check_log.txt" 2>&1; then
    status=1
    tail -n 60 "$findings/check_log.txt"
    echo "fuzz_$target found a fault; the input is in $findings/" >&2
  else
    echo "$(fuzz_log_figures "$findings/check_log.txt") seconds=$((SECONDS - start))"
  fi
done
exit "$status"
