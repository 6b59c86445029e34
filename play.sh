#!/usr/bin/env bash
# Builds Glorbix and its Hall of Fame server, starts the server on the
# player's own database (unless GLORBIX_SERVER names another server), plays,
# and stops the server when the game ends.
#
#   ./play.sh                                   the whole thing
#   GLORBIX_SERVER=http://host:port ./play.sh   play against another server
#   GLORBIX_PORT=9000 ./play.sh                 our server on another port
#
# Scores are kept in ${XDG_DATA_HOME:-~/.local/share}/glorbix/scores.db; the
# server's log is beside it.
set -euo pipefail
cd "$(dirname "$0")"

say() { echo "play.sh: $*" >&2; }

if [ -z "${DISPLAY:-}" ]; then
    say "no display; without a screen run it as: xvfb-run -a -s \"-screen 0 1024x768x24\" ./play.sh"
    exit 1
fi

tools/need-packages.sh build-essential cmake pkg-config libsfml-dev libx11-dev \
    libcpp-httplib-dev libsqlite3-dev libgtest-dev libgmock-dev nlohmann-json3-dev

# --- build (quietly unless something goes wrong) ----------------------------
build=build
log=$build/play-build.log
mkdir -p "$build"
say "building the game and the server in $build/ ..."
if ! cmake -S . -B "$build" >"$log" 2>&1 ||
    ! cmake --build "$build" --target glorbix glorbix-server -j "$(nproc)" >>"$log" 2>&1; then
    tail -30 "$log" >&2
    say "the build failed; the whole output is in $log"
    exit 1
fi

# --- the server ---------------------------------------------------------------
server_pid=
stop_server() {
    if [ -n "$server_pid" ]; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=
    fi
}
trap stop_server EXIT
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
    mkdir -p "$data"
    case $(probe "$port") in
    ours)
        say "a Glorbix server already answers on 127.0.0.1:$port; playing against it"
        ;;
    other)
        say "port $port is taken by a program that is not a Glorbix server;" \
            "stop it, or pick another port: GLORBIX_PORT=9000 ./play.sh"
        exit 1
        ;;
    none)
        "$build/server/glorbix-server" --port "$port" --db "$data/scores.db" \
            2>>"$data/server.log" &
        server_pid=$!
        for _ in $(seq 100); do
            [ "$(probe "$port")" = ours ] && break
            if ! kill -0 "$server_pid" 2>/dev/null; then
                wait "$server_pid" 2>/dev/null || true
                server_pid=
                say "the server did not start: $(tail -1 "$data/server.log")"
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

# --- the game (from the project root, where data/ is) -----------------------
status=0
"$build/glorbix" || status=$?
exit "$status"
