#!/usr/bin/env bash
# Durable send_score on SQLite and on PostgreSQL beside the commit loop, the
# disk's own pace: commit_loop commits one entry per transaction on one
# connection through the server's store code. The disk's pace swings within
# minutes on a shared machine, so the two take turns: loop, server at 8
# clients, loop, server at 64, loop, server at 256, loop, and so on for
# each round, and every server run is set against the loop runs on both
# sides of it.
#
# Each server run reports the answers 200 per second, their p99, the rows
# the database gained, the syncs of the disk (SQLite: the server's fsync and
# fdatasync calls, counted by perf; PostgreSQL: pg_stat_wal's wal_sync), rows
# per sync and syncs per second. The server runs with its default flags (4
# I/O threads, 4 database workers) and its log in a file, the rate limits off
# and room for 256 connections from 127.0.0.1; wrk posts, as the game does,
# a form with a name, a score and an id of 32 hexadecimal digits, each
# submission its own.
#
# Usage: bench/server/writes.sh [BUILD_DIR] [SECONDS_PER_RUN] [ROUNDS]
#   BUILD_DIR        default: build (with glorbix-server, commit_loop and
#                    postgres_for_tests built)
#   SECONDS_PER_RUN  default: 10
#   ROUNDS           default: 3 (7 runs per round and store, loops included)
set -euo pipefail
cd "$(dirname "$0")/../.."
. tools/server-port.sh
. bench/server/common.sh
build=$(realpath "${1:-build}")
seconds=${2:-10}
rounds=${3:-3}
tools/need-packages.sh wrk postgresql-15 python3 linux-perf
server=$build/server/glorbix-server
commit_loop=$build/bench/server/commit_loop
postgres=$build/tests/server/postgres_for_tests
for program in "$server" "$commit_loop" "$postgres"; do
    [ -x "$program" ] || { echo "no $program; build first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/glorbix-writes-XXXXXX)
chmod 755 "$work"
server_pid= perf_pid=
stop() { # pid
    kill "$1" 2>/dev/null || return 0
    wait "$1" 2>/dev/null || true
}
cleanup() {
    [ -z "$perf_pid" ] || stop "$perf_pid"
    [ -z "$server_pid" ] || stop "$server_pid"
    "$postgres" stop "$work/postgres" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"

"$postgres" start "$work/postgres" >/dev/null
admin=$(cat "$work/postgres/uri")
database_uri() { # name: a new, empty database
    psql -q "$admin" -c "CREATE DATABASE $1"
    echo "${admin%/*}/$1"
}

# Every request is a submission of its own: a name, a score and an id that
# no other request carries (the run's tag, wrk's thread, a count).
cat >"$work/send_score.lua" <<'LUA'
local threads = 0
function setup(thread)
    threads = threads + 1
    thread:set("tag", string.format("%08x", threads))
end
local prefix, count = "", 0
function init(args)
    prefix = args[1] .. tag
    math.randomseed(tonumber(tag, 16) * 7919 + os.time())
end
function request()
    count = count + 1
    local body = string.format("name=Player+%s-%d&score=%d&id=%s%016x", tag:sub(-2), count,
                               math.random(0, 99999), prefix, count)
    return wrk.format("POST", nil, {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end
LUA

sync_events=syscalls:sys_enter_fsync,syscalls:sys_enter_fdatasync
perf_syncs() { # perf stat -x, output
    awk -F, '$3 ~ /sys_enter/ {s += $1} END {print s + 0}' "$1"
}
wal_syncs() {
    psql -Atq "$admin" -c "SELECT wal_sync FROM pg_stat_wal"
}
rows_in() { # store database
    if [ "$1" = SQLite ]; then
        python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM scores").fetchone()[0])' "$2"
    else
        psql -Atq "$2" -c "SELECT count(*) FROM scores"
    fi
}

# One commit_loop run; sets `loop_rate` (rows written per second) and
# `loop_line`.
run_loop() { # store database
    local before out
    if [ "$1" = SQLite ]; then
        out=$(perf stat -x, -o "$work/perf.out" -e "$sync_events" -- "$commit_loop" "$2" "$seconds")
        syncs=$(perf_syncs "$work/perf.out")
    else
        before=$(wal_syncs)
        out=$("$commit_loop" "$2" "$seconds")
        sleep 1.5 # the statistics of a backend that ended reach pg_stat_wal
        syncs=$(($(wal_syncs) - before))
    fi
    loop_rate=$(awk '{print $(NF-2)}' <<<"$out")
    local rows=$(awk '{print $1}' <<<"$out")
    loop_line=$(printf '%-6s %8s %12s %9s %11s %10s %10s' loop 1 "$loop_rate" - "$rows" \
        "$(awk -v s="$syncs" -v t="$seconds" 'BEGIN {printf "%.0f", s / t}')" \
        "$(awk -v r="$rows" -v s="$syncs" 'BEGIN {printf "%.2f", s ? r / s : 0}')")
}

# One wrk run against the server; sets `line` and the figures.
run_server() { # store database clients
    local store=$1 database=$2 clients=$3 rows_before rows_after before=0
    rows_before=$(rows_in "$store" "$database")
    if [ "$store" = SQLite ]; then
        perf stat -x, -o "$work/perf.out" -e "$sync_events" -p "$server_pid" &
        perf_pid=$!
        sleep 0.5 # perf is attached
    else
        before=$(wal_syncs)
    fi
    wrk_runs=$((wrk_runs + 1))
    tag=$(printf '%04x%04x' $RANDOM "$wrk_runs") # new ids in a kept database too
    measure 4 "$clients" "$seconds" "http://127.0.0.1:$port/games/glorbix/send_score.php" \
        -s "$work/send_score.lua" -- "$tag"
    if [ "$store" = SQLite ]; then
        kill -INT "$perf_pid"
        wait "$perf_pid" || true
        perf_pid=
        syncs=$(perf_syncs "$work/perf.out")
    else
        sleep 1.5 # the backends' statistics reach pg_stat_wal once they are idle
        syncs=$(($(wal_syncs) - before))
    fi
    rows_after=$(rows_in "$store" "$database")
    written=$((rows_after - rows_before))
    rows_per_sync=$(awk -v r="$written" -v s="$syncs" 'BEGIN {printf "%.2f", s ? r / s : 0}')
    syncs_per_second=$(awk -v s="$syncs" -v t="$seconds" 'BEGIN {printf "%.0f", s / t}')
    line=$(printf '%-6s %8s %12s %9s %11s %10s %10s' server "$clients" "$rate" "$p99_ms" \
        "$written" "$syncs_per_second" "$rows_per_sync")
}

echo "== durable send_score beside the commit loop, ${seconds} s per run, $rounds rounds"
machine_load
clients_list=(8 64 256)
wrk_runs=0
declare -A rates p99s ratios per_sync per_second
for store in SQLite PostgreSQL; do
    if [ "$store" = SQLite ]; then
        loop_db=$work/loop.db
        send_db=$work/send.db
    else
        loop_db=$(database_uri loop)
        send_db=$(database_uri send)
    fi
    "$server" --port 0 --db "$send_db" --log-file "$work/server-$store.log" \
        --submit-rate 0 --request-rate 0 --max-connections-per-address 1000 &
    server_pid=$!
    port=$(server_port "$work/server-$store.log" "$server_pid" 600) ||
        { echo "server did not start:" >&2; cat "$work/server-$store.log" >&2; exit 1; }

    echo
    echo "-- $store"
    printf '%-6s %8s %12s %9s %11s %10s %10s  %s\n' "" clients "answered/s" "p99 ms" \
        "rows added" "syncs/s" "rows/sync" "÷ loop before, after"
    run_loop "$store" "$loop_db"
    echo "$loop_line"
    for ((round = 1; round <= rounds; round++)); do
        for clients in "${clients_list[@]}"; do
            before_rate=$loop_rate
            run_server "$store" "$send_db" "$clients"
            server_line=$line server_rate=$rate
            run_loop "$store" "$loop_db"
            r1=$(awk -v a="$server_rate" -v b="$before_rate" 'BEGIN {printf "%.2f", a / b}')
            r2=$(awk -v a="$server_rate" -v b="$loop_rate" 'BEGIN {printf "%.2f", a / b}')
            [ "$errors" = none ] || server_line+="  errors: $errors"
            echo "$server_line  $r1, $r2"
            echo "$loop_line"
            key=$store-$clients
            rates[$key]+=" $server_rate"
            p99s[$key]+=" $p99_ms"
            ratios[$key]+=" $r1 $r2"
            per_sync[$key]+=" $rows_per_sync"
            per_second[$key]+=" $syncs_per_second"
        done
    done
    stop "$server_pid"
    server_pid=
done

echo
echo "== medians (ranges) over $rounds rounds; the ratio against the loop run before and after each"
printf '%-11s %7s %22s %22s %22s %18s %18s\n' store clients "answered/s" "p99 ms" "÷ loop" \
    "rows/sync" "syncs/s"
for store in SQLite PostgreSQL; do
    for clients in "${clients_list[@]}"; do
        key=$store-$clients
        # shellcheck disable=SC2086 # the lists are words on purpose
        printf '%-11s %7s %22s %22s %22s %18s %18s\n' "$store" "$clients" \
            "$(summary ${rates[$key]})" "$(summary --digits 1 ${p99s[$key]})" \
            "$(summary --digits 2 ${ratios[$key]})" "$(summary --digits 1 ${per_sync[$key]})" \
            "$(summary ${per_second[$key]})"
    done
done
machine_load
