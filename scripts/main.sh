#!/bin/sh
# The main job: installs what is needed, builds the model's program, its FMU
# library and .fmu archive, and runs the model's default experiment (the
# setup document's settings: 0 to 1 s, 500 intervals, method "dassl", format
# "mat"). The result file is build/results/Pomvik2_PomvikFlat_res.mat.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
JOBS=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$JOBS" --target Pomvik2_PomvikFlat_exe Pomvik2_PomvikFlat_fmu
mkdir -p build/results
cd build/results
../src/Pomvik2_PomvikFlat "$@"
echo "result file: $(pwd)/Pomvik2_PomvikFlat_res.mat"
