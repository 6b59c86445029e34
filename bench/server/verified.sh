#!/usr/bin/env bash
# Verified rounds on loopback: send_score answered 200 a second by one
# instance at 64 keep-alive clients, with a round and its log (each re-played
# by the server before it is stored) against with a name, a score and an id
# only, on SQLite and on PostgreSQL; a fixed count of submissions each.
#
# The rounds are the tests' scripted player's (its mix of styles, seconds to
# over ten minutes of play), each on a ticket the instance issued
# (verified_load prepare, which also times new_round). A round may not be
# sent sooner after its ticket than its frames take at 45 a second, so the
# script then makes every ticket an hour older in the database, as the time
# spent playing would have; the check itself runs as always. Without logs
# come in two kinds: scores counting up from 0 (a run of neighbours in the
# board's index), and the very names and scores of the rounds without their
# round and log (the same submissions, unverified). Each store runs both
# kinds without (after a first run of a quarter of the count, not counted),
# with logs, and both without again; each ratio is against the mean of the
# two runs of its kind.
#
# Usage: bench/server/verified.sh [BUILD_DIR] [COUNT] [FLAGS...]
#   BUILD_DIR  default: build (glorbix-server, verified_load and
#              postgres_for_tests built)
#   COUNT      submissions per run, default 20000
#   FLAGS      more flags for the instance (e.g. --replay-threads 8)
set -euo pipefail
cd "$(dirname "$0")/../.."
. tools/server-port.sh
build=$(realpath "${1:-build}")
count=${2:-20000}
shift $(($# < 2 ? $# : 2))
extra=("$@")
tools/need-packages.sh sqlite3 postgresql-15
server=$build/server/glorbix-server
load=$build/bench/server/verified_load
postgres=$build/tests/server/postgres_for_tests
for program in "$server" "$load" "$postgres"; do
    [ -x "$program" ] || { echo "no $program; build first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/glorbix-verified-XXXXXX)
chmod 755 "$work"
pid=
cleanup() {
    [ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; }
    "$postgres" stop "$work/postgres" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

"$postgres" start "$work/postgres" >/dev/null
admin=$(cat "$work/postgres/uri")
psql -q "$admin" -c "CREATE DATABASE verified"

sql() { # store database statement
    if [ "$1" = sqlite ]; then sqlite3 "$2" "$3"; else psql -q "$2" -c "$3"; fi
}

results=()
for store in sqlite postgresql; do
    if [ $store = sqlite ]; then database=$work/scores.db; else database=${admin%/*}/verified; fi
    # As docs/deploy.md runs an instance, with the rate limits off: every
    # request comes from 127.0.0.1.
    "$server" --port 0 --db "$database" --db-workers 16 --submit-rate 0 --request-rate 0 \
        --round-rate 0 --log-file "$work/$store.log" "${extra[@]}" &
    pid=$!
    port=$(server_port "$work/$store.log" $pid 600) || { cat "$work/$store.log" >&2; exit 1; }
    echo "== $store, $count submissions a run, 64 clients"
    "$load" prepare "$port" "$count" "$work/bodies"
    sql $store "$database" "UPDATE tickets SET issued_at = issued_at - 3600000"
    # A first run takes what that update left to write out (SQLite's WAL).
    "$load" plain "$port" 64 $((count / 4)) >/dev/null
    # The server's processor time for each run (user and system, clock ticks).
    ticks() { awk '{print $14 + $15}' /proc/$pid/stat; }
    per_submission() { # ticks before, after
        awk -v t=$(($2 - $1)) -v hz="$(getconf CLK_TCK)" -v n="$count" \
            'BEGIN { printf "  (server: %.0f us of processor time a submission)", t / hz * 1e6 / n }'
    }
    run() { # verified_load's arguments; sets rate
        local before after out
        before=$(ticks)
        out=$("$load" "$@")
        after=$(ticks)
        echo "$out$(per_submission $before $after)"
        rate=$(sed -n 's/.*: \([0-9]*\) a second.*/\1/p' <<<"$out")
    }
    run plain "$port" 64 "$count" && counting1=$rate
    run plain "$port" 64 "$work/bodies" && same1=$rate
    run send "$port" 64 "$work/bodies" && with=$rate
    run plain "$port" 64 "$work/bodies" && same2=$rate
    run plain "$port" 64 "$count" && counting2=$rate
    results+=("$(awk -v s=$store -v a=$counting1 -v b=$counting2 -v c=$same1 -v d=$same2 -v w=$with \
        'BEGIN { printf "%-11s %9d %9d %9d %9d %9d %9.2f %9.2f", s, a, c, w, d, b,
                 w / ((a + b) / 2), w / ((c + d) / 2) }')")
    kill $pid
    wait $pid 2>/dev/null || true
    pid=
done
echo
echo "== send_score answered 200 a second, one instance, 64 clients"
echo "            without  without      with   without   without      with / without"
echo "store       counting     same      logs      same  counting  counting      same"
printf '%s\n' "${results[@]}"
