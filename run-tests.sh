#!/usr/bin/env bash
# Builds and runs every test: the suite in the normal build, the Debian
# packages (built, checked, staged and started) and play.sh, the suite in the
# AddressSanitizer + UndefinedBehaviorSanitizer build, the JSON tests under
# ThreadSanitizer, the JSON fuzzer for a minute and the fuzzer of the
# server's request reading for half a minute. Window tests run under Xvfb.
#
# The stages run side by side, each as soon as what it needs is there. Each
# writes its output to build-logs/STAGE.log; the run ends with every stage's
# time, shows the log of each stage that failed, and then fails.
set -euo pipefail
cd "$(dirname "$0")"
run_began=$EPOCHREALTIME

tools/need-packages.sh tools/packages/run-tests.txt

jobs=$(nproc)
logs=$PWD/build-logs
rm -rf "$logs"
mkdir -p "$logs"

# Ninja starts each compilation as soon as its own inputs are there (the
# Makefiles wait for a library before compiling the files of its users), so
# the cores stay busy while the longest files compile. New build folders use
# it when it is installed; a folder keeps the generator it was made with.
if command -v ninja >/dev/null; then
    export CMAKE_GENERATOR=Ninja
fi

# intercept_tls_get_addr=0: GCC 12's sanitizer runtime guesses the place and
# size of a thread-local block of Mesa's libLLVM from what it takes for a glibc
# 2.19 header, gets nonsense ("glibc >=2.19 suspected; tls={0xb93
# 0x1800001102}" with verbosity=2), and LeakSanitizer's tracer crashes at
# exit. Since the game links libcurl that happened in about every second run
# of game_window_test.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# --- what the stages do --------------------------------------------------------

# Runs a command with an X server of its own. Xvfb picks a free display
# itself (-displayfd), so stages that start together do not take the same one.
with_display() {
    local dir xvfb status=0
    dir=$(mktemp -d /tmp/glorbix-xvfb-XXXXXX)
    # -noreset: by default Xvfb resets whenever its last client leaves, and a
    # test that connects during the reset is refused (SFML then aborts).
    Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp \
        3>"$dir/display" 2>"$dir/xvfb.log" &
    xvfb=$!
    while [ ! -s "$dir/display" ] && kill -0 "$xvfb" 2>/dev/null; do
        sleep 0.1
    done
    if [ -s "$dir/display" ]; then
        DISPLAY=:$(head -1 "$dir/display") "$@" || status=$?
    else
        echo "Xvfb did not start:"
        cat "$dir/xvfb.log"
        status=1
    fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    rm -rf "$dir"
    return "$status"
}

run_suite() { # build-dir
    # Tests of one name share their properties in ctest: one of them may then
    # run outside its fixture (after the shared PostgreSQL has stopped, say).
    local twice
    twice=$(ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort | uniq -d)
    if [ -n "$twice" ]; then
        echo "tests with the same name:"
        echo "$twice"
        return 1
    fi
    with_display ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 600
}

normal_build() {
    cmake -S . -B build -DGLORBIX_BENCH=ON >/dev/null
    cmake --build build -j "$jobs"
}

sanitizer_build() {
    cmake -S . -B build-sanitize -DGLORBIX_SANITIZE=ON >/dev/null
    cmake --build build-sanitize -j "$jobs"
}

# The sanitizer build gives every JSON node an allocation of its own, so that
# AddressSanitizer watches each; this build keeps the slab allocator the game
# uses and checks it under ThreadSanitizer and UndefinedBehaviorSanitizer,
# trees deleted on other threads included.
tsan_build() {
    cmake -S . -B build-tsan \
        -DCMAKE_CXX_FLAGS="-fsanitize=thread,undefined -fno-sanitize-recover=undefined" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread,undefined" >/dev/null
    cmake --build build-tsan -j "$jobs" --target json_test json_ownership_test
}

tsan_tests() {
    ctest --test-dir build-tsan -R '^Json' --output-on-failure
}

# Runs a command at a lower priority, so that it takes only the cores that
# the others leave.
niced() {
    renice -n 10 -p "$BASHPID" >/dev/null
    "$@"
}

# --- running stages side by side --------------------------------------------------

declare -A command_of=() needs_of=() after_of=() status_of=() pid_of=() began_at=() took=()
stages=() # in the order they were declared, for the summary

# stage NAME NEEDS AFTER COMMAND: NEEDS is a stage that must have passed for
# this one to run, AFTER the stages that must have ended before it starts (to
# share the cores and the memory); "-" for none.
stage() {
    stages+=("$1")
    needs_of[$1]=$2
    after_of[$1]=$3
    command_of[$1]=$4
}

seconds_between() { # from to (EPOCHREALTIME values)
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", b - a + 0.5 }'
}
clock() { # seconds -> m:ss
    printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}
say() {
    echo "[$(clock "$(seconds_between "$run_began" "$EPOCHREALTIME")")] $*"
}

# Starts a stage in a process group of its own, which stop_stages can end
# whole.
launch() { # name
    local name=$1
    began_at[$name]=$EPOCHREALTIME
    say "$name started"
    set -m
    (
        set +e
        (
            set -e
            eval "${command_of[$name]}"
        ) >"$logs/$name.log" 2>&1 </dev/null
        echo $? >"$logs/$name.status"
    ) &
    set +m
    pid_of[$name]=$!
}

# Ends the stages still running, with everything they started, when the run
# ends early.
stop_stages() {
    local name
    for name in "${!pid_of[@]}"; do
        [ -f "$logs/$name.status" ] || kill -- -"${pid_of[$name]}" 2>/dev/null || true
    done
}
trap stop_stages EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ended() { # "stage..." or -
    local name
    for name in $1; do
        [ "$name" = - ] || [ -n "${status_of[$name]:-}" ] || return 1
    done
}

# Runs the named stages, each as soon as it may, and waits for all of them.
run_stages() { # name...
    local waiting=("$@") running=() name still needed
    while [ ${#waiting[@]} -gt 0 ] || [ ${#running[@]} -gt 0 ]; do
        still=()
        for name in ${waiting[@]+"${waiting[@]}"}; do
            needed=${needs_of[$name]}
            if ! ended "${after_of[$name]} $needed"; then
                still+=("$name")
            elif [ "$needed" != - ] && [ "${status_of[$needed]:-}" != passed ]; then
                status_of[$name]="not run: $needed did not pass"
                took[$name]=0
                say "$name not run: $needed did not pass"
            else
                launch "$name"
                running+=("$name")
            fi
        done
        waiting=(${still[@]+"${still[@]}"})
        sleep 0.5
        still=()
        for name in ${running[@]+"${running[@]}"}; do
            if [ ! -f "$logs/$name.status" ]; then
                still+=("$name")
                continue
            fi
            wait "${pid_of[$name]}" || true
            took[$name]=$(seconds_between "${began_at[$name]}" "$EPOCHREALTIME")
            if [ "$(cat "$logs/$name.status")" = 0 ]; then
                status_of[$name]=passed
            else
                status_of[$name]="FAILED (status $(cat "$logs/$name.status"))"
            fi
            say "$name ${status_of[$name]} after $(clock "${took[$name]}")"
        done
        running=(${still[@]+"${still[@]}"})
    done
}

# A failed stage's log, without the lines of the tests that passed.
show_log() { # name
    echo "== $1: build-logs/$1.log"
    grep -Ev '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' "$logs/$1.log" || true
}

# --- the run -------------------------------------------------------------------------

# The sanitizer build takes longest, and then its suite: the other builds
# give way to it. The checks start once it is done, beside what is still
# being built at the lower priority.
stage sanitizer-build - - sanitizer_build
stage normal-build - - "niced normal_build"
stage package-build - - "niced tools/build-packages.sh build-deb"
stage tsan-build - - "niced tsan_build"
stage fuzzer-build - - "niced fuzz/run.sh --build-only json server"
stage play-build - normal-build "niced ./play.sh --build-only"

stage sanitizer-tests sanitizer-build sanitizer-build "run_suite build-sanitize"
stage normal-tests normal-build sanitizer-build "run_suite build"
stage tsan-tests tsan-build sanitizer-build tsan_tests
stage package-checks package-build sanitizer-build "with_display tests/package/run.sh build-deb"
stage play-checks play-build sanitizer-build "with_display tests/play/run.sh; tests/play/progress.sh"
stage docs-checks normal-build sanitizer-build "tools/operations-doc-check.sh build"
# Each fuzzer keeps a core busy for all its time: with fewer than four cores
# they run after the other checks.
fuzz_after=sanitizer-build
if [ "$jobs" -lt 4 ]; then
    fuzz_after="sanitizer-tests normal-tests tsan-tests package-checks play-checks docs-checks"
fi
stage fuzz-json fuzzer-build "$fuzz_after" "fuzz/run.sh 60 json"
stage fuzz-server fuzzer-build "$fuzz_after" "fuzz/run.sh 30 server"

run_stages "${stages[@]}"

failed=()
for name in "${stages[@]}"; do
    [ "${status_of[$name]}" = passed ] || failed+=("$name")
done
for name in ${failed[@]+"${failed[@]}"}; do
    [ ! -f "$logs/$name.log" ] || show_log "$name"
done
for name in normal-tests sanitizer-tests tsan-tests; do
    if [ "${status_of[$name]}" = passed ]; then
        echo "== $name"
        grep -E '^[0-9]+% tests passed|^Total Test time' "$logs/$name.log" || true
    fi
done
echo "== stage times (each stage's output is in build-logs/)"
for name in "${stages[@]}"; do
    printf '  %-16s %6s  %s\n' "$name" "$(clock "${took[$name]}")" "${status_of[$name]}"
done
printf '  %-16s %6s\n' "whole run" "$(clock "$(seconds_between "$run_began" "$EPOCHREALTIME")")"
if [ ${#failed[@]} -gt 0 ]; then
    echo "run-tests.sh: FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "run-tests.sh: every stage passed"
