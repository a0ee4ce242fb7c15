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
jobs="${JOBS:-1}"
build_jobs="${BUILD_JOBS:-4}"
out="$root/build-fuzz"
corpus="$out/commandframe-corpus"
artifacts="$out/commandframe-artifacts"
objects="$out/commandframe-obj"

# clang with the fuzzer runtime (Debian 12: clang 14 and libclang-rt-14-dev).
have_fuzzer() {
  command -v clang++ >/dev/null 2>&1 &&
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
      clang++ -x c++ -fsanitize=fuzzer - -o /dev/null >/dev/null 2>&1
}
if ! have_fuzzer; then
  echo "Installing clang and its fuzzer runtime"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi

mkdir -p "$corpus" "$artifacts" "$objects"

# The core, the object model and the small platform units beneath them, as one
# archive: the linker takes only the objects the target reaches.
mapfile -t sources < <(cd "$root" && ls core/*.cpp model/*.cpp &&
  ls platform/*.cpp | grep -v -e HttpServer -e HttpClient -e ServiceHost)
common=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$root"
  -fsanitize=address,undefined -fno-sanitize-recover=undefined)
newest_header="$(find "$root/core" "$root/model" "$root/platform" -name '*.h' -printf '%T@\n' | sort -n | tail -1)"
compile() {
  local source="$1" object="$2"
  if [ ! -f "$object" ] || [ "$root/$source" -nt "$object" ] || [ "$0" -nt "$object" ] ||
     [ "$(stat -c %Y "$object")" -lt "${newest_header%.*}" ]; then
    clang++ "${common[@]}" -fsanitize=fuzzer-no-link -c "$root/$source" -o "$object"
  fi
}
object_files=()
running=0
for source in "${sources[@]}"; do
  object="$objects/$(echo "$source" | tr '/' '_').o"
  object_files+=("$object")
  compile "$source" "$object" &
  running=$((running + 1))
  if [ "$running" -ge "$build_jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
archive="$objects/libcommandframe-deps.a"
rm -f "$archive"
ar rcs "$archive" "${object_files[@]}"
binary="$out/commandframe-fuzz"
clang++ "${common[@]}" -fsanitize=fuzzer "$root/fuzz/CommandFrameFuzz.cpp" "$archive" \
  -lssl -lcrypto -lz -ldl -pthread -o "$binary"

# Seeds: the bare acknowledgement, one with OK, and a bookmark command with data.
seed() { printf "$2" >"$corpus/seed-$1"; }
seed ok-bare '\xd1\x51\xf0\x27\x00\x00\x00\x14\x01\x0eTCommCommandOK\x00\x00\x00\x00'
seed ok-true '\xd1\x51\xf0\x27\x00\x00\x00\x25\x01\x0eTCommCommandOK\x00\x00\x00\x11\x01\x01\x00\x00\x00\x02OK\x08\x04\x00\x00\x00True'
seed del-bookmark '\xd1\x51\xf0\x27\x00\x00\x00\x5e\x01\x17TCommCommandDelBookmark\x00\x00\x00\x41\x01\x02\x00\x00\x00\x08HashCode\x08\x01\x00\x00\x00H\x07Cameras\x09\x20\x00\x00\x00\x01\x02\x00\x00\x00\x05Count\x01\x04\x00\x00\x00\x01\x00\x00\x00\x05Item0\x08\x01\x00\x00\x00c'
seed every-kind '\xd1\x51\xf0\x27\x00\x00\x00\x2f\x01\x19TCommCommandFuzzEveryKind\x00\x00\x00\x10\x01\x01\x00\x00\x00\x01B\x08\x04\x00\x00\x00True'

cd "$out"
options=(-max_total_time="$seconds" -artifact_prefix="$artifacts/" -print_final_stats=1 -max_len=4096)
if [ "$jobs" -gt 1 ]; then
  options+=(-fork="$jobs")
fi
exec "$binary" "${options[@]}" "$@" "$corpus"
