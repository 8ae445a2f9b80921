#!/usr/bin/env bash
# Installs what is missing, checks that every C++ file matches .clang-format, builds, and runs
# every test: the unit and command tests, the same unit tests built with AddressSanitizer and
# UBSan (no recovery: any report fails its test) in a build folder of their own, and the
# end-to-end tests of the real window, a few at a time (each runs a whole browser engine). The
# sanitizer build runs beside the main build at a lower priority, filling the processors the
# main build leaves idle; the window tests run last, with the machine to themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/npm.sh
bash scripts/check_format.sh
bash scripts/check_web.sh
bash scripts/check_includes.sh
cores=$(nproc)
windows=$((cores / 3))
if ((windows < 1)); then windows=1; fi
if ((windows > 3)); then windows=3; fi
build_dir=${BUILD_DIR:-build}
asan_dir=${ASAN_BUILD_DIR:-build-asan}

# The sanitizer build holds only the unit tests; -O0 builds them in less than half the time.
mkdir -p "$asan_dir"
asan_log="$asan_dir/build.log"
(
  cmake -S . -B "$asan_dir" -G Ninja -DQUILLCASE_ASAN=ON -DCMAKE_BUILD_TYPE=Debug &&
    nice -n 10 cmake --build "$asan_dir" -j "$cores" --target quillcase_unit_tests
) >"$asan_log" 2>&1 &
asan_pid=$!
nice -n 15 bash scripts/fuzz.sh & fuzz_pid=$!
# The sanitizer build is waited for on every way out, so nothing of it outlives the command.
trap 'wait "$asan_pid" "$fuzz_pid" 2>/dev/null || true' EXIT

bash scripts/build.sh
bash scripts/check_install.sh "$build_dir"
(cd "$build_dir" && ctest --output-on-failure -j "$cores" --timeout 600 -LE e2e)
if ! wait "$asan_pid"; then
  tail -n 100 "$asan_log"
  echo "the sanitizer build failed (whole log: $asan_log)" >&2
  exit 1
fi
(cd "$asan_dir" && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$cores" --timeout 600 -LE e2e)
wait "$fuzz_pid"
(cd "$build_dir" && ctest --output-on-failure -j "$windows" --timeout 600 -L e2e)
