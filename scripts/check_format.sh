#!/usr/bin/env bash
# Fails when a tracked C++ source or header differs from the repository's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if ((${#files[@]} == 0)); then
  echo "no C++ files tracked"
  exit 0
fi
clang-format --dry-run -Werror "${files[@]}"
echo "${#files[@]} C++ files match .clang-format"
