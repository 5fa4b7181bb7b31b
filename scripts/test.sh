#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests under CTest, the
# build checks (the fuzz targets, CMake's default generator), then the
# system tests that drive the real server binary.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" all
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)")

# Two build checks are all compiling while most system tests wait, so they
# run beside them at a lower priority and take mostly the CPU they leave
# idle; not the lowest, which a busy runner would starve. They end before
# the tests marked "alone" start, since those bound a server's time or CPU.
# - The fuzz targets compile and link with clang.
# - CMake's default generator (Unix Makefiles, as packagers build) runs
#   the build's own steps as well as Ninja does: a configure, and the
#   console's library, whose built-in files such steps pack. Ninja makes
#   the folders of a step's outputs itself; the default generator does not.
#   The library's own sources and steps are what differ ("ctl_ng/fast"
#   leaves out the libraries it links with, which its compiling does not
#   need: a few seconds instead of minutes of a cold cache), beside the
#   packing tool they run. They compile without the cache: an object found
#   there skips the assembler, which reads the packed files.
generator_check() {
  local build="$root/build-make"
  nice -n 5 cmake -S "$root" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_DEBUG_INFO=lines \
    -DVORN_BUILD_TESTS=OFF >/dev/null
  nice -n 5 cmake --build "$build" -j "$(nproc)" --target vorn_static_pack
  CCACHE_DISABLE=1 nice -n 5 make -C "$build" -j "$(nproc)" ctl_ng/fast
  echo "default generator check: the console's library builds"
}
fuzz_log="$(mktemp)"
generator_log="$(mktemp)"
trap 'rm -f "$fuzz_log" "$generator_log"' EXIT
nice -n 5 "$root/fuzz/build_check.sh" >"$fuzz_log" 2>&1 &
fuzz_check=$!
generator_check >"$generator_log" 2>&1 &
generator_check=$!
# Waits for one build check (its process, log and name) and says how it
# ended: its last line, or its whole log when it failed.
check_end() {
  local status=0
  wait "$1" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$2"
    echo "$3 failed"
  else
    tail -n 1 "$2"
  fi
  return "$status"
}
checks_end() {
  local status=0
  check_end "$fuzz_check" "$fuzz_log" "fuzz build check" || status=$?
  check_end "$generator_check" "$generator_log" "default generator check" ||
    status=$?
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
  checks_end || rc=$?
  /usr/bin/python3 -m pytest -q -m alone "$root/tests/system" || rc=$?
else
  checks_end || rc=$?
fi
exit "$rc"
