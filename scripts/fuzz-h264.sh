#!/usr/bin/env bash
# Builds the libFuzzer target for the H.264 parser with clang and runs it. Not
# part of the test command; the main CMake build is not touched.
#
#   scripts/fuzz-h264.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS defaults to 60. The corpus starts from short streams that Debian's
# ffmpeg makes with libx264 (sizes, chroma formats, bit depths and picture
# structures that exercise the parameter-set readers), grows in
# build-fuzz/h264-corpus and is reused by the next run; inputs that fail
# land in build-fuzz/h264-artifacts. JOBS=N runs N fuzzing processes in parallel.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
# shellcheck source=fuzz-lib.sh
source "$root/scripts/fuzz-lib.sh"
fuzz_ensure_clang
"$root/scripts/install-deps.sh"  # ffmpeg for the seeds
corpus="$out/h264-corpus"
mkdir -p "$corpus"

fuzz_build h264 fuzz/H264ParserFuzz.cpp "-lz -licui18n -licuuc" -- \
  media/BitstreamReader.cpp media/H264.cpp \
  core/Buffer.cpp core/ListsLibrary.cpp core/GeneralHelpers.cpp core/DateTime.cpp core/Types.cpp \
  core/LocaleText.cpp core/StringHelpers.cpp core/Utf16.cpp core/FormatSettings.cpp \
  platform/Ansi.cpp platform/AsciiText.cpp platform/Collation.cpp platform/TickCount.cpp

# Seeds: a few pictures each, small enough to mutate quickly.
seed() {
  local name="$1" size="$2" format="$3"
  shift 3
  [ -s "$corpus/seed-$name" ] && return 0
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 3 -pix_fmt "$format" \
    -c:v libx264 -preset ultrafast "$@" -f h264 "$corpus/seed-$name"
}
seed 420 66x50 yuv420p
seed 422 66x50 yuv422p
seed 444 66x50 yuv444p
seed gray 66x50 gray
seed interlaced 66x52 yuv420p -flags +ildct+ilme -x264-params interlaced=1
seed bframes 34x18 yuv420p -profile:v main -bf 2 -x264-params vbv-maxrate=100:vbv-bufsize=100:nal-hrd=vbr

fuzz_run h264 "$seconds" 65536 "$@"
