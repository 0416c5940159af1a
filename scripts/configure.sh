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
#   zel_configure_sanitized [build-folder] [cmake options...]
zel_configure_sanitized() {
  local dir=build-asan
  if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    dir="$1"
    shift
  fi
  local compilers=() cxx=c++ cache="$dir/CMakeCache.txt"
  if command -v clang++ >/dev/null; then
    cxx=clang++
    compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  fi
  # CMake meets another compiler in an existing tree by dropping its cache
  # and the options given with it, sanitizers included: start that tree anew.
  if [ -f "$cache" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=$(command -v "$cxx")\$" "$cache"; then
    rm -rf "$cache" "$dir/CMakeFiles"
  fi
  zel_configure "$dir" "${compilers[@]}" -DZEL_SANITIZE=ON -DZEL_BUILD_BENCH=OFF "$@"
  if ! grep -q "^ZEL_SANITIZE:BOOL=ON\$" "$cache"; then
    echo "$dir is configured without the sanitizers" >&2
    return 1
  fi
}
