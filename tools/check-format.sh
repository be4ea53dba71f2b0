#!/usr/bin/env bash
# Fails when a C++ source differs from what clang-format makes of it with the tree's
# .clang-format; the generated Unicode tables are left as their script writes them.
# Usage: tools/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' | grep -v '^crates/kestrum-sys/src/unicode_tables\.cpp$')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run -Werror "${files[@]}"
fi
