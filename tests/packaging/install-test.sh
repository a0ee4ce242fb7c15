#!/usr/bin/env bash
# What "cmake --install" puts in place, under a prefix of its own.
#
#   install-test.sh BUILD_DIR files   the programs, the example settings, the
#                                     README, the units and the sysusers file,
#                                     the units naming the installed programs;
#                                     the companion's examples, installed as the
#                                     README's recipe does, start it with its
#                                     log where their LogPath says
#   install-test.sh BUILD_DIR units   systemd-analyze verify accepts the units
#                                     as installed, without a word (exit 77,
#                                     skipped, when it is not installed)
#   install-test.sh BUILD_DIR starts  both installed programs start in a home
#                                     of their own, run every start-up entry
#                                     and load the installed device-model
#                                     catalogue, and stop on SIGTERM
set -euo pipefail
# shellcheck source=tests/support/free-port.sh
source "$(dirname "$0")/../support/free-port.sh"
build="${1:?usage: install-test.sh BUILD_DIR files|units|starts}"
mode="${2:?usage: install-test.sh BUILD_DIR files|units|starts}"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
units="$prefix/lib/systemd/system"

case "$mode" in
  files)
    status=0
    for file in bin/platewise bin/platewise-database bin/platewise-database-worker bin/platewise-keystore \
                share/platewise/Platewise.ini share/platewise/PlatewiseDatabase.ini \
                share/platewise/PlatewiseDatabaseLog.ini share/platewise/dev-cert.sh \
                share/platewise/DeviceModels.catalogue \
                share/doc/Platewise/README.md lib/sysusers.d/platewise.conf \
                lib/systemd/system/platewise.service lib/systemd/system/platewise-database.service; do
      [ -e "$prefix/$file" ] || { echo "not installed: $file"; status=1; }
    done
    for program in bin/platewise bin/platewise-database bin/platewise-database-worker bin/platewise-keystore share/platewise/dev-cert.sh; do
      [ -x "$prefix/$program" ] || { echo "not executable: $program"; status=1; }
    done
    for unit in platewise platewise-database; do
      line="ExecStart=$prefix/bin/$unit --home /var/lib/$unit"
      grep -qxF "$line" "$units/$unit.service" || { echo "$unit.service lacks: $line"; status=1; }
      for key in Restart=on-failure User=platewise "StateDirectory=$unit" StateDirectoryMode=0700 UMask=0077; do
        grep -qxF "$key" "$units/$unit.service" || { echo "$unit.service lacks: $key"; status=1; }
      done
    done
    # The companion's memory backstop.
    grep -qx 'MemoryMax=[0-9]*[KMG]' "$units/platewise-database.service" ||
      { echo "platewise-database.service lacks: MemoryMax="; status=1; }
    # The installed program answers as the one built.
    "$prefix/bin/platewise" --version | grep -q '^platewise SENTROVA ' || { echo "installed platewise --version"; status=1; }

    # The companion's log goes to the folder its unit makes for it.
    share="$prefix/share/platewise"
    grep -qxF 'LogsDirectory=platewise-database' "$units/platewise-database.service" ||
      { echo "platewise-database.service lacks: LogsDirectory=platewise-database"; status=1; }
    for line in '[LOG]' 'LogActivated=1' 'LogPath=/var/log/platewise-database/'; do
      grep -qxF "$line" "$share/PlatewiseDatabaseLog.ini" || { echo "PlatewiseDatabaseLog.ini lacks: $line"; status=1; }
    done
    # Installed as the recipe does (the log settings as Platewise.ini), with
    # a free port and a log folder of the test's own, the two examples start
    # the companion without a warning, and its log is where LogPath says.
    home="$prefix/home"
    logs="$prefix/logs/"
    mkdir -p "$home" "$logs"
    reserve_port port
    sed "s/^ListenPort=.*/ListenPort=$port/" "$share/PlatewiseDatabase.ini" >"$home/PlatewiseDatabase.ini"
    sed "s|^LogPath=.*|LogPath=$logs|" "$share/PlatewiseDatabaseLog.ini" >"$home/Platewise.ini"
    bash "$share/dev-cert.sh" "$home" >/dev/null 2>&1
    "$prefix/bin/platewise-database" --home "$home" >"$prefix/companion.out" 2>"$prefix/companion.err" &
    companion=$!
    for _ in $(seq 1 100); do
      grep -qs 'listening on' "$prefix/companion.out" && break
      kill -0 "$companion" 2>/dev/null || break
      sleep 0.2
    done
    kill -TERM "$companion" 2>/dev/null || true
    wait "$companion" || true
    if ! grep -qs "Actived REST Communication Server...$port" "$logs"/Platewise_Database_*.txt; then
      echo "the companion with the example settings logged no start in $logs:"
      ls "$logs"; cat "$prefix/companion.out" "$prefix/companion.err"
      status=1
    fi
    if grep -i 'warning' "$prefix/companion.err"; then status=1; fi
    exit "$status"
    ;;
  units)
    if ! command -v systemd-analyze >/dev/null; then
      echo "systemd-analyze is not installed (bash scripts/install-deps.sh --for test installs it)"
      exit 77
    fi
    # It answers 0 for unknown keys and values it ignores, so any word about
    # our units is a failure too.
    if ! output="$(systemd-analyze verify "$units/platewise.service" "$units/platewise-database.service" 2>&1)"; then
      echo "$output"
      exit 1
    fi
    if grep -i 'platewise' <<<"$output"; then exit 1; fi
    echo "systemd-analyze verify accepts both units"
    ;;
  starts)
    catalogue="$prefix/share/platewise/DeviceModels.catalogue"
    # Starts PROGRAM in HOME, waits for its start report, stops it; the report on stdout.
    startAndStop() {
      local program="$1" home="$2" pid line status=0
      "$prefix/bin/$program" --home "$home" >"$home/stdout" 2>"$home/stderr" &
      pid=$!
      for _ in $(seq 1 200); do
        grep -q ': device-model catalogue \|: no device-model catalogue' "$home/stdout" 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" || status=$?
      [ "$status" -eq 0 ] || { echo "$program exited $status"; cat "$home/stderr"; return 1; }
    }
    status=0
    for program in platewise platewise-database; do
      home="$prefix/home-$program"
      mkdir -p "$home"
      bash "$prefix/share/platewise/dev-cert.sh" "$home" >/dev/null
      if [ "$program" = platewise ]; then
        reserve_port http
        reserve_port https
        printf '[Server]\nHTTPPort=%s\nHTTPSPort=%s\n' "$http" "$https" >"$home/Platewise.ini"
        for section in Cortex MuralhaPaulista MuralhaPaulistaV1_3 ReceitaFederal; do
          reserve_port http
          reserve_port https
          printf '[%s]\nConnectionPort_HTTP=%s\nConnectionPort_HTTPS=%s\n' "$section" "$http" "$https" \
            >>"$home/Platewise.ini"
        done
      else
        reserve_port port
        printf '[Connection]\nListenPort=%s\nListenAddress=127.0.0.1\n' "$port" >"$home/PlatewiseDatabase.ini"
      fi
      startAndStop "$program" "$home" || { status=1; continue; }
      grep -q "^$program: start-up entries core, net, model, media, recognition, bridge/shared, .*none failed" \
        "$home/stdout" || { echo "$program ran not every start-up entry:"; cat "$home/stdout"; status=1; }
      grep -q "^$program: device-model catalogue $catalogue: [1-9][0-9]* media device models" "$home/stdout" ||
        { echo "$program did not load $catalogue:"; cat "$home/stdout"; status=1; }
    done
    [ "$status" -eq 0 ] && echo "both installed programs start with every entry and the installed catalogue"
    exit "$status"
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
