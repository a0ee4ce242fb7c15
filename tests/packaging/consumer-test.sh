#!/usr/bin/env bash
# A project of another team (tests/consumer) builds against the libraries and
# runs its programs on an H.264 stream made here by ffmpeg: the decode example,
# and its key lines as README.md gives them (taken from the page by the
# project); on the installed route also a program on the companion's library.
#
#   consumer-test.sh SOURCE BUILD clone      the project builds the clone
#                                            SOURCE with it (add_subdirectory)
#   consumer-test.sh SOURCE BUILD installed  the Development component of BUILD
#                                            installed into a prefix of its own;
#                                            the project finds it (find_package)
#   JOBS (optional, after the mode)          compile jobs at most, and never
#                                            more than the cores; by default
#                                            the build tool's own choice
#
# The project's build folders stay, so that a second run builds only what
# changed. The clone's libraries are built in BUILD-consumer-clone, beside
# BUILD: with the same build type the compiler sees the same relative paths
# as in BUILD, so ccache (when installed, with its base_dir above the clone)
# gives BUILD's objects instead of compiling them again. Exit 77 (skipped)
# without ffmpeg.
set -euo pipefail
source="${1:?usage: consumer-test.sh SOURCE BUILD clone|installed}"
build="${2:?usage: consumer-test.sh SOURCE BUILD clone|installed}"
mode="${3:?usage: consumer-test.sh SOURCE BUILD clone|installed [JOBS]}"
jobs=()
if [ -n "${4:-}" ]; then
  cores="$(nproc)"
  jobs=(--parallel "$(( $4 < cores ? $4 : cores ))")
fi
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (scripts/install-deps.sh installs it)"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

build="$(cd "$build" && pwd)"
options=(-DCMAKE_BUILD_TYPE="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")")
if command -v ninja >/dev/null; then options+=(-G Ninja); fi
if command -v ccache >/dev/null; then options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

case "$mode" in
  clone)
    consumer="$build-consumer-clone"
    options+=(-DSENTROVA_SOURCE_DIR="$source")
    ;;
  installed)
    prefix="$work/prefix"
    cmake --install "$build" --component Development --prefix "$prefix" >/dev/null
    status=0
    for file in include/media/H264.h include/media/VideoFrameTypes.h include/core/Types.h \
                include/recognition/processing/LPRNetworkSession.h include/bridge/shared/Service.h \
                include/database_service/DatabaseCommunicationTypes.h include/examples/H264File.h \
                lib/cmake/Sentrova/SentrovaConfig.cmake lib/cmake/Sentrova/SentrovaTargets.cmake; do
      [ -e "$prefix/$file" ] || { echo "not installed: $file"; status=1; }
    done
    for library in platform core model net media recognition bridge_shared dbsvc; do
      [ -e "$prefix/lib/libsentrova_$library.a" ] || { echo "not installed: lib/libsentrova_$library.a"; status=1; }
    done
    # Development only: neither the programs nor their data.
    for folder in bin share; do
      [ ! -e "$prefix/$folder" ] || { echo "the Development component installed $folder/"; status=1; }
    done
    [ "$status" = 0 ] || exit 1
    consumer="$build/consumer-installed"
    # The prefix is new at every run: a configure of its own.
    rm -rf "$consumer"
    options+=(-DCMAKE_PREFIX_PATH="$prefix")
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac

if ! { cmake -S "$source/tests/consumer" -B "$consumer" "${options[@]}" && cmake --build "$consumer" "${jobs[@]}"; } >"$work/build.log" 2>&1; then
  cat "$work/build.log"
  exit 1
fi

# Taken by another project the clone builds its libraries only: no programs,
# no tests (which would need GoogleTest and mimalloc besides).
if [ "$mode" = clone ]; then
  for folder in programs tests examples packaging; do
    [ ! -e "$consumer/sentrova/$folder" ] || { echo "the clone configured $folder/ inside another project"; exit 1; }
  done
fi

ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 12 -c:v libx264 -pix_fmt yuv420p \
  -g 6 -f h264 "$work/stream.264"
mkdir "$work/pictures"
"$consumer/decode-h264" "$work/stream.264" "$work/pictures" >"$work/out"
cat "$work/out"
grep -q '^picture 1: 320x240, ' "$work/out" || { echo "no first picture of 320x240"; exit 1; }
[ -s "$work/pictures/picture-0001.bmp" ] || { echo "no picture written"; exit 1; }
grep -q '^12 frames, ' "$work/out" || { echo "not every access unit reached the decoder"; exit 1; }

# The README's key lines, built as the page gives them, decode the same stream.
"$consumer/readme-decode-h264" "$work/stream.264" >"$work/readme-out"
grep -q '^picture 320x240$' "$work/readme-out" || { echo "the README's key lines decoded no picture:"; cat "$work/readme-out"; exit 1; }

# The companion's library: every kind, and a driver looked for in a folder without any.
if [ "$mode" = installed ]; then
  mkdir "$work/program"
  "$consumer/database-kinds" "$work/program" >"$work/kinds"
  cat "$work/kinds"
  [ "$(wc -l <"$work/kinds")" -eq 11 ] || { echo "not eleven database kinds"; exit 1; }
  grep -qF "Oracle (Ora): The Oracle client is not installed: $work/program/bin/Ora/libsqora.so does not exist (" \
    "$work/kinds" || { echo "the missing Oracle driver is not named"; exit 1; }
fi
