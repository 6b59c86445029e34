#!/usr/bin/env bash
# Usage: tools/deploy-doc-check.sh   (as root)
#
# Tries docs/deploy.md as written on a Debian 12 machine of its own: a fresh
# minbase root (tools/minbase-root.sh) with only systemd, sudo, curl and
# openssl added, booted with systemd-nspawn (systemd its first process, a
# loopback network of its own). The glorbix-server package comes from
# tools/build-packages.sh, as the page says.
#
# The page's commands run there in its order. This script holds them as the
# page prints them and stops when the page no longer says one of them. Not
# typed from the page: the settings lines and the `ini` and `nginx` blocks
# are taken out of it into their files; apt gets its "y" on standard input
# (and the host's network: apt is the one thing that reaches outside);
# scores.example.org is 127.0.0.1 there, with a self-signed certificate that
# the machine trusts; before a `curl` of the page the script waits until the
# server just started answers, as a person typing would. After each step the
# script checks what it should have done and prints "deploy: ok: ...". The whole output of the machine is in
# build-fresh-root/deploy.log; the machine itself stays in
# build-fresh-root/deploy/ until the next run.
set -euo pipefail
root=$(readlink -f "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/..")
work=$root/build-fresh-root
machine=$work/deploy
doc=$root/docs/deploy.md
log=$work/deploy.log

say() { echo "deploy: $*"; }
die() {
    echo "deploy: FAILED: $*; the last lines of $log:" >&2
    tail -20 "$log" | sed 's/^/    /' >&2
    exit 1
}

[ $# -eq 0 ] || die "usage: $0"
[ "$(id -u)" -eq 0 ] || die "debootstrap, chroot and systemd-nspawn need root"
"$root/tools/need-packages.sh" debootstrap systemd-container
. "$root/tools/minbase-root.sh"

say "building the package (tools/build-packages.sh)"
mkdir -p "$work"
: >"$log"
"$root/tools/build-packages.sh" >>"$log" 2>&1 || die "tools/build-packages.sh"

say "a machine with systemd, sudo, curl and openssl"
base=$(minbase_tarball "$work") || die "no bare root"
nspawn_pid= leader=
finish() {
    if [ -n "$leader" ]; then
        inside 'systemctl poweroff' >>"$log" 2>&1 || true
        for _ in $(seq 60); do
            kill -0 "$nspawn_pid" 2>/dev/null || break
            sleep 0.5
        done
    fi
    if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
        kill "$nspawn_pid"
        wait "$nspawn_pid" 2>/dev/null || true
    fi
    umount "$machine/proc" 2>/dev/null || true
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
unpack_root "$base" "$machine" || die "no root"
mount -t proc proc "$machine/proc"
chroot "$machine" /usr/bin/env -i DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin bash -c 'apt-get update -q &&
        apt-get install -y -q systemd systemd-sysv dbus sudo curl ca-certificates openssl' \
    >>"$log" 2>&1 || die "installing systemd in the machine"
umount "$machine/proc"
echo deploy >"$machine/etc/hostname"
printf '127.0.0.1 localhost\n127.0.1.1 deploy\n127.0.0.1 scores.example.org\n' >"$machine/etc/hosts"
mkdir -p "$machine/root/src/build-deb/packages"
cp "$root"/build-deb/packages/glorbix-server_*.deb "$machine/root/src/build-deb/packages/"

say "booting it"
systemd-nspawn -q -D "$machine" --private-network --register=no --keep-unit -M glorbix-deploy -b \
    </dev/null >>"$log" 2>&1 &
nspawn_pid=$!
for _ in $(seq 60); do
    leader=$(pgrep -P "$nspawn_pid" -x systemd || true)
    [ -n "$leader" ] && break
    sleep 0.5
done
[ -n "$leader" ] || die "systemd did not start in the machine"
# Never the host: the commands go to a systemd in another mount namespace.
[ "$(readlink "/proc/$leader/ns/mnt")" != "$(readlink /proc/self/ns/mnt)" ] ||
    die "the machine shares the host's mount namespace"

# Runs a script in the machine as root in /root/src, with its network, or
# with the host's when the first argument is "net"; standard input is "y".
inside() { # [net] script
    local namespaces=(-m -u -i -n -p)
    if [ "$1" = net ]; then
        namespaces=(-m -u -i -p)
        shift
    fi
    nsenter -t "$leader" "${namespaces[@]}" -- /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
        TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -euo pipefail -c "cd /root/src; $1" < <(yes)
}

for _ in $(seq 60); do
    state=$(inside 'systemctl is-system-running' 2>/dev/null || true)
    [ "$state" = running ] || [ "$state" = degraded ] && break
    sleep 0.5
done
[ "$state" = running ] || [ "$state" = degraded ] || die "the machine is $state"

# Runs commands of the page (on standard input) in the machine, after checking
# that the page still says each of them.
page() { # [net] < commands
    local commands line
    commands=$(cat)
    while IFS= read -r line; do
        grep -Fxq "    $line" "$doc" || die "docs/deploy.md no longer says: $line"
        echo "\$ $line" >>"$log"
    done <<<"$commands"
    inside "$@" "$commands" >>"$log" 2>&1 || die "the page's commands failed"
}

# Sets the page's settings lines in the machine's /etc/default/glorbix-server.
settings() { # line...
    local line
    for line in "$@"; do
        grep -Fxq "    $line" "$doc" || die "docs/deploy.md no longer says: $line"
        sed -i "s|^${line%%=*}=.*|$line|" "$machine/etc/default/glorbix-server"
    done
}

# The page's Nth fenced block of a language.
block() { # language n
    awk -v lang="$1" -v n="$2" '$0 == "```" lang {k++; on = (k == n); next} /^```$/ {on = 0} on' "$doc"
}

# Waits, as a person typing would, until a server just started or reloaded
# answers at the URL with what it should (systemctl returns before the server
# listens, nginx reloads in the background).
answers() { # url text
    inside "for _ in \$(seq 50); do
        [[ \$(curl -sS '$1' 2>/dev/null) == *'$2'* ]] && exit 0
        sleep 0.2
    done; exit 1" >>"$log" 2>&1 || die "$1 does not answer $2"
}

# Runs a check in the machine; its last line of output must be "yes".
check() { # what script
    local out status=0
    out=$(inside "set -x; $2" 2>>"$log") || status=$?
    echo "$out" >>"$log"
    [ "$status" = 0 ] || die "$1 (status $status)"
    [ "$(tail -1 <<<"$out")" = yes ] || die "$1: $(tail -3 <<<"$out" | tr '\n' ' ')"
    say "ok: $1"
}

# Helpers for the checks, defined in each check's shell.
helpers='
https() { curl -sS "https://scores.example.org$1" "${@:2}"; }
submit() { https /games/glorbix/send_score.php -d "$1" "${@:2}"; }
board() { https /games/glorbix/get_scores.php "$@"; }
without_ids() { sed -E "s/\"id\":\"[0-9a-f]{16}\",//g"; } # leaves out the random public ids
rows() { sudo -u postgres psql -d glorbix -Atc "$1" 2>/dev/null; }
'

say "the pieces"
page net <<'EOF'
sudo apt-get install nginx-light postgresql-15
sudo apt install ./build-deb/packages/glorbix-server_*.deb
EOF
check "PostgreSQL and nginx run, the service is installed and off" '
systemctl is-active postgresql@15-main nginx
[ "$(systemctl is-enabled glorbix-server)" = disabled ] && echo yes'

say "the database"
page <<'EOF'
sudo -u postgres createuser glorbix
sudo -u postgres createdb --owner glorbix glorbix
sudo install -d -m 700 /etc/glorbix
password=$(head -c 24 /dev/urandom | base64)
printf '*:*:glorbix:glorbix:%s\n' "$password" | sudo tee /etc/glorbix/pgpass >/dev/null
printf "ALTER ROLE glorbix PASSWORD '%s';\n" "$password" | sudo -u postgres psql --quiet
unset password
EOF
check "the password file is root's alone" '[ "$(stat -c %a:%U /etc/glorbix)" = 700:root ] && echo yes'

say "three instances"
settings 'GLORBIX_LISTEN=127.0.0.1' \
    'GLORBIX_FLAGS="--db postgresql://glorbix@127.0.0.1:5432/glorbix --db-workers 16 --trusted-proxy 127.0.0.1"'
mkdir -p "$machine/etc/systemd/system/glorbix-server@.service.d"
block ini 1 >"$machine/etc/systemd/system/glorbix-server@.service.d/database.conf"
page <<'EOF'
sudo systemctl daemon-reload
sudo systemctl enable --now glorbix-server@8357 glorbix-server@8358 glorbix-server@8359
journalctl -u glorbix-server@8357
EOF
check "the instances run as glorbix-server over PostgreSQL, the password a credential" '
sleep 1
for port in 8357 8358 8359; do
    unit=glorbix-server@$port
    systemctl is-active --quiet $unit
    journalctl -u $unit | grep -q "listening on http://127.0.0.1:$port with postgresql://glorbix@127.0.0.1:5432/glorbix"
    [ "$(stat -c %U /proc/$(systemctl show -p MainPID --value $unit))" = glorbix-server ]
    [ "$(stat -c %a:%U /run/credentials/$unit.service/pgpass)" = 400:glorbix-server ]
    [ "$(curl -sS http://127.0.0.1:$port/healthz)" = ok ]
done
echo yes'

say "nginx"
openssl_line='openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=scores.example.org
    -addext subjectAltName=DNS:scores.example.org -keyout /etc/ssl/glorbix/privkey.pem
    -out /etc/ssl/glorbix/fullchain.pem'
inside "install -d /etc/ssl/glorbix && $(tr -d '\n' <<<"$openssl_line") 2>/dev/null &&
    chmod 600 /etc/ssl/glorbix/privkey.pem &&
    cp /etc/ssl/glorbix/fullchain.pem /usr/local/share/ca-certificates/scores-example.crt &&
    update-ca-certificates" >>"$log" 2>&1 || die "the test certificate"
block nginx 1 >"$machine/etc/nginx/conf.d/glorbix.conf"
page <<'EOF'
sudo nginx -t && sudo systemctl reload nginx
EOF
answers https://scores.example.org/games/glorbix/get_scores.php '{"scores":['
page <<'EOF'
curl https://scores.example.org/games/glorbix/get_scores.php
EOF
check "through nginx over HTTPS: the board, a submission stored once, /healthz" "$helpers"'
sleep 1
[[ $(board) == "{\"scores\":["* ]]
id=0123456789abcdef0123456789abcdef
[ "$(submit "name=Ada&score=42&id=$id")" = stored ]
[ "$(submit "name=Ada&score=42&id=$id")" = stored ]
[ "$(rows "select count(*) from scores where name = '"'Ada'"'")" = 1 ]
[ "$(https /healthz)" = ok ] && echo yes'
check "nginx's limit: of 15 submissions from 127.0.0.2, 11 stored, then 429" "$helpers"'
codes=
for i in $(seq 15); do
    codes+="$(submit "name=P$i&score=$i" --interface 127.0.0.2 -o /dev/null -w "%{http_code}") "
done
echo "$codes"
[ "$codes" = "$(printf "200 %.0s" $(seq 11))$(printf "429 %.0s" $(seq 4))" ] && echo yes'
check "plain HTTP does not reach the instances" '
[ "$(curl -sS -o /dev/null -w "%{http_code}" -d "name=Plain&score=5" \
    http://scores.example.org/games/glorbix/send_score.php)" = 404 ] && echo yes'
opt_in='listen 80; # plain HTTP, unencrypted: only for clients that cannot speak HTTPS'
grep -Fxq "    $opt_in" "$doc" || die "docs/deploy.md no longer says: $opt_in"
sed -i "s|^    listen \[::\]:443 ssl;\$|&\n    $opt_in|" "$machine/etc/nginx/conf.d/glorbix.conf"
check "with the listen 80 line, a submission over plain HTTP is stored" '
nginx -t 2>/dev/null
systemctl reload nginx
sleep 2
[ "$(curl -sS -d "name=Plain&score=5" http://scores.example.org/games/glorbix/send_score.php)" = stored ] &&
    echo yes'
block nginx 1 >"$machine/etc/nginx/conf.d/glorbix.conf"
check "kill -9 of one instance: 12 of 12 boards still come, systemd restarts it" "$helpers"'
systemctl reload nginx
sleep 2
systemctl kill -s KILL glorbix-server@8358
good=0
for i in $(seq 12); do
    [ "$(board -o /dev/null -w "%{http_code}")" = 200 ] && good=$((good + 1))
done
echo "$good of 12"
sleep 2
[ "$good" = 12 ] && systemctl is-active --quiet glorbix-server@8358 && echo yes'

say "the database elsewhere: the network-online lines"
grep -Fq '`Wants=network-online.target`' "$doc" && grep -Fq '`After=network-online.target`' "$doc" ||
    die "docs/deploy.md no longer names the network-online lines"
sed -i 's|^After=postgresql.service$|Wants=network-online.target\nAfter=network-online.target|' \
    "$machine/etc/systemd/system/glorbix-server@.service.d/database.conf"
check "an instance starts with them, after network-online.target" '
systemctl daemon-reload
systemctl restart glorbix-server@8357
sleep 1
systemctl is-active --quiet glorbix-server@8357
systemctl show -p Wants --value glorbix-server@8357 | grep -qw network-online.target
systemctl show -p After --value glorbix-server@8357 | grep -qw network-online.target && echo yes'
block ini 1 >"$machine/etc/systemd/system/glorbix-server@.service.d/database.conf"
inside 'systemctl daemon-reload && systemctl restart glorbix-server@8357' >>"$log" 2>&1

say "PostgreSQL backup and restore"
page <<'EOF'
sudo install -d -m 700 /var/backups/glorbix
sudo -u postgres pg_dump --format=custom glorbix | sudo tee /var/backups/glorbix/glorbix.dump >/dev/null
EOF
check "a submission after the dump" "$helpers"'[ "$(submit "name=AfterDump&score=999")" = stored ] && echo yes'
page <<'EOF'
sudo systemctl stop glorbix-server@8357 glorbix-server@8358 glorbix-server@8359
sudo cat /var/backups/glorbix/glorbix.dump | sudo -u postgres pg_restore --clean --if-exists --dbname glorbix
sudo systemctl start glorbix-server@8357 glorbix-server@8358 glorbix-server@8359
EOF
answers https://scores.example.org/games/glorbix/get_scores.php '{"scores":['
check "restored: the board as at the dump, glorbix owns the table, new submissions stored" "$helpers"'
[[ $(board | without_ids) == "{\"scores\":[{\"name\":\"Ada\",\"score\":\"42\",\"verified\":false}"* ]]
[ "$(rows "select tableowner from pg_tables where tablename = '"'scores'"'")" = glorbix ]
[ "$(submit "name=AfterRestore&score=1000")" = stored ]
sleep 0.5 # the other instances serve the board they read for up to 250 ms
[[ $(board | without_ids) == "{\"scores\":[{\"name\":\"AfterRestore\""* ]] && echo yes'

say "one server with HTTPS of its own"
# As on a machine of its own: the instances off, the package's flags.
inside 'systemctl disable --now glorbix-server@8357 glorbix-server@8358 glorbix-server@8359' \
    >>"$log" 2>&1
sed -i 's|^GLORBIX_FLAGS=.*|GLORBIX_FLAGS=|' "$machine/etc/default/glorbix-server"
mkdir -p "$machine/etc/systemd/system/glorbix-server.service.d"
block ini 2 >"$machine/etc/systemd/system/glorbix-server.service.d/tls.conf"
settings 'GLORBIX_LISTEN=0.0.0.0' 'GLORBIX_PORT=8443'
page <<'EOF'
sudo systemctl daemon-reload
sudo systemctl enable --now glorbix-server
EOF
answers https://scores.example.org:8443/games/glorbix/get_scores.php '{"scores":['
page <<'EOF'
curl https://scores.example.org:8443/games/glorbix/get_scores.php
EOF
check "it serves HTTPS with the key as a credential of its user" "$helpers"'
[ "$(stat -c %a:%U /run/credentials/glorbix-server.service/tls-key)" = 400:glorbix-server ]
[ "$(https :8443/games/glorbix/send_score.php -d "name=Solo&score=17")" = stored ] && echo yes'

say "SQLite backup and restore"
page net <<'EOF'
sudo apt-get install sqlite3
EOF
check "a cp of scores.db alone would miss the last score (it is in the write-ahead log)" '
cp /var/lib/glorbix/scores.db /tmp/copied.db
! sqlite3 /tmp/copied.db "SELECT name FROM scores" 2>/dev/null | grep -qx Solo && echo yes'
page <<'EOF'
sudo install -d -m 700 /var/backups/glorbix
sudo sqlite3 /var/lib/glorbix/scores.db ".backup /var/backups/glorbix/scores.db"
EOF
check "the backup is whole and holds the last score" '
[ "$(sqlite3 /var/backups/glorbix/scores.db "PRAGMA integrity_check")" = ok ]
[ "$(sqlite3 /var/backups/glorbix/scores.db "SELECT name FROM scores")" = Solo ] && echo yes'
check "a submission after the backup" "$helpers"'
[ "$(https :8443/games/glorbix/send_score.php -d "name=AfterBackup&score=99")" = stored ] && echo yes'
page <<'EOF'
sudo systemctl stop glorbix-server
sudo sqlite3 /var/lib/glorbix/scores.db ".restore /var/backups/glorbix/scores.db"
sudo systemctl start glorbix-server
EOF
check "restored: the board as at the backup, the file still the service's" "$helpers"'
sleep 1
[ "$(stat -c %U /var/lib/private/glorbix/scores.db)" = glorbix-server ]
[ "$(https :8443/games/glorbix/get_scores.php | without_ids)" = "{\"scores\":[{\"name\":\"Solo\",\"score\":\"17\",\"verified\":false}]}" ]
[ "$(https :8443/games/glorbix/send_score.php -d "name=AfterRestore&score=5")" = stored ] && echo yes'

say "SQLite for several instances"
check "two instances without a --db of their own share the file" '
systemctl stop glorbix-server
systemctl start glorbix-server@8357 glorbix-server@8358
sleep 1
[ "$(curl -sS -d "name=Shared&score=50" http://127.0.0.1:8357/games/glorbix/send_score.php)" = stored ]
sleep 0.5 # the board cache of the other instance
[[ $(curl -sS http://127.0.0.1:8358/games/glorbix/get_scores.php) == *"\"name\":\"Shared\",\"score\":\"50\",\"verified\":false}"* ]] &&
    echo yes'

say "passed: docs/deploy.md as written"
