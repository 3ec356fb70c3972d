#!/bin/sh
# The tracked C and C++ files against .clang-format:
#   tools/format.sh          checks: names every line that would change, exit status 1 if any
#   tools/format.sh --fix    formats them in place
# Test data and fuzz inputs are not code and are left out.
set -e
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
files=$(git ls-files -- '*.c' '*.cpp' '*.h' ':(exclude)tests/data/**' ':(exclude)fuzz/*/corpus/**' \
  ':(exclude)fuzz/*/crashers/**')
[ -n "$files" ] || { echo "format.sh: no tracked C or C++ files found" >&2; exit 2; }
if [ "${1:-}" = "--fix" ]; then
  echo "$files" | xargs "$clang_format" -i
elif ! echo "$files" | xargs "$clang_format" --dry-run --Werror; then
  echo "format.sh: files above are not formatted; tools/format.sh --fix formats them" >&2
  exit 1
fi
