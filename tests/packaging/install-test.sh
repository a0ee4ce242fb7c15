#!/usr/bin/env bash
# What "cmake --install" puts in place, under a prefix of its own.
#
#   install-test.sh BUILD_DIR files   the programs, the example settings, the
#                                     README, the units and the sysusers file,
#                                     the units naming the installed programs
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
                share/platewise/Platewise.ini share/platewise/PlatewiseDatabase.ini share/platewise/dev-cert.sh \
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
