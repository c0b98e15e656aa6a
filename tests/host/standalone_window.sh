#!/bin/sh
# Starts the standalone app on the current X display (run it on one of its own, tests/support/with_xvfb.sh), waits
# for its window, optionally saves a screenshot of the screen to $VESPERLY_SCREENSHOT
# (needs imagemagick's import), then asks the app to quit and checks that it did.
# Usage: standalone_window.sh <path to the Vesperly app>
set -u
. "$(dirname "$0")/../support/vesperly_window.sh"

app=${1:?usage: standalone_window.sh <app>}
[ -x "$app" ] || { echo "not an executable: $app"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run it on a display of its own (tests/support/with_xvfb.sh)"; exit 1; }

# A home of its own: a first start (feedback notice shown), and the user's settings
# file is neither read nor written.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# The app lists JACK devices too: a server name no server has keeps it off any JACK
# server running on the machine.
HOME=$home XDG_CONFIG_HOME=$home/.config JACK_DEFAULT_SERVER="vesperly-none-$$" JACK_NO_START_SERVER=1 \
    "$app" > "$home/app.log" 2>&1 &
pid=$!

fail()
{
    echo "FAIL: $1"
    cat "$home/app.log"
    kill -KILL "$pid" 2>/dev/null
    exit 1
}

window=$(vesperly_window_of "$pid") || fail "$window"

geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
echo "window $window: $geometry"

# Let it paint before the picture is taken.
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the app exited after showing its window"

if [ -n "${VESPERLY_SCREENSHOT:-}" ]; then
    if command -v import > /dev/null; then
        import -window root "$VESPERLY_SCREENSHOT" && echo "screenshot: $VESPERLY_SCREENSHOT"
    else
        echo "no import (imagemagick): screenshot skipped"
    fi
fi

vesperly_quit "$pid" || fail "$vesperly_why"

settings=$(find "$home" -name 'Vesperly.settings' | head -n 1)
[ -n "$settings" ] || fail "no Vesperly.settings written on quit"
grep -q 'filterState\|audioSetup\|windowX' "$settings" || fail "settings file holds none of the app's keys"

echo "OK: window shown, app quit cleanly, settings stored in ${settings#"$home"/}"
