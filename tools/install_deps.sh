#!/usr/bin/env bash
# Installs whatever build dependency of veshdlc is missing, with apt-get (as root, or through sudo).
# Does nothing on a system without dpkg. With --build-only, only what building the two executables
# needs (no tests, fuzzing, benchmarks, Windows build or Wine).
set -euo pipefail

if [ "${1:-}" = "--build-only" ]; then
  packages=(cmake make g++ rapidjson-dev libcli11-dev libfmt-dev)
else
  packages=(cmake make g++ clang libgtest-dev rapidjson-dev libcli11-dev libfmt-dev python3-jsonschema
            libbenchmark-dev libclang-rt-14-dev g++-mingw-w64-x86-64-posix wine wine64 strace
            chromium chromium-driver python3-selenium)
fi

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
