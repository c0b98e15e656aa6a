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

# vesperly_quit PID asks the app to quit through the framework's normal shutdown
# (SIGINT, which also stores the settings) and waits up to 10 s for it; when it does
# not quit, or quits with an error, it returns 1 with the reason in vesperly_why. It
# runs in the caller's shell (not in $(...)), since only that shell can wait for PID.
vesperly_quit()
{
    _pid=$1
    kill -INT "$_pid"
    _tries=0
    while kill -0 "$_pid" 2>/dev/null; do
        _tries=$((_tries + 1))
        [ "$_tries" -le 100 ] || { vesperly_why="the app did not quit within 10 s of SIGINT"; return 1; }
        sleep 0.1
    done
    wait "$_pid"
    _status=$?
    [ "$_status" -eq 0 ] || { vesperly_why="the app exited with status $_status"; return 1; }
}
