#!/usr/bin/env bash
# Usage: fuzz/run.sh SECONDS
# Builds the JSON fuzzer with clang (libFuzzer, ASan, UBSan) in build-fuzz and
# runs it for SECONDS on a copy of the committed corpus, so the committed
# corpus never grows. Exits non-zero when the fuzzer finds a fault; the
# failing input is then saved in build-fuzz/ as crash-*, leak-* or timeout-*.
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
mkdir -p "$build"

flags=(-std=c++17 -O1 -g -Wall -Wextra -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
clang++ "${flags[@]}" -I"$root/src/json" -I"$root/common/text" "$root/fuzz/json_fuzzer.cpp" \
    "$root/src/json/JSON.cpp" "$root/src/json/JSONValue.cpp" -o "$build/json_fuzzer"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root"/fuzz/corpus/* "$work"/

"$build/json_fuzzer" -max_total_time="$seconds" -timeout=10 -max_len=8192 \
    -dict="$root/fuzz/json.dict" -artifact_prefix="$build/" -print_final_stats=1 "$work"
