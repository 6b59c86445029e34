#!/usr/bin/env bash
# Scale-out benchmark of glorbix-server on loopback: get_scores at 8 and 256
# connections through nginx (TLS) in front of one and of three instances
# over one PostgreSQL, beside the same nginx serving the same bytes as a
# file. (Submissions on both stores: bench/server/writes.sh.)
# nginx runs the configuration block of docs/deploy.md with its ports, the
# certificate (self-signed here) and the list of instances changed.
#
# Usage: bench/server/scale_out.sh [BUILD_DIR] [SECONDS_PER_RUN]
#   BUILD_DIR        default: build (with glorbix-server and postgres_for_tests
#                    built)
#   SECONDS_PER_RUN  default: 10 (6 runs)
set -euo pipefail
cd "$(dirname "$0")/../.."
. tools/server-port.sh
build=$(realpath "${1:-build}")
seconds=${2:-10}
tools/need-packages.sh wrk nginx-light curl openssl postgresql-15
server=$build/server/glorbix-server
postgres=$build/tests/server/postgres_for_tests
for program in "$server" "$postgres"; do
    [ -x "$program" ] || { echo "no $program; build first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/glorbix-scale-XXXXXX)
chmod 755 "$work"
pids=()
stop() { # pid
    kill "$1" 2>/dev/null || return 0
    wait "$1" 2>/dev/null || true
}
stop_all() {
    for pid in "${pids[@]}"; do stop "$pid"; done
    pids=()
}
cleanup() {
    stop_all
    "$postgres" stop "$work/postgres" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# A PostgreSQL of the benchmark's own (synchronous commit on, as deployed).
"$postgres" start "$work/postgres" >/dev/null
admin=$(cat "$work/postgres/uri")
database_uri() { # name: a new, empty database
    psql -q "$admin" -c "CREATE DATABASE $1"
    echo "${admin%/*}/$1"
}

# Starts one instance as docs/deploy.md does (16 database workers, nginx on
# this machine a trusted proxy), with rate limits off (every request comes
# from 127.0.0.1); sets `port`.
start_instance() { # database log
    local database=$1 log=$2
    "$server" --port 0 --db "$database" --db-workers 16 --trusted-proxy 127.0.0.1 \
        --submit-rate 0 --request-rate 0 2>"$log" &
    pids+=($!)
    port=$(server_port "$log" $! 600) || { echo "server did not start:" >&2; cat "$log" >&2; exit 1; }
}

# Runs wrk; sets `rate` (answers 200 per second) and `p99`.
measure() { # connections url [wrk args...]
    local connections=$1 url=$2 threads=$((${1} < 4 ? ${1} : 4))
    shift 2
    local out total elapsed bad
    out=$(timeout $((seconds + 30)) wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "$url" "$@")
    total=$(awk '/requests in/ {print $1}' <<<"$out")
    elapsed=$(awk '/requests in/ {sub(/s,$/, "", $4); print $4}' <<<"$out")
    bad=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
    rate=$(awk -v t="$total" -v b="${bad:-0}" -v s="$elapsed" 'BEGIN {printf "%.0f", (t - b) / s}')
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    if grep -q 'Socket errors' <<<"$out"; then p99="$p99 ($(grep 'Socket errors' <<<"$out" | xargs))"; fi
}

echo "== get_scores through nginx (TLS), ${seconds} s per run"
board=$(database_uri board)
start_instance "$board" "$work/board.log"
for i in $(seq 10); do
    curl -sf -d "name=Player+$i&score=$((i * 37))" "http://127.0.0.1:$port/games/glorbix/send_score.php" >/dev/null
done
mkdir -p "$work/www/games/glorbix" "$work/tmp" "$work/tls"
curl -sf "http://127.0.0.1:$port/games/glorbix/get_scores.php" >"$work/www/games/glorbix/get_scores.php"
stop_all
chmod -R a+rX "$work/www"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
    -keyout "$work/tls/key.pem" -out "$work/tls/cert.pem" 2>/dev/null

free_port() {
    local candidate
    for candidate in $(shuf -i 20000-40000 -n 50); do
        if ! (exec 3<>/dev/tcp/127.0.0.1/$candidate) 2>/dev/null; then echo "$candidate"; return; fi
    done
    return 1
}
nginx_port=$(free_port)
static_port=$(free_port)
while [ "$static_port" = "$nginx_port" ]; do static_port=$(free_port); done

# nginx with the block of docs/deploy.md in front of the given instance ports.
start_nginx() { # ports...
    local upstreams="" p
    for p in "$@"; do upstreams+="    server 127.0.0.1:$p;\n"; done
    awk '/^```nginx$/ {on = 1; next} /^```$/ {on = 0} on' docs/deploy.md |
        sed -e "/server 127.0.0.1:835[89];/d" -e "s|    server 127.0.0.1:8357;|$upstreams|" \
            -e "s|listen 443 ssl;|listen 127.0.0.1:$nginx_port ssl;|" \
            -e '/listen \[::\]:443 ssl;/d' -e '/listen 80;/d' \
            -e "s|/etc/ssl/glorbix/fullchain.pem|$work/tls/cert.pem|" \
            -e "s|/etc/ssl/glorbix/privkey.pem|$work/tls/key.pem|" >"$work/glorbix.conf"
    cat >"$work/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/tmp;
    proxy_temp_path $work/tmp;
    fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp;
    scgi_temp_path $work/tmp;
    include $work/glorbix.conf;
    server {
        listen 127.0.0.1:$static_port ssl;
        ssl_certificate $work/tls/cert.pem;
        ssl_certificate_key $work/tls/key.pem;
        ssl_protocols TLSv1.2 TLSv1.3;
        default_type application/json;
        root $work/www;
    }
}
CONF
    nginx -p "$work" -c "$work/nginx.conf" &
    pids+=($!)
    for _ in $(seq 100); do
        curl -skf "https://127.0.0.1:$nginx_port/games/glorbix/get_scores.php" >/dev/null && return
        sleep 0.05
    done
    echo "nginx did not start:" >&2
    cat "$work/nginx-error.log" >&2
    exit 1
}

printf '%-36s %16s %16s\n' "" "8 conns (p99)" "256 conns (p99)"
declare -A at
for instances in 1 3; do
    ports=()
    for i in $(seq "$instances"); do
        start_instance "$board" "$work/get-$instances-$i.log"
        ports+=("$port")
    done
    start_nginx "${ports[@]}"
    cmp -s <(curl -skf "https://127.0.0.1:$nginx_port/games/glorbix/get_scores.php") \
        "$work/www/games/glorbix/get_scores.php" || { echo "the instances answer another board" >&2; exit 1; }
    if [ "$instances" = 1 ]; then
        line=$(printf '%-36s' "nginx serving the bytes")
        for connections in 8 256; do
            measure "$connections" "https://127.0.0.1:$static_port/games/glorbix/get_scores.php"
            line+=$(printf ' %16s' "$rate ($p99)")
        done
        echo "$line"
    fi
    line=$(printf '%-36s' "nginx in front of $instances instance(s)")
    for connections in 8 256; do
        measure "$connections" "https://127.0.0.1:$nginx_port/games/glorbix/get_scores.php"
        line+=$(printf ' %16s' "$rate ($p99)")
        at[$instances-$connections]=$rate
    done
    echo "$line"
    stop_all
done
printf '%-36s %16s %16s\n' "3 instances / 1 instance" \
    "$(awk -v a="${at[3-8]}" -v b="${at[1-8]}" 'BEGIN {printf "%.2f", a / b}')" \
    "$(awk -v a="${at[3-256]}" -v b="${at[1-256]}" 'BEGIN {printf "%.2f", a / b}')"
