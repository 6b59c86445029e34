#!/usr/bin/env bash
# Usage: tools/need-packages.sh ITEM...
# Makes sure the Debian packages are installed: as root it installs what is
# missing (one apt-get update, then apt-get install -y); otherwise it prints
# the one apt-get line to run and fails. What it installs it names first.
#
# An ITEM is a package name, or the path of a list (it holds a '/'): one
# package per line, '#' starts a comment, and `include FILE` takes in another
# list of the same folder. Each script keeps its list in tools/packages/.
set -euo pipefail

read_list() { # file
    local line words
    [ -f "$1" ] || { echo "need-packages.sh: no package list $1" >&2; exit 2; }
    while IFS= read -r line || [ -n "$line" ]; do
        line=${line%%#*}
        read -r -a words <<<"$line"
        case ${#words[@]} in
        0) ;;
        1) echo "${words[0]}" ;;
        2) if [ "${words[0]}" = include ]; then
               read_list "$(dirname "$1")/${words[1]}"
           else
               echo "need-packages.sh: $1: one package per line: $line" >&2
               exit 2
           fi ;;
        *) echo "need-packages.sh: $1: one package per line: $line" >&2
           exit 2 ;;
        esac
    done <"$1"
}

wanted=()
for item in "$@"; do
    if [[ $item == */* ]]; then
        list=$(read_list "$item") # a list that cannot be read stops here
        [ -z "$list" ] || mapfile -t -O "${#wanted[@]}" wanted <<<"$list"
    else
        wanted+=("$item")
    fi
done

missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
    echo "need-packages.sh: installing ${#missing[@]} Debian packages and what they need:" \
        "${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${missing[@]}"
else
    echo "Missing Debian packages. Run this once, then try again:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
