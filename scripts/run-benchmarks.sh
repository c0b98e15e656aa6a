#!/usr/bin/env bash
# Runs the benchmarks of a build folder and prints each target, with the CPU it ran on
# (scripts/benchmark_report.py holds the targets). Fails when a ratio against a baseline
# measured in the same run misses its target by more than its noise margin.
# Usage: run-benchmarks.sh [BUILD_DIR] [--short] (BUILD_DIR defaults to
# $VESPERLY_BUILD_DIR, else build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-${VESPERLY_BUILD_DIR:-build}}"
min_time="0.5"
[ "${2:-}" = "--short" ] && min_time="0.1"

out="$build_dir/benchmarks"
mkdir -p "$out"
# Only this run's results are reported.
rm -f "$out"/*.json
ran=0
for bench in "$build_dir"/bench/vesperly_dsp_bench "$build_dir"/bench/vesperly_plugin_bench_artefacts/*/vesperly_plugin_bench; do
    [ -x "$bench" ] || continue
    name=$(basename "$bench")
    "$bench" --benchmark_min_time="$min_time" --benchmark_format=console \
        --benchmark_out="$out/$name.json" --benchmark_out_format=json
    ran=1
done

# The editor in a real window on a virtual X display of its own, beside a plain window:
# as a top-level window and embedded in a host's window through the VST3 module.
window_bench="$build_dir/bench/vesperly_window_bench_artefacts/Release/vesperly_window_bench"
if [ -x "$window_bench" ] && command -v Xvfb > /dev/null; then
    window_args="--seconds 4"
    # Short: the median of five one-second runs, so one noisy second does not decide,
    # each after half a second to settle; top-level and embedded rows alike.
    [ "${2:-}" = "--short" ] && window_args="--seconds 1 --settle 0.5 --repeats 5"
    exec 3< <(Xvfb -displayfd 1 -screen 0 2560x1600x24 -nolisten tcp 2> /dev/null)
    xvfb_pid=$!
    read -r display <&3
    trap 'kill "$xvfb_pid" 2> /dev/null || true' EXIT
    # shellcheck disable=SC2086
    DISPLAY=":$display" VESPERLY_XSERVER_PID="$xvfb_pid" "$window_bench" $window_args --out "$out/vesperly_window_bench.json"
    # The same embedded rows in a host built from the stock framework (built here when
    # needed), as a user's host holds the module.
    # shellcheck disable=SC2086
    DISPLAY=":$display" VESPERLY_XSERVER_PID="$xvfb_pid" scripts/independent-host.sh "$build_dir" $window_args \
        --out "$out/vesperly_independent_host.json"
    ran=1
fi
[ $ran -eq 1 ] || { echo "no benchmarks built in $build_dir"; exit 1; }
/usr/bin/python3 scripts/benchmark_report.py "$out"/*.json
