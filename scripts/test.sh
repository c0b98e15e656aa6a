#!/usr/bin/env bash
# Sets up, builds and runs every test: the main suites (DSP, processor, state,
# editor and view, VST3 host, standalone), the DSP suites under ThreadSanitizer and
# AddressSanitizer+UBSan, the Windows cross-build checks, and a short benchmark run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${VESPERLY_JOBS:-$(nproc)}"
summary=()
total_passed=0
total_failed=0

run_ctest() {
    local name="$1" dir="$2"
    shift 2
    local log="$dir/ctest-summary.log"
    set +e
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "$@" 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    set -e
    local line passed failed total
    line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    failed=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    [ -n "$total" ] || { total=0; failed=1; }
    passed=$((total - failed))
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    summary+=("$name: $passed passed, $failed failed")
    return $rc
}

status=0

scripts/setup.sh

echo "== Build (Release) =="
VESPERLY_JOBS="$jobs" scripts/build.sh

echo "== Benchmarks (short run; ratios against same-run baselines) =="
scripts/run-benchmarks.sh build --short || status=1

for sanitizer in thread address,undefined; do
    dir="build-sanitize-${sanitizer//,/-}"
    echo "== DSP tests under -fsanitize=$sanitizer =="
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESPERLY_BUILD_PLUGIN=OFF \
        -DVESPERLY_BUILD_BENCHMARKS=OFF -DVESPERLY_SANITIZER="$sanitizer" > /dev/null
    cmake --build "$dir" -j "$jobs"
    TSAN_OPTIONS="halt_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
        run_ctest "DSP tests ($sanitizer)" "$dir" || status=1
done

# The processor, editor and view tests under AddressSanitizer too: the block loop and
# the view's own pixel blending are SIMD code working on raw buffers.
dir="build-sanitize-address-plugin"
echo "== Processor, editor and view tests under -fsanitize=address =="
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESPERLY_BUILD_BENCHMARKS=OFF \
    -DVESPERLY_SANITIZER=address > /dev/null
cmake --build "$dir" -j "$jobs" --target vesperly_plugin_tests
ASAN_OPTIONS="detect_leaks=0" run_ctest "Plug-in tests (address)" "$dir" -L plugin || status=1

if [ -x scripts/windows/build-and-test.sh ]; then
    echo "== Windows cross-build and checks under wine =="
    if scripts/windows/build-and-test.sh; then
        summary+=("Windows checks: passed")
    else
        summary+=("Windows checks: FAILED")
        total_failed=$((total_failed + 1))
        status=1
    fi
fi

echo "== Main test suites =="
run_ctest "Main suites" build || status=1

echo
echo "== Summary =="
printf '%s\n' "${summary[@]}"
echo "all: $total_passed passed, $total_failed failed"
exit $status
