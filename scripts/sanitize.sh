#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every unit test and the system tests against that server, then
# builds with ThreadSanitizer and runs every unit test. Each test runs as
# soon as its binary links (the system tests once both servers have), so a
# run cut short still says what it covered. A failing test or a sanitizer
# report anywhere fails the script.
#   scripts/sanitize.sh [asan|tsan]...   (both by default)
# SANITIZE_JOBS: build jobs (default: nproc); SANITIZE_TEST_JOBS: unit tests
# run at once beside the build (default: 2); SANITIZE_SYSTEM_JOBS: pytest
# workers for the system tests (default: SANITIZE_JOBS); SANITIZE_FIRST:
# targets to build before the rest, one after another in the order given.
# An INT or TERM stops the build; the tests already started finish, and the
# summary says what ran.
# Each tree keeps build-<kind>/build.log, test-logs/<test>.log and the
# sanitizer reports in reports/<test>/ (reports/system/ for the servers
# that the system tests started).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(asan tsan)
jobs="${SANITIZE_JOBS:-$(nproc)}"
test_jobs="${SANITIZE_TEST_JOBS:-2}"
system_jobs="${SANITIZE_SYSTEM_JOBS:-$jobs}"
"$root/scripts/setup.sh" || exit 1

# Sets the sanitizer options so that reports go to files under $1: a server
# under test writes its stderr to a pipe that nobody reads once the test is
# over.
sanitizer_env() {
  mkdir -p "$1"
  export ASAN_OPTIONS="log_path=$1/asan:detect_leaks=1"
  export UBSAN_OPTIONS="log_path=$1/ubsan:print_stacktrace=1"
  # The suppressions name reports inside the system's gRPC and Abseil
  # libraries only (see the file).
  export TSAN_OPTIONS="log_path=$1/tsan:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
}

# Runs unit test $1 in the background; its result line goes to $results.
start_test() {
  local name="$1"
  started["$name"]=1
  (
    sanitizer_env "$reports/$name"
    t0=$SECONDS
    if (cd "$build" && ctest -R "^$name\$" --output-on-failure) \
      >"$logs/$name.log" 2>&1; then
      result=passed
    else
      result=FAILED
    fi
    found=$(find "$reports/$name" -type f | wc -l)
    echo "$name $result $((SECONDS - t0)) $found" >>"$results"
    echo "[$kind] $name: $result in $((SECONDS - t0)) s, $found sanitizer report(s)"
  ) &
  unit_pids+=($!)
}

# Waits while $test_jobs unit tests are running.
wait_for_slot() {
  while :; do
    local live=() pid
    for pid in "${unit_pids[@]}"; do
      kill -0 "$pid" 2>/dev/null && live+=("$pid")
    done
    unit_pids=("${live[@]}")
    [ ${#unit_pids[@]} -lt "$test_jobs" ] && return
    wait -n "${unit_pids[@]}" 2>/dev/null || true
  done
}

# Runs the whole tests/system in the background against this tree's servers.
start_system_tests() {
  system_started=1
  echo "[$kind] system tests started"
  (
    sanitizer_env "$reports/system"
    t0=$SECONDS
    export VORN_BIN="$build/src/main/vorn"
    export VORN_TEST_SERVER="$build/src/test_server/vorn_test_server"
    # As scripts/test.sh: the tests mostly wait, so they share workers a
    # module each; those marked "alone" run afterwards, one at a time.
    rc=0
    /usr/bin/python3 -m pytest -q -rfE -p no:cacheprovider \
      -n "$system_jobs" --dist loadfile -m "not alone" \
      "$root/tests/system" >"$logs/system.log" 2>&1 || rc=$?
    /usr/bin/python3 -m pytest -q -rfE -p no:cacheprovider -m alone \
      "$root/tests/system" >"$logs/system-alone.log" 2>&1 || rc=$?
    echo "$rc $((SECONDS - t0))" >"$build/system-result"
    echo "[$kind] system tests done in $((SECONDS - t0)) s: $(tail -n 1 "$logs/system.log"); alone: $(tail -n 1 "$logs/system-alone.log")"
  ) &
  system_pid=$!
}

# Called for every binary that is linked and current: starts each test
# whose binaries are all current now.
linked() {
  local name="$1" test exe ready
  [ -z "$name" ] || current["$name"]=1
  for test in "${tests[@]}"; do
    [ -z "${started[$test]:-}" ] || continue
    ready=1
    for exe in ${needs[$test]:-}; do
      [ -n "${current[$exe]:-}" ] || ready=""
    done
    if [ -n "$ready" ]; then
      wait_for_slot
      start_test "$test"
    fi
  done
  if [ "$kind" = asan ] && [ -z "$system_started" ]; then
    if [ -n "${current[vorn]:-}" ] && [ -n "${current[vorn_test_server]:-}" ]; then
      start_system_tests
    fi
  fi
}

# Prints what ran in this tree and what each sanitizer found.
summarize() {
  local name result secs found ran=0 passed=0 failed=() missing=()
  echo "== $kind: build ${build_status} in ${build_secs} s; all tests done ${total_secs} s after the start"
  while read -r name result secs found; do
    ran=$((ran + 1))
    if [ "$result" = passed ]; then
      passed=$((passed + 1))
    else
      failed+=("$name")
    fi
  done <"$results"
  for name in "${tests[@]}"; do
    [ -n "${started[$name]:-}" ] || missing+=("$name")
  done
  echo "== $kind: unit tests: ${#tests[@]} in the tree, $ran ran, $passed passed, ${#failed[@]} failed${failed:+: ${failed[*]}}"
  [ ${#missing[@]} -eq 0 ] || echo "== $kind: not run (not built): ${missing[*]}"
  for name in "${failed[@]}"; do
    echo "-- $logs/$name.log (failures):"
    grep -E '^\[  FAILED  \]|Failure|Timeout|\*\*\*' "$logs/$name.log" | head -n 20
  done
  if [ "$kind" = asan ]; then
    if [ -f "$build/system-result" ]; then
      read -r rc secs <"$build/system-result"
      echo "== $kind: system tests (exit $rc, $secs s): $(tail -n 1 "$logs/system.log"); alone: $(tail -n 1 "$logs/system-alone.log")"
      grep -hE '^(FAILED|ERROR) ' "$logs/system.log" "$logs/system-alone.log" | head -n 40
    else
      echo "== $kind: system tests: not run (servers not built)"
    fi
  fi
  local files
  mapfile -t files < <(find "$reports" -type f | sort)
  echo "== $kind: sanitizer reports: ${#files[@]} file(s)"
  for report in "${files[@]}"; do
    echo "-- ${report#"$reports"/}: $(grep -m1 '^SUMMARY' "$report" || head -n 1 "$report")"
  done
}

# Builds the binaries that tests run, a few at a time, those nearest to
# being built first, then everything else. A TERM stops it where it is.
build_tree() {
  local step="" first=(${SANITIZE_FIRST:-}) wanted batch=1
  trap '[ -z "$step" ] || kill "$step" 2>/dev/null; exit 1' TERM
  mapfile -t wanted < <(printf '%s\n' ${needs[*]} | sort -u)
  [ "$kind" = asan ] && wanted+=(vorn vorn_test_server)
  while [ ${#first[@]} -gt 0 ] || [ ${#wanted[@]} -gt 0 ]; do
    if [ ${#first[@]} -eq 0 ]; then
      mapfile -t wanted < <(python3 "$root/scripts/build_order.py" "$build" "${wanted[@]}")
      first=("${wanted[@]:0:4}") && wanted=("${wanted[@]:4}") && batch=4
    fi
    ninja -C "$build" -j "$jobs" -k 0 "${first[@]:0:$batch}" &
    step=$! && wait "$step"
    first=("${first[@]:$batch}")
  done
  ninja -C "$build" -j "$jobs" -k 0 &
  step=$! && wait "$step"
  echo "[ninja exit $?]"
}

failed_kinds=()
for kind in "${kinds[@]}"; do
  case "$kind" in
    asan) sanitize=address,undefined ;;
    tsan) sanitize=thread ;;
    *) echo "unknown sanitizer kind: $kind" >&2; exit 2 ;;
  esac
  t_start=$SECONDS
  build="$root/build-$kind"
  reports="$build/reports"
  logs="$build/test-logs"
  results="$build/results"
  # Configured here each time, so the build need not re-check its globs:
  # that check would make the dry run below stop at "Re-running CMake".
  # Line tables are all a sanitizer's stacks need.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORN_SANITIZE="$sanitize" -DVORN_DEBUG_INFO=lines \
    -DCMAKE_SUPPRESS_REGENERATION=ON \
    >/dev/null || exit 1
  rm -rf "$reports" "$logs" "$results" "$build/system-result"
  mkdir -p "$reports" "$logs" && : >"$results"
  unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS

  declare -A needs=() current=() started=()
  unit_pids=() system_started="" system_pid=""
  mapfile -t tests < <(cd "$build" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p')
  # The binaries of this tree that each test runs (its own, a fixture that
  # a script checks, a fuzz target that replays a corpus).
  while IFS= read -r line; do
    name="${line#add_test(\[=\[}" && name="${name%%]=]*}"
    needs["$name"]=$(grep -o "\"$build/[^\"]*\"" <<<"$line" | sed 's#.*/##; s/"$//' | xargs)
  done < <(find "$build" -name CTestTestfile.cmake -exec grep -h '^add_test' {} +)

  # Binaries that the build will relink; every other one is current now.
  declare -A stale=()
  while read -r path; do
    stale["${path##*/}"]=1
  done < <(ninja -C "$build" -n 2>/dev/null |
    sed -n 's/.*Linking CXX executable //p')
  for name in ${needs[*]} vorn vorn_test_server; do
    [ -n "${stale[$name]:-}" ] || current["$name"]=1
  done
  linked ""

  # Ninja prints a step's line when the step ends, so a "Linking" line
  # means the binary is ready.
  build_status=failed
  cut_short=""
  progress="$build/.progress"
  rm -f "$progress" && mkfifo "$progress"
  build_tree >"$progress" 2>&1 &
  builder=$!
  trap 'cut_short=1; kill "$builder" 2>/dev/null' INT TERM
  while IFS= read -r line; do
    case "$line" in
      "[ninja exit 0]") build_status=passed ;;
      *"Linking CXX executable "*) echo "$line" >>"$build/build.log"; linked "${line##*/}" ;;
      *) echo "$line" >>"$build/build.log" ;;
    esac
  done <"$progress"
  wait "$builder" 2>/dev/null
  trap - INT TERM
  rm -f "$progress"
  [ -z "$cut_short" ] || build_status="cut short"
  build_secs=$((SECONDS - t_start))
  echo "[$kind] build $build_status in $build_secs s (log: $build/build.log)"
  [ "$build_status" = passed ] || grep -A 12 '^FAILED' "$build/build.log" | head -n 60

  wait "${unit_pids[@]}" 2>/dev/null
  [ -z "$system_pid" ] || wait "$system_pid"
  total_secs=$((SECONDS - t_start))
  summarize
  problems=$(awk '$2 != "passed" || $4 != 0' "$results" | wc -l)
  reports_found=$(find "$reports" -type f | wc -l)
  system_ok=true
  if [ "$kind" = asan ]; then
    { [ -f "$build/system-result" ] && [ "$(cut -d' ' -f1 "$build/system-result")" = 0 ]; } ||
      system_ok=false
  fi
  if [ "$build_status" != passed ] || [ "$problems" -gt 0 ] ||
    [ "$reports_found" -gt 0 ] || ! $system_ok; then
    failed_kinds+=("$kind")
  fi
  unset needs current started stale
  [ -z "$cut_short" ] || break
done
if [ ${#failed_kinds[@]} -gt 0 ]; then
  echo "sanitized runs that failed: ${failed_kinds[*]}" >&2
  exit 1
fi
echo "sanitized runs passed: ${kinds[*]}"
