#!/usr/bin/env bash
# Times the whole tool on synthetic game folders against a copy baseline measured in the same run:
# bench/copy_baseline.cpp, one process that copies each table's backup over the table through a
# buffer in memory (the same table bytes read and written) and reads every mod file once, each table
# made durable as the tool makes it (a temporary file beside it, synced and renamed over the table,
# the folder synced at the end). The tool is
# measured rebuilding the tables from backups made by an earlier run, as it does on every run after
# the first. Runs alternate tool, copy, tool, copy ... and the figures are medians.
#
#   bench/run_end_to_end.sh [realistic] [large] [scaling] [mods] [ratios]   (default: all but ratios)
#
# "ratios" measures the realistic and the large folder and prints the two ratios to the durable
# copy together, as the targets state them.
#
# Environment: BUILD (default build/bench), WORK (default $TMPDIR/veshdlc-bench), RUNS (default 5),
# PIN (processors for taskset, default 0,1: the two cores the figures are given for; empty: none).
# Folders are generated once and kept in WORK; they are made anew when their parameters change.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build/bench}"
work="${WORK:-${TMPDIR:-/tmp}/veshdlc-bench}"
runs="${RUNS:-5}"
pin="${PIN-0,1}"
pinned=()
if [ -n "$pin" ] && command -v taskset >/dev/null; then pinned=(taskset -c "$pin"); fi
tool="$build/veshdlc_make_tbls/veshdlc_make_tbls"
generator="$build/bench/make_game_folder"
copier="$build/bench/copy_baseline"
for f in "$tool" "$generator" "$copier"; do
  [ -x "$f" ] || { echo "missing $f: cmake --preset bench && cmake --build --preset bench" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
mkdir -p "$work"

# prepare NAME GENERATOR-ARGS...: the folder, generated if needed, with backups made by a first run.
prepare() {
  local name="$1"; shift
  local dir="$work/$name"
  # A folder is made anew when its parameters or the generator's source changed.
  local parameters
  parameters="$* $(cksum <"$root/bench/game_folder.cpp")"
  if [ ! -f "$dir/.parameters" ] || [ "$(cat "$dir/.parameters")" != "$parameters" ]; then
    rm -rf "$dir"
    "$generator" "$dir" "$@" >&2
    echo "$parameters" >"$dir/.parameters"
  fi
  cp "$tool" "$dir/veshdlc_make_tbls"
  if ! "$dir/veshdlc_make_tbls" </dev/null >"$dir/.first_run.log"; then
    echo "the tool failed on $dir; see $dir/.first_run.log" >&2
    exit 1
  fi
}

# timed DIR COMMAND...: runs the command in DIR; prints wall microseconds, peak resident kilobytes
# and CPU (user + system) microseconds.
timed() {
  local dir="$1"; shift
  local start end
  start=$(date +%s%N)
  (cd "$dir" && "${pinned[@]}" /usr/bin/time -f "%M %U %S" -o "$work/.rss" "$@" </dev/null >/dev/null)
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 )) $(awk '{ printf "%d %d", $1, ($2 + $3) * 1e6 }' "$work/.rss")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }


# measure NAME: sets tool_us, tool_cpu_us, copy_us, tool_kb, pair_ratio for the folder, and
# nosync_us when eatmydata is installed (the tool with its fsync calls made no-ops).
measure() {
  local dir="$work/$1"
  local tool_times="" cpu_times="" copy_times="" nosync_times="" rss="" ratios="" t c cpu n
  for ((i = 0; i < runs; i++)); do
    read -r t kb cpu < <(timed "$dir" ./veshdlc_make_tbls)
    read -r c _ _ < <(timed "$dir" "$copier")
    tool_times+="$t"$'\n'; copy_times+="$c"$'\n'; rss+="$kb"$'\n'; cpu_times+="$cpu"$'\n'
    ratios+="$(awk -v a="$t" -v b="$c" 'BEGIN { print a / b }')"$'\n'
    if command -v eatmydata >/dev/null; then
      read -r n _ _ < <(timed "$dir" eatmydata ./veshdlc_make_tbls)
      nosync_times+="$n"$'\n'
    fi
  done
  tool_us=$(printf '%s' "$tool_times" | median)
  tool_cpu_us=$(printf '%s' "$cpu_times" | median)
  copy_us=$(printf '%s' "$copy_times" | median)
  tool_kb=$(printf '%s' "$rss" | median)
  pair_ratio=$(printf '%s' "$ratios" | median)
  nosync_us=""
  [ -z "$nosync_times" ] || nosync_us=$(printf '%s' "$nosync_times" | median)
}

sizes() {
  local dir="$work/$1"
  tables_bytes=$(cat "$dir"/t_*.tbl.original | wc -c)
  largest_bytes=$(for f in "$dir"/t_*.tbl.original; do wc -c <"$f"; done | sort -n | tail -1)
  mod_bytes=$(cat "$dir"/*.veshdlc.json 2>/dev/null | wc -c)
}

report() {
  local name="$1"
  sizes "$name"
  measure "$name"
  awk -v n="$name" -v tb="$tables_bytes" -v lb="$largest_bytes" -v mb="$mod_bytes" -v t="$tool_us" \
    -v cpu="$tool_cpu_us" -v c="$copy_us" -v k="$tool_kb" -v p="$pair_ratio" -v ns="$nosync_us" \
    'BEGIN {
       printf "%-10s tables %.1f MB (largest %.1f MB), mod files %.1f MB\n", n, tb / 1e6, lb / 1e6, mb / 1e6
       printf "           tool %.3f s (cpu %.3f s), copy %.3f s: ratio %.2f (paired median %.2f)\n",
              t / 1e6, cpu / 1e6, c / 1e6, t / c, p
       if (ns != "") printf "           tool without fsync %.3f s: ratio %.2f\n", ns / 1e6, ns / c
       printf "           tool peak %.1f MiB = %.2fx (largest table + mod files); limit 3x that = %.1f MiB\n",
              k / 1024, k * 1024 / (lb + mb), 3 * (lb + mb) / 1048576
     }'
}

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(realistic large scaling mods)
echo "runs per figure: $runs; folders in $work; pinned to: ${pin:-nothing}"
for set in "${sets[@]}"; do
  case "$set" in
    realistic)
      prepare realistic --scale 1 --mods 20 --mod-rows 50
      report realistic
      ;;
    large)
      prepare large --scale 20 --mods 200 --mod-rows 1000
      report large
      ;;
    scaling)
      # Table rows 1x, 4x and 16x, with the realistic folder's mod files.
      for s in 1 4 16; do prepare "rows_x$s" --scale "$s" --mods 20 --mod-rows 50; done
      report rows_x1; base=$tool_us
      for s in 4 16; do
        report "rows_x$s"
        awk -v s="$s" -v t="$tool_us" -v b="$base" 'BEGIN { printf "           %dx rows cost %.2fx\n", s, t / b }'
      done
      ;;
    mods)
      # Mod rows 1x and 4x on the realistic tables: 20 mod files of 500 and of 2,000 rows.
      prepare mods_x1 --scale 1 --mods 20 --mod-rows 500
      prepare mods_x4 --scale 1 --mods 20 --mod-rows 2000
      report mods_x1; base=$tool_us
      report mods_x4
      awk -v t="$tool_us" -v b="$base" 'BEGIN { printf "           4x mod rows cost %.2fx\n", t / b }'
      ;;
    ratios)
      prepare realistic --scale 1 --mods 20 --mod-rows 50
      prepare large --scale 20 --mods 200 --mod-rows 1000
      report realistic; realistic_ratio=$pair_ratio
      report large; large_ratio=$pair_ratio
      awk -v l="$large_ratio" -v r="$realistic_ratio" \
        'BEGIN { printf "ratio to the durable copy (paired medians): large %.2fx, realistic %.2fx\n", l, r }'
      ;;
    *) echo "unknown set $set" >&2; exit 2 ;;
  esac
done
