#!/usr/bin/env bash
# Builds Glorbix and its Hall of Fame server, starts the server on the
# player's own database (unless GLORBIX_SERVER names another server), plays,
# and stops the server when the game ends. Works from any folder, also
# through a symlink.
#
#   ./play.sh                                   the whole thing
#   GLORBIX_SERVER=http://host:port ./play.sh   play against another server
#   GLORBIX_SERVER=https://host ./play.sh       ... over HTTPS
#   GLORBIX_PORT=9000 ./play.sh                 our server on another port
#   ./play.sh --build-only                      install the packages, build, stop
#
# Scores are kept in ${XDG_DATA_HOME:-~/.local/share}/glorbix/scores.db; the
# server's log is beside it (server.log, rotated at 10 MB: server.log.1, .2).
set -euo pipefail
root=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")

say() { echo "play.sh: $*" >&2; }

build_only=
case $# in
0) ;;
1) [ "$1" = --build-only ] && build_only=yes ;;
esac
if [ $# -gt 0 ] && [ -z "$build_only" ]; then
    say "usage: $0 [--build-only]"
    exit 2
fi

if [ -z "$build_only" ] && [ -z "${DISPLAY:-}" ]; then
    say "no display; without a screen run it as: xvfb-run -a -s \"-screen 0 1024x768x24\" $0"
    exit 1
fi

# Only what building and playing need: the test suites are left out.
"$root/tools/need-packages.sh" "$root/tools/packages/play.txt"

# --- build (its percentage shown; the whole output goes to the log) -----------
# A folder of its own, so that the test builds keep their settings. Two
# play.sh started at once take turns: the lock on the folder is held while
# one builds and starts its server.
build=$root/build-play
log=$build/play-build.log
mkdir -p "$build"
exec 9>"$build/.lock"
if ! flock -n 9; then
    say "another play.sh is building in $build; waiting for it"
    flock 9
fi
say "building the game and the server in $build (its whole output: $log) ..."
if ! cmake -S "$root" -B "$build" -DGLORBIX_TESTS=OFF >"$log" 2>&1 ||
    ! cmake --build "$build" --target glorbix-play -j "$(nproc)" 2>&1 |
    "$root/tools/build-progress.sh" "$log" "play.sh: building:"; then
    tail -30 "$log" >&2
    say "the build failed; the whole output is in $log"
    exit 1
fi
if [ -n "$build_only" ]; then
    say "built $build/src/glorbix and $build/server/glorbix-server"
    exit 0
fi

# --- the server ---------------------------------------------------------------
server_pid= game_pid=
stop() { # pid
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
finish() {
    [ -z "$game_pid" ] || stop "$game_pid"
    [ -z "$server_pid" ] || stop "$server_pid"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# What answers get_scores at 127.0.0.1:$1: "ours" (a Hall of Fame list),
# "other" (something else) or "none" (nothing listening).
probe() ( # a subshell: the connection's descriptor stays in here
    { exec 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || { echo none; exit; }
    printf 'GET /games/glorbix/get_scores.php HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
    reply=$(timeout 2 cat <&3 || true)
    if [[ $reply == "HTTP/1."?" 200"* && $reply == *'{"scores":['* ]]; then
        echo ours
    else
        echo other
    fi
)

if [ -n "${GLORBIX_SERVER:-}" ]; then
    say "playing against $GLORBIX_SERVER"
else
    port=${GLORBIX_PORT:-8357}
    data=${XDG_DATA_HOME:-$HOME/.local/share}/glorbix
    server_log=$data/server.log
    mkdir -p "$data"
    case $(probe "$port") in
    ours)
        say "a Glorbix server already answers on 127.0.0.1:$port; playing against it"
        ;;
    other)
        say "port $port is taken by a program that is not a Glorbix server;" \
            "stop it, or pick another port: GLORBIX_PORT=9000 $0"
        exit 1
        ;;
    none)
        "$build/server/glorbix-server" --port "$port" --db "$data/scores.db" \
            --log-file "$server_log" 9>&- &
        server_pid=$!
        for _ in $(seq 100); do
            [ "$(probe "$port")" = ours ] && break
            if ! kill -0 "$server_pid" 2>/dev/null; then
                wait "$server_pid" 2>/dev/null || true
                server_pid=
                say "the server did not start: $(tail -1 "$server_log")"
                exit 1
            fi
            sleep 0.1
        done
        [ "$(probe "$port")" = ours ] || { say "the server does not answer on port $port"; exit 1; }
        say "Hall of Fame server on 127.0.0.1:$port, scores in $data/scores.db"
        ;;
    esac
    export GLORBIX_SERVER=http://127.0.0.1:$port
fi
exec 9>&- # the next play.sh may build now

# --- the game -------------------------------------------------------------------
# It finds its font wherever it is started. It runs in the background so
# that a server that stops meanwhile is noticed at once; a Ctrl-C still ends
# it (the EXIT trap).
"$build/src/glorbix" &
game_pid=$!
while [ -n "$server_pid" ]; do
    ended=
    status=0
    wait -n -p ended "$game_pid" "$server_pid" || status=$?
    [ "$ended" = "$server_pid" ] || break
    server_pid=
    if [ "$status" -gt 128 ]; then
        how="killed by signal $((status - 128))"
    else
        how="status $status: $(tail -1 "$server_log")"
    fi
    say "the Hall of Fame server stopped ($how); its log is $server_log"
    say "the game goes on without it: scores are kept in the game's outbox and sent" \
        "once a server answers again (the next ./play.sh starts one)"
done
status=0
wait "$game_pid" || status=$?
game_pid=
exit "$status"
