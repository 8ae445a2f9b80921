#!/usr/bin/env bash
# Installs what is missing, builds and starts the app.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/npm.sh
bash scripts/build.sh
app=${BUILD_DIR:-build}/src/app/quillcase
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: starting Quillcase on a virtual display (Xvfb); its window is not visible here."
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$app" "$@"
fi
exec "$app" "$@"
