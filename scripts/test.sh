#!/bin/sh
# Builds everything and runs the tests twice: a plain build, and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on any failure.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
JOBS=$(nproc 2>/dev/null || echo 4)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRV_WERROR=ON
cmake --build build -j "$JOBS"
ctest --test-dir build -j "$JOBS" --output-on-failure

# Tests named *NoSanitizer* need the garbage collector or run a child process
# that the sanitizers cannot follow; they run only in the plain build.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCRV_SANITIZE=ON -DCRV_WERROR=ON
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$JOBS" --output-on-failure -E 'NoSanitizer'

# ThreadSanitizer over the tests that run instances and records in several
# threads at once.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRV_SANITIZE_THREAD=ON -DCRV_BUILD_BENCHMARKS=OFF
cmake --build build-tsan -j "$JOBS"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -j "$JOBS" --output-on-failure \
  -R 'FmuConcurrentInstances|ModelDataHelpersTolerance|RuntimeStart|InfoReader.TwoInstances|InteractiveServer|ResultManager|Semaphore|Mutex'

# Warnings depend on the optimisation level: one more build type keeps every
# type building with the warnings as errors (compiled only).
cmake -S . -B build-minsize -DCMAKE_BUILD_TYPE=MinSizeRel -DCRV_WERROR=ON -DCRV_BUILD_BENCHMARKS=OFF
cmake --build build-minsize -j "$JOBS"

# The fuzz targets of tests/fuzz (clang, libFuzzer, ASan and UBSan), 20 s each.
./scripts/fuzz.sh 20
