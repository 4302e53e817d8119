#!/bin/sh
# Makes the Debian package with cpack -G DEB in a build directory and
# checks it without installing it: its files (dpkg-deb -c) are exactly
# /usr/bin/PROGRAM and /usr/share/man/man1/PROGRAM.1 for every program
# named, and its control fields name libc among the dependencies and dosbox
# as a suggestion.
#
# Usage: debian_package.sh BUILD_DIR PROGRAM...  (CPACK: the cpack to use)
set -eu
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR PROGRAM..." >&2; exit 2; }
build_dir=$1
shift
cd "$build_dir"
rm -f ./*.deb
if ! "${CPACK:-cpack}" -G DEB >cpack.log 2>&1; then
    cat cpack.log
    echo "FAIL: cpack -G DEB failed"
    exit 1
fi
package=$(ls ./*.deb)
[ "$(echo "$package" | wc -l)" -eq 1 ] || { echo "FAIL: not one package: $package"; exit 1; }

# The regular files of the package, as paths.
dpkg-deb -c "$package" | awk '$1 !~ /^d/ { print $NF }' | sort >files.got
for program in "$@"; do
    echo "./usr/bin/$program"
    echo "./usr/share/man/man1/$program.1"
done | sort >files.want
status=0
if ! cmp -s files.got files.want; then
    echo "FAIL: the package's files differ from the programs and manual pages:"
    diff files.want files.got || true
    status=1
fi
for program in "$@"; do
    if ! dpkg-deb -c "$package" | grep -q "^-rwxr-xr-x .* \./usr/bin/$program\$"; then
        echo "FAIL: /usr/bin/$program is not an executable of the package"
        status=1
    fi
done
depends=$(dpkg-deb -f "$package" Depends)
suggests=$(dpkg-deb -f "$package" Suggests)
echo "$depends" | grep -Eq '(^|, )libc6( |,|$)' || { echo "FAIL: Depends lacks libc6: $depends"; status=1; }
echo "$suggests" | grep -Eq '(^|, )dosbox( |,|$)' || { echo "FAIL: Suggests lacks dosbox: $suggests"; status=1; }
exit $status
