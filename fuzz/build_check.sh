#!/usr/bin/env bash
# Checks that the fuzz targets still compile and link with clang 16 and
# libFuzzer, as fuzz/run.sh builds them, without fuzzing: the normal build
# uses g++ and would not notice. For speed the check builds at -O0 without
# debug information, coverage instrumentation or sanitizers, in its own
# directory (build-fuzz-check/). Without clang 16 it says so and passes.
#   fuzz/build_check.sh   (FUZZ_CHECK_DIR overrides build-fuzz-check/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_CHECK_DIR:-$root/build-fuzz-check}"
if ! command -v clang++-16 >/dev/null; then
  echo "fuzz build check skipped: no clang++-16"
  exit 0
fi
targets=$(sed -n 's/^vorn_fuzz_target(\([a-z_]*\) .*/\1_fuzz/p' \
  "$root/fuzz/CMakeLists.txt")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
  -DVORN_FUZZ_CHECK=ON -DVORN_BUILD_TESTS=OFF >/dev/null
# shellcheck disable=SC2086 # one target a word
cmake --build "$build" -j "$(nproc)" --target $targets
echo "fuzz build check: $(wc -w <<<"$targets") targets compile and link"
