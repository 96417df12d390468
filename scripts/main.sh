#!/bin/sh
# The main job: installs what is needed, builds the model's FMU library and its
# .fmu archive.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
JOBS=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$JOBS"
ls -l build/src/Pomvik2_PomvikFlat* 2>/dev/null || true
