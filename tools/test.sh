#!/usr/bin/env bash
# Builds and tests veshdlc: a release build with the long reliability tests, a debug build with
# AddressSanitizer and UndefinedBehaviorSanitizer, the Windows executable under Wine, every fuzz
# target on fixed inputs, and a build (not a run) of the game folder generator and the
# microbenchmarks so that they keep compiling. On Debian it first installs whatever build dependency is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/install_deps.sh

# Two cores: build and test two at a time.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-2}"

cmake --workflow --preset release
# The long reliability tests on the release build (label "long", left out of the presets above):
# power cuts at every file operation, kill trials and write failures on every golden folder.
ctest --preset long
cmake --workflow --preset asan

# The Windows executable, cross-built with MinGW-w64 and run end to end under Wine.
cmake --workflow --preset mingw-release
python3 tests/wine/run_wine_tests.py

# The generator and the benchmarks, built only.
cmake --preset bench
cmake --build --preset bench

# Every fuzz target for a fixed number of inputs with a fixed seed, from its committed inputs only
# (clang, libFuzzer, sanitizers): the same commit gives the same result. tools/fuzz_campaign.sh is
# the open-ended run.
./tools/fuzz_check.sh
