# The Debian packages the scripts need, in one place; sourced by
# scripts/run.sh, scripts/test.sh and bench/run.sh, which hand them to
# scripts/setup.sh.
#
# BUILD_PACKAGES: what building the programs needs. The tests' packages
# are among them because a build directory configured for the tests needs
# them too (the build and the test command share one).
BUILD_PACKAGES="cmake make g++ pkg-config libgtest-dev libvterm-dev zlib1g-dev"
# TEST_PACKAGES: what every test needs besides: clang and its runtime for
# the fuzzers, DOSBox for the launch of DOS programs, coreutils for the
# commands the tests run, lintian for the Debian package's test, strace
# to run the installer file as on an old kernel.
TEST_PACKAGES="$BUILD_PACKAGES clang libclang-rt-14-dev dosbox coreutils lintian strace"
# BENCH_PACKAGES: what the benchmark (bench/run.sh) needs besides: unzip
# and zip, the peers of the extraction of many small files, and strace,
# which counts their system calls.
BENCH_PACKAGES="$BUILD_PACKAGES unzip zip strace"
