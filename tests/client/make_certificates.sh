#!/usr/bin/env bash
# Makes the certificates of the HTTPS tests in DIR: a private authority
# (ca.pem) and two server certificates it signs, one for 127.0.0.1 and
# localhost (server.pem, server.key), one for another host name only
# (other-host.pem, other-host.key).
set -euo pipefail
dir=$1
cd "$dir"
quiet() { "$@" >>openssl.log 2>&1 || { echo "make_certificates: $* failed:" >&2; cat openssl.log >&2; exit 1; }; }

key() { quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }

key ca.key
quiet openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj "/CN=Glorbix test authority"

signed() { # name subject-alt-names
    key "$1.key"
    quiet openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1"
    printf 'subjectAltName=%s\n' "$2" >"$1.ext"
    quiet openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
        -out "$1.pem" -days 2 -extfile "$1.ext"
}
signed server "IP:127.0.0.1,DNS:localhost"
signed other-host "DNS:scores.example.org"
