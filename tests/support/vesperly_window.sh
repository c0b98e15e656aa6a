# Sourced by the window tests (POSIX sh). Their waits for the app tell a hang from a
# slow machine: an app that spins is given up on once it has spent a limit of CPU time
# without getting there, which a busy machine does not bring closer (the app starts and
# quits on a fraction of a second of it); one that blocks uses none, and is given up on
# after a wall-clock limit far beyond what a start takes on two loaded cores.

# vesperly_cpu_seconds PID prints the CPU time PID has used so far, in whole seconds
# (user and system time of all its threads, from /proc), or 0 when it is gone.
vesperly_cpu_seconds()
{
    _stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
    # The command name (field 2) may hold spaces: drop everything up to its ')'.
    # shellcheck disable=SC2086
    set -- ${_stat##*) }
    # Fields from the state (3) on: utime and stime (14 and 15) are the 12th and 13th.
    echo $(( (${12} + ${13}) / $(getconf CLK_TCK) ))
}

# vesperly_within_limits PID STARTED CPU_LIMIT WALL_LIMIT: true while PID has used less
# than CPU_LIMIT seconds of CPU time and less than WALL_LIMIT seconds have passed since
# STARTED (a `date +%s`); otherwise it sets vesperly_over to the limit it passed.
vesperly_within_limits()
{
    if [ "$(vesperly_cpu_seconds "$1")" -ge "$3" ]; then
        vesperly_over="$3 s of CPU time (spinning)"
        return 1
    fi
    if [ $(($(date +%s) - $2)) -ge "$4" ]; then
        vesperly_over="$4 s with $(vesperly_cpu_seconds "$1") s of CPU time (blocked)"
        return 1
    fi
}

# vesperly_window_of PID waits for a visible window named Vesperly of that process and
# prints its id: at most 30 s of the app's CPU time and 90 s in all. When there is none,
# it prints why and returns 1.
vesperly_window_of()
{
    _pid=$1
    _started=$(date +%s)
    while :; do
        kill -0 "$_pid" 2>/dev/null || { echo "the app exited before showing a window"; return 1; }
        _window=$(xdotool search --onlyvisible --pid "$_pid" --name '^Vesperly$' 2>/dev/null | head -n 1)
        [ -z "$_window" ] || { echo "$_window"; return 0; }
        vesperly_within_limits "$_pid" "$_started" 30 90 || { echo "no window named Vesperly within $vesperly_over"; return 1; }
        sleep 0.2
    done
}

# vesperly_quit PID asks the app to quit through the framework's normal shutdown
# (SIGINT, which also stores the settings) and waits for it: at most 15 s of the app's
# CPU time and 60 s in all; when it does not quit, or quits with an error, it returns 1
# with the reason in vesperly_why. It runs in the caller's shell (not in $(...)), since
# only that shell can wait for PID.
vesperly_quit()
{
    _pid=$1
    _started=$(date +%s)
    kill -INT "$_pid"
    while kill -0 "$_pid" 2>/dev/null; do
        vesperly_within_limits "$_pid" "$_started" 15 60 || { vesperly_why="the app did not quit within $vesperly_over of SIGINT"; return 1; }
        sleep 0.1
    done
    wait "$_pid"
    _status=$?
    [ "$_status" -eq 0 ] || { vesperly_why="the app exited with status $_status"; return 1; }
}
