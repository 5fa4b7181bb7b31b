#!/usr/bin/env bash
# Fetches the console's front-end files from the npm registry into
# src/ctl_ng/static, with their licences, after checking each package's
# SHA-512 against the integrity the registry publishes for it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dest="$root/src/ctl_ng"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# fetch <package> <version>: unpacks the checked tarball into $work/<package>.
fetch() {
  local pkg="$1" version="$2" want tarball got
  want="$(npm view "$pkg@$version" dist.integrity)"
  tarball="$(npm view "$pkg@$version" dist.tarball)"
  case "$want" in sha512-*) ;; *) echo "$pkg@$version: no SHA-512 integrity" >&2; exit 1 ;; esac
  (cd "$work" && npm pack --silent "$pkg@$version" >/dev/null)
  local file="$work/$(basename "$tarball")"
  got="sha512-$(openssl dgst -sha512 -binary "$file" | base64 -w0)"
  if [ "$got" != "$want" ]; then
    echo "$pkg@$version: SHA-512 mismatch ($got, registry says $want)" >&2
    exit 1
  fi
  mkdir -p "$work/$pkg"
  tar -xzf "$file" -C "$work/$pkg" --strip-components=1
}

fetch bootstrap 4.6.2
fetch jquery 3.6.1
install -m 0644 "$work/bootstrap/dist/css/bootstrap.min.css" "$dest/static/css/bootstrap.min.css"
install -m 0644 "$work/bootstrap/dist/js/bootstrap.bundle.min.js" "$dest/static/js/bootstrap.bundle.min.js"
install -m 0644 "$work/jquery/dist/jquery.min.js" "$dest/static/js/jquery-3.6.1.min.js"
install -m 0644 "$work/bootstrap/LICENSE" "$dest/licenses/bootstrap-4.6.2.LICENSE"
install -m 0644 "$work/jquery/LICENSE.txt" "$dest/licenses/jquery-3.6.1.LICENSE"
echo "console files refreshed"
