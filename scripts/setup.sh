#!/bin/sh
# Installs every Debian package the build and the tests need.
# Idempotent: packages already present are left as they are.
# python3-scipy gives the tests an independent reader of MATLAB level-4 files,
# python3-msgpack one of the wall files; libnewuoa-dev judges the NEWUOA kernel
# in the tests, and gnuplot-nox runs the profiling plot script in them.
set -eu

PACKAGES="
  build-essential cmake pkg-config
  libexpat1-dev
  libgc-dev
  liblapack-dev libblas-dev
  libcminpack-dev
  libsundials-dev
  coinor-libipopt-dev libmumps-seq-dev
  libf2c2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libnewuoa-dev
  valgrind python3
  python3-scipy python3-msgpack
  gnuplot-nox
  clang libclang-rt-14-dev
  zip unzip
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "setup: installing$missing"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
