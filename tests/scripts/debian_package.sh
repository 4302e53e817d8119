#!/bin/sh
# Makes the Debian package with cpack -G DEB in a build directory and
# checks it without installing it: its files (dpkg-deb -c) are exactly
# /usr/bin/PROGRAM and /usr/share/man/man1/PROGRAM.1.gz for every program
# named, the stub /usr/lib/hlvinstl/hlvinstl-stub, the changelog, the
# copyright file and the lintian overrides; hlvpack and hlvunpack are stripped, hlvinstl keeps
# its symbol table but no debug information; the manual pages and the
# changelog are gzip files; the control fields name libc among the dependencies, dosbox as a
# suggestion and hlvunpack in the description; the packaged hlvpack takes
# the packaged stub; and lintian, when it is installed, reports no error.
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
dpkg-deb -c "$package" >contents.txt
awk '$1 !~ /^d/ { print $NF }' contents.txt | sort >files.got
{
    for program in "$@"; do
        echo "./usr/bin/$program"
        echo "./usr/share/man/man1/$program.1.gz"
    done
    echo "./usr/lib/hlvinstl/hlvinstl-stub"
    echo "./usr/share/doc/hlvinstl/changelog.gz"
    echo "./usr/share/doc/hlvinstl/copyright"
    echo "./usr/share/lintian/overrides/hlvinstl"
} | sort >files.want
status=0
if ! cmp -s files.got files.want; then
    echo "FAIL: the package's files differ from those wanted:"
    diff files.want files.got || true
    status=1
fi
for program in "$@"; do
    echo "/usr/bin/$program"
done >executables.want
echo /usr/lib/hlvinstl/hlvinstl-stub >>executables.want
while read -r path; do
    if ! grep -q "^-rwxr-xr-x .* \.$path\$" contents.txt; then
        echo "FAIL: $path is not an executable of the package"
        status=1
    fi
done <executables.want

# The files themselves.
rm -rf unpacked
dpkg-deb -x "$package" unpacked
for program in "$@"; do
    sections=$(readelf -W -S "unpacked/usr/bin/$program")
    if echo "$sections" | grep -q ' \.debug_'; then
        echo "FAIL: /usr/bin/$program carries debug information"
        status=1
    fi
    has_symbols=no
    echo "$sections" | grep -q ' \.symtab ' && has_symbols=yes
    want_symbols=no
    [ "$program" = hlvinstl ] && want_symbols=yes
    if [ $has_symbols != $want_symbols ]; then
        echo "FAIL: /usr/bin/$program: symbol table kept: $has_symbols, wanted: $want_symbols"
        status=1
    fi
    if ! gzip -t "unpacked/usr/share/man/man1/$program.1.gz"; then
        echo "FAIL: $program.1.gz is no gzip file"
        status=1
    fi
done

# The packaged hlvpack takes the packaged stub by default.
printf 'order form\n' >unpacked/FORM.DAT
if ! unpacked/usr/bin/hlvpack -o unpacked/packed.exe unpacked/FORM.DAT; then
    echo "FAIL: the packaged hlvpack packs nothing without --stub"
    status=1
else
    stub_size=$(wc -c <unpacked/usr/lib/hlvinstl/hlvinstl-stub)
    if ! head -c "$stub_size" unpacked/packed.exe | cmp -s - unpacked/usr/lib/hlvinstl/hlvinstl-stub; then
        echo "FAIL: the packaged hlvpack does not begin its file with the packaged stub"
        status=1
    fi
fi

depends=$(dpkg-deb -f "$package" Depends)
suggests=$(dpkg-deb -f "$package" Suggests)
description=$(dpkg-deb -f "$package" Description)
echo "$depends" | grep -Eq '(^|, )libc6( |,|$)' || { echo "FAIL: Depends lacks libc6: $depends"; status=1; }
echo "$suggests" | grep -Eq '(^|, )dosbox( |,|$)' || { echo "FAIL: Suggests lacks dosbox: $suggests"; status=1; }
echo "$description" | grep -q 'hlvunpack' || { echo "FAIL: the description does not name hlvunpack"; status=1; }

if command -v lintian >/dev/null 2>&1; then
    # lintian prints one line per finding: E: errors, W: warnings, ...
    lintian "$package" >lintian.log 2>&1 || true
    if grep -q '^E: ' lintian.log; then
        echo "FAIL: lintian reports errors:"
        grep '^E: ' lintian.log
        status=1
    fi
else
    echo "lintian is not installed: the package's lintian check is left out"
fi
exit $status
