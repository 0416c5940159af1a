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
