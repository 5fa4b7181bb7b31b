#!/usr/bin/env bash
# Builds the server alone (the packages it needs, the vorn target) and runs
# it with a configuration of its own under run/: the data directory
# run/data with the SQLite settings database chosen there, and the
# configuration file run/home/vorn.conf with a random administrator password
# (unless /etc/vorn.conf exists, which the server then reads).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" server

run="$root/run"
data="$run/data"
home="$run/home"
mkdir -p "$data" "$home"
chmod 700 "$data" "$home"
if [ ! -f "$home/vorn.conf" ] && [ ! -f /etc/vorn.conf ]; then
  password=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 24 || true)
  (umask 077 && cat >"$home/vorn.conf" <<CONF
[global]
dataDir = $data

[Log]
debug = false

[WEB]
adminPassword = $password
httpPort = 8888
httpsPort = 9999
ctlPort = 8899
CONF
  )
fi
if [ ! -f "$data/cfg.gob" ]; then
  umask 077
  printf '{\n\t"NodeID": "",\n\t"SettingsDB": {\n\t\t"PluginName": "sqliteSettingsDB",\n\t\t"Params": {\n\t\t\t"DatabaseDir": "%s"\n\t\t}\n\t}\n}' "$data" >"$data/cfg.gob"
fi

conf="$home/vorn.conf"
[ -f /etc/vorn.conf ] && conf=/etc/vorn.conf
http_port=$(sed -n 's/^httpPort *= *//p' "$conf")
ctl_port=$(sed -n 's/^ctlPort *= *//p' "$conf")
echo "vorn: configuration $conf (administrator password: its adminPassword line)"
echo "vorn: data directory $data"
echo "vorn: web console port ${http_port:-8888}, control service 127.0.0.1:${ctl_port:-8899}"
echo "vorn: stop with Ctrl-C"
HOME="$home" exec "$root/build/src/main/vorn"
