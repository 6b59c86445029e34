#!/usr/bin/env bash
# The whole game end to end: the real game in a real X window, driven with
# xdotool, against the real server on a fresh database seeded with a few
# scores. What is on screen is checked by the pixels of screenshots. It runs as
# on a machine without a sound card: OpenAL Soft may use ALSA alone, and ALSA
# is given a configuration without a device.
#
# Usage: e2e.sh GAME_BINARY SERVER_BINARY PROJECT_ROOT [SCREENSHOT_DIR]
# Needs an X display of at least 720x576 (run-tests.sh gives ctest an Xvfb), xdotool
# and ImageMagick. Leaves the screenshots it checked (menu.png, round.png,
# halloffame.png, paused.png, ...) in SCREENSHOT_DIR when given.
set -euo pipefail
game=$1 server=$2 root=$3 shots=${4:-}
. "$root/tools/server-port.sh"

if [ -z "${DISPLAY:-}" ]; then
    echo "e2e: no X display; run under xvfb-run -a -s \"-screen 0 1024x768x24\"" >&2
    exit 1
fi
for tool in xdotool import convert compare; do
    command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (xdotool, imagemagick)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/glorbix-e2e-XXXXXX)
server_pid= game_pid=
# Stops a child: SIGTERM, up to 5 s, then SIGKILL.
stop() { # pid
    kill "$1" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
finish() {
    [ -z "$game_pid" ] || stop "$game_pid"
    [ -z "$server_pid" ] || stop "$server_pid"
    rm -rf "$work"
}
trap finish EXIT

step() { echo "e2e: $*"; }
fail() {
    echo "e2e: FAILED: $*" >&2
    echo "--- game output" >&2; cat "$work/game.out" >&2 || true
    echo "--- server log (tail)" >&2; tail -5 "$work/server.log" >&2 || true
    exit 1
}

# --- the server, on a port of its choosing, with four scores ---------------
# Its default limits, as a player would meet them; the log in a file of its own.
"$server" --port 0 --db "$work/scores.db" --log-file "$work/server.log" >/dev/null 2>&1 &
server_pid=$!
port=$(server_port "$work/server.log" "$server_pid") || fail "the server did not start"

post() { # path body -> status line
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'POST %s HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s' \
        "$1" "${#2}" "$2" >&3
    head -1 <&3 | tr -d '\r'
    exec 3<&-
}
for entry in "Ann&score=120" "Bob&score=95" "Cid+the+Great&score=77" "Dee&score=5"; do
    status=$(post /games/glorbix/send_score.php "name=$entry")
    [[ $status == *" 200 "* ]] || fail "seeding the scores: $status"
done

# --- pictures --------------------------------------------------------------
shot() { # name: the window's 720x576 pixels
    import -window root -crop 720x576+0+0 +repage "$work/$1.png"
}
brightness() { # name x y w h: mean grey level 0..1 of the region
    convert "$work/$1.png" -crop "${4}x${5}+${2}+${3}" +repage -colorspace gray \
        -format '%[fx:mean]' info:
}
share() { # name x y w h colour: part 0..1 of the region that has the colour
    convert "$work/$1.png" -crop "${4}x${5}+${2}+${3}" +repage -fuzz 8% \
        -fill black +opaque "$6" -fill white -opaque "$6" -colorspace gray -format '%[fx:mean]' info:
}
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
bands() { # name x y w h: runs of lit rows in the region (lines of text)
    convert "$work/$1.png" -crop "${4}x${5}+${2}+${3}" +repage -colorspace gray \
        -scale "1x${5}!" -depth 8 txt:- |
        awk 'NR > 1 { lit = ($0 !~ /gray\(0\)/ && $0 !~ /#000000/); if (lit && !was) n++; was = lit }
             END { print n + 0 }'
}
yellow_box() { # name: bounding box WxH+X+Y of the player's yellow; 0x0... when none
    convert "$work/$1.png" -fuzz 8% -fill black +opaque 'rgb(255,255,0)' -fill white \
        -opaque 'rgb(255,255,0)' -format '%@' info: 2>/dev/null
}
# Waits until `check` (a command) succeeds on a fresh shot named `name`, for
# a minute at most: a screen that never comes is the fault, a busy machine
# only draws it later.
wait_for() { # name description check...
    local name=$1 what=$2; shift 2
    for _ in $(seq 240); do
        shot "$name"
        "$@" && return 0
        sleep 0.25
    done
    fail "$what"
}

# --- input: held across several frames so that no frame misses it --------
click() { xdotool mousemove --sync "$1" "$2" mousedown 1; sleep 0.1; xdotool mouseup 1; }
key() { xdotool keydown "$1"; sleep 0.1; xdotool keyup "$1"; }
hold() { xdotool keydown "$1"; sleep "$2"; xdotool keyup "$1"; }

# --- the screens -------------------------------------------------------------
menu_shown() { # the five buttons' left edges, the title
    above "$(share "$1" 283 172 2 246 white)" 0.95 && above "$(brightness "$1" 280 30 160 50)" 0.05
}
back_button_shown() { above "$(share "$1" 8 516 2 50 white)" 0.9; }
hall_of_fame_shown() { # heading, four names and four scores
    back_button_shown "$1" && above "$(brightness "$1" 230 20 260 50)" 0.05 &&
        [ "$(bands "$1" 140 70 240 200)" = 4 ] && [ "$(bands "$1" 400 70 120 200)" = 4 ]
}
help_shown() { back_button_shown "$1" && above "$(brightness "$1" 150 100 420 150)" 0.02; }
credits_shown() { back_button_shown "$1" && above "$(brightness "$1" 150 195 420 45)" 0.05; }
round_shown() { # the player and the status bar texts
    [[ $(yellow_box "$1") != 0x0* ]] && above "$(brightness "$1" 0 0 720 14)" 0.01
}
# The pause box: its fill (one of four colours, drawn at 187/255 over the
# black playfield) along its left inner edge.
pause_box_shown() {
    local colour total=0
    for colour in 'rgb(75,187,75)' 'rgb(187,75,75)' 'rgb(75,75,187)' 'rgb(187,187,75)'; do
        total=$(awk -v t="$total" -v s="$(share "$1" 212 200 6 176 "$colour")" 'BEGIN { print t + s }')
    done
    above "$total" 0.8
}
no_pause_box() { ! pause_box_shown "$1"; }
# A menu button lit, by the keys or the mouse: its fill is the hovered grey.
button_lit() { # name index
    above "$(share "$1" 288 $((173 + 50 * $2)) 144 44 'rgb(34,34,34)')" 0.5
}
# The Options: the title, and the first row lit as a hovered button is.
options_shown() {
    back_button_shown "$1" && above "$(brightness "$1" 280 20 160 50)" 0.05 &&
        above "$(share "$1" 122 88 100 24 'rgb(34,34,34)')" 0.5
}

# --- the run -----------------------------------------------------------------
# The X server must take new clients before the game starts: SFML aborts the
# game when it cannot connect.
for _ in $(seq 100); do
    xdotool getmouselocation >/dev/null 2>&1 && break
    sleep 0.2
done
xdotool getmouselocation >/dev/null 2>&1 || fail "the X server on $DISPLAY takes no clients"
cd "$root"
# The game's own data folder, with a damaged outbox the game must set aside.
data=$work/data
mkdir -p "$data/glorbix"
printf 'this is not an outbox\n' >"$data/glorbix/outbox"
# Its own settings: W is the up key, and one value it cannot read.
config=$work/config
mkdir -p -m 700 "$config/glorbix"
printf 'key_up = W\nvolume = loud\n' >"$config/glorbix/settings.ini"
# In the sanitizer build, status 23 tells a leak report at exit apart from the
# game's own status (see leaks_only_outside_the_game).
ASAN_OPTIONS="${ASAN_OPTIONS:-}:exitcode=23" GLORBIX_SERVER="http://127.0.0.1:$port" \
    XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$config" ALSOFT_DRIVERS=alsa \
    ALSA_CONFIG_PATH="$root/tests/sound/no_sound_card.conf" "$game" >"$work/game.out" 2>&1 &
game_pid=$!
window=$(timeout 60 xdotool search --sync --name '^Glorbix$' | head -1) || fail "no game window"
xdotool windowmove --sync "$window" 0 0
xdotool windowfocus --sync "$window"

step "menu"
wait_for menu "the menu is not shown" menu_shown menu

step "Scores"
click 360 245
wait_for halloffame "the Hall of Fame does not show the four rows" hall_of_fame_shown halloffame

step "the damaged outbox was set aside"
aside=$(ls "$data/glorbix"/outbox.damaged-* 2>/dev/null | head -1)
[ -n "$aside" ] || fail "the damaged outbox was not moved aside"
[ "$(cat "$aside")" = "this is not an outbox" ] || fail "the damaged outbox was changed"
[ "$(grep -c 'outbox.*damaged' "$work/game.out")" = 1 ] || fail "no single line about the damaged outbox"

step "Back"
click 60 541
wait_for back "Back does not lead to the menu" menu_shown back

step "Help"
click 360 295
wait_for help "the Help screen is not shown" help_shown help
click 60 541
wait_for back "Back does not lead from Help to the menu" menu_shown back

step "Credits"
click 360 345
wait_for credits "the Credits screen is not shown" credits_shown credits
click 60 541
wait_for back "Back does not lead from Credits to the menu" menu_shown back

step "the settings' bad value was told once"
[ "$(grep -c 'settings.ini, line 2: volume "loud"' "$work/game.out")" = 1 ] ||
    fail "no single line about the settings' bad volume"

step "the keys on the menu: Down lights a button, Enter presses it, Escape is Back"
for lit in 0 1 2; do
    key Down
    wait_for "lit$lit" "Down does not light button $lit" button_lit "lit$lit" "$lit"
done
key Return
wait_for help2 "Enter does not press Help" help_shown help2
key Escape
wait_for back2 "Escape does not lead from Help to the menu" button_lit back2 2
key Down
key Return
wait_for credits2 "Enter does not press Credits" credits_shown credits2
key BackSpace
wait_for back3 "Backspace does not lead from Credits to the menu" menu_shown back3

step "O opens the Options; a change is kept on leaving"
key o
wait_for options "O does not open the Options" options_shown options
for _ in 1 2 3 4 5 6; do key Down; done
key Right
key Escape
wait_for back4 "Escape does not lead from the Options to the menu" menu_shown back4
grep -qx 'volume = 65' "$config/glorbix/settings.ini" || fail "the Options did not keep the volume"
grep -qx 'key_up = W' "$config/glorbix/settings.ini" || fail "the Options lost the up key"

step "Play"
click 360 195
wait_for round "the round is not shown" round_shown round
before=$(yellow_box round)
hold Right 0.4
wait_for moved "the player did not move right" eval '[ "$(yellow_box moved | cut -d+ -f2)" -gt "$(echo "$before" | cut -d+ -f2)" ]'

step "P pauses"
key p
wait_for paused "P does not show the pause box" pause_box_shown paused
sleep 0.3
shot still
[ "$(compare -metric AE "$work/paused.png" "$work/still.png" null: 2>&1)" = 0 ] ||
    fail "the round moves on while paused"

step "Escape resumes"
key Escape
wait_for resumed "Escape does not close the pause box" no_pause_box resumed

step "W, the player's up key, steers up"
before=$(yellow_box resumed)
hold w 0.4
wait_for up "W does not steer up" eval '[ "$(yellow_box up | cut -d+ -f3)" -lt "$(echo "$before" | cut -d+ -f3)" ]'

step "losing the focus pauses"
# The root window takes the focus, as another program's window would.
xdotool windowfocus --sync "$(xdotool search --maxdepth 0 --name '' | head -1)"
wait_for unfocused "losing the focus does not pause the round" pause_box_shown unfocused
xdotool windowfocus --sync "$window"
key Escape
wait_for refocused "Escape does not resume after a focus loss" no_pause_box refocused

step "P, M: back to the menu"
key p
wait_for paused2 "P does not pause again" pause_box_shown paused2
key m
wait_for menu2 "M does not lead to the menu" menu_shown menu2

step "Quit"
click 360 395
for _ in $(seq 600); do
    kill -0 "$game_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$game_pid" 2>/dev/null && fail "Quit does not end the game"
status=0
wait "$game_pid" || status=$?
game_pid=
# Mesa's software renderer is unloaded when the window closes; what it still
# held then looks leaked to LeakSanitizer, in frames it cannot name. Such a
# report, with no frame in the game's own code and no other sanitizer error,
# is not the game's.
leaks_only_outside_the_game() {
    grep -q 'ERROR: LeakSanitizer' "$work/game.out" &&
        ! grep -q 'ERROR: AddressSanitizer\|runtime error' "$work/game.out" &&
        ! grep -E '^ +#[0-9]+ ' "$work/game.out" | grep -qF -e "$root/" -e "$game"
}
if [ "$status" = 23 ] && leaks_only_outside_the_game; then
    step "(LeakSanitizer reported only memory of the unloaded graphics driver)"
    status=0
fi
[ "$status" = 0 ] || fail "the game exited with status $status"

step "no audio device: one line, and the audio libraries' own lines held back"
[ "$(grep -c 'audio device' "$work/game.out")" = 1 ] || fail "no single line about the audio device"
! grep -q '^ALSA lib\|^AL lib\|OpenAL' "$work/game.out" || fail "the audio libraries' lines show"

if [ -n "$shots" ]; then
    mkdir -p "$shots"
    cp "$work"/*.png "$shots/"
fi
step "passed"
