#!/usr/bin/env bash
# Builds the libFuzzer target for the HTTP clients' reading through the one
# answer reader (ParseHTTPMessage, THTTPProtocol's response reader:
# Content-Length, chunked, close-delimited, multipart and gzip bodies; the loop
# client's reader with libcurl's rules; each answer fed whole and split in two)
# with clang and runs it. Not part of the test command; the main CMake build is not
# touched.
#
#   scripts/fuzz-http.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS defaults to 60. The corpus starts from the client tests' answer files
# (tests/net/peers/answers, each behind two option bytes), grows in
# build-fuzz/http-corpus and is reused by the next run; inputs that fail land
# in build-fuzz/http-artifacts. JOBS=N runs N fuzzing processes in parallel.
# Every allocation above 256 MiB counts as a failure (the reader bounds its
# bodies at 256 KiB here).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
corpus="$out/http-corpus"
# shellcheck source=fuzz-lib.sh
source "$root/scripts/fuzz-lib.sh"
fuzz_ensure_clang
mkdir -p "$corpus"
for answer in "$root"/tests/net/peers/answers/*.http; do
  name="$(basename "$answer" .http)"
  # Close mode and Keep-Alive mode, split near the middle.
  { printf '\x00\x40'; cat "$answer"; } >"$corpus/seed-$name"
  { printf '\x01\x11'; cat "$answer"; } >"$corpus/seed-$name-keepalive"
done

mapfile -t sources < <(cd "$root" && ls core/*.cpp &&
  ls platform/*.cpp | grep -v -e HttpServer -e HttpClient -e ServiceHost -e Curl -e AsyncHttp -e FileUpload -e IoContexts -e TlsContext -e LoopHttpClient &&
  echo net/http/HTTPMessage.cpp && echo net/http/HTTPResponseReader.cpp && echo net/socket/URLHelpers.cpp)
fuzz_build http fuzz/HTTPResponseFuzz.cpp "-lssl -lcrypto -lz -ldl -licui18n -licuuc" -- "${sources[@]}"
fuzz_run http "$seconds" 65536 -malloc_limit_mb=256 "$@"
