#!/usr/bin/env bash
# The open-ended fuzz campaign: runs targets one after another, each for the given number of
# seconds, with a random seed, on a corpus that grows from session to session; then, with --merge,
# adds to the committed corpus fuzz/corpus/<target>/ the inputs that reach code it does not yet
# reach (libFuzzer's -merge=1, which keeps the fewest, smallest inputs), for committing.
#
#   tools/fuzz_campaign.sh [--merge] SECONDS TARGET...
#   tools/fuzz_campaign.sh --merge-only TARGET...       merge what earlier sessions found
#
# Run it under `nice -n 10`, one target at a time on one core. BUILD_DIR (default build/fuzz) is the
# build folder; the campaign's corpus is $BUILD_DIR/campaign/corpus/<target>/, and every session
# appends a line to $BUILD_DIR/campaign/sessions.tsv: date, target, seed, seconds, CPU seconds,
# executions, cov and ft (libFuzzer's final coverage figures) and the corpus size. A finding is
# saved under $BUILD_DIR/findings/<target>/ with the log, and the script fails: fix the library,
# put the input in fuzz/regressions/<target>/, and go on.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/fuzz_targets.sh

merge=0
run=1
case "${1:-}" in
  --merge) merge=1; shift ;;
  --merge-only) merge=1; run=0; shift ;;
esac
seconds=0
if ((run)); then
  if (($# < 2)) || ! [[ "$1" =~ ^[0-9]+$ ]]; then
    echo "usage: tools/fuzz_campaign.sh [--merge] SECONDS TARGET... | --merge-only TARGET..." >&2
    exit 2
  fi
  seconds="$1"
  shift
fi
targets=("$@")
if ((${#targets[@]} == 0)); then
  echo "name the targets (${fuzz_targets[*]})" >&2
  exit 2
fi
fuzz_check_targets "${targets[@]}"

fuzz_build "${targets[@]}"
fuzz_use_memory_tmpdir

campaign="$BUILD_DIR/campaign"
mkdir -p "$campaign"
sessions="$campaign/sessions.tsv"
if [ ! -f "$sessions" ]; then
  printf 'date\ttarget\tseed\tseconds\tcpu_seconds\texecutions\tcov\tft\tcorpus_files\n' >"$sessions"
fi

status=0
for target in "${targets[@]}"; do
  corpus="$campaign/corpus/$target"
  findings="$BUILD_DIR/findings/$target"
  mkdir -p "$corpus" "$findings"
  mapfile -t committed < <(fuzz_committed_dirs "$target")
  if ((run)); then
    seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
    log="$campaign/$target-$(date -u +%Y%m%dT%H%M%SZ).log"
    echo "== fuzz_$target for ${seconds}s, seed $seed"
    times_file=$(mktemp)
    if ! /usr/bin/time -f '%U %S' -o "$times_file" "$BUILD_DIR/fuzz/fuzz_$target" -seed="$seed" \
        -max_total_time="$seconds" -max_len="${fuzz_max_len[$target]}" -timeout="${fuzz_timeout[$target]}" \
        -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="$findings/" \
        "$corpus" "${committed[@]}" >"$log" 2>&1; then
      status=1
      tail -n 60 "$log"
      echo "fuzz_$target found a fault; the input is in $findings/ (log: $log)" >&2
    fi
    cpu=$(awk '{printf "%d", $1 + $2}' "$times_file" 2>/dev/null || echo '?')
    rm -f "$times_file"
    figures=$(fuzz_log_figures "$log")
    echo "$figures cpu_seconds=$cpu"
    execs=$(sed -n 's/.*executions=\([^ ]*\).*/\1/p' <<<"$figures")
    cov=$(sed -n 's/.* cov=\([^ ]*\).*/\1/p' <<<"$figures")
    ft=$(sed -n 's/.* ft=\([^ ]*\).*/\1/p' <<<"$figures")
    files=$(find "$corpus" -type f | wc -l)
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$target" "$seed" \
      "$seconds" "$cpu" "$execs" "$cov" "$ft" "$files" >>"$sessions"
  fi
  if ((merge)) && ((status == 0)); then
    echo "== merging the campaign's corpus of $target into fuzz/corpus/$target/"
    before=$(find "fuzz/corpus/$target" -type f | wc -l)
    "$BUILD_DIR/fuzz/fuzz_$target" -merge=1 -max_len="${fuzz_max_len[$target]}" \
      -timeout="${fuzz_timeout[$target]}" -rss_limit_mb=2048 -malloc_limit_mb=512 \
      "fuzz/corpus/$target" "$corpus" >"$campaign/$target-merge.log" 2>&1 ||
      { tail -n 30 "$campaign/$target-merge.log"; status=1; continue; }
    after=$(find "fuzz/corpus/$target" -type f | wc -l)
    echo "$((after - before)) inputs added; fuzz/corpus/$target/ holds $(du -sh --apparent-size "fuzz/corpus/$target" | cut -f1)"
  fi
done
exit "$status"
