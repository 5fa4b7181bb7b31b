#!/usr/bin/env bash
# Installs the Debian packages of the package lists given as arguments
# (packages-server.txt: what building and running the server needs;
# packages-tests.txt: what the tests add), of both by default; does nothing
# when all are present already.
#   scripts/setup.sh [list...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lists=("$@")
[ ${#lists[@]} -gt 0 ] || lists=("$here/packages-server.txt" "$here/packages-tests.txt")
mapfile -t wanted < <(cat "${lists[@]}" | grep -v '^\s*#' | sed '/^\s*$/d')
# One query for the whole list: one per package takes seconds on a busy host.
declare -A installed=()
while read -r pkg status; do
  if [ "$status" = "installed" ]; then installed[$pkg]=1; fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" \
           2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
  [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # The directory server is only started by the tests, with their own
  # configuration: no system instance is configured or started.
  echo "slapd slapd/no_configuration boolean true" |
    "${sudo_cmd[@]}" debconf-set-selections
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
