#!/usr/bin/env bash
# Builds and runs the benchmarks.
#   bash bench/run.sh            store/command benchmarks, then the window benchmarks
#   bash bench/run.sh store      store/command benchmarks only
#   bash bench/run.sh window     window benchmarks only (needs the app, Xvfb, WebKitWebDriver, npm ci)
# Env: QUILLCASE_BENCH_BUILD (build folder, default build-bench), BENCH_MIN_TIME (seconds per
# Google Benchmark figure, default 1), extra arguments after the first go to the store bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLCASE_BENCH_BUILD:-$root/build-bench}
what=${1:-all}
[ $# -gt 0 ] && shift

# The build embeds the icon font from the npm packages; the window benchmarks drive the app with them.
bash "$root/scripts/npm.sh"
cmake -S "$root" -B "$build" -G Ninja -DQUILLCASE_BENCH=ON -DQUILLCASE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

if [ "$what" = store ] || [ "$what" = all ]; then
  QUILLCASE_BENCH_DIR="$build/bench-libraries" "$build/bench/quillcase_store_bench" \
    --benchmark_min_time="${BENCH_MIN_TIME:-1}" --benchmark_color=false "$@"
fi

if [ "$what" = window ] || [ "$what" = all ]; then
  bin="$build/src/app/quillcase"
  if [ ! -x "$bin" ]; then
    echo "window benchmarks skipped: $bin was not built" >&2
    exit 0
  fi
  QUILLCASE_BIN="$bin" node "$root/bench/window_bench.mjs"
fi
