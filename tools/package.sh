#!/usr/bin/env bash
# Builds the release packages into out/: veshdlc-<version>-windows-x64.zip (the MinGW-w64 build)
# and veshdlc-<version>-linux-x64.tar.gz (the native release build), each holding the two
# executables, players_guide.txt, authors_guide.txt and the example folder. On Debian it first installs whatever build dependency
# is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/install_deps.sh

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"

cmake --workflow --preset mingw-release
(cd build/mingw-release && cpack)

cmake --preset release
cmake --build --preset release --target veshdlc_make_tbls veshdlc
(cd build/release && cpack)

ls -l out/veshdlc-*.zip out/veshdlc-*.tar.gz
