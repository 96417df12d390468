#!/bin/sh
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer, ASan, UBSan)
# in build-fuzz and runs each target: first its regression inputs
# (tests/fuzz/regressions/<target>/, inputs that once failed), then fuzzing for
# a bounded time from its seeds (tests/fuzz/corpus/<target>/, plus the model's
# generated documents). Targets run in parallel, at most FUZZ_JOBS at once.
# Exits non-zero on any finding: a crash, a sanitizer report, a leak, a
# timeout, or a target that exited.
#
#   scripts/fuzz.sh [SECONDS]      fuzz each target SECONDS (default 20)
#
# One target by hand, once build-fuzz is built (by this script):
#   build-fuzz/tests/fuzz_setup_reader -max_total_time=60 build-fuzz/fuzz-corpus/setup_reader
#   build-fuzz/tests/fuzz_setup_reader FILE...     replays inputs (a reproducer, a regression case)
#   CRV_FUZZ_LOG=1 build-fuzz/tests/fuzz_fmu_calls FILE     the same with the runtime's log shown
# Targets: fuzz_setup_reader fuzz_info_reader fuzz_overrides fuzz_flags
# fuzz_external_input fuzz_matlab4_reader fuzz_fmu_calls. A finding is saved in
# build-fuzz/fuzz-findings/<target>/; keep it as a regression case by copying
# it to tests/fuzz/regressions/<target>/.
set -eu
SELF="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/.."
BUILD=build-fuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One target (run by the script itself, in parallel): regressions, then fuzzing.
if [ "${1:-}" = "--one" ]; then
  name=$2
  seconds=$3
  bin=$BUILD/tests/fuzz_$name
  corpus=$BUILD/fuzz-corpus/$name
  findings=$BUILD/fuzz-findings/$name
  log=$BUILD/fuzz-logs/$name.log
  mkdir -p "$corpus" "$findings" "$BUILD/fuzz-logs"
  : >"$log"
  if [ -d "tests/fuzz/corpus/$name" ]; then cp -f tests/fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true; fi
  case $name in
    setup_reader) cp -f $BUILD/generated/Pomvik2_PomvikFlat_init.xml "$corpus"/ ;;
    info_reader) cp -f $BUILD/generated/Pomvik2_PomvikFlat_info.xml "$corpus"/ ;;
  esac
  regressions=tests/fuzz/regressions/$name
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions" 2>/dev/null)" ]; then
    if ! "$bin" -timeout=10 "$regressions"/* >>"$log" 2>&1; then
      echo "fuzz: $name: a regression input fails again:"
      grep -E "Running:|ERROR|SUMMARY|fuzz:|#[0-9]+ " "$log" | head -30
      echo "fuzz: $name: full log in $log"
      exit 1
    fi
  fi
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" >>"$log" 2>&1; then
    echo "fuzz: $name: FINDING"
    grep -E "ERROR|SUMMARY|fuzz:|#[0-9]+ |Test unit written" "$log" | head -30
    echo "fuzz: $name: full log in $log; keep the reproducer as tests/fuzz/regressions/$name/<short name>"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "fuzz: $name: no finding in ${runs:-?} runs"
  exit 0
fi

SECONDS_EACH=${1:-20}
JOBS=$(nproc 2>/dev/null || echo 4)
FUZZ_JOBS=${FUZZ_JOBS:-$JOBS}
TARGETS="setup_reader info_reader overrides flags external_input matlab4_reader fmu_calls"

mkdir -p "$BUILD"
if ! { CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRV_FUZZ=ON \
         -DCRV_BUILD_BENCHMARKS=OFF && cmake --build "$BUILD" -j "$JOBS" --target fuzz_targets; } \
       >"$BUILD/fuzz-build.log" 2>&1; then
  tail -40 "$BUILD/fuzz-build.log"
  echo "fuzz: the build failed (log in $BUILD/fuzz-build.log)"
  exit 1
fi

status=0
printf '%s\n' $TARGETS | xargs -P "$FUZZ_JOBS" -I '{}' sh "$SELF" --one '{}' "$SECONDS_EACH" || status=1
if [ "$status" -ne 0 ]; then
  echo "fuzz: FAILED (findings above)"
else
  echo "fuzz: all targets clean"
fi
exit "$status"
