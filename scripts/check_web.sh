#!/usr/bin/env bash
# Fails when the page's script and style sheet, the end-to-end tests or the window bench differ
# from the formatter's output or break a lint rule (Biome, pinned in the lock file; biome.json
# says what it checks). `npx biome check --write` fixes the formatting.
set -euo pipefail
cd "$(dirname "$0")/.."
node_modules/.bin/biome ci --error-on-warnings --colors=off ui tests/e2e bench
