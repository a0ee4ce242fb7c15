#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the programs and the tests need,
# and only those that are missing. Safe to run again.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config openssl
  # libraries the code base builds on
  zlib1g-dev libjpeg62-turbo-dev libssl-dev libboost1.81-dev nlohmann-json3-dev
  libcurl4-openssl-dev libpugixml-dev libcjose-dev
  unixodbc-dev libsqliteodbc odbc-postgresql postgresql
  libavcodec-dev libavutil-dev libswscale-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # an independent JOSE implementation that cross-checks the Absher tokens
  python3-jwcrypto
  # FTP and SFTP servers the tests start on loopback
  python3-pyftpdlib python3-paramiko
  # load runs of the benchmarks
  wrk curl python3 nginx-light
)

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
