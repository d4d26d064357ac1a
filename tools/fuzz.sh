#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# fuzz targets, one after another, for the given number of seconds each (default 60), with a
# random seed.
#
#   tools/fuzz.sh [SECONDS] [TARGET...]
#
# targets: table_reader json_readers layout mod_merge mod_loader image_builder veshdlc_commands
# (all by default). BUILD_DIR (default build/fuzz) is the build folder.
#
# Each target starts from its committed inputs in fuzz/corpus/<target>/ (and fuzz/regressions/) and
# keeps what it learns in $BUILD_DIR/corpus/<target>/, so later runs go on from there. A finding
# (crash, hang, leak, sanitizer report, memory beyond the limit) is saved under
# $BUILD_DIR/findings/<target>/ and makes the script fail; keep the input in
# fuzz/regressions/<target>/ once the fault is fixed. tools/fuzz_check.sh is the reproducible run
# the test script makes; tools/fuzz_campaign.sh the long one, whose corpus is merged back.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/fuzz_targets.sh

seconds="${1:-60}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then targets=("${fuzz_targets[@]}"); fi
fuzz_check_targets "${targets[@]}"

fuzz_build "${targets[@]}"
fuzz_use_memory_tmpdir

status=0
for target in "${targets[@]}"; do
  corpus="$BUILD_DIR/corpus/$target"
  findings="$BUILD_DIR/findings/$target"
  mkdir -p "$corpus" "$findings"
  echo "== fuzz_$target for ${seconds}s"
  mapfile -t committed < <(fuzz_committed_dirs "$target")
  if ! "$BUILD_DIR/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="${fuzz_max_len[$target]}" \
      -timeout="${fuzz_timeout[$target]}" -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "${committed[@]}" >"$findings/log.txt" 2>&1; then
    status=1
    tail -n 60 "$findings/log.txt"
    echo "fuzz_$target found a fault; the input is in $findings/" >&2
  else
    fuzz_log_figures "$findings/log.txt"
  fi
done
exit "$status"
