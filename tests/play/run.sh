#!/usr/bin/env bash
# play.sh as a player uses it: called through a symlink from another folder,
# twice at once. The two take turns to build, one starts the Hall of Fame
# server and the other plays against it; when the server dies, the play.sh
# that started it says so; Quit ends both games and both play.sh.
#
# Usage: tests/play/run.sh   (needs an X display: run-tests.sh runs it with an
# Xvfb of its own; the first run builds build-play/)
set -euo pipefail
root=$(readlink -f "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../..")

step() { echo "play: $*"; }
fail() {
    echo "play: FAILED: $*" >&2
    for log in "$work"/play*.log; do
        echo "--- $log" >&2
        cat "$log" >&2
    done
    exit 1
}

. "$root/tests/support/scratch.sh" play

# A port nothing listens on.
port=
for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 20000))
    if ! { exec 3<>"/dev/tcp/127.0.0.1/$candidate"; } 2>/dev/null; then
        port=$candidate
        break
    fi
    exec 3<&-
done
[ -n "$port" ] || fail "no free port"

mkdir -p "$work/bin" "$work/elsewhere"
ln -s "$root/play.sh" "$work/bin/play"
export XDG_DATA_HOME=$work/data GLORBIX_PORT=$port
unset GLORBIX_SERVER

for _ in $(seq 100); do
    xdotool getmouselocation >/dev/null 2>&1 && break
    sleep 0.2
done

step "two at once, through a symlink, from $work/elsewhere"
for i in 1 2; do
    (cd "$work/elsewhere" && exec "$work/bin/play" >"$work/play$i.log" 2>&1) &
    pids+=($!)
done
windows=()
for _ in $(seq 1200); do # the first build may take minutes
    mapfile -t windows < <(xdotool search --name '^Glorbix$' 2>/dev/null)
    [ "${#windows[@]}" = 2 ] && break
    for pid in "${pids[@]}"; do
        kill -0 "$pid" 2>/dev/null || fail "a play.sh ended before its game showed"
    done
    sleep 0.5
done
[ "${#windows[@]}" = 2 ] || fail "two game windows did not show"
grep -q 'waiting for it' "$work/play1.log" "$work/play2.log" || fail "neither waited for the other's build"
owner=$(grep -l "Hall of Fame server on 127.0.0.1:$port" "$work/play1.log" "$work/play2.log") ||
    fail "no play.sh started the server"
[ "$(echo "$owner" | wc -l)" = 1 ] || fail "both started a server"
other=$work/play1.log
[ "$owner" != "$other" ] || other=$work/play2.log
grep -q "already answers on 127.0.0.1:$port" "$other" || fail "the second play.sh did not use the first one's server"

step "the server dies"
server=$(pgrep -f -- "--db $XDG_DATA_HOME/glorbix/scores.db") || fail "no server running"
kill -KILL "$server"
# The notice's last line: where the scores of the rounds to come go. Within a
# minute: only a play.sh that missed it takes that long.
for _ in $(seq 600); do
    grep -q "scores are kept in the game's outbox" "$owner" && break
    sleep 0.1
done
grep -q 'the Hall of Fame server stopped' "$owner" || fail "play.sh did not notice its server dying"
grep -q "scores are kept in the game's outbox" "$owner" || fail "play.sh did not say where the scores go"

step "Quit in both games"
for window in "${windows[@]}"; do
    xdotool windowraise "$window" windowmove --sync "$window" 0 0 windowfocus --sync "$window"
    sleep 0.3
    xdotool mousemove --sync 360 395 mousedown 1
    sleep 0.1
    xdotool mouseup 1
    for _ in $(seq 600); do
        xdotool search --name '^Glorbix$' 2>/dev/null | grep -qx "$window" || break
        sleep 0.1
    done
done
for pid in "${pids[@]}"; do
    status=0
    timeout 60 tail --pid="$pid" -f /dev/null || fail "a play.sh did not end after Quit"
    wait "$pid" || status=$?
    [ "$status" = 0 ] || fail "a play.sh ended with status $status"
done
pids=()
step "passed"
