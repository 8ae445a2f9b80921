#!/usr/bin/env bash
# Builds the two libFuzzer targets with clang (the store and the command layer with the fuzzer's
# coverage, ASan and UBSan, no recovery) into a build folder of their own, then runs both at once,
# each for FUZZ_SECONDS (30) over its seed corpus in tests/fuzz/corpus/<target>/: argument text
# through dispatch_command for the 17 commands, and the import's two readers against each other.
# A crash, a sanitizer report, a leak, a hung input or a divergence fails it, with the report and
# the input libFuzzer saved. Its output goes to <build folder>/fuzz.log and each target's log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=$root/${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}
mkdir -p "$build_dir"
log=$build_dir/fuzz.log

if ! {
  CC=clang-16 CXX=clang++-16 cmake -S . -B "$build_dir" -G Ninja -DQUILLCASE_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only &&
    cmake --build "$build_dir" -j "$(nproc)" --target quillcase_fuzzers
} >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "fuzz: the build failed (whole log: $log)" >&2
  exit 1
fi

# One run of a target, in a folder of its own made afresh: the corpus it grows (the committed
# seeds are only read), its temp folder, its log and whatever input it saves.
run() {
  local target=$1 max_len=$2
  local work=$build_dir/fuzz/$target
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/tmp"
  TMPDIR=$work/tmp UBSAN_OPTIONS=print_stacktrace=1 ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer-16) \
    "$build_dir/tests/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
    -rss_limit_mb=2048 -dict="$root/tests/fuzz/$target.dict" -artifact_prefix="$work/" \
    "$work/corpus" "$root/tests/fuzz/corpus/$target" >"$work/log" 2>&1
}

run dispatch 4096 &
dispatch_pid=$!
run readers 8192 &
readers_pid=$!
failed=0
for target in dispatch readers; do
  pid_name=${target}_pid
  work=$build_dir/fuzz/$target
  if wait "${!pid_name}"; then
    echo "fuzz: $target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$work/log" || echo 'done')"
  else
    failed=1
    grep -v -e '^#[0-9]' -e 'Uses: ' -e '^0x' "$work/log" | tail -n 60 >&2
    echo "fuzz: $target failed; saved input: $(ls "$work"/{crash,leak,timeout,oom}-* 2>/dev/null |
      tr '\n' ' ') (whole log: $work/log)" >&2
  fi
done
exit "$failed"
