#!/usr/bin/env bash
# Builds the libFuzzer target for DecodeCommandFrame and CreateCommCommand with
# clang and runs it. Not part of the test command; the main CMake build is not
# touched.
#
#   scripts/fuzz-commandframe.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS defaults to 60. The corpus grows in build-fuzz/commandframe-corpus and
# is reused by the next run; inputs that fail land in
# build-fuzz/commandframe-artifacts. JOBS=N runs N fuzzing processes in
# parallel on the same corpus (default 1); BUILD_JOBS=N compiles N units at once
# (default 4).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
corpus="$out/commandframe-corpus"
# shellcheck source=fuzz-lib.sh
source "$root/scripts/fuzz-lib.sh"
fuzz_ensure_clang
mkdir -p "$corpus"

# The core, the object model and the small platform units beneath them.
mapfile -t sources < <(cd "$root" && ls core/*.cpp model/*.cpp &&
  ls platform/*.cpp | grep -v -e HttpServer -e HttpClient -e ServiceHost)
fuzz_build_jobs="${BUILD_JOBS:-4}"
fuzz_build_archive commandframe fuzz/CommandFrameFuzz.cpp "-lssl -lcrypto -lz -ldl -licui18n -licuuc" -- "${sources[@]}"

# Seeds: the bare acknowledgement, one with OK, and a bookmark command with data.
seed() { printf "$2" >"$corpus/seed-$1"; }
seed ok-bare '\xd1\x51\xf0\x27\x00\x00\x00\x14\x01\x0eTCommCommandOK\x00\x00\x00\x00'
seed ok-true '\xd1\x51\xf0\x27\x00\x00\x00\x25\x01\x0eTCommCommandOK\x00\x00\x00\x11\x01\x01\x00\x00\x00\x02OK\x08\x04\x00\x00\x00True'
seed del-bookmark '\xd1\x51\xf0\x27\x00\x00\x00\x5e\x01\x17TCommCommandDelBookmark\x00\x00\x00\x41\x01\x02\x00\x00\x00\x08HashCode\x08\x01\x00\x00\x00H\x07Cameras\x09\x20\x00\x00\x00\x01\x02\x00\x00\x00\x05Count\x01\x04\x00\x00\x00\x01\x00\x00\x00\x05Item0\x08\x01\x00\x00\x00c'
seed every-kind '\xd1\x51\xf0\x27\x00\x00\x00\x2f\x01\x19TCommCommandFuzzEveryKind\x00\x00\x00\x10\x01\x01\x00\x00\x00\x01B\x08\x04\x00\x00\x00True'

fuzz_run commandframe "$seconds" 4096 "$@"
