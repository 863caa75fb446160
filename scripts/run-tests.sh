#!/usr/bin/env bash
# Configures, builds and runs every test. BUILD_DIR and SANITIZE=1 may be set.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
jobs=$(nproc)
options=(-DCMAKE_BUILD_TYPE=Release)
if [ "${SANITIZE:-0}" = 1 ]; then
    build_dir=${BUILD_DIR:-build-asan}
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKEEN_SANITIZE=ON)
fi
cmake -S . -B "$build_dir" -G Ninja "${options[@]}"
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
