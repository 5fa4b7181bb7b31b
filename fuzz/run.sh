#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer with leak
# detection, UndefinedBehaviorSanitizer) over the main tree's libraries and
# runs each for the given number of seconds (default 60), at most
# FUZZ_JOBS (default 3) at once. Each target starts from its corpus in
# fuzz/corpus/<target>; the units it finds that reach new code are merged,
# minimised, back into that corpus. Prints execs/s, coverage and corpus
# size per target. A crash, hang, leak or sanitizer report fails the
# script; the input that caused it is left in build-fuzz/artifacts/<target>.
#   fuzz/run.sh [seconds] [target...]   (FUZZ_BUILD_DIR overrides build-fuzz/)
set -euo pipefail
seconds="${1:-60}"
shift || true
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${FUZZ_JOBS:-3}"

"$root/scripts/setup.sh"

all=$(sed -n 's/^vorn_fuzz_target(\([a-z_]*\) .*/\1/p' "$here/CMakeLists.txt")
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <<<"$all"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DVORN_FUZZ=ON -DVORN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzz}"

# The session targets keep their mailboxes and SQLite files in a temporary
# directory and sync every file they write: on disk those syncs cost most
# of their time, in memory nothing.
[ -d /dev/shm ] && export TMPDIR=/dev/shm

# Inputs longer than these add nothing the shorter ones cannot reach.
declare -A max_len=([address]=1024 [ini]=4096 [imap_line]=4096
                    [console]=4096 [spf]=2048 [smtp_reply]=8192)
# The IMAP session allocates and frees much per input: without the fake
# stacks that find a use of a returned frame's locals, and with a smaller
# quarantine of freed memory (which finds fewer uses after free, of memory
# freed long before), it spends 40% less CPU time an input.
declare -A asan_extra=([imap]=:detect_stack_use_after_return=0:quarantine_size_mb=64)

fuzz_one() {
  local target=$1 work="$build/corpus/$1" artifacts="$build/artifacts/$1"
  local log="$build/logs/$1.log"
  mkdir -p "$work" "$artifacts" "$build/logs"
  local status=0
  ASAN_OPTIONS="detect_leaks=1${asan_extra[$target]:-}" ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer || true)" "$build/fuzz/${target}_fuzz" \
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
    -max_len="${max_len[$target]:-16384}" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "$here/corpus/$target" \
    >"$log" 2>&1 || status=$?
  # Only the units that reach code the corpus in the tree does not join it:
  # counted by edges alone, not by how often each ran, which would add
  # hundreds of units a run.
  "$build/fuzz/${target}_fuzz" -merge=1 -use_counters=0 \
    -use_value_profile=0 "$here/corpus/$target" "$work" \
    >>"$log.merge" 2>&1 || true
  local rate cov files
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  files=$(find "$here/corpus/$target" -type f | wc -l)
  if [ "$status" -ne 0 ]; then
    echo "== $target: FAILED (exit $status), see $log and $artifacts"
    return 1
  fi
  echo "== $target: ${seconds}s, ${rate:-?} execs/s, ${cov:-cov: ?}," \
    "corpus $files files"
}

failed=0
running=0
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found a fault"
  exit 1
fi
echo "fuzzing done: no crash, hang, leak or sanitizer report"
