#!/usr/bin/env bash
# Installs what is missing, builds and starts the app.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
if [[ -x build/src/app/quillcase ]]; then
  exec build/src/app/quillcase "$@"
fi
echo "Built the store and command layers; the window is not there yet."
