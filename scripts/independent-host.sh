#!/usr/bin/env bash
# Builds the independent host (bench/independent-host: the window bench's embedded rows
# compiled against the installed JUCE as it is) into BUILD_DIR-independent-host, pointed
# at BUILD_DIR's VST3 module and its plain bench plug-in (the baseline); then, given more arguments, runs it with them on the
# display that is set (its rows are BM_WindowCpuIndependentHost/W/H/SCALE).
# Usage: independent-host.sh [BUILD_DIR] [--seconds S] [--settle S] [--repeats N] [--only WxHxSCALE] [--out FILE.json]
# (BUILD_DIR defaults to $VESPERLY_BUILD_DIR, else build). VESPERLY_HOST_BLANKS_MENDED=ON
# builds the host with our mend to the windows' blank timer, into
# BUILD_DIR-independent-host-mended, to tell what the stock framework's costs.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${VESPERLY_BUILD_DIR:-build}"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
    build_dir="$1"
    shift
fi
jobs="${VESPERLY_JOBS:-$(nproc)}"
module="$(realpath -m "$build_dir/packaging/Vesperly_artefacts/Release/VST3/Vesperly.vst3/Contents/x86_64-linux/Vesperly.so")"
# The baseline: the plain bench plug-in, built with the benchmarks.
plain="$(realpath -m "$build_dir/bench/VesperlyPlainBench_artefacts/Release/VST3/PlainWindowBench.vst3/Contents/x86_64-linux/PlainWindowBench.so")"
mended="${VESPERLY_HOST_BLANKS_MENDED:-OFF}"
host_dir="$build_dir-independent-host"
[ "$mended" = OFF ] || host_dir="$host_dir-mended"

[ -f "$module" ] || { echo "no VST3 module at $module: build $build_dir first" >&2; exit 1; }
[ -f "$plain" ] || { echo "no plain bench plug-in at $plain: build $build_dir with the benchmarks first" >&2; exit 1; }
cmake -S bench/independent-host -B "$host_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESPERLY_VST3_SO="$module" \
    -DVESPERLY_PLAIN_VST3_SO="$plain" \
    -DVESPERLY_HOST_BLANKS_MENDED="$mended" > /dev/null
cmake --build "$host_dir" -j "$jobs" > "$host_dir/build.log" 2>&1 || { cat "$host_dir/build.log" >&2; exit 1; }

[ $# -eq 0 ] || exec "$host_dir/vesperly_independent_host_artefacts/Release/vesperly_independent_host" "$@"
