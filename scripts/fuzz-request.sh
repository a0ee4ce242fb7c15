#!/usr/bin/env bash
# Builds the libFuzzer target for the HTTP server's reading of requests (the
# parser and the bounds on what a request may make it hold: the head, the
# framing of a chunked body, the body's limit, the transfer codings, the
# body's minimum rate over its window), fed in reads as a connection feeds it,
# pipelined requests included, with clang and runs it. Not part of the test command; the main CMake build is not touched.
#
#   scripts/fuzz-request.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS defaults to 60. The corpus starts from fuzz/corpus/request (each
# input behind two option bytes: the body's limit, the size of a read), grows
# in build-fuzz/request-corpus and is reused by the next run; inputs that
# fail land in build-fuzz/request-artifacts. Inputs are at most 80000 bytes,
# enough to pass the head's and the framing's bounds. JOBS=N runs N fuzzing
# processes in parallel.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
# shellcheck source=fuzz-lib.sh
source "$root/scripts/fuzz-lib.sh"
fuzz_ensure_clang
mkdir -p "$out/request-corpus"
cp -n "$root"/fuzz/corpus/request/* "$out/request-corpus/"

# Boost's own assertions are off, as in the programs' builds (NDEBUG): the
# parser of Boost 1.81 asserts wrongly on a last chunk whose trailer arrives a
# byte at a time (fixed in later Beast releases); with the assertion off that
# input is read as it should be.
fuzz_common+=(-DBOOST_DISABLE_ASSERTS)
fuzz_build request fuzz/HTTPRequestFuzz.cpp "" -- \
  platform/HttpServerInput.cpp platform/HttpServerHeads.cpp platform/HttpHeaders.cpp platform/AsciiText.cpp

fuzz_run request "$seconds" 80000 "$@"
