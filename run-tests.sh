#!/usr/bin/env bash
# Builds and runs every test: the suite in the normal build, the Debian
# packages (built, checked, staged and started) and play.sh, the suite in the
# AddressSanitizer + UndefinedBehaviorSanitizer build, the JSON tests under
# ThreadSanitizer, then the JSON fuzzer for a minute and the fuzzer of the
# server's request reading for half a minute. Window tests run under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"

tools/need-packages.sh tools/packages/run-tests.txt

jobs=$(nproc)
# -noreset: by default Xvfb resets whenever its last client leaves, and a test
# that connects during the reset is refused (SFML then aborts).
with_display() { xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$@"; }
run_suite() { # build-dir
    with_display ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 600
}

echo "== normal build"
cmake -S . -B build -DGLORBIX_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
run_suite build

echo "== Debian packages"
with_display tests/package/run.sh build-deb

echo "== play.sh"
with_display tests/play/run.sh

echo "== sanitizer build"
cmake -S . -B build-sanitize -DGLORBIX_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
# intercept_tls_get_addr=0: GCC 12's sanitizer runtime guesses the place and
# size of a thread-local block of Mesa's libLLVM from what it takes for a glibc
# 2.19 header, gets nonsense ("glibc >=2.19 suspected; tls={0xb93
# 0x1800001102}" with verbosity=2), and LeakSanitizer's tracer crashes at
# exit. Since the game links libcurl that happened in about every second run
# of game_window_test.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-sanitize

echo "== JSON nodes under ThreadSanitizer and UndefinedBehaviorSanitizer"
# The sanitizer build gives every JSON node an allocation of its own, so that
# AddressSanitizer watches each; this build keeps the slab allocator the game
# uses and checks it, trees deleted on other threads included.
cmake -S . -B build-tsan -DCMAKE_CXX_FLAGS="-fsanitize=thread,undefined -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread,undefined" >/dev/null
cmake --build build-tsan -j "$jobs" --target json_test json_ownership_test
ctest --test-dir build-tsan -R '^Json' --output-on-failure

echo "== fuzzing"
fuzz/run.sh 60 json
fuzz/run.sh 30 server
