#!/usr/bin/env bash
# Installs what is missing, checks that every C++ file matches .clang-format, builds, and runs
# every test: first the unit and command tests, then the end-to-end tests of the real window, a
# few at a time (each runs a whole browser engine).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/npm.sh
bash scripts/check_format.sh
bash scripts/build.sh
cores=$(nproc)
windows=$((cores / 3))
if ((windows < 1)); then windows=1; fi
if ((windows > 3)); then windows=3; fi
bash scripts/check_install.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j "$cores" --timeout 600 -LE e2e
ctest --output-on-failure -j "$windows" --timeout 600 -L e2e
