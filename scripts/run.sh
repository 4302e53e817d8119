#!/bin/sh
# Sets up, builds and runs the installer.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh cmake make g++ pkg-config
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHLV_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
cd build && ./hlvinstl -L
