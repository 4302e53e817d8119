#!/bin/sh
# Builds with clang++: the programs users install must build; the stub
# must either fit in front of the container or stop the build saying that
# its room was measured with g++.
#
# Usage: clang_build.sh SOURCE_DIR BUILD_DIR PROGRAM...  (CMAKE: the cmake to use)
# Exits with 77 (skipped) when clang++ is not installed.
set -eu
[ $# -ge 3 ] || { echo "usage: $0 SOURCE_DIR BUILD_DIR PROGRAM..." >&2; exit 2; }
source_dir=$1
build_dir=$2
shift 2
command -v clang++ >/dev/null 2>&1 || { echo "clang++ is not installed"; exit 77; }

rm -rf "$build_dir"
mkdir -p "$build_dir"
if ! CXX=clang++ CC=clang "${CMAKE:-cmake}" -S "$source_dir" -B "$build_dir" -DHLV_TESTS=OFF \
        >"$build_dir/configure.log" 2>&1; then
    cat "$build_dir/configure.log"
    echo "FAIL: configuring with clang++ failed"
    exit 1
fi
if ! "${CMAKE:-cmake}" --build "$build_dir" -j 4 --target "$@" >"$build_dir/build.log" 2>&1; then
    tail -n 40 "$build_dir/build.log"
    echo "FAIL: the programs users install do not build with clang++"
    exit 1
fi
if "${CMAKE:-cmake}" --build "$build_dir" -j 4 --target hlvinstl-stub >"$build_dir/stub.log" 2>&1; then
    if ! grep -q 'hlvinstl-stub: .* bytes of room left' "$build_dir/stub.log"; then
        cat "$build_dir/stub.log"
        echo "FAIL: the stub was built without its room line"
        exit 1
    fi
elif ! grep -q 'bytes too long for the room in front of the container; its room was measured with g++' \
        "$build_dir/stub.log"; then
    tail -n 40 "$build_dir/stub.log"
    echo "FAIL: the stub's build failed without saying that it needs g++"
    exit 1
fi
exit 0
