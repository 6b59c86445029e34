#!/usr/bin/env bash
# Usage: tools/build-packages.sh [BUILD_DIR]   (default build-deb)
# Builds the Debian packages glorbix and glorbix-server: a release build for
# the prefix /usr with Debian's hardening flags and without the test suites,
# the font linked from fonts-dejavu-extra and not looked for in this source
# tree, then cpack. Prints the paths of the two packages.
set -euo pipefail
root=$(readlink -f "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/..")
build=${1:-$root/build-deb}

"$root/tools/need-packages.sh" "$root/tools/packages/build-packages.txt"

# CFLAGS, CXXFLAGS, CPPFLAGS and LDFLAGS as Debian builds its packages
# (fortified, relro, now), read by CMake when the build is first configured.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CXXFLAGS="$CXXFLAGS $CPPFLAGS"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DGLORBIX_TESTS=OFF -DGLORBIX_BENCH=OFF -DGLORBIX_FUZZ=OFF -DGLORBIX_FIND_SOURCE_DATA=OFF \
    -DGLORBIX_SYSTEM_FONT=/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/packages/*.deb
