#!/usr/bin/env bash
# Fails when a C or C++ file of the tree is not laid out as .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/.."
find base cfesat com apps legacy platform tests bench samples \
  -type f \( -name '*.h' -o -name '*.cc' -o -name '*.c' \) -print0 |
  xargs -0 clang-format --dry-run --Werror
echo "format: ok"
