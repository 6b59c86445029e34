# Sourced by tools/fresh-root-check.sh and tools/deploy-doc-check.sh: fresh
# minimal Debian 12 roots, made by `debootstrap --variant=minbase bookworm`
# from the Debian registry of this machine's apt sources. The bare root is
# kept as a tarball and unpacked anew for every root; it holds only
# debootstrap's packages, so it hides no missing one.
#
#   minbase_tarball WORK [new]   prints WORK/minbase.tar, made first when it is
#                                missing, the registry changed, or "new" is given
#   unpack_root TARBALL DIR      a fresh root in DIR with the machine's Debian
#                                sources and name servers (no mounts)

# The machine's Debian sources file and its bookworm registry: "FILE URI".
debian_registry() {
    local sources mirror
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sources=/etc/apt/sources.list.d/debian.sources
        mirror=$(awk '$1 == "URIs:" { print $2; exit }' "$sources")
    else
        sources=/etc/apt/sources.list
        mirror=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' "$sources")
    fi
    [ -n "$mirror" ] || { echo "no Debian bookworm registry found in $sources" >&2; return 1; }
    echo "$sources $mirror"
}

minbase_tarball() { # work [new]
    local work=$1 base=$1/minbase.tar registry mirror started=$SECONDS
    registry=$(debian_registry) || return 1
    mirror=${registry#* }
    mkdir -p "$work"
    if [ -n "${2:-}" ] || [ ! -f "$base" ] || [ "$(cat "$base.mirror" 2>/dev/null)" != "$mirror" ]; then
        echo "debootstrap --variant=minbase bookworm from $mirror ..." >&2
        rm -rf "$work/minbase"
        if ! debootstrap --variant=minbase bookworm "$work/minbase" "$mirror" \
            >"$work/debootstrap.log" 2>&1; then
            echo "debootstrap failed; see $work/debootstrap.log" >&2
            return 1
        fi
        tar -C "$work/minbase" --numeric-owner -cf "$base.new" .
        mv "$base.new" "$base"
        echo "$mirror" >"$base.mirror"
        rm -rf "$work/minbase"
        echo "minbase root made in $((SECONDS - started)) s" >&2
    fi
    echo "$base"
}

unpack_root() { # tarball dir
    local registry sources
    registry=$(debian_registry) || return 1
    sources=${registry%% *}
    rm -rf "$2"
    mkdir -p "$2"
    tar -C "$2" -xpf "$1"
    rm -f "$2/etc/apt/sources.list"
    cp "$sources" "$2/etc/apt/${sources#/etc/apt/}"
    cp /etc/resolv.conf "$2/etc/resolv.conf"
}
