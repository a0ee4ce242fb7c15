#!/usr/bin/env bash
# Installs what is missing (what running needs and what the tests need: the
# PostgreSQL server, nginx, the Python peers...), builds everything and runs
# every test. The last lines are CTest's summary.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh" --for test
BUILD_TESTS=ON "$root/scripts/build.sh"
cd "$build_dir"
exec ctest --output-on-failure --parallel "$(nproc)" --timeout 300
