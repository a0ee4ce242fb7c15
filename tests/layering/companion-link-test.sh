#!/usr/bin/env bash
# The database companion links core, platform and the shared bridge units
# only: no symbol of the bridge's server, interfaces or drivers, nor of media
# or recognition, may end up in its executable.
#   companion-link-test.sh PATH-TO-platewise-database
set -euo pipefail
binary="${1:?usage: companion-link-test.sh PATH-TO-platewise-database}"
forbidden='sentrova::(media|recognition|model|net)::|sentrova::bridge::(TPlatewiseServer|TBridgeRequest|TRequestBridge|TPlatewiseCommand|TPlatewiseAuthSession|TParkedRequest)'
symbols="$(nm -C --defined-only "$binary")"
found="$(grep -E "$forbidden" <<<"$symbols" | head -5 || true)"
if [ -n "$found" ]; then
  echo "platewise-database links code it must not:"
  echo "$found"
  exit 1
fi
# The check would pass on an empty file: make sure it read real symbols.
if ! grep -q 'sentrova::dbsvc::' <<<"$symbols"; then
  echo "no symbols of the companion found in $binary"
  exit 1
fi
echo "platewise-database links no bridge server, driver, media or recognition code"
