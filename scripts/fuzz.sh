#!/bin/sh
# Builds the libFuzzer targets (clang++, with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each one for
# FUZZ_SECONDS seconds (default 60), starting from its seeds in
# fuzz/corpus/NAME/; reports the executions of each and fails on a finding,
# whose input is left in build-fuzz/findings/.
# Adding a fuzzer: one line at the end, run_fuzzer NAME [LIBFUZZER OPTION...].
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHLV_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build build-fuzz -j "$jobs" >/dev/null
mkdir -p build-fuzz/corpus build-fuzz/findings

# run_fuzzer NAME [OPTION...]: runs build-fuzz/fuzz/NAME on a working copy
# of its seed corpus, so that the seeds in the tree stay as they are.
run_fuzzer() {
    name=$1
    shift
    work=build-fuzz/corpus/$name
    log=build-fuzz/$name.log
    mkdir -p "$work"
    if [ -d "fuzz/corpus/$name" ]; then
        cp -R "fuzz/corpus/$name/." "$work/"
    fi
    status=0
    "build-fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$name-" "$@" \
        "$work" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if [ "$status" -ne 0 ]; then
        echo "$name: FINDING after ${runs:-?} executions (status $status); see $log"
        tail -n 30 "$log"
        exit 1
    fi
    echo "$name: ${runs:-?} executions in ${seconds} s, no finding"
}

run_fuzzer fuzz_expand -max_len=70000 -len_control=0
run_fuzzer fuzz_roundtrip -max_len=20000
run_fuzzer fuzz_container -max_len=20000
run_fuzzer fuzz_path -max_len=520
run_fuzzer fuzz_pack -max_len=20000
run_fuzzer fuzz_walk -max_len=20000
run_fuzzer fuzz_inflate -max_len=20000
