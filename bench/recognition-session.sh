#!/usr/bin/env bash
# One plate-recognition network session against the fake processing server,
# beside a plain socket copy of the same bytes, measured in the same run.
#
#   bench/recognition-session.sh [ROUNDS]
#
# Makes a 1920x1080 H.264 stream (libx264, preset veryfast, 250 pictures of
# testsrc2 at 25 fps, a key frame every 25) with Debian's ffmpeg in a
# temporary folder, then feeds its access units ROUNDS times (default 4) to
# one session as fast as it takes them, and sends the same bytes over a plain
# loopback socket. Prints frames per second and CPU per frame of each. The
# machine is shared: only ratios from the same run mean something.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-4}"
bench="${BUILD_DIR:-$root/build}/bin/recognition-session-bench"
[ -x "$bench" ] || { echo "build first: BUILD_BENCHMARKS=ON scripts/build.sh --target recognition-session-bench" >&2; exit 1; }
command -v ffmpeg >/dev/null || "$root/scripts/install-deps.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 250 -pix_fmt yuv420p \
  -c:v libx264 -preset veryfast -g 25 -f h264 "$work/1080p.264"
"$bench" "$work/1080p.264" "$rounds"
