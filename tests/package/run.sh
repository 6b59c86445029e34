#!/usr/bin/env bash
# The Debian packages end to end: builds glorbix and glorbix-server, checks
# them with lintian and the desktop, AppStream, manual page and systemd
# validators, unpacks them into a staging root, starts the staged game from
# an unrelated working folder (its menu texts must be drawn, so it found its
# font through the package's link) and asks the staged server for the Hall of
# Fame. Also runs the server package's maintainer scripts against a scratch
# root: nothing is enabled at install, the scores survive a remove and go
# with a purge.
#
# Usage: tests/package/run.sh [BUILD_DIR]   (default build-deb; needs an X
# display: run-tests.sh runs it with an Xvfb of its own)
set -euo pipefail
root=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../..
root=$(readlink -f "$root")
build=${1:-$root/build-deb}
. "$root/tools/server-port.sh"

"$root/tools/need-packages.sh" "$root/tools/packages/package-test.txt"

step() { echo "package: $*"; }
fail() {
    echo "package: FAILED: $*" >&2
    for log in "$work"/*.log; do
        echo "--- $log" >&2
        tail -5 "$log" >&2
    done
    exit 1
}

. "$root/tests/support/scratch.sh" package

step "building the packages"
mapfile -t debs < <("$root/tools/build-packages.sh" "$build" 2>"$work/build.log" | grep '\.deb$') ||
    fail "the packages were not built"
game_deb=$(printf '%s\n' "${debs[@]}" | grep '/glorbix_')
server_deb=$(printf '%s\n' "${debs[@]}" | grep '/glorbix-server_')
[ -f "$game_deb" ] && [ -f "$server_deb" ] || fail "expected glorbix and glorbix-server, got: ${debs[*]}"

step "lintian"
lintian_status=0
lintian --fail-on error,warning "$game_deb" "$server_deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v 'root privileges' "$work/lintian.log" || true
[ "$lintian_status" = 0 ] || fail "lintian reports errors or warnings"

step "staging both packages"
stage=$work/stage
for deb in "$game_deb" "$server_deb"; do
    dpkg-deb -x "$deb" "$stage"
done
# The game's font comes from its dependency, fonts-dejavu-extra, as installed here.
font=/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf
mkdir -p "$stage$(dirname "$font")"
cp "$font" "$stage$font"

step "desktop entry, metainfo, manual pages"
desktop-file-validate "$stage/usr/share/applications/glorbix.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net "$stage"/usr/share/metainfo/*.metainfo.xml >"$work/appstream.log" 2>&1 ||
    fail "appstreamcli validate"
for page in "$stage/usr/share/man/man6/glorbix.6.gz" "$stage/usr/share/man/man8/glorbix-server.8.gz"; do
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >/dev/null 2>"$work/man.log"
    [ ! -s "$work/man.log" ] || fail "man --warnings $page: $(cat "$work/man.log")"
done
for size in 48 64 128 256; do
    [ "$(identify -format '%wx%h' "$stage/usr/share/icons/hicolor/${size}x$size/apps/glorbix.png")" = \
        "${size}x$size" ] || fail "the ${size}px icon"
done

step "systemd units"
# Verified where they would run: the staged server and settings in place of
# /usr/bin and /etc, and the staged manual page for the Documentation line;
# the template as its instance on port 8358.
units=$stage/usr/lib/systemd/system
for unit in glorbix-server.service glorbix-server@8358.service; do
    sed -e "s|/usr/bin/glorbix-server|$stage/usr/bin/glorbix-server|" \
        -e "s|/etc/default/glorbix-server|$stage/etc/default/glorbix-server|" \
        "$units/${unit/@8358/@}" >"$work/$unit"
    MANPATH=$stage/usr/share/man systemd-analyze verify "$work/$unit" >"$work/systemd.log" 2>&1 ||
        fail "systemd-analyze verify $unit: $(cat "$work/systemd.log")"
done
for setting in DynamicUser=yes User=glorbix-server StateDirectory=glorbix ProtectSystem=strict \
    ProtectHome=yes PrivateTmp=yes NoNewPrivileges=yes Restart=on-failure RestrictAddressFamilies= \
    EnvironmentFile=-/etc/default/glorbix-server; do
    grep -q "^$setting" "$units/glorbix-server.service" || fail "the unit lacks $setting"
done
# The instances run as the service does, only on the port of their name.
diff -u "$units/glorbix-server.service" \
    <(sed -e 's/ on port %i$//' -e 's/--port %i /--port ${GLORBIX_PORT} /' \
        "$units/glorbix-server@.service") ||
    fail "glorbix-server@.service differs from glorbix-server.service in more than its port"

step "maintainer scripts of glorbix-server"
scripts=$work/control
dpkg-deb -e "$server_deb" "$scripts"
fake=$work/fake-root
mkdir -p "$fake/bin" "$fake/var/lib/private/glorbix"
echo scores >"$fake/var/lib/private/glorbix/scores.db"
ln -s private/glorbix "$fake/var/lib/glorbix"
# Stand-ins that log how they are called; was-enabled answers no, as for a
# service nobody enabled.
for tool in deb-systemd-helper deb-systemd-invoke systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n[ "$1" != was-enabled ] && [ "$2" != was-enabled ]\n' \
        "$tool" "$work/calls.log" >"$fake/bin/$tool"
    chmod +x "$fake/bin/$tool"
done
run_script() { PATH=$fake/bin:$PATH DPKG_ROOT=$fake sh -e "$scripts/$1" "${@:2}"; }
run_script postinst configure ""
if grep -E ' (enable|start|restart|try-restart)( |$)' "$work/calls.log"; then
    fail "installing enables or starts the service"
fi
run_script prerm remove
run_script postrm remove
[ -f "$fake/var/lib/private/glorbix/scores.db" ] || fail "remove deleted the scores"
run_script postrm purge
[ ! -e "$fake/var/lib/private/glorbix" ] && [ ! -L "$fake/var/lib/glorbix" ] ||
    fail "purge left the scores"

step "the staged server answers get_scores"
"$stage/usr/bin/glorbix-server" --port 0 --db "$work/scores.db" 2>"$work/server.log" &
pids+=($!)
port=$(server_port "$work/server.log" "${pids[-1]}") || fail "the staged server did not start"
request() { # method path [body] -> whole reply
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf '%s %s HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s' \
        "$1" "$2" "${#3}" "$3" >&3
    timeout 5 cat <&3
    exec 3<&-
}
request POST /games/glorbix/send_score.php "name=Staged&score=42" | head -1 | grep -q ' 200 ' ||
    fail "the staged server refused a score"
reply=$(request GET /games/glorbix/get_scores.php "")
[[ $reply =~ \{\"scores\":\[\{\"id\":\"[0-9a-f]{16}\",\"name\":\"Staged\",\"score\":\"42\",\"verified\":false\}\]\} ]] ||
    fail "get_scores answered: $reply"

step "the staged game, started from another folder"
elsewhere=$work/elsewhere
mkdir -p "$elsewhere"
for _ in $(seq 100); do
    xdotool getmouselocation >/dev/null 2>&1 && break
    sleep 0.2
done
menu_texts_drawn() { # screenshot: the title, and a label inside each of the five buttons
    local lit
    lit=$(convert "$1" -crop 160x50+280+30 +repage -colorspace gray -format '%[fx:mean]' info:)
    awk -v m="$lit" 'BEGIN { exit !(m > 0.05) }' || return 1
    for top in 170 220 270 320 370; do
        lit=$(convert "$1" -crop "140x40+290+$((top + 5))" +repage -colorspace gray \
            -format '%[fx:mean]' info:)
        awk -v m="$lit" 'BEGIN { exit !(m > 0.04) }' || return 1
    done
}
(cd "$elsewhere" && exec env -u GLORBIX_DATA_DIR GLORBIX_SERVER="http://127.0.0.1:$port" \
    "$stage/usr/games/glorbix" >"$work/game.log" 2>&1) &
pids+=($!)
window=$(timeout 60 xdotool search --sync --name '^Glorbix$' | head -1) || fail "no game window"
xdotool windowmove --sync "$window" 0 0
drawn= # within a minute: a busy machine only draws it later
for _ in $(seq 240); do
    import -window root -crop 720x576+0+0 +repage "$work/menu.png"
    if menu_texts_drawn "$work/menu.png"; then
        drawn=yes
        break
    fi
    sleep 0.25
done
[ -n "$drawn" ] || fail "the staged game's menu shows no texts"
! grep -q 'font' "$work/game.log" || fail "the staged game: $(cat "$work/game.log")"
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true

step "the staged game without its font"
rm "$stage$font"
(cd "$elsewhere" && exec env -u GLORBIX_DATA_DIR "$stage/usr/games/glorbix" >"$work/nofont.log" 2>&1) &
pids+=($!)
for _ in $(seq 600); do
    grep -q chiser.ttf "$work/nofont.log" && break
    sleep 0.1
done
kill "${pids[-1]}" 2>/dev/null || true
wait "${pids[-1]}" 2>/dev/null || true
# One line, naming the installed data folder and data/ under the working
# directory (the package's game does not look into the source tree).
[ "$(grep -c chiser.ttf "$work/nofont.log")" = 1 ] &&
    grep -F "$stage/usr/share/games/glorbix" "$work/nofont.log" | grep -qF "$elsewhere/data" ||
    fail "a missing font should give one line naming where the game looked: $(cat "$work/nofont.log")"
grep chiser.ttf "$work/nofont.log"

step "passed"
