#!/usr/bin/env bash
# Installs what is missing and builds into build/: the server alone
# (`server`: the packages of packages-server.txt and the vorn target), or
# everything, tests included (`all`, the default). Further arguments go to
# CMake's configure step.
#   scripts/build.sh [server|all] [cmake args...]
# Both kinds configure build/ alike, so that one after the other rebuilds
# nothing that is current. A new build/ gets line tables only: enough for
# backtraces and profiles, a quarter of the objects' size and far less to
# compile and link; one configured already keeps its choice.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind=all
case "${1:-}" in
  server | all) kind="$1"; shift ;;
esac
if [ "$kind" = server ]; then
  "$root/scripts/setup.sh" "$root/scripts/packages-server.txt"
  targets=(--target vorn)
else
  "$root/scripts/setup.sh"
  targets=()
fi
first=()
[ -f "$root/build/CMakeCache.txt" ] || first=(-DVORN_DEBUG_INFO=lines)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${first[@]}" "$@" >/dev/null
cmake --build "$root/build" -j "$(nproc)" "${targets[@]}"
