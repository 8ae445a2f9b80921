#!/usr/bin/env bash
# Installs the npm packages of the lock file (the icon font the build embeds, the test driver)
# when any of them is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! { [[ -d node_modules ]] && npm ls --silent >/dev/null 2>&1; }; then
  npm ci --no-audit --no-fund
fi
