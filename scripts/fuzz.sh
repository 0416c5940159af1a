#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang, address and undefined-behaviour
# sanitizers in build-asan/ (the sanitizer suite's tree: what
# `ZEL_SANITIZE=1 scripts/test.sh` built is not built again), then runs each
# for ZEL_FUZZ_SECONDS (default 30) over a copy of its seed corpus
# (tests/fuzz/corpus/<name>/). Any crash, sanitizer report or oracle failure
# fails the script; the input is kept in build-asan/artifacts/<name>/.
#   scripts/fuzz.sh [name...]     (default: every harness)
# ZEL_JOBS sets the build's parallel jobs and how many harnesses run at once
# (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${ZEL_FUZZ_SECONDS:-30}"
dir=build-asan
jobs="${ZEL_JOBS:-$(nproc)}"
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then harnesses=(tx2 json config xml answer masking legacy_tx2 legacy_xml report print_data variant registry invoke soap_answer content_type legacy_xsd legacy_dict legacy_signer schema); fi

if ! command -v clang++ >/dev/null; then
  echo "the fuzz harnesses are built with clang, which this machine lacks (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
. scripts/configure.sh
zel_configure_sanitized
targets=()
for name in "${harnesses[@]}"; do targets+=("zel_fuzz_$name"); done
cmake --build "$dir" -j"$jobs" --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# One harness: its log in $work/<name>.log, its status in $work/<name>.rc.
run_one() {
  local name="$1" rc=0
  rm -rf "$dir/artifacts/$name"
  mkdir -p "$work/$name" "$dir/artifacts/$name"
  cp -r "tests/fuzz/corpus/$name/." "$work/$name/"
  "$dir"/tests/fuzz/zel_fuzz_"$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name/" "$work/$name" \
    >"$work/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$name.rc"
}
# As many at once as there are processors: each still runs its full time.
running=0
for name in "${harnesses[@]}"; do
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  echo "== fuzz $name: ${seconds}s"
  run_one "$name" &
  running=$((running + 1))
done
wait
failed=()
for name in "${harnesses[@]}"; do
  if [ "$(cat "$work/$name.rc" 2>/dev/null || echo 1)" != 0 ]; then
    echo "== fuzz $name failed:"
    tail -n 60 "$work/$name.log"
    failed+=("$name")
  else
    echo "== fuzz $name: $(grep -E "^stat::number_of_executed_units" "$work/$name.log" || echo "done")"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz failures: ${failed[*]} (inputs in $dir/artifacts/)" >&2
  exit 1
fi
