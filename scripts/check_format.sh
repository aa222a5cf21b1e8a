#!/usr/bin/env bash
# Every C++ source is formatted with the repository's .clang-format. CI runs this before the
# build; format a file with `clang-format -i FILE`.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.h' '*.cpp' '*.cc')
else
  mapfile -d '' files < <(find . \( -name 'build*' -o -name .git -o -name node_modules \) -prune \
    -o \( -name '*.h' -o -name '*.cpp' -o -name '*.cc' \) -print0)
fi
clang-format --dry-run -Werror "${files[@]}"
echo "check_format: ${#files[@]} files formatted"
