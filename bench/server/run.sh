#!/usr/bin/env bash
# Loopback benchmark of glorbix-server beside nginx serving the same
# get_scores bytes as a static file, in one run:
#   - get_scores at 8 and 256 connections, each server on its own;
#   - get_scores at 8 connections while 64 slow-header clients and 10,000
#     idle connections are held against the same server (bench/server/hold.py);
#   - send_score at 8 connections (every 200 a committed, synchronised write).
#
# Usage: bench/server/run.sh [SERVER_BINARY] [SECONDS_PER_RUN]
#   SERVER_BINARY    default: build/server/glorbix-server
#   SECONDS_PER_RUN  default: 10
# Client: wrk with 4 threads. Our server runs with its defaults (4 I/O
# threads, 4 database workers), logging every request to a file as it would
# in production, the rate limits off and room for the held connections;
# nginx with worker_processes auto and its access log off.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tools/server-port.sh
server=$(realpath "${1:-build/server/glorbix-server}")
seconds=${2:-10}
tools/need-packages.sh wrk nginx-light curl python3
[ -x "$server" ] || { echo "no server binary at $server; build first" >&2; exit 1; }

work=$(mktemp -d /tmp/glorbix-bench-XXXXXX)
chmod 755 "$work"
server_pid= nginx_pid= hold_pid=
stop() { # pid
    kill "$1" 2>/dev/null || return 0
    wait "$1" 2>/dev/null || true
}
cleanup() {
    [ -z "$hold_pid" ] || stop "$hold_pid"
    [ -z "$server_pid" ] || stop "$server_pid"
    [ -z "$nginx_pid" ] || stop "$nginx_pid"
    rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"

# Our server on a port of its choosing; the port is read from its first line.
"$server" --port 0 --db "$work/scores.db" --log-file "$work/server.log" \
    --request-rate 0 --submit-rate 0 --max-connections 10500 \
    --max-connections-per-address 1000 &
server_pid=$!
port=$(server_port "$work/server.log" "$server_pid" 100) ||
    { echo "server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }
base=http://127.0.0.1:$port/games/glorbix

# A full board of ten entries.
for i in $(seq 10); do
    curl -sf -d "name=Player+$i&score=$((i * 37))" "$base/send_score.php" >/dev/null
done

# nginx serves the very same bytes.
mkdir -p "$work/www/games/glorbix" "$work/tmp"
curl -sf "$base/get_scores.php" >"$work/www/games/glorbix/get_scores.php"
chmod -R a+rX "$work/www"
nginx_port=
for candidate in $(seq 18400 18499); do
    if ! (exec 3<>/dev/tcp/127.0.0.1/$candidate) 2>/dev/null; then nginx_port=$candidate; break; fi
done
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
worker_rlimit_nofile 20000;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 16384; }
http {
    access_log off;
    client_body_temp_path $work/tmp;
    proxy_temp_path $work/tmp;
    fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp;
    scgi_temp_path $work/tmp;
    default_type application/json;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
    }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$nginx_port/games/glorbix/get_scores.php" >/dev/null && break
    sleep 0.05
done
cmp -s <(curl -sf "http://127.0.0.1:$nginx_port/games/glorbix/get_scores.php") \
    "$work/www/games/glorbix/get_scores.php" || { echo "nginx did not start" >&2; exit 1; }

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "name=Bench+Player&score=1234"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
LUA

# Runs wrk; prints "requests/s median p99 errors".
measure() { # label connections url [wrk args...]
    local label=$1 connections=$2 url=$3
    shift 3
    local out rate p50 p99 bad
    out=$(timeout $((seconds + 30)) wrk -t4 -c"$connections" -d"${seconds}s" --latency "$@" "$url")
    rate=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
    p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    bad=$(awk '/Non-2xx/ {print "non-2xx:" $NF} /Socket errors/ {print "socket-errors"}' <<<"$out" |
        paste -sd, -)
    printf '%-44s %12s %10s %10s  %s\n' "$label" "$rate" "$p50" "$p99" "${bad:-none}"
}

# Holds 10,000 idle and 64 slow-header connections against port $1 while
# the command after it runs.
while_held() { # port command...
    local target=$1
    shift
    python3 bench/server/hold.py "$target" 10000 64 $((seconds + 5)) >"$work/hold.out" &
    hold_pid=$!
    for _ in $(seq 300); do
        grep -q holding "$work/hold.out" 2>/dev/null && break
        sleep 0.1
    done
    grep -q holding "$work/hold.out" || { echo "the connections could not be held" >&2; exit 1; }
    sleep 1
    "$@"
    wait "$hold_pid" || true
    hold_pid=
    sed -n 's/^reopened/  (held: reopened/p' "$work/hold.out" | sed 's/$/)/'
}

nginx_url=http://127.0.0.1:$nginx_port/games/glorbix/get_scores.php
printf '%-44s %12s %10s %10s  %s\n' "" "requests/s" "median" "p99" "errors"
for connections in 8 256; do
    measure "nginx static get_scores, $connections conn." "$connections" "$nginx_url"
    measure "glorbix-server get_scores, $connections conn." "$connections" "$base/get_scores.php"
done
while_held "$nginx_port" measure "nginx, 8 conn., 10,000 idle + 64 slow held" 8 "$nginx_url"
while_held "$port" measure "glorbix-server, 8 conn., 10,000 idle + 64 slow" 8 \
    "$base/get_scores.php"
measure "glorbix-server send_score, 8 conn." 8 "$base/send_score.php" -s "$work/post.lua"

# Every 200 of send_score was a committed, synchronised transaction; the
# log says how many there were.
committed=$(cat "$work"/server.log* | grep -c 'POST /games/glorbix/send_score.php 200')
echo "send_score answered 200 (committed with synchronous=FULL): $((committed - 10)) in ${seconds}s"
