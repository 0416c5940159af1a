#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang, address and undefined-behaviour
# sanitizers (by default in build-asan/, the sanitizer suite's tree: what
# `ZEL_SANITIZE=1 scripts/test.sh` built is not built again), then runs each
# for ZEL_FUZZ_SECONDS (default 30) over its seed corpus
# (tests/fuzz/corpus/<name>/, only read). Any crash, sanitizer report or
# oracle failure fails the script; the input is kept in
# <build>/artifacts/<name>/.
#   scripts/fuzz.sh [name...]     (default: every harness of tests/fuzz/)
# Runs from any folder; relative paths below are taken from where it starts.
#   ZEL_FUZZ_BUILD  the build folder (default: build-asan in the checkout)
#   ZEL_JOBS        the build's parallel jobs (default: all processors)
#   ZEL_FUZZ_JOBS   how many harnesses run at once (default: ZEL_JOBS, else
#                   all processors); each still runs its full time
#   ZEL_FUZZ_KEEP   a folder that keeps the inputs a run finds, in
#                   <folder>/<name>/, and gives them to the next run (by
#                   default they go with the run's temporary folder)
set -euo pipefail
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$(absolute "${ZEL_FUZZ_BUILD:-$root/build-asan}")"
keep="${ZEL_FUZZ_KEEP:+$(absolute "$ZEL_FUZZ_KEEP")}"
cd "$root"
seconds="${ZEL_FUZZ_SECONDS:-30}"
jobs="${ZEL_JOBS:-$(nproc)}"
at_once="${ZEL_FUZZ_JOBS:-$jobs}"
for n in "$jobs" "$at_once" "$seconds"; do
  if ! [[ "$n" =~ ^[1-9][0-9]*$ ]]; then
    echo "ZEL_JOBS, ZEL_FUZZ_JOBS and ZEL_FUZZ_SECONDS are whole numbers above 0, not \"$n\"" >&2
    exit 2
  fi
done
# Every harness the build knows: the list of tests/fuzz/CMakeLists.txt.
known=()
read -r -a known <<<"$(sed -n 's/^set(ZEL_FUZZ_HARNESSES \(.*\))$/\1/p' tests/fuzz/CMakeLists.txt)"
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then harnesses=("${known[@]}"); fi
for name in "${harnesses[@]}"; do
  if [[ " ${known[*]} " != *" $name "* ]]; then
    echo "no harness \"$name\" (known: ${known[*]})" >&2
    exit 2
  fi
done

if ! command -v clang++ >/dev/null; then
  echo "the fuzz harnesses are built with clang, which this machine lacks (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
. scripts/configure.sh
zel_configure_sanitized "$dir"
targets=()
for name in "${harnesses[@]}"; do targets+=("zel_fuzz_$name"); done
cmake --build "$dir" -j"$jobs" --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# One harness: its log in $work/<name>.log, its status in $work/<name>.rc.
# libFuzzer writes what it finds into the first corpus folder and only
# reads the others.
run_one() {
  local name="$1" rc=0 found="$work/$name"
  if [ -n "$keep" ]; then found="$keep/$name"; fi
  rm -rf "$dir/artifacts/$name"
  mkdir -p "$found" "$dir/artifacts/$name"
  "$dir"/tests/fuzz/zel_fuzz_"$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name/" "$found" "tests/fuzz/corpus/$name" \
    >"$work/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$name.rc"
}
running=0
for name in "${harnesses[@]}"; do
  if [ "$running" -ge "$at_once" ]; then wait -n || true; running=$((running - 1)); fi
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
