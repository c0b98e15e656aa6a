#!/usr/bin/env bash
# Sets up, builds and starts the standalone app. Where there is no display, renders
# a snapshot of the window instead (vesperly.png) and prints the readouts as JSON.
# Usage: scripts/run.sh [INPUT.wav]   (the WAV is used for the snapshot only)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir="${VESPERLY_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build_dir" -j "${VESPERLY_JOBS:-$(nproc)}" --target Vesperly_Standalone vesperly-snapshot

if [ -n "${DISPLAY:-}" ]; then
    exec "$build_dir/packaging/Vesperly_artefacts/Release/Standalone/Vesperly"
fi

echo "No display: rendering a snapshot instead."
"$build_dir/tools/vesperly-snapshot" "$@" -o vesperly.png
