#!/usr/bin/env bash
# Usage: BUILD-COMMAND 2>&1 | tools/build-progress.sh LOG LABEL
# Shows how far a CMake build is, from the progress its build tool prints
# ("[ 42%] Building CXX object ..." from Makefiles, "[12/240] ..." from
# Ninja), on standard error: on a terminal as one line that is rewritten in
# place ("LABEL 42%"), otherwise as a line at each tenth ("LABEL 10%", ...,
# "LABEL 100%"). Every line read is appended to LOG, unchanged.
set -uo pipefail
log=$1 label=$2
exec 3>>"$log" || exit 1

on_terminal=
[ -t 2 ] && on_terminal=yes
shown=0 # on a terminal the percentage shown, otherwise the tenth
while IFS= read -r line || [ -n "$line" ]; do
    printf '%s\n' "$line" >&3
    if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
        percent=${BASH_REMATCH[1]}
    elif [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] && [ "${BASH_REMATCH[2]}" -gt 0 ]; then
        percent=$((100 * BASH_REMATCH[1] / BASH_REMATCH[2]))
    else
        continue
    fi
    # Parallel jobs report out of order: the count only goes up.
    if [ -n "$on_terminal" ]; then
        [ "$percent" -gt "$shown" ] || continue
        shown=$percent
        printf '\r%s %3d%%' "$label" "$percent" >&2
    else
        [ $((percent / 10)) -gt "$shown" ] || continue
        shown=$((percent / 10))
        echo "$label $((shown * 10))%" >&2
    fi
done
if [ -n "$on_terminal" ] && [ "$shown" -gt 0 ]; then
    echo >&2
fi
exit 0
