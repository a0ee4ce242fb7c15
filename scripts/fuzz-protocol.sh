#!/usr/bin/env bash
# Builds the libFuzzer target for the processing-server client's receive road
# (ProcessReceiveBuffer, the received commands and the plate-recognition
# network client's handling of them) with clang and runs it. Not part of the
# test command; the main CMake build is not touched.
#
#   scripts/fuzz-protocol.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS defaults to 60. The corpus starts from a few frames a server sends
# (written below: login challenge, health, session answers, a garbage prefix
# before a good frame, a split frame), grows in build-fuzz/protocol-corpus and
# is reused by the next run; inputs that fail land in
# build-fuzz/protocol-artifacts. JOBS=N runs N fuzzing processes in parallel.
# Every allocation above 256 MiB counts as a failure (frames are capped at
# 64 MiB, blocks inflate within their own caps).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
corpus="$out/protocol-corpus"
# shellcheck source=fuzz-lib.sh
source "$root/scripts/fuzz-lib.sh"
fuzz_ensure_clang
mkdir -p "$corpus"

# Seeds: two split bytes, then what a server sends.
python3 - "$corpus" <<'PY'
import struct, sys
out = sys.argv[1]
def block(params):
    data = b"\x01" + struct.pack("<I", len(params))
    for name, kind, value in params:
        data += bytes([len(name)]) + name.encode() + bytes([kind]) + struct.pack("<I", len(value)) + value
    return data
def frame(name, params=None):
    b = block(params) if params is not None else b""
    return b"\xd1\x51\xf0\x27" + struct.pack(">I", 14 + len(name) + len(b) - 8) + b"\x01" + bytes([len(name)]) + \
        name.encode() + struct.pack(">I", len(b)) + b
def text(name, value): return (name, 8, value.encode())
seeds = {
    "ping": frame("TCommCommandLPRPing"),
    "login-required": frame("TCommCommandLPRLoginRequired", [text("NOnce", "N"), text("Version", "V")]),
    "ready-and-answer": frame("TCommCommandLPRSessionReady", [text("Name", "cam-1")]) +
        frame("TCommCommandLPRSessionInputDataResponse", [text("Name", "cam-1"), text("ResponseCode", "sidOK"),
                                                           text("SessionErrorCode", "lsOK")]),
    "single-frame": frame("TCommCommandLPRProcessSingleFrameResponse", [text("Name", "cam-1"),
        text("RequestID", "00000000-0000-0000-0000-000000000000"), ("ErrorCode", 1, struct.pack("<i", 0)),
        ("PlateList", 9, block([("CO", 1, struct.pack("<i", 0))]))]),
    "garbage-then-ping": b"XYZ" + frame("TCommCommandLPRPing"),
    "huge-length": b"\xd1\x51\xf0\x27\xff\xff\xff\xff\x01\x00",
}
for name, data in seeds.items():
    for split in (0, 7):
        with open(f"{out}/seed-{name}-{split}", "wb") as f:
            f.write(struct.pack(">H", split) + data)
PY

# Everything beneath the client.
mapfile -t sources < <(cd "$root" && ls core/*.cpp model/*.cpp media/*.cpp net/*.cpp net/*/*.cpp recognition/*.cpp recognition/*/*.cpp &&
  ls platform/*.cpp | grep -v -e HttpServer -e HttpClient -e ServiceHost -e Curl -e AsyncHttp -e FileUpload)
fuzz_build_archive protocol fuzz/ProtocolClientFuzz.cpp "-ljpeg -lssl -lcrypto -lz -ldl -licui18n -licuuc" -- "${sources[@]}"
fuzz_run protocol "$seconds" 65536 -malloc_limit_mb=256 "$@"
