#!/bin/sh
# Fetches the C library of Debian 11 (glibc 2.31, the package libc6 of
# bullseye) with apt's own tools and unpacks it into DIR, for the test
# that runs the installer program on it (OldGlibc.*). Needs no root: apt
# works in DIR with a source list of its own, and nothing is installed.
#
# Usage: scripts/old_glibc.sh DIR
# DIR/lib/x86_64-linux-gnu then holds ld-2.31.so and libc.so.6.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
# Absolute: apt takes its directories relative to its own, and the
# download runs in a directory of its own.
mkdir -p "$1"
dir=$(cd "$1" && pwd -P)
if [ -e "$dir/lib/x86_64-linux-gnu/ld-2.31.so" ]; then
    exit 0
fi
work=$dir/apt
mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/download"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bullseye main" \
    >"$work/sources.list"
apt_in_work() {
    apt-get -q -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$work/lists" -o Dir::Cache::Archives="$work/archives" \
        -o Debug::NoLocking=1 -o APT::Sandbox::User=root "$@"
}
apt_in_work update >"$work/update.log" 2>&1 || { cat "$work/update.log"; exit 1; }
(cd "$work/download" && apt_in_work download libc6:amd64/bullseye) >"$work/download.log" 2>&1 ||
    { cat "$work/download.log"; exit 1; }
dpkg-deb -x "$work"/download/libc6_*_amd64.deb "$dir"
rm -rf "$work"
test -e "$dir/lib/x86_64-linux-gnu/ld-2.31.so"
