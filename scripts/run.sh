#!/usr/bin/env bash
# Sets up (packages), builds and runs the main job: a sample host program
# converts a TX2 batch into CF-e XML and sends each sale to the SAT driver.
# Usage: scripts/run.sh [driver-library] [batch.tx2]
# Paths are taken from the folder it is called from. Only the sample host and
# the test driver are built (in build/); scripts/test.sh builds the rest.
set -euo pipefail
if [ $# -gt 2 ]; then
  echo "usage: scripts/run.sh [driver-library] [batch.tx2]" >&2
  exit 2
fi
# Named from where the caller stands, checked before the build.
files=()
for f in "$@"; do
  if [ ! -e "$f" ]; then
    echo "run.sh: $f: no such file (looked in $PWD)" >&2
    exit 2
  fi
  if [ ! -f "$f" ]; then
    echo "run.sh: $f: not a file" >&2
    exit 2
  fi
  files+=("$(realpath -- "$f")")
done
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ] && [ -z "${ZEL_SKIP_DEPS:-}" ]; then scripts/install-deps.sh; fi
. scripts/configure.sh
zel_configure build
cmake --build build -j"$(nproc)" --target zel_sample_host sat_teste
driver="${files[0]:-$PWD/build/tests/drivers/libsat_teste.so}"
lote="${files[1]:-$PWD/samples/lote_exemplo.tx2}"
exec build/samples/zel_sample_host "$driver" "$lote" "$PWD/build/sample-run" "$PWD/Templates"
