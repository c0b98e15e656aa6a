# shellcheck shell=bash
# What the Windows check scripts share: a wine prefix and per-user folders inside the
# build folder, a step runner with a PASS/FAIL summary, and starting the standalone app
# under wine on a virtual X display. Sourced, not run, by a script that has set $repo:
#
#   wine_setup BUILD_DIR PREFIX_NAME     before anything else
#   step NAME COMMAND...                 one stage, its output in BUILD_DIR/logs/NAME.log
#   finish TITLE TAG                     prints the summary and "TAG: N passed, N failed"
#                                        and exits non-zero if any step failed

wine_setup()
{
    build=$1
    logs=$build/logs
    mkdir -p "$logs"

    export WINEPREFIX=$build/$2
    export WINEARCH=win64
    export WINEDEBUG=-all
    # No Mono or Gecko installer prompts (nothing here needs them), no desktop menu entries.
    export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
    # Whatever wine, its audio clients and the X libraries keep per user stays here too.
    export XDG_CONFIG_HOME=$build/xdg/config XDG_CACHE_HOME=$build/xdg/cache XDG_DATA_HOME=$build/xdg/data
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"

    summary=()
    failed=0
    script_start=$SECONDS
    xvfb_pid=
    trap wine_cleanup EXIT
}

wine_cleanup()
{
    if [[ -d $WINEPREFIX ]]; then
        wineserver -k >/dev/null 2>&1
        wineserver -w >/dev/null 2>&1
    fi
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
}

# Checkers end with their own "N passed, N failed" line: the summary keeps it.
step_counts()
{
    tr -d '\r' < "$1" | grep -E '^[a-z]+: [0-9]+ passed, [0-9]+ failed$' | tail -n 1
}

step()
{
    local name=$1
    shift
    local start=$SECONDS
    echo "== $name"
    if "$@" > "$logs/$name.log" 2>&1; then
        local counts
        counts=$(step_counts "$logs/$name.log")
        summary+=("PASS  $name ($((SECONDS - start)) s)${counts:+ - $counts}")
        return 0
    fi
    local counts
    counts=$(step_counts "$logs/$name.log")
    summary+=("FAIL  $name ($((SECONDS - start)) s)${counts:+ - $counts}: see $logs/$name.log")
    failed=1
    tail -n 40 "$logs/$name.log"
    return 1
}

finish()
{
    echo
    echo "$1, $((SECONDS - script_start)) s, in $build:"
    printf '  %s\n' "${summary[@]}"
    local passes=0 failures=0 line
    for line in "${summary[@]}"; do
        [[ $line == PASS* ]] && passes=$((passes + 1)) || failures=$((failures + 1))
    done
    echo "$2: $passes passed, $failures failed"
    exit "$failed"
}

boot_wine()
{
    # No display while booting: nothing may need one.
    env -u DISPLAY timeout 300 wineboot -i && wineserver -w
}

# run_probe MODULE: the host probe (built by build-and-test.sh) against one module file.
run_probe()
{
    echo "module: $1"
    env -u DISPLAY timeout 120 wine "$build/probe/WindowsHostProbe.exe" "$(winepath -w "$1")"
    local rc=$?
    wineserver -k; wineserver -w
    return $rc
}

# standalone_window NAME [--launched] COMMAND...: starts the app with "wine COMMAND..."
# on a fresh virtual display, waits for its window, and checks that it stays up and shows
# the first start's feedback notice. With --launched, COMMAND only has the shell start the
# app (start.exe opening a shortcut) and returns at once, so the app is watched by its
# window. The log and the captures are NAME-app.log, NAME.png and NAME-window.ppm.
standalone_window()
{
    local name=$1 launched=0
    shift
    [[ ${1:-} == --launched ]] && { launched=1; shift; }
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
    DISPLAY=:$(head -n 1 "$display_file")
    export DISPLAY
    echo "Xvfb on $DISPLAY"

    # A first start: no saved settings, so the input starts muted and the notice shows.
    find "$WINEPREFIX/drive_c/users" -name 'Vesperly.settings' -delete 2>/dev/null

    timeout 120 wine "$@" > "$logs/$name-app.log" 2>&1 &
    local app_pid=$!
    local window='' rc=0
    tries=0
    while [[ -z $window ]]; do
        if (( ! launched )) && ! kill -0 "$app_pid" 2>/dev/null; then
            echo "the app exited before showing a window"; rc=1; break
        fi
        tries=$((tries + 1))
        (( tries <= 150 )) || { echo "no window titled Vesperly within 30 s"; rc=1; break; }
        sleep 0.2
        # The top-level window, not the hidden 1 x 1 owner window that shares its title.
        window=$(xwininfo -root -tree | grep -E '"Vesperly": \(.*\)  +[0-9]{3,}x[0-9]{3,}\+' | awk '{ print $1; exit }')
        if [[ -n $window ]] && ! xwininfo -id "$window" | grep -q 'Map State: IsViewable'; then
            window=
        fi
    done
    if [[ -n $window ]]; then
        echo "window $window after $((tries / 5)) s"
        xwininfo -id "$window" | grep -E 'Width|Height|Map State'

        # Let it paint, then check it is still running and capture it.
        sleep 3
        if (( launched )); then
            xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable' \
                || { echo "the app's window went away"; rc=1; }
        else
            kill -0 "$app_pid" 2>/dev/null || { echo "the app quit after showing its window"; rc=1; }
        fi
        # import waits for a click when it cannot find the window: never let it hang.
        timeout 30 import -window root "$build/$name.png" && echo "screenshot: $build/$name.png"
        if timeout 30 import -window "$window" -depth 8 "ppm:$build/$name-window.ppm"; then
            # shellcheck disable=SC2154 # $repo: the sourcing script's
            /usr/bin/python3 "$repo/tests/windows/check_notice.py" "$build/$name-window.ppm" || rc=1
        else
            echo "could not capture the window"; rc=1
        fi
    fi

    # Whatever happened, nothing of the app stays running.
    wineserver -k; wineserver -w
    wait "$app_pid" 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
    unset DISPLAY
    return $rc
}
