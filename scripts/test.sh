#!/bin/sh
# Sets up and runs every test: the normal build and its tests, the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, and each
# fuzzer for a bounded time (FUZZ_SECONDS, default 60).
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
# shellcheck disable=SC2086
scripts/setup.sh $TEST_PACKAGES
jobs=$(nproc 2>/dev/null || echo 2)

echo "== build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHLV_TESTS=ON -DHLV_TESTS_REQUIRED=ON
cmake --build build -j "$jobs"
# Debian 11's glibc, for the test that runs the installer program on it;
# without it (no network) that test is skipped.
scripts/old_glibc.sh build/old-glibc || echo "Debian 11's glibc could not be fetched: OldGlibc.* is skipped"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHLV_SANITIZE=ON -DHLV_TESTS=ON -DHLV_TESTS_REQUIRED=ON
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== fuzzers"
scripts/fuzz.sh
