#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang, address and undefined-behaviour
# sanitizers in build-fuzz/, then runs each for ZEL_FUZZ_SECONDS (default 30)
# over a copy of its seed corpus (tests/fuzz/corpus/<name>/). Any crash,
# sanitizer report or oracle failure fails the script; the input is kept in
# build-fuzz/artifacts/<name>/.
#   scripts/fuzz.sh [name...]     (default: every harness)
# ZEL_JOBS sets the build's parallel jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${ZEL_FUZZ_SECONDS:-30}"
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then harnesses=(tx2 json config xml answer masking legacy_tx2 legacy_xml report print_data variant registry invoke soap_answer content_type legacy_xsd legacy_dict legacy_signer); fi

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEL_BUILD_TESTS=ON -DZEL_BUILD_FUZZ=ON -DZEL_SANITIZE=ON -DZEL_BUILD_BENCH=OFF "${launcher[@]}"
targets=()
for name in "${harnesses[@]}"; do targets+=("zel_fuzz_$name"); done
cmake --build build-fuzz -j"${ZEL_JOBS:-$(nproc)}" --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=()
for name in "${harnesses[@]}"; do
  rm -rf "build-fuzz/artifacts/$name"
  mkdir -p "$work/$name" "build-fuzz/artifacts/$name"
  cp -r "tests/fuzz/corpus/$name/." "$work/$name/"
  echo "== fuzz $name: ${seconds}s"
  if ! build-fuzz/tests/fuzz/zel_fuzz_"$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
      -max_len=8192 -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$name/" "$work/$name" \
      >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    failed+=("$name")
  else
    grep -E "^stat::number_of_executed_units|^Done" "$work/$name.log" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz failures: ${failed[*]} (inputs in build-fuzz/artifacts/)" >&2
  exit 1
fi
