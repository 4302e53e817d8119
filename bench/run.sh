#!/bin/sh
# Builds the benchmark in build-bench (a release build) and runs it, then
# the packer's memory at two input sizes (bench/pack_memory.cpp). The
# 64 MiB input and its packed form are made on the first run and kept in
# bench/cache/ (ignored by git); delete that directory to make them anew.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DHLV_BENCH=ON >/dev/null
cmake --build build-bench -j "$jobs" --target hlv_bench hlv_expand_file hlv_io_floor hlvunpack \
    hlv_pack_memory hlv_many_entries hlvinstl-stub >/dev/null
build-bench/bench/hlv_bench bench/cache
echo
echo "== the packer's peak memory"
build-bench/bench/hlv_pack_memory bench/cache
echo
echo "== installs of many entries"
exec build-bench/bench/hlv_many_entries build-bench/hlvinstl-stub
