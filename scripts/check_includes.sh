#!/usr/bin/env bash
# Fails when a tracked C++ file includes a header by a path that climbs out of a folder ("..")
# or starts at the root. The build lets each layer see only the headers of the layers below it,
# spelled "layer/file.h"; a path like "../store/db_error.h" would reach any folder and pass
# that check unseen.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if ((${#files[@]} == 0)); then
  echo "no C++ files tracked"
  exit 0
fi
pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](/|([^>"]*/)?\.\.(/|[>"]))'
if found=$(grep -nE "$pattern" -- "${files[@]}"); then
  echo "includes that climb out of their folder (spell them \"layer/file.h\"):" >&2
  echo "$found" >&2
  exit 1
fi
echo "${#files[@]} C++ files include headers by their layer's name"
