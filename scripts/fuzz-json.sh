#!/usr/bin/env bash
# Builds the libFuzzer target for JSON from outside as the bridge reads it
# (request bodies and their credentials, event posts, gateway callbacks,
# services' answers and their flattening) with clang and runs it. Not part of
# the test command; the main CMake build is not touched.
#
#   scripts/fuzz-json.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS defaults to 60. The corpus starts from fuzz/corpus/json, grows in
# build-fuzz/json-corpus and is reused by the next run; inputs that fail land
# in build-fuzz/json-artifacts. Inputs are at most 1 MiB and the process may
# hold at most 2048 MB (-rss_limit_mb), far above what the bounds let one
# input cost: a reader or a flattening that grows with an input's shape
# instead of its size fails the run. JOBS=N runs N fuzzing processes in
# parallel.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
# shellcheck source=fuzz-lib.sh
source "$root/scripts/fuzz-lib.sh"
fuzz_ensure_clang
mkdir -p "$out/json-corpus"
cp -n "$root"/fuzz/corpus/json/* "$out/json-corpus/"

# The readers and what they link, nothing else.
fuzz_build json fuzz/OutsideJSONFuzz.cpp "-lssl -lcrypto -lz -ldl -licui18n -licuuc" -- \
  core/JSONText.cpp \
  bridge/PlatewiseAuthSessionList.cpp bridge/PlatewiseWebUtils.cpp \
  bridge/shared/LPREventRequest.cpp bridge/shared/PlatewiseLog.cpp bridge/shared/PlatewiseServerTypes.cpp \
  bridge/shared/PlatewiseServerUtils.cpp bridge/shared/Service.cpp \
  core/BlockCiphers.cpp core/Config.cpp core/DateTime.cpp core/FileSystem.cpp core/FormatSettings.cpp \
  core/FuncoesCrypt.cpp core/GeneralHelpers.cpp core/LibraryLoader.cpp core/LocaleText.cpp core/SafeString.cpp \
  core/ServiceTimer.cpp core/StartupRoutines.cpp core/StringHelpers.cpp core/Threads.cpp core/Types.cpp core/Utf16.cpp \
  media/HTTPMediaMime.cpp \
  platform/Ansi.cpp platform/AsciiText.cpp platform/Collation.cpp platform/HttpHeaders.cpp platform/IniFile.cpp platform/IntegerText.cpp \
  platform/MessageQueue.cpp platform/PosixFile.cpp platform/ProgramFolder.cpp platform/Registry.cpp \
  platform/ThreadName.cpp platform/TickCount.cpp

fuzz_run json "$seconds" 1048576 -rss_limit_mb=2048 "$@"
