#!/usr/bin/env bash
# Configures a build folder as every script here does (sourced, not run):
#   zel_configure <build-folder> [cmake options...]
# RelWithDebInfo with the tests; a compiler cache where the machine keeps
# one (CI machines start without); ZEL_CMAKE_OPTIONS adds options (CI's).
zel_configure() {
  local dir="$1"
  shift
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  local extra=()
  read -r -a extra <<<"${ZEL_CMAKE_OPTIONS:-}"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_BUILD_TESTS=ON "${launcher[@]}" "${extra[@]}" "$@"
}
# The sanitizer build, build-asan/: with clang where the machine has it, so
# the one tree also holds the fuzz harnesses (scripts/fuzz.sh runs them from
# there) and the libraries are compiled once for both.
zel_configure_sanitized() {
  local compilers=()
  if command -v clang++ >/dev/null; then compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++); fi
  zel_configure build-asan "${compilers[@]}" -DZEL_SANITIZE=ON -DZEL_BUILD_BENCH=OFF "$@"
}
