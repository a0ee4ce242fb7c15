#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running the programs need
# and, for the tests, what the tests and benchmarks need as well; only those
# that are missing. Safe to run again.
#
#   install-deps.sh [--for run|test] [--list]
#
#   --for run    the toolchain, the libraries and what the programs load at run
#                time, plus curl and python3 for the README's walk-through
#                (scripts/run.sh)
#   --for test   all of that and the test peers: PostgreSQL, MariaDB, nginx, the
#                Python FTP/SFTP/JOSE modules, wrk, GoogleTest, ffmpeg
#                (scripts/test.sh; the default). On a normal Debian host
#                installing PostgreSQL, MariaDB and nginx starts their system
#                services on ports 5432, 3306 and 80 (the tests start servers of
#                their own on free ports and need none of them), which is why
#                running the programs never installs them.
#   --list       print the packages of that set, one a line, and install nothing
set -euo pipefail

usage() { sed -n '6,18s/^# \{0,1\}//p' "$0"; }

purpose=test
list_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --for) purpose="${2:-}"; shift 2 || { usage >&2; exit 2; } ;;
    --for=*) purpose="${1#--for=}"; shift ;;
    --list) list_only=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "install-deps.sh: unknown argument \"$1\"" >&2; usage >&2; exit 2 ;;
  esac
done

run_packages=(
  # toolchain
  g++ cmake ninja-build pkg-config openssl
  # libraries the code base builds on
  zlib1g-dev libjpeg62-turbo-dev libssl-dev libboost1.81-dev nlohmann-json3-dev
  libcurl4-openssl-dev libpugixml-dev libcjose-dev
  libavcodec-dev libavutil-dev libswscale-dev
  # ordering of names by language rules (ICU's collator, platform/Collation)
  libicu-dev
  # the server programs' memory allocator (cmake/Allocator.cmake)
  libmimalloc-dev
  # SRTP, bound by name at start
  libsrtp2-1
  # the companion's ODBC layer and the drivers it loads (clients only, no server);
  # SQLite's own library, whose bounds the companion sets on the SQLite driver's databases
  unixodbc-dev libsqliteodbc odbc-postgresql libsqlite3-dev
  # the README's walk-through: requests, the digest and a local peer
  curl python3
)
test_packages=(
  # GoogleTest and Google Benchmark
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # the real PostgreSQL server the database tests start on loopback
  postgresql
  # the real MariaDB server the database tests start on loopback, and the
  # MariaDB ODBC driver the companion's MySQL kind opens it with
  mariadb-server odbc-mariadb
  # an independent JOSE implementation that cross-checks the Absher tokens
  python3-jwcrypto
  # FTP and SFTP servers the tests start on loopback
  python3-pyftpdlib python3-paramiko
  # load runs of the benchmarks (nginx is their reference)
  wrk nginx-light
  # pgrep for the process-name test; systemd-analyze checks the unit files
  procps systemd
  # ffmpeg and ffprobe make the H.264 and H.265 test streams (libx264,
  # libx265) and decode them as the reference the media tests compare with
  ffmpeg
)

case "$purpose" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "install-deps.sh: --for takes run or test, not \"$purpose\"" >&2; exit 2 ;;
esac

if [ "$list_only" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
