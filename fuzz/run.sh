#!/usr/bin/env bash
# Usage: fuzz/run.sh SECONDS [TARGET...]
#        fuzz/run.sh --build-only [TARGET...]
#   TARGET: json   our JSON reader and writer
#           server the server's reading of a request (parser, framing, form,
#                  score, name, id, get_scores's query, a round's ticket and log, the log's
#                  readers and the re-play of short logs), without the database
#   both when none is named, each for SECONDS.
# Builds the fuzzers with clang (libFuzzer, ASan, UBSan) in build-fuzz, unless
# they are newer than their sources, and runs each on a copy of its committed
# corpus, so the committed corpus never grows. Exits non-zero when a fuzzer
# finds a fault; the failing input is then saved in build-fuzz/ as crash-*,
# leak-* or timeout-*.
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS|--build-only [json|server]...}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(json server)
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
mkdir -p "$build"

flags=(-std=c++17 -O1 -g -Wall -Wextra -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

# Whether build-fuzz/NAME is newer than this script and every file under the
# given folders and files.
up_to_date() { # name source...
    [ -x "$build/$1" ] && [ -z "$(find "$0" "${@:2}" -newer "$build/$1" -print -quit)" ]
}

build_json() {
    up_to_date json_fuzzer "$root/fuzz/json_fuzzer.cpp" "$root/common/json" "$root/common/text" ||
        clang++ "${flags[@]}" -I"$root/common/json" -I"$root/common/text" "$root/fuzz/json_fuzzer.cpp" \
        "$root/common/json/JSON.cpp" "$root/common/json/JSONValue.cpp" -o "$build/json_fuzzer"
}

build_server() {
    local rules=("$root"/common/rules/{player,cookie,badguy,glibc_rand,round,replay}.cpp)
    up_to_date server_fuzzer "$root/fuzz/server_fuzzer.cpp" "$root/server" "$root/common/text" \
        "$root/common/protocol" "$root/common/rules" ||
        clang++ "${flags[@]}" -DBOOST_ASIO_NO_DEPRECATED -DBOOST_BEAST_USE_STD_STRING_VIEW \
        -I"$root/server" -I"$root/common/text" -I"$root/common/protocol" -I"$root/common/rules" \
        "$root/fuzz/server_fuzzer.cpp" "$root/server/validation.cpp" \
        "$root/server/endpoints.cpp" "$root/server/board_query.cpp" \
        "$root/server/board_periods.cpp" "$root/server/framing.cpp" "$root/server/metrics.cpp" \
        "$root/common/protocol/round_log.cpp" "$root/common/text/base64url.cpp" "${rules[@]}" \
        -o "$build/server_fuzzer"
}

run() { # name corpus-dir dictionary max-len
    [ "$seconds" != --build-only ] || return 0
    local work
    work=$(mktemp -d)
    cp "$2"/* "$work"/
    "$build/$1_fuzzer" -max_total_time="$seconds" -timeout=10 -max_len="$4" \
        -dict="$3" -artifact_prefix="$build/" -print_final_stats=1 "$work" || {
        rm -rf "$work"
        return 1
    }
    rm -rf "$work"
}

for target in "${targets[@]}"; do
    case $target in
    json)
        build_json
        run json "$root/fuzz/corpus" "$root/fuzz/json.dict" 8192
        ;;
    server)
        build_server
        run server "$root/fuzz/server_corpus" "$root/fuzz/server.dict" 12288
        ;;
    *) echo "fuzz/run.sh: no fuzzer named $target" >&2; exit 2 ;;
    esac
done
