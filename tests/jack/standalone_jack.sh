#!/bin/sh
# The standalone app on JACK: a private jackd with the dummy backend (48 kHz, 512),
# the app set to JACK through its settings file, and our feeder client sending a tone
# into the app's input ports and recording its output ports. Checks, in order:
#   1. first start, with a damaged saved state: the app starts, the input stays muted
#      (the framework's feedback protection, with its notice), the outputs carry
#      silence and the readings do not move;
#   2. input unmuted: the outputs carry the input bit for bit and the readings move;
#   3. the JACK server vanishes: the app goes on and shows no readings;
#   4. the server comes back: the app reconnects and passes the input through again;
#   5. three more quick quits and returns: the app survives each and reconnects.
# Run it on a display of its own (tests/support/with_xvfb.sh). Needs jackd (jackd2), xdotool and imagemagick's import and
# compare. With VESPERLY_SCREENSHOT_DIR set, the panel pictures are kept there.
# Usage: standalone_jack.sh <path to the Vesperly app> <path to vesperly_jack_feeder>
set -u
. "$(dirname "$0")/../support/vesperly_window.sh"

app=${1:?usage: standalone_jack.sh <app> <feeder>}
feeder=${2:?usage: standalone_jack.sh <app> <feeder>}
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run it on a display of its own (tests/support/with_xvfb.sh)"; exit 1; }
for tool in jackd jack_lsp xdotool import convert compare; do
    command -v "$tool" > /dev/null || { echo "FAIL: $tool not found"; exit 1; }
done

# A home and a JACK server of its own, so that neither the user's settings nor another
# JACK server on the machine take part.
work=$(mktemp -d)
export HOME=$work XDG_CONFIG_HOME=$work/.config
# The server's name is fixed per build, so that a run after one that was killed takes
# over its stale registry entry instead of filling the registry up (it holds only a few
# servers); a server such a run left running is stopped first, found by the process id
# it wrote beside the feeder.
export JACK_DEFAULT_SERVER="vesperly-test-$(printf '%s' "$app" | cksum | cut -d ' ' -f 1)"
export JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
jack_pid_file=$(dirname "$feeder")/jackd-under-test.pid
# Every wait below has a limit, and the whole run one more, under ctest's 180 s: the
# run ends with a message and stops what it started instead of being killed.
run_limit=160
jack_pid=
app_pid=
feeder_pid=
watchdog_pid=

# jackd is always stopped with SIGTERM first: a killed server leaves its entry in
# JACK's registry of servers and its shared memory behind.
stop_jack()
{
    kill -TERM "$jack_pid" 2>/dev/null
    tries=0
    while kill -0 "$jack_pid" 2>/dev/null; do
        tries=$((tries + 1))
        [ "$tries" -le 50 ] || { kill -KILL "$jack_pid"; break; }
        sleep 0.1
    done
    wait "$jack_pid" 2>/dev/null
    jack_pid=
    rm -f "$jack_pid_file"
}

# A server an earlier run of this build left running (it was killed before it could
# stop it) would hold the name: stop it, if the recorded process is still that server.
stop_leftover_jack()
{
    [ -f "$jack_pid_file" ] || return 0
    leftover=$(cat "$jack_pid_file")
    if [ -n "$leftover" ] && tr '\0' ' ' < "/proc/$leftover/cmdline" 2>/dev/null | grep -q -- "-n $JACK_DEFAULT_SERVER "; then
        echo "stopping the JACK server an earlier run left running (pid $leftover)"
        jack_pid=$leftover
        stop_jack
    fi
    rm -f "$jack_pid_file"
}

cleanup()
{
    trap - EXIT INT TERM HUP
    [ -n "$watchdog_pid" ] && kill -TERM "$watchdog_pid" 2>/dev/null
    [ -n "$feeder_pid" ] && kill -KILL "$feeder_pid" 2>/dev/null
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
    [ -n "$jack_pid" ] && stop_jack
    wait 2>/dev/null
    [ -n "${VESPERLY_SCREENSHOT_DIR:-}" ] && cp "$work"/*.png "$VESPERLY_SCREENSHOT_DIR"/ 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "FAIL: stopped by a signal"; exit 1' INT HUP
trap 'echo "FAIL: the run did not finish within $run_limit s"; exit 1' TERM

# The watchdog: a TERM to this shell at the run's limit (the trap above ends the run).
(
    trap 'kill "$sleep_pid" 2>/dev/null; exit 0' TERM
    sleep "$run_limit" & sleep_pid=$!
    wait "$sleep_pid" && kill -TERM $$
) > /dev/null 2>&1 &
watchdog_pid=$!

fail()
{
    echo "FAIL: $1"
    for log in "$work"/*.log; do
        [ -f "$log" ] && { echo "--- ${log##*/}"; tail -n 30 "$log"; }
    done
    exit 1
}

# jack_lsp, with a limit: a server that hangs must not hang the test.
ports()
{
    timeout 5 jack_lsp 2>/dev/null
}

# The server runs synchronously with a long client timeout: on a loaded machine a late
# client slows the graph down instead of making it drop or repeat a cycle, which the
# bit-for-bit checks would see.
start_jack()
{
    jackd --no-realtime --sync --timeout 10000 -n "$JACK_DEFAULT_SERVER" \
        -d dummy -r 48000 -p 512 >> "$work/jackd.log" 2>&1 &
    jack_pid=$!
    echo "$jack_pid" > "$jack_pid_file"
    tries=0
    until ports > /dev/null; do
        kill -0 "$jack_pid" 2>/dev/null || fail "jackd exited at its start"
        tries=$((tries + 1))
        [ "$tries" -le 50 ] || fail "jackd did not start within 10 s"
        sleep 0.2
    done
}

# Waits until the app's JACK ports exist (the app has opened its device).
wait_for_ports()
{
    tries=0
    until ports | grep -q '^Vesperly:in_1$'; do
        kill -0 "$app_pid" 2>/dev/null || fail "the app exited"
        tries=$((tries + 1))
        [ "$tries" -le "${1:-75}" ] || fail "the app's JACK ports did not appear ($2)"
        sleep 0.2
    done
}

start_app()
{
    "$app" >> "$work/app.log" 2>&1 &
    app_pid=$!
    window=$(vesperly_window_of "$app_pid") || fail "$window"
}

quit_app()
{
    vesperly_quit "$app_pid" || fail "$vesperly_why"
    app_pid=
}

# The readout panel: the right-hand column of the window below the header.
panel()
{
    [ -n "${VESPERLY_SCREENSHOT_DIR:-}" ] && import -window "$window" "$work/window-$1.png"
    import -window "$window" -crop 140x330+"$(($(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p') - 150))"+80 "$work/$1.png" \
        || fail "no picture of the window"
}

# Whether the framework's light "Audio input is muted to avoid feedback loop" bar shows
# under the title bar: the mean brightness of that strip of the window, 0 to 100.
banner_brightness()
{
    import -window "$window" -crop 400x16+16+32 -colorspace gray -format '%[fx:int(100*mean)]' info: \
        || fail "no picture of the window"
}

# Whether two panel pictures differ in their readings. The held peak is left out: it
# is a memory of past peaks that falls away by itself, not a reading of the input.
differs()
{
    for picture in "$1" "$2"; do
        convert "$work/$picture.png" -fill black -draw "rectangle 0,40 140,72" "$work/$picture-readings.png"
    done
    [ "$(compare -metric AE "$work/$1-readings.png" "$work/$2-readings.png" null: 2>&1)" != "0" ]
}

settings_dir=$work/.config
mkdir -p "$settings_dir"
write_settings()
{
    cat > "$settings_dir/Vesperly.settings" << EOF
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>
  </VALUE>
  $1
</PROPERTIES>
EOF
}

# Polls for up to 10 s until the panel's readings, pictured as NAME, differ (or, with
# 'same', do not differ) from those pictured as REFERENCE; a loaded machine takes its
# time to bring a change to the screen. Usage: readings_settle NAME REFERENCE differ|same
readings_settle()
{
    tries=0
    while :; do
        panel "$1"
        if differs "$1" "$2"; then [ "$3" = differ ] && return 0; else [ "$3" = same ] && return 0; fi
        tries=$((tries + 1))
        [ "$tries" -le 30 ] || return 1
        sleep 0.3
    done
}

stop_leftover_jack
start_jack

# 1. First start: muted. The saved state is damaged (a byte count no memory could
# hold), which must be ignored.
write_settings '<VALUE name="filterState" val="3000000000.AAAA"/>'
start_app
wait_for_ports 75 "first start"
panel quiet
"$feeder" Vesperly 2 silent > "$work/feeder-muted.log" 2>&1 || fail "muted input: $(cat "$work/feeder-muted.log")"
panel muted
differs quiet muted && fail "the readings moved while the input was muted"
[ "$(banner_brightness)" -gt 70 ] || fail "no feedback notice while the input is muted"
echo "muted: $(tr '\n' ' ' < "$work/feeder-muted.log")"
quit_app
grep -q 'deviceType="JACK"' "$settings_dir/Vesperly.settings" || fail "the app did not keep JACK in its settings"

# 2. Unmuted: bit for bit, readings move.
write_settings '<VALUE name="shouldMuteInput" val="0"/>'
start_app
wait_for_ports 75 "unmuted start"
panel before
"$feeder" Vesperly 4 same > "$work/feeder-unmuted.log" 2>&1 &
feeder_pid=$!
readings_settle playing before differ; moved=$?
wait "$feeder_pid" || fail "unmuted input: $(cat "$work/feeder-unmuted.log")"
feeder_pid=
[ "$moved" -eq 0 ] || fail "the readings did not move with a tone at the input"
[ "$(banner_brightness)" -lt 30 ] || fail "the feedback notice still shows with the input unmuted"
echo "unmuted: $(tr '\n' ' ' < "$work/feeder-unmuted.log")"

# 3. The server vanishes.
stop_jack
sleep 1
kill -0 "$app_pid" 2>/dev/null || fail "the app died with the JACK server"
readings_settle gone before same || fail "the app still shows readings without its device"
kill -0 "$app_pid" 2>/dev/null || fail "the app died with the JACK server"
echo "server gone: the app runs on and shows no readings"

# 4. The server comes back.
start_jack
wait_for_ports 50 "after the server came back"
"$feeder" Vesperly 2 same > "$work/feeder-back.log" 2>&1 || fail "after reconnecting: $(cat "$work/feeder-back.log")"
echo "server back: $(tr '\n' ' ' < "$work/feeder-back.log")"

# 5. The server quits and comes back a few times in a row. libjack calls the device's
# shutdown callbacks one after the other on its own thread, and the app lets go of the
# device on the message thread meanwhile: each cycle is one more chance for a late
# call to meet a device that is gone.
for cycle in 1 2 3; do
    stop_jack
    sleep 1
    kill -0 "$app_pid" 2>/dev/null || fail "the app died when the JACK server quit again (cycle $cycle)"
    start_jack
    wait_for_ports 50 "after the server came back again (cycle $cycle)"
done
"$feeder" Vesperly 1 same > "$work/feeder-cycles.log" 2>&1 || fail "after three more cycles: $(cat "$work/feeder-cycles.log")"
echo "three more cycles: $(tr '\n' ' ' < "$work/feeder-cycles.log")"

quit_app
echo "OK: JACK device chosen from the settings, muted by default, bit for bit when unmuted, survives and reconnects after the server vanished, again and again"
