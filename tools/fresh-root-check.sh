#!/usr/bin/env bash
# Usage: tools/fresh-root-check.sh [--new-base] [COMMIT]   (as root; COMMIT defaults to HEAD)
#
# Shows that a fresh Debian 12 machine builds Glorbix with nothing but what
# our scripts install. Each step gets a root of its own, made by
# `debootstrap --variant=minbase bookworm` from the package registry this
# machine uses, holding only the source of COMMIT (git archive: no build
# folders, no uncommitted changes):
#
#   play      ./play.sh --build-only        its package step and its build
#   packages  tools/build-packages.sh       its package step, build and cpack
#   install   apt-get install ./glorbix*.deb  the two packages just built; then
#             their programs must start and the server must store a score
#
# play and packages run side by side, install after them. Each prints how
# long it took. The bare minbase root is kept as build-fresh-root/minbase.tar
# and unpacked anew for every root (it holds only debootstrap's packages, so
# it hides no missing one); --new-base makes it again, as does a change of
# the registry. A failed step keeps its root and log in build-fresh-root/.
set -euo pipefail
root=$(readlink -f "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/..")
work=$root/build-fresh-root

say() { echo "fresh-root: $*"; }
die() {
    echo "fresh-root: $*" >&2
    exit 1
}

new_base=
if [ "${1:-}" = --new-base ]; then
    new_base=yes
    shift
fi
[ $# -le 1 ] || die "usage: $0 [--new-base] [COMMIT]"
commit=$(git -C "$root" rev-parse --verify "${1:-HEAD}^{commit}") || die "no commit ${1:-HEAD}"
[ "$(id -u)" -eq 0 ] || die "debootstrap, chroot and mount need root"
"$root/tools/need-packages.sh" debootstrap

# --- the bare root, kept as a tarball --------------------------------------------
. "$root/tools/minbase-root.sh"
base=$(minbase_tarball "$work" "$new_base") || die "no bare root"

# --- roots ------------------------------------------------------------------------
mounted=()
children=()
finish() {
    for pid in "${children[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    for dir in "${mounted[@]}"; do
        umount "$dir/proc" 2>/dev/null || umount -l "$dir/proc" 2>/dev/null || true
    done
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A fresh root unpacked from the tarball, with the machine's Debian sources and
# name servers, /proc, and the source of the commit in /usr/src/glorbix.
make_root() { # name
    local dir=$work/$1
    umount "$dir/proc" 2>/dev/null || true
    unpack_root "$base" "$dir"
    mount -t proc proc "$dir/proc"
    mounted+=("$dir")
    mkdir -p "$dir/usr/src/glorbix"
    git -C "$root" archive "$commit" | tar -C "$dir/usr/src/glorbix" -x
}

# Runs a script inside a root as a fresh login of root would: a clean environment.
in_root() { # name script
    chroot "$work/$1" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -euo pipefail -c "$2"
}

# Runs one step in its root, its output in NAME.log; prints the outcome and time.
step() { # name script
    local started=$SECONDS status=0
    in_root "$1" "$2" >"$work/$1.log" 2>&1 || status=$?
    if [ "$status" = 0 ]; then
        say "$1: passed in $((SECONDS - started)) s"
    else
        say "$1: FAILED (status $status) after $((SECONDS - started)) s; the last lines of $work/$1.log:"
        tail -25 "$work/$1.log" | sed 's/^/    /'
    fi
    return "$status"
}

say "checking $(git -C "$root" log -1 --format='%h %s' "$commit")"
[ -z "$(git -C "$root" status --porcelain)" ] ||
    say "(the work tree has uncommitted changes; they are not part of the check)"
total_started=$SECONDS

make_root play
make_root packages
step play 'cd /usr/src/glorbix && ./play.sh --build-only' &
children+=($!)
step packages 'cd /usr/src/glorbix && tools/build-packages.sh' &
children+=($!)
failed=
for pid in "${children[@]}"; do
    wait "$pid" || failed=yes
done
children=()
[ -z "$failed" ] || die "FAILED after $((SECONDS - total_started)) s"

make_root install
mkdir -p "$work/install/tmp/debs"
cp "$work"/packages/usr/src/glorbix/build-deb/packages/*.deb "$work/install/tmp/debs/"
cp "$work/packages/usr/src/glorbix/tools/server-port.sh" "$work/install/tmp/"
cat >"$work/install/tmp/check.sh" <<'EOF'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q /tmp/debs/*.deb
if ldd /usr/games/glorbix /usr/bin/glorbix-server | grep "not found"; then exit 1; fi
test -e /usr/share/games/glorbix/chiser.ttf || { echo "the font link leads nowhere"; exit 1; }

# Without a display the game says so and exits 1: it loaded all its libraries.
status=0
env -u DISPLAY /usr/games/glorbix >/tmp/game.log 2>&1 || status=$?
cat /tmp/game.log
if [ "$status" != 1 ] || ! grep -q "cannot open the X display" /tmp/game.log; then
    echo "the game ended with status $status"
    exit 1
fi

. /tmp/server-port.sh
glorbix-server --port 0 --db /tmp/scores.db 2>/tmp/server.log &
server=$!
port=$(server_port /tmp/server.log $server) || { cat /tmp/server.log; exit 1; }
request() { # request -> the whole reply
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf '%b' "$1" >&3
    timeout 10 cat <&3
    exec 3<&-
}
reply=$(request 'POST /games/glorbix/send_score.php HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 20\r\n\r\nname=Fresh&score=123')
echo "send_score: ${reply%%$'\r'*}"
[[ $reply == "HTTP/1."?" 200 "* ]]
reply=$(request 'GET /games/glorbix/get_scores.php HTTP/1.0\r\n\r\n')
echo "get_scores: ${reply##*$'\n'}"
# A plain submission: unverified; the entry's public id is random.
board='\{"scores":\[\{"id":"[0-9a-f]{16}","name":"Fresh","score":"123","verified":false\}\]\}$'
[[ $reply =~ $board ]]
kill "$server"
wait "$server"
EOF
step install 'bash /tmp/check.sh' || die "FAILED after $((SECONDS - total_started)) s"

finish
mounted=()
for name in play packages install; do
    rm -rf "${work:?}/$name"
done
say "passed in $((SECONDS - total_started)) s (play.sh and tools/build-packages.sh built, the packages installed and ran)"
