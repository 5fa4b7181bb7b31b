#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given number of
# seconds (default 60). A crash, hang or sanitizer report stops the script
# with a failure; the input that caused it is left in the build directory.
#   fuzz/run.sh [seconds]   (FUZZ_BUILD_DIR overrides build-fuzz/)
set -euo pipefail
seconds="${1:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"

"$root/scripts/setup.sh" "$here/packages.txt"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

declare -A max_len=([entity]=16384 [address]=1024 [bodystructure]=16384)
for target in entity address bodystructure; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  echo "== $target: ${seconds}s"
  "$build/${target}_fuzz" -max_total_time="$seconds" -timeout=10 \
    -max_len="${max_len[$target]}" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$here/corpus/$target"
done
echo "fuzzing done: no crash, hang or sanitizer report"
