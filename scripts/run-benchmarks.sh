#!/usr/bin/env bash
# Runs the benchmarks of a build folder and prints each target as a ratio against
# the baseline measured in the same run. Usage: run-benchmarks.sh [BUILD_DIR] [--short]
# (BUILD_DIR defaults to $VESPERLY_BUILD_DIR, else build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-${VESPERLY_BUILD_DIR:-build}}"
min_time="0.5"
[ "${2:-}" = "--short" ] && min_time="0.1"

out="$build_dir/benchmarks"
mkdir -p "$out"
ran=0
for bench in "$build_dir"/bench/vesperly_dsp_bench "$build_dir"/bench/vesperly_plugin_bench_artefacts/*/vesperly_plugin_bench; do
    [ -x "$bench" ] || continue
    name=$(basename "$bench")
    "$bench" --benchmark_min_time="$min_time" --benchmark_format=console \
        --benchmark_out="$out/$name.json" --benchmark_out_format=json
    ran=1
done
[ $ran -eq 1 ] || { echo "no benchmarks built in $build_dir"; exit 1; }
/usr/bin/python3 scripts/benchmark_report.py "$out"/*.json
