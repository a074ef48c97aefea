#!/usr/bin/env bash
# Formats every tracked C++ file that differs from .clang-format's style.
#   format.sh           format in place
#   format.sh --check   change nothing; name each file and line that differs, exit 1 if any
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  # clang-format prints file:line:column for every difference.
  if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "Formatting differs in the files above; run: bash scripts/format.sh" >&2
    exit 1
  fi
  echo "Formatting: ${#files[@]} files as .clang-format wants them"
  exit 0
fi
clang-format -i "${files[@]}"
