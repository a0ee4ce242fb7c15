#!/usr/bin/env bash
# The library examples of examples/ (README.md, "Using the libraries") run as
# built, on an H.264 stream made here by ffmpeg (exit 77, skipped, without it).
#
#   examples-test.sh decode DECODE_H264       the pictures of every access unit
#                                             that the decoder gives, as BMP files
#   examples-test.sh plates READ_PLATES FAKE_SERVER
#                                             one session on the fake processing
#                                             server, which reads a plate in every
#                                             key frame
set -euo pipefail
mode="${1:?usage: examples-test.sh decode|plates PROGRAM [FAKE_SERVER]}"
program="${2:?usage: examples-test.sh decode|plates PROGRAM [FAKE_SERVER]}"
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (scripts/install-deps.sh installs it)"; exit 77; }
work="$(mktemp -d)"
server=""
trap '[ -z "$server" ] || kill -TERM "$server" 2>/dev/null || true; rm -rf "$work"' EXIT

# 20 pictures, a key frame every 5, with B pictures (libx264's default).
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 20 -c:v libx264 -pix_fmt yuv420p \
  -g 5 -keyint_min 5 -sc_threshold 0 -f h264 "$work/stream.264"

case "$mode" in
  decode)
    mkdir "$work/pictures"
    "$program" "$work/stream.264" "$work/pictures" >"$work/out"
    cat "$work/out"
    status=0
    grep -q '^picture 1: 352x288, ' "$work/out" || { echo "no first picture of 352x288"; status=1; }
    # Every picture the decoder gave is written; a few stay in it (it cannot
    # be drained), and the summary says how many.
    summary="$(tail -n 1 "$work/out")"
    pictures="$(ls "$work/pictures" | wc -l)"
    [[ "$summary" =~ ^20\ frames,\ ([0-9]+)\ pictures ]] || { echo "summary: $summary"; exit 1; }
    [ "${BASH_REMATCH[1]}" = "$pictures" ] || { echo "$pictures files for ${BASH_REMATCH[1]} pictures"; status=1; }
    [ "$pictures" -ge 15 ] || { echo "only $pictures pictures of 20 frames"; status=1; }
    if [ "$pictures" -lt 20 ]; then
      grep -q "the last $((20 - pictures)) stay in the decoder" "$work/out" || { echo "the held pictures are not told"; status=1; }
    fi
    exit "$status"
    ;;
  plates)
    fake="${3:?usage: examples-test.sh plates READ_PLATES FAKE_SERVER}"
    "$fake" "$work/port" ABC1D23 key-1 >"$work/server.out" 2>&1 &
    server=$!
    for _ in $(seq 1 100); do
      [ -s "$work/port" ] && break
      sleep 0.1
    done
    [ -s "$work/port" ] || { echo "the fake server did not start"; cat "$work/server.out"; exit 1; }
    "$program" 127.0.0.1 "$(cat "$work/port")" key-1 "$work/stream.264" >"$work/out"
    cat "$work/out"
    status=0
    # Four key frames, four plates.
    [ "$(grep -cx 'plate ABC1D23 in session read-plates' "$work/out")" = 4 ] || { echo "not four plates"; status=1; }
    grep -qx '20 frames sent, 20 processed, 4 plates' "$work/out" || { echo "counts"; status=1; }
    exit "$status"
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
