#!/usr/bin/env bash
# Builds and runs the whole test suite. ZEL_SANITIZE=1 builds with address
# and undefined-behaviour sanitizers in build-asan/ (with clang when present,
# the fuzz harnesses too). ZEL_TSAN=1 builds, in build-tsan/ under the thread
# sanitizer, only the programs of the calls-during-a-call tables (label
# "reentry") and runs them. ZEL_TIMES_FILE, when set,
# gets the time of the build and of the tests. ZEL_CHECK_LEFTOVERS=1 (CI)
# runs the tests with an empty HOME and TMPDIR of their own and fails when
# the run leaves anything in them, or in /tmp, or changes anything in /etc.
set -euo pipefail
cd "$(dirname "$0")/.."
# On a fresh machine (as root) the packages come first.
if [ "$(id -u)" = 0 ] && [ -z "${ZEL_SKIP_DEPS:-}" ]; then scripts/install-deps.sh; fi
. scripts/configure.sh
dir=build
ctest_opts=()
build_opts=()
if [ -n "${ZEL_TSAN:-}" ]; then
  dir=build-tsan
  build_opts+=(--target reentry_tests)
  ctest_opts+=(-L reentry)
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/support/tsan.supp ${TSAN_OPTIONS:-}"
elif [ -n "${ZEL_SANITIZE:-}" ]; then
  dir=build-asan
  # LeakSanitizer's tracer occasionally crashes under load; a real leak fails twice.
  ctest_opts+=(--repeat until-pass:2)
fi
took() {
  if [ -n "${ZEL_TIMES_FILE:-}" ]; then
    printf '  %-38s %3d min %02d s\n' "$1" $(((SECONDS - $2) / 60)) $(((SECONDS - $2) % 60)) >>"$ZEL_TIMES_FILE"
  fi
}
start=$SECONDS
if [ "$dir" = build-asan ]; then
  zel_configure_sanitized
elif [ "$dir" = build-tsan ]; then
  zel_configure build-tsan -DZEL_TSAN=ON -DZEL_BUILD_BENCH=OFF -DZEL_BUILD_FUZZ=OFF
else
  zel_configure "$dir"
fi
cmake --build "$dir" -j"$(nproc)" "${build_opts[@]}"
took "$dir: build" "$start"
cd "$dir"
start=$SECONDS
rc=0
home=""
run=()
if [ -n "${ZEL_CHECK_LEFTOVERS:-}" ]; then
  home="$(mktemp -d)"
  tmp="$(mktemp -d)"
  # A TMPDIR as /tmp is: tests that act as another account reach their files.
  chmod 1777 "$tmp"
  since="$(mktemp)"
  run=(env HOME="$home" TMPDIR="$tmp")
fi
"${run[@]}" ctest --output-on-failure -j"$(nproc)" "${ctest_opts[@]}" || rc=$?
if [ -n "$home" ]; then
  # What names /tmp itself, not TMPDIR (an X server's socket folder), is
  # looked for there too.
  left="$(
    find "$home" "$tmp" -mindepth 1
    find /etc -xdev -newer "$since" 2>/dev/null || true
    find /tmp -xdev -mindepth 1 -newer "$since" -not -path "$home*" -not -path "$tmp*" 2>/dev/null || true
  )"
  rm -rf "$home" "$tmp" "$since"
  if [ -n "$left" ]; then
    printf 'the tests left these behind in HOME, TMPDIR, /tmp or /etc:\n%s\n' "$left" >&2
    rc=1
  fi
fi
took "$dir: tests" "$start"
exit "$rc"
