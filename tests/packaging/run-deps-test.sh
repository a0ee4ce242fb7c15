#!/usr/bin/env bash
# scripts/run.sh installs what building and running need and no server: on a
# normal Debian host PostgreSQL and nginx would start system services on 5432
# and 80. The test set still holds them, since scripts/test.sh needs them.
#
#   run-deps-test.sh SOURCE_DIR
set -euo pipefail
source_dir="${1:?usage: run-deps-test.sh SOURCE_DIR}"
servers='^(postgresql(-[0-9]+)?|postgresql-common|nginx(-light|-core|-full|-extras)?|apache2|mariadb-server|mysql-server)$'
run="$(bash "$source_dir/scripts/install-deps.sh" --for run --list)"
test="$(bash "$source_dir/scripts/install-deps.sh" --for test --list)"
status=0

if grep -E "$servers" <<<"$run"; then
  echo "^ in the run set"
  status=1
fi
grep -q 'install-deps.sh" --for run$' "$source_dir/scripts/run.sh" ||
  { echo "scripts/run.sh does not install with --for run"; status=1; }
grep -q 'install-deps.sh" --for test$' "$source_dir/scripts/test.sh" ||
  { echo "scripts/test.sh does not install with --for test"; status=1; }
for package in $run postgresql mariadb-server odbc-mariadb nginx-light googletest python3-paramiko; do
  grep -qx "$package" <<<"$test" || { echo "the test set lacks $package"; status=1; }
done

# Nor does anything the run set depends on pull a server in (Recommends are
# not installed). Needs apt's package lists, which the machine that installed
# the packages has.
if command -v apt-cache >/dev/null && apt-cache show cmake >/dev/null 2>&1; then
  # shellcheck disable=SC2086
  closure="$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $run 2>/dev/null | grep -v '^ ' | sort -u)"
  if grep -E "$servers" <<<"$closure"; then
    echo "^ pulled in by the run set's dependencies"
    status=1
  fi
fi
[ "$status" -eq 0 ] && echo "the run set installs no server"
exit "$status"
