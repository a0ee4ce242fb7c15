#!/usr/bin/env bash
# Builds the libFuzzer target for the still-image road (frame metadata, the
# native JPEG decoder, the grey copy and JPEG re-encoding) with clang and runs
# it. Not part of the test command; the main CMake build is not touched.
#
#   scripts/fuzz-jpeg.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS defaults to 60. The corpus starts from fuzz/corpus/jpeg, grows in
# build-fuzz/jpeg-corpus and is reused by the next run; inputs that fail land
# in build-fuzz/jpeg-artifacts. JOBS=N runs N fuzzing processes in parallel.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
# shellcheck source=fuzz-lib.sh
source "$root/scripts/fuzz-lib.sh"
fuzz_ensure_clang
"$root/scripts/install-deps.sh"  # libjpeg-turbo's headers
mkdir -p "$out/jpeg-corpus"
cp -n "$root"/fuzz/corpus/jpeg/* "$out/jpeg-corpus/"

media=()
for source in "$root"/media/*.cpp; do media+=("media/$(basename "$source")"); done
fuzz_build jpeg fuzz/JPEGDecodeFuzz.cpp "-ljpeg -lz -ldl -licui18n -licuuc" -- "${media[@]}" \
  core/Buffer.cpp core/CommParams.cpp core/Config.cpp core/CPUInfo.cpp core/DateTime.cpp core/FileSystem.cpp \
  core/FormatSettings.cpp core/GeneralHelpers.cpp core/LibraryLoader.cpp core/ListsLibrary.cpp core/LocaleText.cpp \
  core/Rect.cpp core/StartupRoutines.cpp core/StringHelpers.cpp core/Threads.cpp core/Types.cpp core/Utf16.cpp \
  platform/Ansi.cpp platform/AsciiText.cpp platform/Collation.cpp platform/IniFile.cpp platform/IntegerText.cpp \
  platform/PosixFile.cpp platform/ProgramFolder.cpp platform/Registry.cpp platform/ThreadName.cpp \
  platform/TickCount.cpp

fuzz_run jpeg "$seconds" 262144 "$@"
