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
set -euo pipefail
build="${1:?usage: install-test.sh BUILD_DIR files|units}"
mode="${2:?usage: install-test.sh BUILD_DIR files|units}"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
units="$prefix/lib/systemd/system"

case "$mode" in
  files)
    status=0
    for file in bin/platewise bin/platewise-database bin/platewise-keystore \
                share/platewise/Platewise.ini share/platewise/PlatewiseDatabase.ini \
                share/platewise/PlatewiseDatabaseLog.ini share/platewise/dev-cert.sh \
                share/doc/Platewise/README.md lib/sysusers.d/platewise.conf \
                lib/systemd/system/platewise.service lib/systemd/system/platewise-database.service; do
      [ -e "$prefix/$file" ] || { echo "not installed: $file"; status=1; }
    done
    for program in bin/platewise bin/platewise-database bin/platewise-keystore share/platewise/dev-cert.sh; do
      [ -x "$prefix/$program" ] || { echo "not executable: $program"; status=1; }
    done
    for unit in platewise platewise-database; do
      line="ExecStart=$prefix/bin/$unit --home /var/lib/$unit"
      grep -qxF "$line" "$units/$unit.service" || { echo "$unit.service lacks: $line"; status=1; }
      for key in Restart=on-failure User=platewise "StateDirectory=$unit" StateDirectoryMode=0700 UMask=0077; do
        grep -qxF "$key" "$units/$unit.service" || { echo "$unit.service lacks: $key"; status=1; }
      done
    done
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
    port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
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
  *) echo "unknown mode $mode"; exit 2 ;;
esac
