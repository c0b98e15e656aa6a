# Sourced by the window tests (POSIX sh). vesperly_window_of PID waits up to 30 s for a
# visible window named Vesperly of that process and prints its id; when there is none,
# it prints why and returns 1.
vesperly_window_of()
{
    _pid=$1
    _tries=0
    while :; do
        kill -0 "$_pid" 2>/dev/null || { echo "the app exited before showing a window"; return 1; }
        _window=$(xdotool search --onlyvisible --pid "$_pid" --name '^Vesperly$' 2>/dev/null | head -n 1)
        [ -z "$_window" ] || { echo "$_window"; return 0; }
        _tries=$((_tries + 1))
        [ "$_tries" -le 150 ] || { echo "no window named Vesperly within 30 s"; return 1; }
        sleep 0.2
    done
}
