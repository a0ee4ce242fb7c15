#!/usr/bin/env bash
# Builds the libFuzzer target for the block readers of the object model and
# the recognition library (records, arrays, commands, the older text forms and
# recorded-media file names; the first input byte picks the reader) with clang
# and runs it. Not part of the
# test command; the main CMake build is not touched.
#
#   scripts/fuzz-model.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS defaults to 60. The corpus starts from fuzz/corpus/model (written by
# fuzz/model-seeds.py: inputs that pass each reader's required keys), grows in
# build-fuzz/model-corpus and is reused by the next run; inputs that fail land in build-fuzz/model-artifacts.
# JOBS=N runs N fuzzing processes in parallel on the same corpus (default 1);
# BUILD_JOBS=N compiles N units at once (default 3). Every allocation above
# 256 MiB counts as a failure (the readers bound theirs far below that).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
corpus="$out/model-corpus"
# shellcheck source=fuzz-lib.sh
source "$root/scripts/fuzz-lib.sh"
fuzz_ensure_clang
mkdir -p "$corpus"
cp -n "$root"/fuzz/corpus/model/* "$corpus/"

# The recognition library, the object model and media beneath it, the core
# and the platform units.
mapfile -t sources < <(cd "$root" && ls core/*.cpp model/*.cpp media/*.cpp recognition/*.cpp recognition/*/*.cpp &&
  ls platform/*.cpp | grep -v -e HttpServer -e HttpClient -e ServiceHost)
fuzz_build_archive model fuzz/ModelBlocksFuzz.cpp "-ljpeg -lssl -lcrypto -lz -ldl -licui18n -licuuc" -- "${sources[@]}"

# Seeds: one block per reader family (the first byte picks the reader; more in
# fuzz/corpus/model).
seed() { printf "$2" >"$corpus/seed-$1"; }
# 0: a system object (Integer ObjectType, Strings, Bytes).
seed system-object '\x00\x01\x04\x00\x00\x00\x0aObjectType\x01\x04\x00\x00\x00\x01\x00\x00\x00\x0aObjectName\x08\x01\x00\x00\x00G\x11ObjectDescription\x08\x00\x00\x00\x00\x0aObjectData\x09\x00\x00\x00\x00'
# 5: an older action text with an active e-mail section and a receiver.
seed legacy-actions '\x0520-EM:14-AT:15-DGR:g12-AR:7-USR:ana'
# 6: an action array of one record.
seed action-array '\x06\x01\x02\x00\x00\x00\x05Count\x01\x04\x00\x00\x00\x01\x00\x00\x00\x05Item1\x09\x1f\x00\x00\x00\x01\x01\x00\x00\x00\x0aActionType\x08\x0a\x00\x00\x00PLAY_SOUND'
# 10: an event with its required type.
seed event '\x0a\x01\x02\x00\x00\x00\x03NAM\x08\x06\x00\x00\x00Motion\x03TYP\x01\x04\x00\x00\x00\x07\x00\x00\x00'
# 13: an older manual-event list.
seed legacy-events '\x0d4-CO:115-EV1:7-NO:Gate'
# 14: a port array short of one element.
seed ports '\x0e\x01\x02\x00\x00\x00\x02CO\x01\x04\x00\x00\x00\x02\x00\x00\x00\x04REC0\x09\x05\x00\x00\x00\x01\x00\x00\x00\x00'
# 22: a recorded-media file name.
seed file-name '\x1620230115_3_1_0.dix'

fuzz_run model "$seconds" 8192 -malloc_limit_mb=256 "$@"
