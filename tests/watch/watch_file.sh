#!/usr/bin/env bash
# glorbix --watch FILE, the real game in a real X window driven with xdotool:
# a round file plays to its end ("Replay over") and m ends the game; each
# damaged file (log truncated, extended, of another format version, with a
# six-byte number, rules of another version, no file at all) shows the box
# "This round cannot be shown" after exactly one line on stderr, and m or
# Escape ends the game. Every run exits with status 0, prints nothing on
# standard output, leaves the file as it was and writes nothing anywhere.
#
# Usage: watch_file.sh GAME_BINARY FIXTURES_BINARY
# Needs an X display of at least 720x576 (ctest runs under xvfb-run), xdotool
# and ImageMagick.
set -euo pipefail
game=$1 fixtures=$2
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${DISPLAY:-}" ]; then
    echo "watch_file: DISPLAY is not set: the game window needs an X display" >&2
    exit 77
fi
for tool in xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "watch_file: $tool is missing (xdotool, imagemagick)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/glorbix-watch-file-XXXXXX)
game_pid=
finish() {
    [ -z "$game_pid" ] || kill -KILL "$game_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

fail() {
    echo "watch_file: FAILED: $*" >&2
    echo "--- the game's standard error" >&2
    cat "$work/err" >&2 || true
    exit 1
}

mkdir "$work/rounds" "$work/home"
"$fixtures" "$work/rounds" || fail "the fixtures were not made"

shot() { import -window root -crop 720x576+0+0 +repage "$work/shot.png"; }
pixel() { # x y: the shot's colour there, as r,g,b
    convert "$work/shot.png" -format '%[fx:int(255*p{'"$1,$2"'}.r)],%[fx:int(255*p{'"$1,$2"'}.g)],%[fx:int(255*p{'"$1,$2"'}.b)]' info:
}
near() { # r,g,b r,g,b: within 3 on each channel
    awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, ","); split(b, y, ",");
        for (i = 1; i <= 3; i++) { d = x[i] - y[i]; if (d < -3 || d > 3) exit 1 } }'
}
# The box's outline on its left, at mid-height, over a black playfield: one of
# the four schemes, drawn at 187/255.
red_box_shown() { near "$(pixel 205 288)" 124,37,37; }
any_box_shown() {
    local seen
    seen=$(pixel 205 288)
    for colour in 37,124,37 124,37,37 37,37,124 124,124,37; do
        near "$seen" "$colour" && return 0
    done
    return 1
}
status_bar_shown() { [ "$(pixel 0 15)" = 255,255,255 ]; } # the separator line
wait_for() { # description check...: a fresh shot until the check passes, 30 s at most
    local what=$1; shift
    for _ in $(seq 120); do
        shot
        "$@" && return 0
        sleep 0.25
    done
    fail "$what"
}
key() { xdotool keydown "$1"; sleep 0.1; xdotool keyup "$1"; }

# In the sanitizer build, status 23 tells a leak report at exit apart from the
# game's own status: memory the unloaded graphics driver still held, which
# LeakSanitizer reports without any frame of the game's own.
leaks_only_outside_the_game() {
    grep -q 'ERROR: LeakSanitizer' "$work/err" &&
        ! grep -q 'ERROR: AddressSanitizer\|runtime error' "$work/err" &&
        ! grep -E '^ +#[0-9]+ ' "$work/err" | grep -qF -e "$game"
}

# The X server must take new clients before the game starts.
for _ in $(seq 100); do
    xdotool getmouselocation >/dev/null 2>&1 && break
    sleep 0.2
done

# Starts the game on `file`, its window at the top left and focused.
start() { # file
    file=$1
    before=
    [ -e "$file" ] && before=$(sha256sum <"$file")
    # As on a machine without a sound card: the sound server's client would
    # write its own files in HOME.
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:exitcode=23" HOME="$work/home" XDG_DATA_HOME= \
        ALSOFT_DRIVERS=alsa ALSA_CONFIG_PATH="$here/../sound/no_sound_card.conf" \
        "$game" --watch "$file" >"$work/out" 2>"$work/err" &
    game_pid=$!
    local window
    window=$(timeout 20 xdotool search --sync --name '^Glorbix$' | head -1) || fail "$file: no game window"
    xdotool windowmove --sync "$window" 0 0
    xdotool windowfocus --sync "$window"
}

# Types `key`, which must end the game with status 0 within 10 s, having
# written nothing on standard output and nothing anywhere, the file as it was.
# What it said on stderr goes to $work/said.
end_with() { # key
    key "$1"
    local status=0
    for _ in $(seq 100); do kill -0 "$game_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$game_pid" 2>/dev/null && fail "$file: $1 does not end the game"
    wait "$game_pid" || status=$?
    game_pid=
    if [ "$status" = 23 ] && leaks_only_outside_the_game; then
        status=0
        # The report, from its rule of '=' on, and the blank line before it.
        awk '/^=+$/ { exit } { print }' "$work/err" | sed '${/^$/d}' >"$work/err.game"
        mv "$work/err.game" "$work/err"
    fi
    [ "$status" = 0 ] || fail "$file: the game exited with status $status"
    [ ! -s "$work/out" ] || fail "$file: the game wrote on standard output: $(cat "$work/out")"
    [ -z "$before" ] || [ "$(sha256sum <"$file")" = "$before" ] || fail "$file: the file changed"
    [ -z "$(find "$work/home" -mindepth 1)" ] || fail "$file: the game wrote $(find "$work/home" -mindepth 1)"
    # SFML's own word on Mesa's software renderer and the game's on the sound
    # card aside.
    grep -v -e '^Setting vertical sync not supported$' \
        -e '^glorbix: no audio device could be opened; the game runs without sound$' \
        "$work/err" >"$work/said" || true
}

echo "watch_file: a round plays to its end"
start "$work/rounds/good.json"
wait_for "the round is not shown" status_bar_shown
xdotool keydown Right
wait_for "the round does not end in a box" any_box_shown
xdotool keyup Right
end_with m
[ ! -s "$work/said" ] || fail "good.json: the game said: $(cat "$work/said")"

damaged() { # file reason key
    echo "watch_file: $1"
    start "$work/rounds/$1"
    wait_for "$1: the box does not say the round cannot be shown" red_box_shown
    end_with "$3"
    [ "$(wc -l <"$work/said")" = 1 ] || fail "$1: not one line on stderr: $(cat "$work/said")"
    grep -qF "glorbix: $work/rounds/$1 cannot be shown: $2" "$work/said" ||
        fail "$1: the line does not say why: $(cat "$work/said")"
}
damaged truncated.json "round not over" m
damaged extended.json "hit before the end" Escape
damaged bad_version.json "log malformed: unknown format version" m
damaged bad_varint.json "log malformed: a number longer than 5 bytes" Escape
damaged unknown_rules.json "unknown rules version" m
damaged missing.json "No such file or directory" m
echo "watch_file: passed"
