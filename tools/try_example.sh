#!/usr/bin/env bash
# Builds veshdlc_make_tbls and veshdlc and runs the installer once on a copy of the example game
# folder (examples/game), the way a player would: the executable sits beside the tables, the schema
# catalogue and two mod files, and is started from somewhere else. veshdlc shows beforehand what the
# run will write, and afterwards the tables' state. On Debian it first installs whatever building
# needs and is missing. The copy is left in a fresh temporary folder for a closer look.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/install_deps.sh --build-only

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
build=build/example
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESHDLC_BUILD_TESTS=OFF
cmake --build "$build" --target veshdlc_make_tbls veshdlc
veshdlc="$PWD/$build/veshdlc/veshdlc"

game="$(mktemp -d "${TMPDIR:-/tmp}/veshdlc-example.XXXXXX")"
cp -R examples/game/. "$game/"
cp "$build/veshdlc_make_tbls/veshdlc_make_tbls" "$game/"

echo
echo "== What veshdlc plan says the run will write:"
"$veshdlc" --folder "$game" plan || true

echo
echo "== The game folder before the run: $game"
ls -l "$game"

# The tool works in its own folder wherever it is started from; start it from the filesystem root.
# Every "Press Enter" pause is answered with an empty line.
output="$(mktemp "${TMPDIR:-/tmp}/veshdlc-output.XXXXXX")"
trap 'rm -f "$output"' EXIT
set +e
(cd / && "$game/veshdlc_make_tbls" < <(yes '' | head -n 100) > "$output")
status=$?
set -e

echo
echo "== What veshdlc_make_tbls printed (<Enter> marks where a pause was answered):"
printed="$(sed 's/Press Enter to [^.!]*[.!]/& <Enter>\n/g' "$output")"
printf '%s\n' "$printed"
echo
echo "== Exit status: $status"
echo
echo "== The game folder after the run (t_item.tbl.original and t_shop.tbl.original are the backups):"
ls -l "$game"
echo
echo "== veshdlc status:"
"$veshdlc" --folder "$game" status || true
echo
echo "The example game folder is $game"
echo "Edit or remove its mod files (*.veshdlc.json) and start $game/veshdlc_make_tbls again to see"
echo "the tables rebuilt from the backups; $veshdlc --folder $game check (or plan) shows"
echo "what a run would do first. Delete the folder when you are done."
exit "$status"
