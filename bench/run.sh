#!/bin/sh
# Builds the benchmark in build-bench (a release build) and runs it: the
# expander and hlvunpack against cat, then the packer's memory at two input
# sizes (bench/pack_memory.cpp), the install of a package made of the
# 64 MiB input against cat and with and without its syncs
# (bench/install_speed.cpp), installs and extractions of many entries
# (bench/many_entries.cpp), many small files against unzip and hlvpack as
# its files grow (bench/small_files.cpp), hlvunpack -p against the expander
# (bench/pipe_speed.cpp), and the start-up cost of the stub's loader
# (bench/startup.cpp; OLD_STUB names another version's stub to time beside).
# Besides the build's packages it needs unzip, zip and strace
# (BENCH_PACKAGES of scripts/packages.sh): as root it installs what is
# missing, otherwise it prints the apt-get line and stops. The 64 MiB input
# and its packed form are made on the first run and kept in bench/cache/
# (ignored by git); delete that directory to make them anew. JOBS sets the build's parallel jobs (default:
# the processors).
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
# shellcheck disable=SC2086
scripts/setup.sh $BENCH_PACKAGES
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DHLV_BENCH=ON -DHLV_TESTS=OFF >/dev/null
cmake --build build-bench -j "$jobs" --target hlv_bench hlv_pack_memory hlv_install_speed \
    hlv_many_entries hlv_small_files hlv_pipe_speed hlv_startup sample_installer >/dev/null
build-bench/bench/hlv_bench bench/cache
echo
echo "== the packer's peak memory"
build-bench/bench/hlv_pack_memory bench/cache
echo
echo "== the install of the 64 MiB input in 16 parts"
build-bench/bench/hlv_install_speed bench/cache/input-64m.bin
echo
echo "== installs and extractions of many entries"
build-bench/bench/hlv_many_entries
echo
echo "== many small files: hlvunpack against unzip, hlvpack as its files grow"
build-bench/bench/hlv_small_files
echo
echo "== hlvunpack -p of the 64 MiB input against the expander"
build-bench/bench/hlv_pipe_speed bench/cache/input-64m.bin
echo
echo "== the start-up of an installer file: the loader against the program alone"
exec build-bench/bench/hlv_startup ${OLD_STUB:+--stub "$OLD_STUB"}
