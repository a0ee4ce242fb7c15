#!/usr/bin/env bash
# Builds the libFuzzer target for the H.265 parser with clang and runs it. Not
# part of the test command; the main CMake build is not touched.
#
#   scripts/fuzz-h265.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS defaults to 60. The corpus starts from short streams that Debian's
# ffmpeg makes with libx265 (sizes, chroma formats, bit depths and picture
# structures that exercise the parameter-set readers), grows in
# build-fuzz/h265-corpus and is reused by the next run; inputs that fail
# land in build-fuzz/h265-artifacts. JOBS=N runs N fuzzing processes in parallel.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
# shellcheck source=fuzz-lib.sh
source "$root/scripts/fuzz-lib.sh"
fuzz_ensure_clang
"$root/scripts/install-deps.sh"  # ffmpeg for the seeds
corpus="$out/h265-corpus"
mkdir -p "$corpus"

fuzz_build h265 fuzz/H265ParserFuzz.cpp "-lz -licui18n -licuuc" -- \
  media/BitstreamReader.cpp media/H265.cpp media/H265TileLayout.cpp \
  core/Buffer.cpp core/ListsLibrary.cpp core/GeneralHelpers.cpp core/DateTime.cpp core/Types.cpp \
  core/LocaleText.cpp core/StringHelpers.cpp core/Utf16.cpp core/FormatSettings.cpp \
  platform/Ansi.cpp platform/AsciiText.cpp platform/Collation.cpp platform/TickCount.cpp

# Seeds: a few pictures each, small enough to mutate quickly (libx265 fails on
# pictures much smaller than these).
seed() {
  local name="$1" size="$2" format="$3"
  shift 3
  [ -s "$corpus/seed-$name" ] && return 0
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 3 -pix_fmt "$format" \
    -c:v libx265 -preset ultrafast "$@" -f hevc "$corpus/seed-$name"
}
seed 420 66x50 yuv420p -x265-params log-level=error
seed 422 66x50 yuv422p -x265-params log-level=error
seed 444 66x50 yuv444p -x265-params log-level=error
seed gray 66x50 gray -x265-params log-level=error
seed 10bit 66x50 yuv420p10le -x265-params log-level=error
seed hrd 66x50 yuv420p -bf 3 -x265-params log-level=error:hrd=1:vbv-maxrate=100:vbv-bufsize=100
seed scaling 66x50 yuv420p -bf 3 -x265-params log-level=error:scaling-list=default
seed partitions 66x50 yuv420p -x265-params log-level=error:rect=1:amp=1

fuzz_run h265 "$seconds" 65536 "$@"
