#!/usr/bin/env bash
# Installs what building and running need (not the test peers: no PostgreSQL
# server, no nginx), builds, and runs platewise in the foreground on its
# embedded defaults. Stop it with Ctrl+C or SIGTERM.
#
#   bash scripts/run.sh [--with-database] [--home DIR]
#
# The program folder (Platewise.ini, logs, certificates) is build/bin unless
# --home DIR names another; PLATEWISE_HOME=DIR does the same as --home DIR.
# PLATEWISE_RUN_AS_BUILT=1 skips the install and build steps.
# A folder without a certificate gets a self-signed development one.
#
# --with-database also starts platewise-database in the same folder, for trying
# the database service: it listens on 127.0.0.1 only (PlatewiseDatabase.ini is
# written with ListenPort=${PLATEWISE_DATABASE_PORT:-8633} and
# ListenAddress=127.0.0.1 when missing), the bridge is made to trust its
# development certificate ([Requests] CaFile=SSLRootCert in Platewise.ini, added
# when no CaFile is set and taken out again when both stop, so that a later
# plain run verifies outside services against the system's store as before),
# and it stops with the bridge. Its data sources are unixODBC's: /etc/odbc.ini,
# ~/.odbc.ini, or the file ODBCINI names.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

with_database=0
home=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --with-database) with_database=1 ;;
    --home) home="${2:-}"; args+=("$1"); [ $# -gt 1 ] && { args+=("$2"); shift; } ;;
    --home=*) home="${1#--home=}"; args+=("$1") ;;
    *) args+=("$1") ;;
  esac
  shift
done
if [ -z "$home" ] && [ -n "${PLATEWISE_HOME:-}" ]; then
  home="$PLATEWISE_HOME"
  args+=(--home "$home")
fi

# PLATEWISE_RUN_AS_BUILT=1 starts the programs the build folder holds, without
# installing or building first (the README walk-through's test does, beside
# other tests that run those programs).
if [ -z "${PLATEWISE_RUN_AS_BUILT:-}" ]; then
  "$root/scripts/install-deps.sh" --for run
  targets=(platewise)
  [ "$with_database" -eq 1 ] && targets+=(platewise-database)
  # A new build folder is configured without the tests, which need GoogleTest.
  BUILD_TESTS="${BUILD_TESTS:-OFF}" "$root/scripts/build.sh" --target "${targets[@]}"
fi
bin="${BUILD_DIR:-$root/build}/bin"
home="${home:-$bin}"

# A fresh machine has no certificate: make a development one so HTTPS starts too.
"$root/scripts/dev-cert.sh" "$home"
if [ "$with_database" -eq 0 ]; then
  exec "$bin/platewise" "${args[@]}"
fi

# Trusts the development certificate for outside HTTPS services, so that the
# bridge's database deliveries reach the companion; a CaFile of the operator's
# is left alone. Waits for the bridge to write a missing settings file first.
cafile_added=0
trust_companion() {
  local ini="$home/Platewise.ini"
  for _ in $(seq 100); do
    [ -s "$ini" ] && break
    sleep 0.1
  done
  [ -s "$ini" ] || return 0
  grep -qiE '^[[:space:]]*CaFile[[:space:]]*=' "$ini" && return 0
  (
    umask 077
    awk 'BEGIN { done = 0 }
         { print }
         !done && tolower($0) ~ /^[ \t]*\[requests\][ \t\r]*$/ { print "CaFile=SSLRootCert"; done = 1 }
         END { if (!done) { print "[Requests]"; print "CaFile=SSLRootCert" } }' "$ini" >"$ini.run-sh"
    mv "$ini.run-sh" "$ini"
  )
  cafile_added=1
  echo "run.sh: set [Requests] CaFile=SSLRootCert in $ini until both programs stop: outside HTTPS services are" \
    "verified against the development certificate only, so that database deliveries reach platewise-database" >&2
}

# Takes out the line trust_companion added (the first one exactly as written),
# unless the operator has changed it meanwhile.
untrust_companion() {
  local ini="$home/Platewise.ini"
  [ "$cafile_added" -eq 1 ] && [ -f "$ini" ] || return 0
  grep -qx 'CaFile=SSLRootCert' "$ini" || return 0
  (
    umask 077
    awk '!done && $0 == "CaFile=SSLRootCert" { done = 1; next } { print }' "$ini" >"$ini.run-sh"
    mv "$ini.run-sh" "$ini"
  )
  echo "run.sh: took [Requests] CaFile=SSLRootCert out of $ini again" >&2
}

database_ini="$home/PlatewiseDatabase.ini"
if [ ! -e "$database_ini" ]; then
  (umask 077; printf '[Connection]\nListenPort=%s\nListenAddress=127.0.0.1\n' \
    "${PLATEWISE_DATABASE_PORT:-8633}" >"$database_ini")
fi

bridge=""
database=""
# Each program runs in a session of its own, so that Ctrl+C reaches this
# script alone and each program hears of the stop once, from here.
stopping=0
stop() { stopping=1; kill -TERM $bridge $database 2>/dev/null || true; }
trap stop INT TERM
setsid "$bin/platewise" "${args[@]}" &
bridge=$!
trust_companion
# The companion writes a missing Platewise.ini too: it starts once the bridge has.
setsid "$bin/platewise-database" --home "$home" &
database=$!

set +e
wait "$bridge"
status=$?
# A signal ends the wait early; the bridge's own end is what counts.
while kill -0 "$bridge" 2>/dev/null; do
  wait "$bridge"
  status=$?
done
# The companion stops with the bridge; it has heard of a stop from here already.
[ "$stopping" = 1 ] || kill -TERM "$database" 2>/dev/null
wait "$database"
while kill -0 "$database" 2>/dev/null; do wait "$database"; done
untrust_companion
exit "$status"
