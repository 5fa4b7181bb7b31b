#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests under CTest, then
# the system tests that drive the real server binary.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" all
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)")
"$root/fuzz/build_check.sh"
if compgen -G "$root/tests/system/test_*.py" >/dev/null; then
  export VORN_BIN="$root/build/src/main/vorn"
  export VORN_TEST_SERVER="$root/build/src/test_server/vorn_test_server"
  # The system tests mostly wait (on servers, timers and a browser), so two
  # workers a core share them, each module on one worker. Tests marked
  # "alone" bound a server's time or wait on a restart, so they run
  # afterwards, one at a time.
  rc=0
  /usr/bin/python3 -m pytest -q -n "$(($(nproc) * 2))" --dist loadfile \
    -m "not alone" "$root/tests/system" || rc=$?
  /usr/bin/python3 -m pytest -q -m alone "$root/tests/system" || rc=$?
  exit "$rc"
fi
