#!/usr/bin/env bash
# Builds the libFuzzer target for TCommParams::Deserialize with clang and runs
# it. Not part of the test command; the main CMake build is not touched.
#
#   scripts/fuzz-commparams.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS defaults to 60. The corpus grows in build-fuzz/commparams-corpus and
# is reused by the next run; inputs that fail land in
# build-fuzz/commparams-artifacts. JOBS=N runs N fuzzing processes in parallel
# on the same corpus (default 1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
corpus="$out/commparams-corpus"
# shellcheck source=fuzz-lib.sh
source "$root/scripts/fuzz-lib.sh"
fuzz_ensure_clang
mkdir -p "$corpus"

# The units the parser needs, nothing else.
fuzz_build commparams fuzz/CommParamsFuzz.cpp "-lz -licui18n -licuuc" -- \
  core/CommParams.cpp core/ListsLibrary.cpp core/GeneralHelpers.cpp core/LocaleText.cpp \
  core/StringHelpers.cpp core/Utf16.cpp core/DateTime.cpp core/FormatSettings.cpp \
  platform/Ansi.cpp platform/AsciiText.cpp platform/Collation.cpp platform/TickCount.cpp

# Seeds: the empty block, an Integer and a String, and one parameter of every type.
seed() { printf "$2" >"$corpus/seed-$1"; }
seed empty '\x01\x00\x00\x00\x00'
seed int-string '\x01\x02\x00\x00\x00\x01A\x01\x04\x00\x00\x00\x05\x00\x00\x00\x04Name\x08\x02\x00\x00\x00\xc3\xa9'
seed every-type '\x01\x0a\x00\x00\x00\x01I\x01\x04\x00\x00\x00\xfe\xff\xff\xff\x01C\x02\x04\x00\x00\x00\xef\xbe\xad\xde\x01L\x03\x08\x00\x00\x00\x08\x07\x06\x05\x04\x03\x02\x01\x01D\x04\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\xf8\x3f\x01T\x05\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x40\x01B\x06\x01\x00\x00\x00\x01\x01A\x07\x02\x00\x00\x00\xe9\x80\x01S\x08\x03\x00\x00\x00\xe2\x82\xac\x01Y\x09\x02\x00\x00\x00\x00\xff\x01F\x0a\x04\x00\x00\x00\x00\x00\x00\xbf'
seed duplicates '\x01\x02\x00\x00\x00\x02Id\x01\x04\x00\x00\x00\x01\x00\x00\x00\x02ID\x01\x04\x00\x00\x00\x02\x00\x00\x00'

fuzz_run commparams "$seconds" 4096 "$@"
