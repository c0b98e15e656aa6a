#!/usr/bin/env bash
# Sets up, builds and runs the tests, in stages:
#   main        build (Release) and the main suites: DSP, processor, state, editor and
#               view, VST3 host, standalone app, tools (every test ctest knows)
#   sanitizers  the DSP suites under ThreadSanitizer and AddressSanitizer+UBSan, and
#               the processor, editor, view, VST3 and LV2 host suites under AddressSanitizer
#   juce8       a build against JUCE 8.0.12 (its release archive from ../shared/deps,
#               checked by SHA-256) and the suites that can tell framework versions
#               apart: plug-in, editor and view, VST3 host, LV2, Ardour, JACK, tools
#   windows     the Windows cross-build and its checks under wine
#   package     the Debian package, built with dpkg-buildpackage from the main build
#               (compiled from the sources when there is none) and checked: lintian,
#               desktop entry, AppStream, then installed (Ardour, lv2ls, snapshot, app)
#               and purged again; then the Windows installer, built with NSIS and
#               checked under wine (silent install, host probe, app, silent uninstall)
#   bench       a short benchmark run, ratios against same-run baselines; the window
#               rows also in an independent host built against the stock framework
#
#   scripts/test.sh [STAGE...]     no stage: all six, in this order
#
# The main build goes to build/ (or $VESPERLY_BUILD_DIR), the others beside it
# (BUILD-sanitize-*, BUILD-juce8, BUILD-windows, BUILD-package, and the bench stage's
# independent host in BUILD-independent-host). $VESPERLY_JOBS sets the
# parallelism of every build and test run (default: the core count). Ends with one line
# 'all: N passed, N failed' over every stage run.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${VESPERLY_BUILD_DIR:-build}"
export VESPERLY_JOBS="${VESPERLY_JOBS:-$(nproc)}"
jobs="$VESPERLY_JOBS"

all_stages=(main sanitizers juce8 windows package bench)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
    case " ${all_stages[*]} " in
        *" $stage "*) ;;
        *) echo "unknown stage '$stage'; stages: ${all_stages[*]}" >&2; exit 2 ;;
    esac
done

summary=()
total_passed=0
total_failed=0
status=0

# run_ctest NAME DIR [CTEST ARGS...]: runs a suite and adds its counts to the totals.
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

# run_step NAME COMMAND...: a stage part that is not a ctest suite, counted as one.
run_step() {
    local name="$1"
    shift
    if "$@"; then
        summary+=("$name: passed")
        total_passed=$((total_passed + 1))
    else
        summary+=("$name: FAILED")
        total_failed=$((total_failed + 1))
        status=1
    fi
}

stage_main() {
    echo "== Build (Release) in $build_dir =="
    if ! VESPERLY_BUILD_DIR="$build_dir" scripts/build.sh; then
        summary+=("Build: FAILED")
        total_failed=$((total_failed + 1))
        status=1
        return
    fi
    echo "== Main test suites =="
    run_ctest "Main suites" "$build_dir" || status=1
}

stage_sanitizers() {
    local sanitizer dir
    for sanitizer in thread address,undefined; do
        dir="$build_dir-sanitize-${sanitizer//,/-}"
        echo "== DSP tests under -fsanitize=$sanitizer =="
        if cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESPERLY_BUILD_PLUGIN=OFF \
                -DVESPERLY_BUILD_BENCHMARKS=OFF -DVESPERLY_SANITIZER="$sanitizer" > /dev/null \
            && cmake --build "$dir" -j "$jobs"; then
            TSAN_OPTIONS="halt_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
                run_ctest "DSP tests ($sanitizer)" "$dir" || status=1
        else
            run_step "DSP tests ($sanitizer) build" false
        fi
    done

    # The processor, editor and view tests under AddressSanitizer too: the block loop
    # and the view's own pixel blending are SIMD code working on raw buffers. So are the
    # host-level suites, the built VST3 and LV2 bundles driven as hosts drive them (a read
    # past one of the wrappers' lists may find harmless memory and go unseen otherwise);
    # not the ones that load them into Ardour or start the standalone app.
    dir="$build_dir-sanitize-address-plugin"
    echo "== Processor, editor, view and host tests under -fsanitize=address =="
    if cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESPERLY_BUILD_BENCHMARKS=OFF \
            -DVESPERLY_SANITIZER=address > /dev/null \
        && cmake --build "$dir" -j "$jobs" --target vesperly_plugin_tests vesperly_host_tests \
                 vesperly_vst3_module_tests vesperly_vst3_state_tests vesperly_vst3_metering_tests vesperly_lv2_tests; then
        ASAN_OPTIONS="detect_leaks=0" run_ctest "Plug-in and host tests (address)" "$dir" \
            -L 'plugin|host|lv2' -LE 'ardour|jack' -E 'standalone' || status=1
    else
        run_step "Plug-in and host tests (address) build" false
    fi
}

# JUCE 8.0.12's release sources, beside the project (CI carries a copy of shared/).
juce8_archive="${VESPERLY_JUCE8_ARCHIVE:-../shared/deps/JUCE-8.0.12.tar.xz}"
juce8_sha256=62ad20181b7a6129208c30b163023c18f960be4640218a85458cb5edced8f697

stage_juce8() {
    local dir="$build_dir-juce8"
    echo "== Build against JUCE 8.0.12 in $dir, and the suites that tell versions apart =="
    # Under CI a missing or damaged archive fails the stage; on a workstation a missing
    # one is skipped, and said so.
    if [ ! -f "$juce8_archive" ]; then
        if [ "${CI:-}" = true ]; then
            run_step "JUCE 8.0.12 archive ($juce8_archive missing)" false
        else
            echo "JUCE 8.0.12 stage skipped: $juce8_archive not found"
            summary+=("JUCE 8.0.12: skipped, $juce8_archive not found")
        fi
        return
    fi
    if ! echo "$juce8_sha256  $juce8_archive" | sha256sum --check --quiet; then
        run_step "JUCE 8.0.12 archive (SHA-256 mismatch: $juce8_archive)" false
        return
    fi
    # Configure checks the SHA-256 again before it unpacks the archive into the build folder.
    if cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESPERLY_BUILD_BENCHMARKS=OFF \
            -DVESPERLY_JUCE_SOURCE_DIR= -DVESPERLY_UNMENDED_JUCE_CLIENTS=OFF \
            -DVESPERLY_JUCE_ARCHIVE="$(realpath "$juce8_archive")" -DVESPERLY_JUCE_ARCHIVE_SHA256="$juce8_sha256" > /dev/null \
        && cmake --build "$dir" -j "$jobs"; then
        run_ctest "JUCE 8.0.12 suites" "$dir" -L 'plugin|host|lv2|jack|tools' || status=1
    else
        run_step "JUCE 8.0.12 build" false
    fi
}

stage_windows() {
    echo "== Windows cross-build and checks under wine =="
    run_step "Windows checks" scripts/windows/build-and-test.sh "$build_dir-windows"
}

stage_package() {
    local prebuilt=()
    echo "== Packages: Debian (.deb) and Windows installer =="
    # The main stage's Release build holds every deliverable: packaged as it is, it is
    # not compiled a second time.
    if [ -x "$build_dir/packaging/Vesperly_artefacts/Release/Standalone/Vesperly" ]; then
        prebuilt=(--prebuilt "$build_dir")
    fi
    run_step "Debian package" scripts/package/debian.sh "${prebuilt[@]}" "$build_dir-package"
    # Built from the windows stage's cross-build (cross-built first when there is none).
    run_step "Windows installer" scripts/package/windows-installer.sh "$build_dir-windows"
}

stage_bench() {
    echo "== Benchmarks (short run; ratios against same-run baselines) =="
    if [ ! -x "$build_dir/bench/vesperly_dsp_bench" ]; then
        VESPERLY_BUILD_DIR="$build_dir" scripts/build.sh > /dev/null || { run_step "Benchmarks build" false; return; }
    fi
    run_step "Benchmarks" scripts/run-benchmarks.sh "$build_dir" --short
}

scripts/setup.sh

for stage in "${stages[@]}"; do
    "stage_$stage"
done

echo
echo "== Summary =="
printf '%s\n' "${summary[@]}"
echo "all: $total_passed passed, $total_failed failed"
exit $status
