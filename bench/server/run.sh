#!/usr/bin/env bash
# Loopback benchmark of glorbix-server beside nginx serving the same
# get_scores bytes as a static file.
#
# Usage: bench/server/run.sh [SERVER_BINARY] [SECONDS_PER_RUN]
#   SERVER_BINARY    default: build/server/glorbix-server
#   SECONDS_PER_RUN  default: 10 (three runs, so about three times that)
# Client: wrk with 4 threads and 8 keep-alive connections. The server logs every request to a file,
# as it would in production.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tools/server-port.sh
server=$(realpath "${1:-build/server/glorbix-server}")
seconds=${2:-10}
tools/need-packages.sh wrk nginx-light curl
[ -x "$server" ] || { echo "no server binary at $server; build first" >&2; exit 1; }

work=$(mktemp -d /tmp/glorbix-bench-XXXXXX)
chmod 755 "$work"
server_pid= nginx_pid=
stop() { # pid
    kill "$1" 2>/dev/null || return 0
    wait "$1" 2>/dev/null || true
}
cleanup() {
    [ -z "$server_pid" ] || stop "$server_pid"
    [ -z "$nginx_pid" ] || stop "$nginx_pid"
    rm -rf "$work"
}
trap cleanup EXIT

# Our server on a port of its choosing; the port is read from its first line.
"$server" --port 0 --db "$work/scores.db" 2>"$work/server.log" &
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
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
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
measure() { # url [wrk args...]
    local url=$1; shift
    local out
    out=$(timeout $((seconds + 30)) wrk -t4 -c8 -d"${seconds}s" --latency "$@" "$url")
    local rate p50 p99 bad
    rate=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
    p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    bad=$(awk '/Non-2xx/ {print $NF} /Socket errors/ {print "socket-errors"}' <<<"$out" | paste -sd, -)
    printf '%-34s %12s %10s %10s  %s\n' "$label" "$rate" "$p50" "$p99" "${bad:-none}"
}

printf '%-34s %12s %10s %10s  %s\n' "" "requests/s" "median" "p99" "errors"
label="nginx static get_scores" measure "http://127.0.0.1:$nginx_port/games/glorbix/get_scores.php"
label="glorbix-server get_scores" measure "$base/get_scores.php"
label="glorbix-server send_score" measure "$base/send_score.php" -s "$work/post.lua"

# Every 200 of send_score was a committed, synchronised transaction; the
# log says how many there were.
committed=$(grep -c 'POST /games/glorbix/send_score.php 200' "$work/server.log")
echo "send_score answered 200 (committed with synchronous=FULL): $((committed - 10)) in ${seconds}s"
