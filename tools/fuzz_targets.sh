# shellcheck shell=bash disable=SC2034
# The fuzz targets and how each is run, for tools/fuzz.sh, tools/fuzz_check.sh and
# tools/fuzz_campaign.sh (sourced, not run).
#
# BUILD_DIR is the fuzz preset's build folder (default build/fuzz); corpora, findings and logs go
# below it.

fuzz_targets=(table_reader json_readers layout mod_merge mod_loader image_builder veshdlc_commands plan_page
              merge_patch)

# Per target: the longest input worth trying, the time one input may take (seconds), and for
# tools/fuzz_check.sh a fixed seed and a number of inputs (the committed ones included) that take
# 20 to 60 s on two shared cores.
declare -A fuzz_max_len=([table_reader]=4096 [json_readers]=8192 [layout]=1024 [mod_merge]=4096
                         [mod_loader]=4096 [image_builder]=4096 [veshdlc_commands]=4096
                         [plan_page]=4096 [merge_patch]=4096)
declare -A fuzz_timeout=([table_reader]=10 [json_readers]=10 [layout]=5 [mod_merge]=20
                         [mod_loader]=10 [image_builder]=10 [veshdlc_commands]=30 [plan_page]=10
                         [merge_patch]=30)
declare -A fuzz_seed=([table_reader]=101 [json_readers]=102 [layout]=103 [mod_merge]=104
                      [mod_loader]=105 [image_builder]=106 [veshdlc_commands]=107
                      [plan_page]=108 [merge_patch]=109)
declare -A fuzz_runs=([table_reader]=12000 [json_readers]=300000 [layout]=80000 [mod_merge]=10000
                      [mod_loader]=150000 [image_builder]=60000 [veshdlc_commands]=2900
                      [plan_page]=25000 [merge_patch]=1500)

BUILD_DIR="${BUILD_DIR:-build/fuzz}"

# Exits with status 2 unless every argument names a target.
fuzz_check_targets() {
  local target
  for target in "$@"; do
    if [ -z "${fuzz_max_len[$target]:-}" ]; then
      echo "unknown fuzz target: $target (targets: ${fuzz_targets[*]})" >&2
      exit 2
    fi
  done
}

# Configures and builds the fuzz preset in BUILD_DIR, the executables of the targets given.
fuzz_build() {
  export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
  cmake --preset fuzz -B "$BUILD_DIR" >/dev/null
  local targets=("$@")
  cmake --build "$BUILD_DIR" --target "${targets[@]/#/fuzz_}"
}

# The targets write small files in a folder of their own; a memory-backed one spares the disk.
fuzz_use_memory_tmpdir() {
  if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
}

# The committed inputs of a target: its seeds, and the inputs of faults found and fixed.
fuzz_committed_dirs() {
  local target="$1"
  echo "fuzz/corpus/$target"
  if [ -d "fuzz/regressions/$target" ]; then echo "fuzz/regressions/$target"; fi
}

# The final figures of a libFuzzer log: executions, coverage (cov) and features (ft) as the last
# status line gives them, and the peak memory.
fuzz_log_figures() {
  local log="$1"
  local execs cov ft rss
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n 1)
  cov=$(grep -oE ' cov: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+' || true)
  ft=$(grep -oE ' ft: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+' || true)
  echo "executions=${execs:-?} cov=${cov:-?} ft=${ft:-?} peak_rss_mb=${rss:-?}"
}
