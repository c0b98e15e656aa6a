#!/bin/sh
# Runs a command on a virtual X display of its own and stops the display after it.
# Each try asks Xvfb for one display number, from 100 up (never :0, where programs go
# when DISPLAY is unset); Xvfb takes the number's lock itself, so when several tests
# start displays at once each gets its own, or fails and tries the next. (xvfb-run -a
# looks for a free number before starting Xvfb, and two runs can take the same one.)
# Usage: with_xvfb.sh WIDTHxHEIGHT COMMAND [ARG...]
set -u
size=${1:?usage: with_xvfb.sh WIDTHxHEIGHT COMMAND [ARG...]}
shift
dir=$(mktemp -d)
xvfb=
stop_xvfb()
{
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
}
trap stop_xvfb EXIT
trap 'exit 1' INT TERM HUP

# Starts Xvfb on display $1 and waits until it is ready (it writes the number to fd 3);
# returns 1 when that display is taken or the server did not come up.
start_xvfb()
{
    : > "$dir/display"
    Xvfb ":$1" -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3> "$dir/display" > "$dir/xvfb.log" 2>&1 &
    xvfb=$!
    tries=0
    until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
        kill -0 "$xvfb" 2>/dev/null || { wait "$xvfb" 2>/dev/null; xvfb=; return 1; }
        tries=$((tries + 1))
        [ "$tries" -le 100 ] || { echo "FAIL: Xvfb on :$1 was not ready within 10 s"; exit 1; }
        sleep 0.1
    done
}

display=$((100 + $$ % 500))
attempt=0
until start_xvfb "$display"; do
    attempt=$((attempt + 1))
    [ "$attempt" -lt 50 ] || { echo "FAIL: no free display for Xvfb"; cat "$dir/xvfb.log"; exit 1; }
    display=$((display + 1))
done

DISPLAY=:$display "$@"
