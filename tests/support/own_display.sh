#!/usr/bin/env bash
# Usage: tests/support/own_display.sh WIDTHxHEIGHTxDEPTH COMMAND...
# Runs COMMAND with an X server of its own whose screen has the given size,
# for the tests that need a screen of another size than the suite's. Xvfb
# picks a free display itself (-displayfd), so servers started at the same
# time do not take the same one. Exits with COMMAND's status.
set -uo pipefail
screen=$1
shift
dir=$(mktemp -d /tmp/glorbix-display-XXXXXX)
Xvfb -displayfd 3 -screen 0 "$screen" -noreset -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
while [ ! -s "$dir/display" ] && kill -0 "$xvfb" 2>/dev/null; do
    sleep 0.1
done
status=1
if [ -s "$dir/display" ]; then
    DISPLAY=:$(head -1 "$dir/display") "$@"
    status=$?
else
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
fi
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$dir"
exit "$status"
