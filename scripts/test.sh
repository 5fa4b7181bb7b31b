#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests under CTest, then
# the system tests that drive the real server binary.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)")
if compgen -G "$root/tests/system/test_*.py" >/dev/null; then
  VORN_BIN="$root/build/src/main/vorn" \
    VORN_TEST_SERVER="$root/build/src/test_server/vorn_test_server" \
    /usr/bin/python3 -m pytest -q "$root/tests/system"
fi
