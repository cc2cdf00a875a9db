#!/usr/bin/env bash
# Runs a command on a private X server under a window manager, so its windows
# get the stacking and ownership a desktop gives them. The server takes a free
# display number by itself; both end with the command. Exit code 77 (the test
# is skipped) when the server or the window manager is not installed.
set -u
for tool in Xvfb openbox xprop; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed"
        exit 77
    fi
done

work=$(mktemp -d)
server_pid=
manager_pid=
cleanup() {
    [ -n "$manager_pid" ] && kill "$manager_pid" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The server writes its display number to the pipe once it takes clients.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" \
    >"$work/server.log" 2>&1 &
server_pid=$!
if ! read -r -t 20 display_number <"$work/display"; then
    echo "the X server did not start:"
    cat "$work/server.log"
    exit 1
fi
export DISPLAY=":$display_number"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

# Its own settings folder, so no user's configuration changes the stacking.
export XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The window manager runs its start-up command once it manages windows; a
# window mapped before then could stay unmanaged. The pipe is opened for
# reading and writing so the wait cannot block before its time limit.
mkfifo "$work/manager-ready"
exec 4<>"$work/manager-ready"
openbox --sm-disable --startup "sh -c 'echo ready >$work/manager-ready'" \
    >"$work/manager.log" 2>&1 &
manager_pid=$!
if ! read -r -t 20 -u 4 _; then
    echo "the window manager did not start:"
    cat "$work/manager.log"
    exit 1
fi
exec 4<&-
# No session bus: nothing here needs one, and Qt's attempt to reach it
# leaves memory behind in the bus library that the leak checker reports.
export DBUS_SESSION_BUS_ADDRESS=disabled:

timeout --kill-after=5 90 "$@"
status=$?
if [ "$status" -ne 0 ]; then
    echo "--- window manager log"
    cat "$work/manager.log"
fi
exit "$status"
