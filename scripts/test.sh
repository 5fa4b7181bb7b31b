#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests under CTest, the
# fuzz build check, then the system tests that drive the real server binary.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" all
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)")

# The fuzz build check is all compiling while most system tests wait, so
# it runs beside them at a lower priority and takes mostly the CPU they
# leave idle; not the lowest, which a busy runner would starve. It ends
# before the tests marked "alone" start, since those bound a server's time
# or CPU.
fuzz_log="$(mktemp)"
trap 'rm -f "$fuzz_log"' EXIT
nice -n 5 "$root/fuzz/build_check.sh" >"$fuzz_log" 2>&1 &
fuzz_check=$!
fuzz_check_end() {
  local status=0
  wait "$fuzz_check" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$fuzz_log"
    echo "fuzz build check failed"
  else
    tail -n 1 "$fuzz_log"
  fi
  return "$status"
}

rc=0
if compgen -G "$root/tests/system/test_*.py" >/dev/null; then
  export VORN_BIN="$root/build/src/main/vorn"
  export VORN_TEST_SERVER="$root/build/src/test_server/vorn_test_server"
  # The system tests mostly wait (on servers, timers and a browser), so two
  # workers a core share them, each module on one worker. Tests marked
  # "alone" bound a server's time or wait on a restart, so they run
  # afterwards, one at a time.
  /usr/bin/python3 -m pytest -q -n "$(($(nproc) * 2))" --dist loadfile \
    -m "not alone" "$root/tests/system" || rc=$?
  fuzz_check_end || rc=$?
  /usr/bin/python3 -m pytest -q -m alone "$root/tests/system" || rc=$?
else
  fuzz_check_end || rc=$?
fi
exit "$rc"
