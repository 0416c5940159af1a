#!/usr/bin/env bash
# Sets up (packages), builds and runs the main job: a sample host program
# converts a TX2 batch into CF-e XML and sends each sale to the SAT driver.
# Usage: scripts/run.sh [driver-library] [batch.tx2]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ] && [ -z "${ZEL_SKIP_DEPS:-}" ]; then scripts/install-deps.sh; fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
driver="${1:-$(pwd)/build/tests/drivers/libsat_teste.so}"
lote="${2:-$(pwd)/samples/lote_exemplo.tx2}"
exec build/samples/zel_sample_host "$driver" "$lote" "$(pwd)/build/sample-run" "$(pwd)/Templates"
