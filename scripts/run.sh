#!/usr/bin/env bash
# Sets up (packages), builds and runs the sample host program against the
# test SAT driver. Usage: scripts/run.sh [driver-library] [sale.xml]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ] && [ -z "${ZEL_SKIP_DEPS:-}" ]; then scripts/install-deps.sh; fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)"
driver="${1:-$(pwd)/build/tests/drivers/libsat_teste.so}"
venda="${2:-$(pwd)/samples/venda_exemplo.xml}"
exec build/samples/zel_sample_host "$driver" "$venda" "$(pwd)/build/sample-run"
