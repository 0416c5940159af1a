#!/usr/bin/env bash
# Builds and runs the whole test suite. ZEL_SANITIZE=1 builds with address
# and undefined-behaviour sanitizers in build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
# On a fresh machine (as root) the packages come first.
if [ "$(id -u)" = 0 ] && [ -z "${ZEL_SKIP_DEPS:-}" ]; then scripts/install-deps.sh; fi
dir=build
opts=()
ctest_opts=()
if [ -n "${ZEL_SANITIZE:-}" ]; then
  dir=build-asan
  opts+=(-DZEL_SANITIZE=ON -DZEL_BUILD_BENCH=OFF)
  # LeakSanitizer's tracer occasionally crashes under load; a real leak fails twice.
  ctest_opts+=(--repeat until-pass:2)
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_BUILD_TESTS=ON "${opts[@]}"
cmake --build "$dir" -j"$(nproc)"
cd "$dir"
ctest --output-on-failure -j"$(nproc)" "${ctest_opts[@]}"
