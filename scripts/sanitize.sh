#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every unit test and the system tests against that server, then
# builds with ThreadSanitizer and runs every unit test. A failing test or a
# sanitizer report anywhere fails the script; the reports are kept in
# build-<kind>/reports/.
#   scripts/sanitize.sh [asan|tsan]...   (both by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(asan tsan)
jobs="${SANITIZE_JOBS:-$(nproc)}"
"$root/scripts/setup.sh"

failed=()
for kind in "${kinds[@]}"; do
  case "$kind" in
    asan) sanitize=address,undefined ;;
    tsan) sanitize=thread ;;
    *) echo "unknown sanitizer kind: $kind" >&2; exit 2 ;;
  esac
  build="$root/build-$kind"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORN_SANITIZE="$sanitize" >/dev/null
  cmake --build "$build" -j "$jobs"
  reports="$build/reports"
  rm -rf "$reports" && mkdir -p "$reports"
  # Reports go to files: a server under test writes its stderr to a pipe
  # that nobody reads once the test is over.
  export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1"
  export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1"
  export TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1"
  ok=true
  (cd "$build" && ctest --output-on-failure -j "$jobs") || ok=false
  if [ "$kind" = asan ]; then
    VORN_BIN="$build/src/main/vorn" \
      VORN_TEST_SERVER="$build/src/test_server/vorn_test_server" \
      /usr/bin/python3 -m pytest -q "$root/tests/system" || ok=false
  fi
  unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
  if compgen -G "$reports/*" >/dev/null; then
    echo "== $kind: sanitizer reports in $reports:"
    for report in "$reports"/*; do
      echo "-- $report"
      head -n 40 "$report"
    done
    ok=false
  fi
  $ok || failed+=("$kind")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "sanitized runs that failed: ${failed[*]}" >&2
  exit 1
fi
echo "sanitized runs passed: ${kinds[*]}"
