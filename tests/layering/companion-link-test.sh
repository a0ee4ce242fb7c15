#!/usr/bin/env bash
# The database companion links the code base's libraries (core, model, net,
# media, recognition), the shared part of the bridge and the bridge's SOAP
# library (the service proxies, which it carries as the bridge does), and runs
# their start-up entries; it never links the bridge's server, interfaces or
# drivers: no symbol that the bridge's own library defines may end up in its
# executable.
#   companion-link-test.sh PATH-TO-platewise-database PATH-TO-libsentrova_bridge.a
set -euo pipefail
export LC_ALL=C  # one collation for sort and comm
binary="${1:?usage: companion-link-test.sh PATH-TO-platewise-database PATH-TO-libsentrova_bridge.a}"
bridgeLibrary="${2:?usage: companion-link-test.sh PATH-TO-platewise-database PATH-TO-libsentrova_bridge.a}"

# The strong definitions (code, data, read-only data) of a file, demangled,
# one a line. Weak ones (inline functions, template instances) may be shared
# with the libraries below the bridge and are left out.
strongSymbols() { nm -C --defined-only "$1" | awk '$2 ~ /^[TDBR]$/ { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' | sort -u; }

companion="$(strongSymbols "$binary")"
bridge="$(strongSymbols "$bridgeLibrary")"
if [ -z "$bridge" ]; then
  echo "no symbols of the bridge found in $bridgeLibrary"
  exit 1
fi
status=0
found="$(comm -12 <(echo "$bridge") <(echo "$companion") | head -5 || true)"
if [ -n "$found" ]; then
  echo "platewise-database links code of the bridge's server or drivers:"
  echo "$found"
  status=1
fi
# The same by name, for what only inline or weak code would carry.
forbidden='sentrova::bridge::(TPlatewiseServer|TBridgeRequest|TRequestBridge|TPlatewiseCommand|TPlatewiseAuthSession|TParkedRequest)'
found="$(grep -E "$forbidden" <<<"$companion" | head -5 || true)"
if [ -n "$found" ]; then
  echo "platewise-database links bridge classes it must not:"
  echo "$found"
  status=1
fi
# It does carry every library it starts, and its own code (the check would
# pass on an empty file otherwise).
for entry in 'sentrova::core::RegisterCoreRoutines()' 'sentrova::net::RegisterNetRoutines()' \
             'sentrova::model::RegisterModelRoutines()' 'sentrova::media::RegisterMediaRoutines()' \
             'sentrova::recognition::RegisterRecognitionRoutines()' \
             'sentrova::bridge::RegisterBridgeSharedRoutines()' 'sentrova::bridge::RegisterSoapRoutines()' \
             'sentrova::dbsvc::RegisterDatabaseServiceRoutines()'; do
  if ! grep -qxF "$entry" <<<"$companion"; then
    echo "platewise-database lacks the start-up entry $entry"
    status=1
  fi
done
# It carries the three SOAP proxies: their registrations and their factories.
for proxy in PortalRFBProtocol::Register PortalRFBProtocol::GetWSLeituraOCRSoapPort \
             RadarProtocol::Register RadarProtocol::GetRadar \
             SIVVEProtocol::Register SIVVEProtocol::GetIWsPULPR; do
  if ! grep -q "^\(.* \)\?sentrova::bridge::$proxy(" <<<"$companion"; then
    echo "platewise-database lacks the SOAP proxy code sentrova::bridge::$proxy"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "platewise-database links its layers, the SOAP proxies, and no bridge server or driver code"
exit "$status"
