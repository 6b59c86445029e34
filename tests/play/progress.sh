#!/usr/bin/env bash
# What play.sh shows while it installs and builds: the packages it installs,
# named first; the build's percentage, as one line rewritten in place on a
# terminal (here a pseudo-terminal made by script(1)) and as a line at each
# tenth otherwise; the whole build output in the log either way.
#
# Usage: tests/play/progress.sh   (no display needed; its last steps build
# build-play/ the first time, as play.sh does, and then link its programs anew)
set -euo pipefail
root=$(readlink -f "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../..")
progress=$root/tools/build-progress.sh

step() { echo "progress: $*"; }
fail() {
    echo "progress: FAILED: $*" >&2
    exit 1
}

. "$root/tests/support/scratch.sh" progress

# On a terminal, carriage returns and line ends as script(1) passes them on:
# every \n becomes \r\n.
on_a_terminal() { # command... -> what the terminal got, with \r shown as '<'
    script -qec "$(printf '%q ' "$@")" /dev/null </dev/null | tr '\r' '<'
}

# A parallel Makefile build: percentages out of order, lines without one.
cat >"$work/make.out" <<'OUT'
-- Configuring done
[  2%] Building CXX object common/text/CMakeFiles/glorbix_text.dir/utf8.cpp.o
[  9%] Building CXX object common/json/CMakeFiles/glorbix_json.dir/parse.cpp.o
[ 11%] Building CXX object src/CMakeFiles/glorbix_state.dir/globals.cpp.o
[ 10%] Built target glorbix_text
In file included from a warning's context:
[ 35%] Building CXX object src/screens/CMakeFiles/glorbix_screens.dir/menu_screen.cpp.o
[ 64%] Linking CXX static library libglorbix_screens.a
[ 63%] Built target glorbix_screens
[100%] Built target glorbix
OUT

step "not on a terminal: a line at each tenth reached, in order, once"
"$progress" "$work/make.log" "building:" <"$work/make.out" 2>"$work/shown" >"$work/stdout"
printf 'building: %s\n' 10% 30% 60% 100% >"$work/expected"
diff "$work/expected" "$work/shown" || fail "the lines shown are not one per tenth"
[ ! -s "$work/stdout" ] || fail "it wrote to standard output"
cmp -s "$work/make.out" "$work/make.log" || fail "the log is not the whole output"

step "on a terminal: one line, rewritten in place"
on_a_terminal bash -c '"$1" "$2" "building:" <"$3"' - "$progress" "$work/pty.log" \
    "$work/make.out" >"$work/terminal"
expected='<building:   2%<building:   9%<building:  11%<building:  35%<building:  64%<building: 100%<'
[ "$(cat "$work/terminal")" = "$expected" ] ||
    fail "the terminal got: $(cat "$work/terminal")"
cmp -s "$work/make.out" "$work/pty.log" || fail "the log is not the whole output on a terminal"

step "a Ninja build's [done/total]"
printf '[1/40] Building a\n[4/40] Building b\n[39/40] Linking c\n[40/40] Linking d\n' |
    "$progress" "$work/ninja.log" "building:" 2>"$work/shown"
printf 'building: %s\n' 10% 90% 100% >"$work/expected"
diff "$work/expected" "$work/shown" || fail "Ninja's counts are not shown as percentages"

step "the package step names what it installs"
# apt-get, dpkg-query and id stand in for the real ones: nothing is
# installed, and the script runs as if it were root.
mkdir -p "$work/bin"
cat >"$work/bin/apt-get" <<OUT
#!/bin/sh
echo "apt-get \$*" >>"$work/apt.log"
OUT
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\necho 0\n' >"$work/bin/id"
chmod +x "$work/bin"/*
PATH=$work/bin:$PATH "$root/tools/need-packages.sh" libsfml-dev cmake 2>"$work/said" >/dev/null ||
    fail "need-packages.sh failed: $(cat "$work/said")"
grep -qx 'need-packages.sh: installing 2 Debian packages and what they need: cmake libsfml-dev' \
    "$work/said" || fail "it did not name the packages: $(cat "$work/said")"
grep -qx 'apt-get install -y -q cmake libsfml-dev' "$work/apt.log" ||
    fail "it did not install them: $(cat "$work/apt.log")"

# The programs removed, so that play.sh has something to build
# (relinking them), whichever build tool build-play/ was made with.
game=$root/build-play/src/glorbix
server=$root/build-play/server/glorbix-server

step "play.sh --build-only, its output not a terminal, both programs to link"
rm -f "$game" "$server"
"$root/play.sh" --build-only >"$work/play.out" 2>&1 || fail "play.sh: $(cat "$work/play.out")"
grep -qx 'play.sh: building: 100%' "$work/play.out" || fail "no 100% line: $(cat "$work/play.out")"
[ -x "$server" ] || fail "the server was not built"
# One count over both programs: 100% comes once, at the end (a build tool that
# counted each program to 100% in turn would show 100% while the other builds).
awk '{ p = -1 }
     match($0, /^\[ *[0-9]+%\]/) { p = substr($0, RSTART + 1, RLENGTH - 3) + 0 }
     match($0, /^\[[0-9]+\/[0-9]+\]/) { split(substr($0, 2, RLENGTH - 2), n, "/"); p = int(100 * n[1] / n[2]) }
     p >= 0 && p < 100 && done { print "after 100%: " $0; found = 1 }
     p == 100 { done = 1 }
     END { exit found }' "$root/build-play/play-build.log" >"$work/late" ||
    fail "the build counted to 100% before its end: $(cat "$work/late")"
! grep -q $'\r' "$work/play.out" || fail "carriage returns in a file"
grep -q 'Linking CXX executable .*glorbix$' "$root/build-play/play-build.log" ||
    fail "the log lacks the build: $(cat "$root/build-play/play-build.log")"
[ -x "$game" ] || fail "the game was not built"

step "play.sh --build-only on a terminal"
rm -f "$game"
on_a_terminal "$root/play.sh" --build-only >"$work/play.terminal" || fail "play.sh on a terminal"
grep -q '<play.sh: building: 100%<' "$work/play.terminal" ||
    fail "no line rewritten in place: $(cat "$work/play.terminal")"
! grep -q 'play.sh: building: 100%$' "$work/play.terminal" || fail "a line per tenth on a terminal"
[ -x "$game" ] || fail "the game was not built on a terminal"

step "passed"
