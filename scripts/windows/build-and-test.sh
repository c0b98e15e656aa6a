#!/usr/bin/env bash
# Cross-builds the Windows x64 deliverables (Vesperly.vst3 and Vesperly.exe) and checks
# them: their resources and exports, a host probe loading the module under wine, and the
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
logs=$build/logs
mkdir -p "$logs"

export WINEPREFIX=$build/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer prompts (nothing here needs them), no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
# Whatever wine, its audio clients and the X libraries keep per user stays here too.
export XDG_CONFIG_HOME=$build/xdg/config XDG_CACHE_HOME=$build/xdg/cache XDG_DATA_HOME=$build/xdg/data
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
# The font package fetched at configure time: npm's cache here as well.
export npm_config_cache=$build/npm-cache

summary=()
failed=0
script_start=$SECONDS
xvfb_pid=

cleanup()
{
    if [[ -d $WINEPREFIX ]]; then
        wineserver -k >/dev/null 2>&1
        wineserver -w >/dev/null 2>&1
    fi
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

# step NAME COMMAND...: runs one stage with its output in logs/NAME.log.
step()
{
    local name=$1
    shift
    local start=$SECONDS
    echo "== $name"
    if "$@" > "$logs/$name.log" 2>&1; then
        # Checkers end with their own "N passed, N failed" line: keep it in the summary.
        local counts
        counts=$(tr -d '\r' < "$logs/$name.log" | grep -E '^[a-z]+: [0-9]+ passed, [0-9]+ failed$' | tail -n 1)
        summary+=("PASS  $name ($((SECONDS - start)) s)${counts:+ - $counts}")
        return 0
    fi
    local counts
    counts=$(tr -d '\r' < "$logs/$name.log" | grep -E '^[a-z]+: [0-9]+ passed, [0-9]+ failed$' | tail -n 1)
    summary+=("FAIL  $name ($((SECONDS - start)) s)${counts:+ - $counts}: see $logs/$name.log")
    failed=1
    tail -n 40 "$logs/$name.log"
    return 1
}

finish()
{
    echo
    echo "Windows build and checks, $((SECONDS - script_start)) s with -j$jobs, in $build:"
    printf '  %s\n' "${summary[@]}"
    local passes=0 failures=0 line
    for line in "${summary[@]}"; do
        [[ $line == PASS* ]] && passes=$((passes + 1)) || failures=$((failures + 1))
    done
    echo "windows: $passes passed, $failures failed"
    exit "$failed"
}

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

boot_wine()
{
    # No display while booting: nothing may need one.
    env -u DISPLAY timeout 300 wineboot -i && wineserver -w
}

run_probe()
{
    env -u DISPLAY timeout 120 wine "$build/probe/WindowsHostProbe.exe" "$(winepath -w "$module")"
    local rc=$?
    wineserver -k; wineserver -w
    return $rc
}

standalone_window()
{
    local display_file=$build/xvfb-display
    rm -f "$display_file"
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$display_file" &
    xvfb_pid=$!
    local tries=0
    while [[ ! -s $display_file ]]; do
        sleep 0.2
        tries=$((tries + 1))
        (( tries < 50 )) || { echo "Xvfb did not start"; return 1; }
    done
    export DISPLAY=:$(head -n 1 "$display_file")
    echo "Xvfb on $DISPLAY"

    # A first start: no saved settings, so the input starts muted and the notice shows.
    find "$WINEPREFIX/drive_c/users" -name 'Vesperly.settings' -delete 2>/dev/null

    timeout 120 wine "$app" > "$logs/standalone-app.log" 2>&1 &
    local app_pid=$!
    local window=
    tries=0
    while [[ -z $window ]]; do
        kill -0 "$app_pid" 2>/dev/null || { echo "the app exited before showing a window"; return 1; }
        tries=$((tries + 1))
        (( tries <= 150 )) || { echo "no window titled Vesperly within 30 s"; return 1; }
        sleep 0.2
        # The top-level window, not the hidden 1 x 1 owner window that shares its title.
        window=$(xwininfo -root -tree | grep -E '"Vesperly": \(.*\)  +[0-9]{3,}x[0-9]{3,}\+' | awk '{ print $1; exit }')
        if [[ -n $window ]] && ! xwininfo -id "$window" | grep -q 'Map State: IsViewable'; then
            window=
        fi
    done
    echo "window $window after $((tries / 5)) s"
    xwininfo -id "$window" | grep -E 'Width|Height|Map State'

    # Let it paint, then check it is still running and capture it.
    sleep 3
    local rc=0
    kill -0 "$app_pid" 2>/dev/null || { echo "the app quit after showing its window"; rc=1; }
    # import waits for a click when it cannot find the window: never let it hang.
    timeout 30 import -window root "$build/standalone.png" && echo "screenshot: $build/standalone.png"
    if timeout 30 import -window "$window" -depth 8 "ppm:$build/standalone-window.ppm"; then
        /usr/bin/python3 "$repo/tests/windows/check_notice.py" "$build/standalone-window.ppm" || rc=1
    else
        echo "could not capture the window"; rc=1
    fi

    wineserver -k; wineserver -w
    wait "$app_pid" 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
    unset DISPLAY
    return $rc
}

step tools check_tools || finish
step deps "$repo/scripts/windows/build-deps.sh" "$build/deps-work" "$build/deps" "$toolchain" "$jobs" || finish
step configure configure_program || finish
# Only the two deliverables: the project's Linux tools are not shipped for Windows.
step build cmake --build "$build/program" -j"$jobs" --target Vesperly_VST3 Vesperly_Standalone || finish
step layout check_layout || finish
step probe-build build_probe
step pe-check /usr/bin/python3 "$repo/tests/windows/check_pe.py" "$module" "$app"
step wine-boot boot_wine || finish
[[ -f $build/probe/WindowsHostProbe.exe ]] && step host-probe run_probe
step standalone-window standalone_window
finish
