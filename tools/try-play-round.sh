#!/usr/bin/env bash
# Usage: tools/try-play-round.sh [SHOTS]
#
# Plays one round the way README tells a new player to, and checks that the
# Hall of Fame ranks it as verified: ./play.sh under xvfb-run (its own port,
# HOME and XDG folders in a scratch folder, so it touches no one's scores),
# then, from outside the game through the X server: a click on Play, the
# arrow keys steered from screenshots (the yellow circle to a cookie or two,
# then into a bad guy), a name typed after the hit, Enter; then get_scores
# must hold that name with "verified":true, and Quit must end play.sh.
#
# SHOTS, when given, is a folder that gets screenshots of the key moments
# (menu.png, round.png, name.png, saved.png). Needs xvfb-run, xdotool and
# ImageMagick (test tools: tools/need-packages.sh installs them as root).
set -euo pipefail
root=$(readlink -f "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/..")
name="New Player"

step() { echo "try-play-round: $*"; }
fail() {
    echo "try-play-round: FAILED: $*" >&2
    [ ! -f "${work:-/nonexistent}/play.log" ] || sed 's/^/    play.sh: /' "$work/play.log" >&2
    exit 1
}

# --- outside: an X server of its own, and this script again inside it ------------
if [ "${1:-}" != --inside ]; then
    [ $# -le 1 ] || { echo "usage: $0 [SHOTS]" >&2; exit 2; }
    "$root/tools/need-packages.sh" xvfb xauth xdotool imagemagick
    shots=${1:+$(mkdir -p "$1" && readlink -f "$1")}
    exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$0" --inside "$shots"
fi
shots=${2:-}

. "$root/tests/support/scratch.sh" try-play-round

# A port nothing listens on.
port=
for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 20000))
    if ! { exec 3<>"/dev/tcp/127.0.0.1/$candidate"; } 2>/dev/null; then
        port=$candidate
        break
    fi
    exec 3<&-
done
[ -n "$port" ] || fail "no free port"

export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config GLORBIX_PORT=$port
unset GLORBIX_SERVER GLORBIX_DATA_DIR
mkdir -p "$HOME"
server_log=$XDG_DATA_HOME/glorbix/server.log

shot() { # name: the window, into SHOTS
    [ -z "$shots" ] || import -window "$window" "$shots/$1.png"
}
click() { # x y, in the window (it lies at 0,0), as long as a hand holds it
    xdotool mousemove --sync "$1" "$2" mousedown 1
    sleep 0.1
    xdotool mouseup 1
}
press() { # key
    xdotool keydown "$1"
    sleep 0.1
    xdotool keyup "$1"
}
requests() { # path -> how many the server has logged
    grep -c " $1 " "$server_log" 2>/dev/null || true
}
wait_for_request() { # path count: a minute at most
    for _ in $(seq 600); do
        [ "$(requests "$1")" -ge "$2" ] && return 0
        sleep 0.1
    done
    return 1
}

started=$SECONDS
step "./play.sh on port $port, its data in $work"
(cd "$root" && exec ./play.sh >"$work/play.log" 2>&1) &
play=$!
pids+=($play)
window=
for _ in $(seq 1200); do # a first build takes minutes
    window=$(xdotool search --name '^Glorbix$' 2>/dev/null | head -1) && [ -n "$window" ] && break
    kill -0 "$play" 2>/dev/null || fail "play.sh ended before the game showed"
    sleep 0.5
done
[ -n "$window" ] || fail "no game window"
grep -q "Hall of Fame server on 127.0.0.1:$port" "$work/play.log" || fail "play.sh started no server"
# Xvfb has no window manager: the window is placed where SFML puts it (partly
# off a 768-line screen) and gets the focus only when given it.
xdotool windowmove --sync "$window" 0 0 windowfocus --sync "$window"
sleep 0.5
shot menu

step "Play"
click 360 194
wait_for_request /games/glorbix/new_round.php 1 || fail "no ticket asked for"

# The playfield's objects in a screenshot, one line each: KIND X Y, where KIND
# is player, badguy or cookie (the magenta one, which reverses the keys, left
# out); the status bar and its line (y < 18) left out.
objects() {
    import -window "$window" png:- 2>/dev/null |
        convert - -crop 720x556+0+18 +repage \
            -define connected-components:verbose=true \
            -define connected-components:area-threshold=10 \
            -connected-components 8 null: 2>/dev/null |
        awk 'NR > 1 && $4 >= 10 && $4 < 5000 {
                 split($3, c, ","); colour = $5
                 if (colour == "srgb(0,0,0)") next
                 else if (colour == "srgb(255,255,0)") kind = "player"
                 else if (colour == "srgb(255,255,255)") kind = "badguy"
                 else if (colour == "srgb(255,0,255)") next
                 else kind = "cookie"
                 printf "%s %d %d\n", kind, c[1], c[2] + 18
             }'
}

# Steers toward the nearest object of the kinds in the list: the arrow of the
# larger distance. The keys may be reversed (a magenta cookie met on the
# way): a move against the arrow held since the last look flips the mapping.
direction= reversed= last_x= last_y=
opposite() {
    case $1 in Up) echo Down ;; Down) echo Up ;; Left) echo Right ;; Right) echo Left ;; esac
}
went_against() { # arrow dx dy: the player moved more than 2 pixels against it
    case $1 in
    Up) [ "$3" -gt 2 ] ;;
    Down) [ "$3" -lt -2 ] ;;
    Left) [ "$2" -gt 2 ] ;;
    Right) [ "$2" -lt -2 ] ;;
    esac
}
# Where the nearest object of the kinds (a pattern) lies.
target() { # kinds px py list -> x y
    awk -v kinds="^($1)$" -v px="$2" -v py="$3" '
        $1 ~ kinds { d = ($2 - px) ^ 2 + ($3 - py) ^ 2
                     if (best == "" || d < best) { best = d; at = $2 " " $3 } }
        END { if (at == "") exit 1; print at }' <<<"$4"
}
steer() { # kinds list
    local px py tx ty dx dy want moving
    read -r px py < <(awk '$1 == "player" { print $2, $3; exit }' <<<"$2") || return 0
    if [ -n "$direction" ] && [ -n "$last_x" ]; then
        moving=$direction
        [ -z "$reversed" ] || moving=$(opposite "$direction")
        if went_against "$moving" $((px - last_x)) $((py - last_y)); then
            if [ -n "$reversed" ]; then reversed=; else reversed=yes; fi
        fi
    fi
    last_x=$px last_y=$py
    read -r tx ty < <(target "$1" "$px" "$py" "$2") || return 0
    dx=$((tx - px)) dy=$((ty - py))
    if [ "${dx#-}" -ge "${dy#-}" ]; then
        want=Right
        [ "$dx" -ge 0 ] || want=Left
    else
        want=Down
        [ "$dy" -ge 0 ] || want=Up
    fi
    [ -z "$reversed" ] || want=$(opposite "$want")
    if [ "$want" != "$direction" ]; then
        press "$want"
        direction=$want
        last_x= # the next look sees part of the old direction's move
    fi
}

# A bad guy runs faster than the player: chased, it gets away. So after two
# cookies the player heads for whatever is nearest, cookie or bad guy, and
# meets one of the bad guys that come its way, more with every cookie.
step "steering to two cookies, then on into whatever is nearest, until a hit"
round_started=$SECONDS
shot_taken=
while [ "$(requests /games/glorbix/is_highscore.php)" -lt 1 ]; do
    [ $((SECONDS - round_started)) -lt 180 ] || fail "no hit within 3 minutes"
    kill -0 "$play" 2>/dev/null || fail "play.sh ended during the round"
    list=$(objects)
    if [ "$(grep -c '^badguy' <<<"$list")" -lt 2 ]; then
        steer cookie "$list"
    else
        [ -n "$shot_taken" ] || { shot round; shot_taken=yes; }
        steer 'cookie|badguy' "$list"
    fi
done
step "hit after $((SECONDS - round_started)) s of play"

# An empty board takes any score: the name is asked for.
sleep 0.5
xdotool type --delay 80 "$name"
sleep 0.3
shot name
press Return
wait_for_request /games/glorbix/send_score.php 1 || fail "the score was not sent"
sleep 0.5
shot saved
grep -q ' POST /games/glorbix/send_score.php 200 ' "$server_log" ||
    fail "the server did not take the score: $(grep send_score "$server_log")"

board=$(
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET /games/glorbix/get_scores.php HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
    timeout 10 cat <&3 | tail -1
)
step "get_scores: $board"
[[ $board == *"\"name\":\"$name\",\"score\":\""*"\",\"verified\":true}"* ]] ||
    fail "the round is not on the board as verified"

step "back to the menu, Quit"
press m
sleep 0.5
click 360 394
status=0
timeout 60 tail --pid="$play" -f /dev/null || fail "play.sh did not end after Quit"
wait "$play" || status=$?
pids=()
[ "$status" = 0 ] || fail "play.sh ended with status $status"
step "passed in $((SECONDS - started)) s"
