#!/usr/bin/env bash
# Cross-builds the Windows x64 deliverables (Vesperly.vst3 and Vesperly.exe) and checks
# them: their resources and exports, the DSP at every SIMD level against the plain one and
# a host probe loading the module, both under wine, and the
# standalone app's window under wine on a virtual X display.
#
#   scripts/windows/build-and-test.sh [BUILD_DIR]      (default: build-windows)
#   VESPERLY_JOBS=N to set the build parallelism (default: the core count, at most 8).
#
# Everything it makes or downloads stays in BUILD_DIR (wine prefix included); a second
# run reuses what is there. Prints a PASS/FAIL summary; exits non-zero on any failure.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$repo/build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)
cores=$(nproc)
jobs=${VESPERLY_JOBS:-$((cores < 8 ? cores : 8))}
toolchain=$repo/packaging/windows/mingw-w64-x86_64.cmake
# The wine prefix and per-user folders, the step runner and the app check.
source "$repo/scripts/windows/wine-common.sh"
wine_setup "$build" wineprefix
# The font package fetched at configure time: npm's cache here as well.
export npm_config_cache=$build/npm-cache

check_tools()
{
    local missing=() tool
    for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineserver wineboot \
                Xvfb xwininfo import cmake ninja apt-get dpkg-source; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    [[ -f /usr/x86_64-w64-mingw32/lib/libz.a ]] || missing+=("libz-mingw-w64-dev")
    /usr/bin/python3 -c 'import pefile' 2>/dev/null || missing+=("python3-pefile")
    if (( ${#missing[@]} )); then
        echo "missing: ${missing[*]} (install the packages in scripts/deps/windows.txt)"
        return 1
    fi
}

configure_program()
{
    cmake -S "$repo" -B "$build/program" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 \
        -DVESPERLY_BUILD_TESTS=OFF -DVESPERLY_BUILD_BENCHMARKS=OFF \
        -DVESPERLY_WINDOWS_DEPS_DIR="$build/deps"
}

build_probe()
{
    cmake -S "$repo/tests/windows/probe" -B "$build/probe" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        && cmake --build "$build/probe" -j"$jobs"
}

artefacts=$build/program/packaging/Vesperly_artefacts/Release
module=$artefacts/VST3/Vesperly.vst3/Contents/x86_64-win/Vesperly.vst3
app=$artefacts/Standalone/Vesperly.exe

check_layout()
{
    local ok=0 f
    for f in "$module" "$app"; do
        if [[ -f $f ]]; then echo "found $f"; else echo "missing $f"; ok=1; fi
    done
    return $ok
}

# No aligned vector move to or from the stack in the shipped files: on Win64 a 32-byte
# spill slot may sit on a 16-byte boundary (see SimdLevel.h). Also that they hold 256-bit
# code at all, so a build that lost its AVX paths does not pass unseen.
check_vector_moves()
{
    local ok=0 f listing aligned wide
    for f in "$module" "$app" "$build/program/packaging/VesperlySimdCheck.exe"; do
        listing=$(x86_64-w64-mingw32-objdump -d --no-show-raw-insn "$f") || return 1
        aligned=$(grep -E '\svmov(aps|apd|dqa)\s' <<< "$listing" | grep -E '\(%r(sp|bp)\)' )
        wide=$(grep -cE '%ymm[0-9]' <<< "$listing")
        echo "$(basename "$f"): $wide instructions on ymm registers, $(grep -c . <<< "$aligned") aligned vector moves on the stack"
        [[ -z $aligned ]] || { head -n 5 <<< "$aligned"; ok=1; }
        (( wide > 0 )) || { echo "no 256-bit code in $f"; ok=1; }
    done
    return $ok
}

# The DSP at every level against the plain one, and the FFT timed at SSE2 and AVX.
run_simd_check()
{
    env -u DISPLAY timeout 300 wine "$build/program/packaging/VesperlySimdCheck.exe"
    local rc=$?
    wineserver -k; wineserver -w
    return $rc
}

finish_all() { finish "Windows build and checks with -j$jobs" windows; }

step tools check_tools || finish_all
step deps "$repo/scripts/windows/build-deps.sh" "$build/deps-work" "$build/deps" "$toolchain" "$jobs" || finish_all
step configure configure_program || finish_all
# Only the two deliverables and the DSP check: the project's Linux tools are not shipped for Windows.
step build cmake --build "$build/program" -j"$jobs" --target Vesperly_VST3 Vesperly_Standalone VesperlySimdCheck || finish_all
step layout check_layout || finish_all
step probe-build build_probe
step vector-moves check_vector_moves
step pe-check /usr/bin/python3 "$repo/tests/windows/check_pe.py" "$module" "$app"
step wine-boot boot_wine || finish_all
step simd-check run_simd_check
[[ -f $build/probe/WindowsHostProbe.exe ]] && step host-probe run_probe "$module"
step standalone-window standalone_window standalone "$app"
finish_all
