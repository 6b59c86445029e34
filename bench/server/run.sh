#!/usr/bin/env bash
# Loopback benchmark of glorbix-server's get_scores beside nginx serving the
# very same bytes as a static file, in one run:
#   - get_scores of a 10-entry and of a 1,000-entry board at 8 and at 256
#     keep-alive connections, nginx and ours taking turns within each round
#     (which goes first alternates), so that each ratio compares runs made
#     side by side; medians and ranges over the rounds at the end;
#   - get_scores at 8 connections while 64 slow-header clients and 10,000
#     idle connections are held against the same server (bench/server/hold.py).
#
# Usage: bench/server/run.sh [SERVER_BINARY] [SECONDS_PER_RUN] [ROUNDS]
#   SERVER_BINARY    default: build/server/glorbix-server
#   SECONDS_PER_RUN  default: 10
#   ROUNDS           default: 3 (8 runs per round)
# Client: wrk with 4 threads. Our server runs with its defaults (4 I/O
# threads, 4 database workers, board cache 250 ms), logging every request to
# a file as it would in production, the rate limits off and room for the
# held connections; nginx with as many worker processes as our I/O threads,
# keep-alive without a request limit and its access log off.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tools/server-port.sh
. bench/server/common.sh
server=$(realpath "${1:-build/server/glorbix-server}")
seconds=${2:-10}
rounds=${3:-3}
io_threads=4 # the server's default
tools/need-packages.sh wrk nginx-light curl python3
[ -x "$server" ] || { echo "no server binary at $server; build first" >&2; exit 1; }

work=$(mktemp -d /tmp/glorbix-bench-XXXXXX)
chmod 755 "$work"
server_pids=() nginx_pid= hold_pid=
stop() { # pid
    kill "$1" 2>/dev/null || return 0
    wait "$1" 2>/dev/null || true
}
cleanup() {
    [ -z "$hold_pid" ] || stop "$hold_pid"
    for pid in "${server_pids[@]}"; do stop "$pid"; done
    [ -z "$nginx_pid" ] || stop "$nginx_pid"
    rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"

# One server per board, each on a port of its choosing (read from its log).
declare -A port
for entries in 10 1000; do
    "$server" --port 0 --db "$work/scores-$entries.db" --log-file "$work/server-$entries.log" \
        --top "$entries" --request-rate 0 --submit-rate 0 --max-connections 10500 \
        --max-connections-per-address 1000 &
    server_pids+=($!)
    port[$entries]=$(server_port "$work/server-$entries.log" $! 100) ||
        { echo "server did not start:" >&2; cat "$work/server-$entries.log" >&2; exit 1; }
    # A full board: names of 11 characters, as long as the game's usually are.
    url=http://127.0.0.1:${port[$entries]}/games/glorbix/send_score.php
    for ((i = 1; i <= entries; i++)); do
        ((i == 1)) || echo next
        printf 'url = "%s"\ndata = "name=Player+%04d&score=%d"\noutput = /dev/null\n' \
            "$url" "$i" $((i * 37))
    done >"$work/fill-$entries.curl"
    curl --parallel --parallel-max 32 -K "$work/fill-$entries.curl" 2>/dev/null || true
done

# nginx serves the very same bytes, each board under a folder of its own.
declare -A path
for entries in 10 1000; do
    path[$entries]=/$entries/games/glorbix/get_scores.php
    mkdir -p "$work/www/$entries/games/glorbix"
    curl -sf "http://127.0.0.1:${port[$entries]}/games/glorbix/get_scores.php" \
        >"$work/www${path[$entries]}"
    [ "$(grep -o '"name"' "$work/www${path[$entries]}" | wc -l)" = "$entries" ] ||
        { echo "the board of $entries entries could not be filled" >&2; exit 1; }
done
mkdir -p "$work/tmp"
chmod -R a+rX "$work/www"
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes $io_threads;
worker_rlimit_nofile 20000;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 16384; }
http {
    access_log off;
    keepalive_requests 1000000000;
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
for entries in 10 1000; do
    for _ in $(seq 100); do
        curl -sf "http://127.0.0.1:$nginx_port${path[$entries]}" >/dev/null && break
        sleep 0.05
    done
    cmp -s <(curl -sf "http://127.0.0.1:$nginx_port${path[$entries]}") "$work/www${path[$entries]}" ||
        { echo "nginx does not serve the board" >&2; exit 1; }
done

ours_url() { echo "http://127.0.0.1:${port[$1]}/games/glorbix/get_scores.php"; }
nginx_url() { echo "http://127.0.0.1:$nginx_port${path[$1]}"; }

echo "== get_scores, ours beside nginx, ${seconds} s per run, $rounds rounds"
machine_load
for entries in 10 1000; do
    echo "board of $entries entries: $(stat -c %s "$work/www${path[$entries]}") bytes"
done
printf '%-6s %7s %6s  %-28s %-28s %6s\n' round entries conns "nginx: requests/s, p99 ms" \
    "ours: requests/s, p99 ms" ratio
declare -A ratios ours_rates nginx_rates ours_p99 nginx_p99
for ((round = 1; round <= rounds; round++)); do
    for entries in 10 1000; do
        for connections in 8 256; do
            order=(nginx ours)
            ((round % 2)) || order=(ours nginx)
            for who in "${order[@]}"; do
                measure 4 "$connections" "$seconds" "$("${who}_url" "$entries")"
                [ "$errors" = none ] || echo "  $who: errors: $errors"
                eval "${who}_rate=\$rate ${who}_p99_now=\$p99_ms"
            done
            ratio=$(awk -v a="$ours_rate" -v b="$nginx_rate" 'BEGIN {printf "%.2f", a / b}')
            printf '%-6s %7s %6s  %-28s %-28s %6s\n' "$round" "$entries" "$connections" \
                "$nginx_rate, $nginx_p99_now" "$ours_rate, $ours_p99_now" "$ratio"
            key=$entries-$connections
            ratios[$key]+=" $ratio"
            ours_rates[$key]+=" $ours_rate"
            nginx_rates[$key]+=" $nginx_rate"
            ours_p99[$key]+=" $ours_p99_now"
            nginx_p99[$key]+=" $nginx_p99_now"
        done
    done
done
echo
echo "== medians (ranges) over $rounds rounds"
printf '%7s %6s %24s %24s %18s %20s %20s\n' entries conns "nginx requests/s" "ours requests/s" \
    "ours / nginx" "nginx p99 ms" "ours p99 ms"
for entries in 10 1000; do
    for connections in 8 256; do
        key=$entries-$connections
        # shellcheck disable=SC2086 # the lists are words on purpose
        printf '%7s %6s %24s %24s %18s %20s %20s\n' "$entries" "$connections" \
            "$(summary ${nginx_rates[$key]})" "$(summary ${ours_rates[$key]})" \
            "$(summary --digits 2 ${ratios[$key]})" "$(summary --digits 2 ${nginx_p99[$key]})" \
            "$(summary --digits 2 ${ours_p99[$key]})"
    done
done
machine_load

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
held_run() { # label url
    measure 4 8 "$seconds" "$2"
    printf '%-48s %12s %10s %10s  %s\n' "$1" "$rate" "$p50" "$p99" "$errors"
}

echo
echo "== 10-entry board at 8 connections while 10,000 idle and 64 slow-header connections are held"
printf '%-48s %12s %10s %10s  %s\n' "" "requests/s" "median" "p99" "errors"
while_held "$nginx_port" held_run "nginx" "$(nginx_url 10)"
while_held "${port[10]}" held_run "glorbix-server" "$(ours_url 10)"
