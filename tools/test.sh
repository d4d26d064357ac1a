#!/usr/bin/env bash
# Builds and tests veshdlc twice: a release build and a debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer; then builds the game folder generator and the microbenchmarks (bench
# preset) so that they keep compiling, without running them. On Debian it first installs whatever
# build dependency is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/install_deps.sh

# Two cores: build and test two at a time.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-2}"

cmake --workflow --preset release
cmake --workflow --preset asan
cmake --preset bench
cmake --build --preset bench
