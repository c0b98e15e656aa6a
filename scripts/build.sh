#!/usr/bin/env bash
# Configures and builds everything (Release) into build/ (or $VESPERLY_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${VESPERLY_BUILD_DIR:-build}"
jobs="${VESPERLY_JOBS:-$(nproc)}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build_dir" -j "$jobs"
