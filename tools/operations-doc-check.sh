#!/usr/bin/env bash
# Usage: tools/operations-doc-check.sh [BUILD_DIR]
#
# Tries docs/operations.md as written: its `sh` blocks run in their order
# against the glorbix-server of BUILD_DIR (default build-opscheck/, built
# here without the game when it holds none), in a temporary folder and as
# the user running this script. The page's paths (/var/lib/glorbix,
# /var/backups/glorbix, /var/log/glorbix, /etc/glorbix and
# /etc/default/glorbix-server) are a folder and a file under that folder;
# `sudo` runs its command (VAR=value words as its environment); `systemctl
# start|stop|reload glorbix-server` start the server on the settings file's
# flags (the package's --db and a free port for 8357, --trusted-proxy
# 127.0.0.1), stop it with SIGTERM and send it SIGHUP; `apt-get install`
# is skipped for a program that is there; a PostgreSQL of its own on a free
# port stands for 127.0.0.1:5432, its role and database made as
# docs/deploy.md shows; the page's example entry id is the forged entry's.
# Before the page it stores scores, a forged one and two from 203.0.113.45;
# after each block it checks what the block should have done and prints
# "operations: ok: ...". The servers' output is in the temporary folder's
# journal.log, shown when a step fails.
set -euo pipefail
root=$(readlink -f "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/..")
doc=$root/docs/operations.md
build=$(readlink -f "${1:-$root/build-opscheck}")

say() { echo "operations: $*"; }
die() {
    echo "operations: FAILED: $*" >&2
    [ -f "${work:-}/journal.log" ] && tail -20 "$work/journal.log" | sed 's/^/    /' >&2
    exit 1
}

"$root/tools/need-packages.sh" "$root/tools/packages/operations-doc-check.txt"
if [ ! -x "$build/server/glorbix-server" ]; then
    say "building glorbix-server in $build"
    cmake -S "$root" -B "$build" -DGLORBIX_GAME=OFF -DGLORBIX_TESTS=OFF >/dev/null
    cmake --build "$build" --target glorbix-server -j4 >/dev/null
fi
PATH=$build/server:$PATH

work=$(mktemp -d /tmp/glorbix-operations-XXXXXX)
chmod 755 "$work"
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
as_postgres() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
finish() {
    [ -f "$work/server.pid" ] && kill "$(cat "$work/server.pid")" 2>/dev/null
    [ -d "$work/pg/data" ] && as_postgres "$pg_bin/pg_ctl" -D "$work/pg/data" -m immediate stop >/dev/null 2>&1
    rm -rf "$work"
}
trap finish EXIT

# A port nothing listens on, below the range the kernel hands out to
# outgoing connections (32768 and up), where other tests' clients are.
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 12000))
        (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
}
port=$(free_port)
pg_port=$(free_port)
base=http://127.0.0.1:$port/games/glorbix

# The machine's folders and the package's settings file (the password file follows PostgreSQL).
mkdir -p "$work"/var/lib/glorbix "$work"/var/backups "$work"/var/log/glorbix "$work"/etc/default \
    "$work"/etc/glorbix
cp "$root/dist/glorbix-server.default" "$work/etc/default/glorbix-server"

say "a PostgreSQL of its own, its role and database as docs/deploy.md makes them"
mkdir -p "$work/pg"
[ "$(id -u)" -eq 0 ] && chown postgres: "$work/pg"
as_postgres "$pg_bin/initdb" -D "$work/pg/data" -A trust -U postgres -E UTF8 --no-sync >"$work/pg/initdb.log" 2>&1 ||
    die "initdb"
# A free port may be taken by another program before PostgreSQL binds it: then another one.
for try in 1 2 3 4 5; do
    as_postgres "$pg_bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/log" -w -t 60 \
        -o "-p $pg_port -k $work/pg -c listen_addresses=127.0.0.1" start >/dev/null && break
    [ "$try" -lt 5 ] || die "PostgreSQL did not start: $(tail -3 "$work/pg/log" 2>/dev/null)"
    pg_port=$(free_port)
done
say "PostgreSQL on port $pg_port"
echo "127.0.0.1:$pg_port:glorbix:glorbix:unused" >"$work/etc/glorbix/pgpass"
chmod 600 "$work/etc/glorbix/pgpass"
psql_admin() { "$pg_bin/psql" -q -h 127.0.0.1 -p "$pg_port" -U postgres -d postgres "$@"; }
psql_admin -c "CREATE ROLE glorbix LOGIN" -c "CREATE DATABASE glorbix OWNER glorbix" || die "role and database"

# The commands of the page that stand for the machine's.
systemctl() {
    local action=$1 unit=$2
    [ "$unit" = glorbix-server ] || die "systemctl $* is not the service"
    case $action in
    start)
        # shellcheck disable=SC1091
        local GLORBIX_FLAGS
        GLORBIX_FLAGS=$(. "$work/etc/default/glorbix-server" && echo "$GLORBIX_FLAGS")
        # shellcheck disable=SC2086 # the flags are words, as systemd splits them
        glorbix-server --listen 127.0.0.1 --port "$port" --db "$work/var/lib/glorbix/scores.db" \
            --trusted-proxy 127.0.0.1 $GLORBIX_FLAGS 2>>"$work/journal.log" &
        echo $! >"$work/server.pid"
        for _ in $(seq 600); do
            curl -sf "http://127.0.0.1:$port/healthz" >/dev/null && return 0
            kill -0 "$(cat "$work/server.pid")" 2>/dev/null || die "the server ended at start"
            sleep 0.1
        done
        die "the server does not answer" ;;
    stop)
        local pid
        pid=$(cat "$work/server.pid")
        kill -TERM "$pid"
        while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
        rm -f "$work/server.pid" ;;
    reload) kill -HUP "$(cat "$work/server.pid")" ;;
    *) die "systemctl $action" ;;
    esac
}
apt-get() {
    local program
    [ "$1" = install ] || die "apt-get $*"
    for program in "${@:2}"; do
        [[ $program == -* ]] || command -v "$program" >/dev/null || die "$program is not installed"
    done
}
sudo() {
    local environment=()
    while [[ $1 == *=* ]]; do environment+=("$1"); shift; done
    if declare -F "$1" >/dev/null; then
        "$@"
    else
        env "${environment[@]}" PATH="$PATH" "$@"
    fi
}

# The page's blocks, one file each, named by their section.
blocks=$work/blocks
mkdir -p "$blocks"
awk -v dir="$blocks" '
    BEGIN { section = "intro" }
    /^## / { section = substr($0, 4); n = 0 }
    /^```sh$/ { inside = 1; n++; file = dir "/" sprintf("%02d", ++count) " " section " " n; next }
    /^```/ { inside = 0; next }
    inside { print > file }
' "$doc"
expected="01 intro 1|02 Hide a forged entry 1|03 Hide a forged entry 2|04 Hide a forged entry 3|05 Ban an address 1|06 Ban an address 2|07 Back up and restore 1|08 Back up and restore 2|09 Move from SQLite to PostgreSQL 1|10 Move from SQLite to PostgreSQL 2|11 Rotate the log 1"
found=$(cd "$blocks" && ls | paste -sd'|')
[ "$found" = "$expected" ] ||
    die "the page's sh blocks are not those this check knows: $found"

# Runs one block as written, but for the machine's paths, the ports and the example id.
run_block() {
    local file
    file=$(ls "$blocks" | grep "^$1 ")
    local text
    text=$(sed -e "s|/var/lib/glorbix|$work/var/lib/glorbix|g" \
        -e "s|/var/backups/glorbix|$work/var/backups/glorbix|g" \
        -e "s|/var/log/glorbix|$work/var/log/glorbix|g" \
        -e "s|/etc/default/glorbix-server|$work/etc/default/glorbix-server|g" \
        -e "s|/etc/glorbix|$work/etc/glorbix|g" \
        -e "s|127.0.0.1:8357|127.0.0.1:$port|g" \
        -e "s|127.0.0.1:5432|127.0.0.1:$pg_port|g" \
        -e "s|3f9c2a7e4b1d8c05|$forged|g" "$blocks/$file")
    say "running: ${file#* }"
    (set -e; eval "$text") >"$work/block.out" 2>&1 || { cat "$work/block.out" >&2; die "the block ${file#* }"; }
}
ok() { say "ok: $*"; }
db=$work/var/lib/glorbix/scores.db
admin() { glorbix-server admin --db "$db" "$@"; }
status_of() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
submit() { # name score [client]
    curl -sf -H "X-Forwarded-For: ${3:-127.0.0.1}" -d "name=$1&score=$2" "$base/send_score.php" >/dev/null ||
        die "storing $1"
}
board() { curl -sf "$base/get_scores.php"; }
qualifies() { curl -sf -d "score=$1" "$base/is_highscore.php"; }
# Waits out the board cache (250 ms) for a change to show: a change that never shows fails.
eventually() {
    for _ in $(seq 100); do eval "$1" && return 0; sleep 0.1; done
    die "$2"
}

say "the service, ten entries on its board: a forged one, two from 203.0.113.45"
systemctl start glorbix-server
for i in 1 2 3 4 5 6 7; do submit "Player$i" $((i * 10)); done
submit Forger 99999
submit Bot1 15 203.0.113.45
submit Bot2 25 203.0.113.45
forged=$(sqlite3 "$db" "SELECT public_id FROM scores WHERE name = 'Forger'")
[ "$(qualifies 5)" = false ] || die "a full board takes 5"

run_block 01
run_block 02
grep -q "$forged	Forger	99999" "$work/block.out" || die "list does not show the forged entry"
run_block 03
eventually '! board | grep -q "$forged" && [ "$(qualifies 5)" = true ]' "the forged entry is still on the board"
admin audit | grep -q "	$(id -un)[^	]*	hide	entry $forged	99999 points in three seconds, unverified" ||
    die "the audit log lacks the hiding"
ok "the forged entry is off the board, is_highscore answers without it, the audit log has it"
run_block 04
grep -q "^-	$forged	Forger" "$work/block.out" || die "list --hidden does not show it"
ok "list --hidden shows it, kept"

run_block 05
eventually '[ "$(status_of -H "X-Forwarded-For: 203.0.113.99" -d "name=x&score=1" "$base/send_score.php")" = 403 ]' \
    "203.0.113.99 is not refused"
[ "$(curl -s -H "X-Forwarded-For: 203.0.113.45" -d "name=x&score=1" "$base/send_score.php")" = banned ] ||
    die "the refusal is not the one line banned"
[ "$(status_of -H "X-Forwarded-For: 203.0.113.45" -X POST "$base/new_round.php")" = 403 ] || die "tickets are not refused"
[ "$(status_of -H "X-Forwarded-For: 198.51.100.1" -d "name=y&score=1" "$base/send_score.php")" = 200 ] ||
    die "198.51.100.1 is refused"
eventually '! board | grep -q "\"Bot[12]\""' "the entries from 203.0.113.45 are on the board"
grep -q "^address	203.0.113.0/24	" "$work/block.out" || die "bans does not list the ban"
ok "the /24 gets 403 banned for scores and tickets, its entries are hidden, others are stored"
run_block 06
eventually '[ "$(status_of -H "X-Forwarded-For: 203.0.113.45" -d "name=z&score=1" "$base/send_score.php")" = 200 ]' \
    "still refused after the unban"
ok "after the unban 203.0.113.45 is stored again"

run_block 07
backup=$(ls "$work"/var/backups/glorbix/scores-*.db)
[ "$(sqlite3 "$backup" "PRAGMA integrity_check")" = ok ] || die "the backup is damaged"
board_at_backup=$(board)
submit AfterBackup 77
board | grep -q AfterBackup || die "no entry after the backup"
run_block 08
board | grep -q AfterBackup && die "the entry after the backup is still there"
[ "$(board)" = "$board_at_backup" ] || die "the restored board is not the backup's"
ok "the backup is whole, the restore brings back its board without the later entry"

run_block 09
[ -s "$work/var/backups/glorbix/move.jsonl" ] || die "no export"
run_block 10
grep -q "the same board" "$work/block.out" || die "the board on PostgreSQL differs"
grep -q "with postgresql://glorbix@127.0.0.1:$pg_port/glorbix" "$work/journal.log" ||
    die "the server is not on PostgreSQL"
ok "on PostgreSQL the board is the same, byte for byte"

say "--log-file added to GLORBIX_FLAGS, as the page says"
systemctl stop glorbix-server
sed -i "s|^GLORBIX_FLAGS=\"\(.*\)\"$|GLORBIX_FLAGS=\"\1 --log-file $work/var/log/glorbix/server.log\"|" \
    "$work/etc/default/glorbix-server"
systemctl start glorbix-server
board >/dev/null
eventually 'grep -q "get_scores.php 200" "$work/var/log/glorbix/server.log"' "the log file has no request"
run_block 11
board >/dev/null
eventually 'grep -q "GET /games/glorbix/get_scores.php 200" "$work/var/log/glorbix/server.log" 2>/dev/null' \
    "the reopened log has no request"
grep -q "get_scores.php 200" "$work/var/log/glorbix/server.log.old" || die "the moved log lost its lines"
ok "after the move and SIGHUP the new file has the next request, the old one the earlier"

systemctl stop glorbix-server
say "docs/operations.md works as written"
