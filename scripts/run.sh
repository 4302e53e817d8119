#!/bin/sh
# Sets up, builds the self-extracting installer HLVinstl.exe and runs it,
# interactively in this terminal, in a throwaway demo world.
#
# The demo world is a new directory under ${TMPDIR:-/tmp}, kept afterwards
# so that it can be looked at:
#   wine/dosdevices/c:   link to c: the drive map, drive C is c/
#   c/FltSim5/scenery/   receives the scenery file
#   c/FltSim5/situatio/  receives the situation file
#   c/FltSim5/FS.BAT     stands in for the simulator (samples/demo/FS.BAT);
#                        answering Y at the end runs it in DOSBox
#   c/TEMP/HLVinstl.exe  a copy of the installer; C:\TEMP is where it runs
# After the installer ends, the world's files are shown (those the installer
# wrote are marked) with the line that removes the world, and the script
# exits with the installer's status.
#
# Environment:
#   HLV_BUILD_DIR  build directory, relative to the top of the clone or
#                  absolute (default: build)
#   TMPDIR         where the demo world is made (default: /tmp)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd -P)
cd "$top"

# What the build needs (see scripts/packages.sh).
. scripts/packages.sh
needed=$BUILD_PACKAGES
dosbox_note=""
no_dosbox()
{
    dosbox_note="DOSBox (the Debian package dosbox) is not installed, so the demo runs
without it: answering Y at the installer's last question only prints that
FS.BAT needs DOSBox. To have FS.BAT started, run
    sudo apt-get install -y dosbox"
    printf '%s\n' "$dosbox_note"
}

if [ "$(id -u)" -eq 0 ]; then
    # shellcheck disable=SC2086
    scripts/setup.sh $needed
    if ! command -v dosbox >/dev/null 2>&1 && ! scripts/setup.sh dosbox; then
        no_dosbox
    fi
elif ! command -v dosbox >/dev/null 2>&1; then
    # Not root: the missing build packages stop us (with the apt-get line,
    # dosbox included); dosbox alone does not.
    # shellcheck disable=SC2086
    if scripts/setup.sh $needed >/dev/null; then
        no_dosbox
    else
        # shellcheck disable=SC2086
        scripts/setup.sh $needed dosbox || exit 1
    fi
else
    # shellcheck disable=SC2086
    scripts/setup.sh $needed
fi

build=${HLV_BUILD_DIR:-build}
case $build in
/*) ;;
*) build=$top/$build ;;
esac
mkdir -p "$build"
log=$build/run-build.log
echo "Building the installer in $build (log: $log) ..."
if ! {
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
        cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
            --target programs
} >"$log" 2>&1; then
    cat "$log"
    echo "The build failed; its log is $log."
    exit 1
fi

# The demo world.
world=$(mktemp -d "${TMPDIR:-/tmp}/hlv-demo.XXXXXX")
drive=$world/c
mkdir -p "$world/wine/dosdevices" "$drive/FltSim5/scenery" "$drive/FltSim5/situatio" \
    "$drive/TEMP"
ln -s "$drive" "$world/wine/dosdevices/c:"
cp samples/demo/FS.BAT "$drive/FltSim5/FS.BAT"
cp "$build/HLVinstl.exe" "$drive/TEMP/HLVinstl.exe"
before=$world/.files-before
(cd "$drive" && LC_ALL=C find . -type f | LC_ALL=C sort) >"$before"

# Ctrl-C ends the installer; the world is still shown afterwards. A trap
# that runs a command is reset to the default in the installer itself.
trap ':' INT
status=0
(cd "$drive/TEMP" && WINEPREFIX="$world/wine" exec ./HLVinstl.exe) || status=$?
trap - INT

# The world as a tree of DOS names; files the installer wrote are marked.
echo
printf '%s\n' "The installer ended with status $status. It ran in C:\\TEMP of the demo world"
printf '%s\n' "$world, which now holds:"
echo
printf '%s\n' "  C:\\   (drive C is $drive)"
(cd "$drive" && LC_ALL=C find . -mindepth 1 | LC_ALL=C sort) | while IFS= read -r path; do
    name=${path##*/}
    rest=${path#./}
    indent="    "
    while [ "$rest" != "${rest#*/}" ]; do
        rest=${rest#*/}
        indent="$indent  "
    done
    if [ -d "$drive/$path" ]; then
        printf '%s%s\\\n' "$indent" "$name"
    else
        size=$(wc -c <"$drive/$path")
        mark=""
        if ! grep -qxF "$path" "$before"; then
            mark="  <- written by the installer"
        fi
        printf '%s%-*s %8s bytes%s\n' "$indent" $((28 - ${#indent})) "$name" "$size" "$mark"
    fi
done
# A path as one shell word: in single quotes, a quote inside as '\''.
shell_word()
{
    printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}
echo
printf '%s\n' "Drive C is mapped by $world/wine/dosdevices/c:; to look around:"
printf '    cd %s\n' "$(shell_word "$drive")"
echo "To remove the demo world:"
printf '    rm -rf %s\n' "$(shell_word "$world")"
if [ -n "$dosbox_note" ]; then
    echo
    printf '%s\n' "$dosbox_note"
fi
exit "$status"
