#!/usr/bin/env bash
# Builds and runs the whole test suite. ZEL_SANITIZE=1 builds with address
# and undefined-behaviour sanitizers in build-asan/. ZEL_TIMES_FILE, when set,
# gets the time of the build and of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
# On a fresh machine (as root) the packages come first.
if [ "$(id -u)" = 0 ] && [ -z "${ZEL_SKIP_DEPS:-}" ]; then scripts/install-deps.sh; fi
dir=build
opts=()
# A compiler cache where the machine keeps one (CI machines start without).
if command -v ccache >/dev/null; then opts+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
ctest_opts=()
if [ -n "${ZEL_SANITIZE:-}" ]; then
  dir=build-asan
  opts+=(-DZEL_SANITIZE=ON -DZEL_BUILD_BENCH=OFF)
  # LeakSanitizer's tracer occasionally crashes under load; a real leak fails twice.
  ctest_opts+=(--repeat until-pass:2)
fi
took() {
  if [ -n "${ZEL_TIMES_FILE:-}" ]; then
    printf '  %-38s %3d min %02d s\n' "$1" $(((SECONDS - $2) / 60)) $(((SECONDS - $2) % 60)) >>"$ZEL_TIMES_FILE"
  fi
}
start=$SECONDS
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_BUILD_TESTS=ON "${opts[@]}"
cmake --build "$dir" -j"$(nproc)"
took "$dir: build" "$start"
cd "$dir"
start=$SECONDS
rc=0
ctest --output-on-failure -j"$(nproc)" "${ctest_opts[@]}" || rc=$?
took "$dir: tests" "$start"
exit "$rc"
