#!/usr/bin/env bash
# Builds the libFuzzer target for the SOAP reader (answers of outside SOAP
# services, read as the proxies read them and compared with a plain reference
# reader) with clang and runs it. Not part of the test command; the main CMake
# build is not touched.
#
#   scripts/fuzz-soap.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS defaults to 60. The corpus starts from fuzz/corpus/soap, grows in
# build-fuzz/soap-corpus and is reused by the next run; inputs that fail land
# in build-fuzz/soap-artifacts. JOBS=N runs N fuzzing processes in parallel.
# Inputs go up to 1 MiB; one that takes longer than 10 s or 2 GB fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
# shellcheck source=fuzz-lib.sh
source "$root/scripts/fuzz-lib.sh"
fuzz_ensure_clang
mkdir -p "$out/soap-corpus"
cp -n "$root"/fuzz/corpus/soap/* "$out/soap-corpus/"

# pugixml comes from Debian as a built library: its own code is not
# instrumented, ours around it is.
fuzz_build soap fuzz/SoapAnswerFuzz.cpp "-lpugixml" -- \
  bridge/soap/SoapReader.cpp platform/AsciiText.cpp

fuzz_run soap "$seconds" 1048576 -timeout=10 -rss_limit_mb=2048 -dict="$root/fuzz/soap.dict" "$@"
