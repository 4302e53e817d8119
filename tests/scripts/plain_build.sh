#!/bin/sh
# Builds the programs as on a machine with only a compiler and CMake:
# GoogleTest is hidden from CMake and pkg-config finds no library (an empty
# PKG_CONFIG_LIBDIR), so libvterm is missing too. Configuring must say that
# the tests are skipped and why, and the build of the target `programs`
# (what scripts/run.sh builds) must make every program named, the stub
# hlvinstl-stub and the self-extracting HLVinstl.exe, after which the
# README's `cmake --install` works.
#
# Usage: plain_build.sh SOURCE_DIR BUILD_DIR PROGRAM...  (CMAKE: the cmake to use)
# BUILD_DIR is emptied first; the Debian package test builds on it.
set -eu
[ $# -ge 3 ] || { echo "usage: $0 SOURCE_DIR BUILD_DIR PROGRAM..." >&2; exit 2; }
source_dir=$1
build_dir=$2
shift 2

rm -rf "$build_dir"
mkdir -p "$build_dir"
unset PKG_CONFIG_PATH
if ! PKG_CONFIG_LIBDIR="" "${CMAKE:-cmake}" -S "$source_dir" -B "$build_dir" \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$build_dir/configure.log" 2>&1; then
    cat "$build_dir/configure.log"
    echo "FAIL: configuring without the test packages failed"
    exit 1
fi
status=0
for missing in "The tests are skipped" "GoogleTest" "libvterm"; do
    if ! grep -q "$missing" "$build_dir/configure.log"; then
        echo "FAIL: configuring does not say: $missing"
        status=1
    fi
done
if [ -e "$build_dir/tests" ]; then
    echo "FAIL: the tests were configured although their packages are hidden"
    status=1
fi
[ $status -eq 0 ] || { cat "$build_dir/configure.log"; exit 1; }

if ! "${CMAKE:-cmake}" --build "$build_dir" -j 4 --target programs >"$build_dir/build.log" 2>&1; then
    tail -n 40 "$build_dir/build.log"
    echo "FAIL: building without the test packages failed"
    exit 1
fi
for program in "$@" hlvinstl-stub HLVinstl.exe; do
    if [ ! -x "$build_dir/$program" ]; then
        echo "FAIL: the build did not make $program"
        status=1
    fi
done
prefix=$build_dir/prefix
if ! "${CMAKE:-cmake}" --install "$build_dir" --prefix "$prefix" >"$build_dir/install.log" 2>&1; then
    cat "$build_dir/install.log"
    echo "FAIL: cmake --install fails after the build that scripts/run.sh makes"
    status=1
fi
for file in "$@"; do
    [ -x "$prefix/bin/$file" ] || { echo "FAIL: not installed: bin/$file"; status=1; }
    [ -f "$prefix/share/man/man1/$file.1.gz" ] || { echo "FAIL: not installed: $file.1.gz"; status=1; }
done
[ -x "$prefix/lib/hlvinstl/hlvinstl-stub" ] || { echo "FAIL: not installed: the stub"; status=1; }
exit $status
