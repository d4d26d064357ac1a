#!/usr/bin/env bash
# Builds and tests veshdlc twice: a release build and a debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer. On Debian it first installs whatever build dependency is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ clang libgtest-dev rapidjson-dev)

if command -v dpkg-query >/dev/null 2>&1; then
  missing=()
  for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]} > 0)); then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    echo "Installing ${missing[*]}"
    # The package lists are refreshed only when the install cannot do without.
    if ! "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
      "${sudo[@]}" apt-get update
      "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
    fi
  fi
fi

# Two cores: build and test two at a time.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-2}"

cmake --workflow --preset release
cmake --workflow --preset asan
