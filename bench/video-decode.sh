#!/usr/bin/env bash
# Video decoding and stream parsing against ffmpeg, measured in the same run.
#
#   bench/video-decode.sh [ROUNDS] [PARSE_SECONDS]
#
# Makes a 1920x1080 H.264 stream (libx264, preset medium, 250 pictures of
# testsrc2 at 25 fps) and a long 1280x720 H.265 stream with Debian's ffmpeg in
# a temporary folder, then, ROUNDS times (default 3) in turn:
#   ours      build/bin/video-decode-bench decode: TVideoDecoderH264FFMPEG, each
#             access unit decoded and converted to a 24-bit BGR bitmap, one codec thread;
#   ours-yuv  the same decode through the FFmpeg wrapper without the conversion;
#   ffmpeg    ffmpeg -benchmark -threads 1 decoding the same file to nothing
#             (-f null), and once more converting to bgr24 as ours does.
# It prints the best round of each (frames per second) and the ratios, then
# the H.264 and H.265 parsers' throughput over the long streams (MB/s, one
# access unit per call for H.264, 64 KiB per call for H.265). The machine is
# shared: only ratios from the same run mean something.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-3}"
parse_seconds="${2:-3}"
bench="${BUILD_DIR:-$root/build}/bin/video-decode-bench"
[ -x "$bench" ] || { echo "build first: BUILD_BENCHMARKS=ON scripts/build.sh --target video-decode-bench" >&2; exit 1; }
command -v ffmpeg >/dev/null || "$root/scripts/install-deps.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "making the streams in $work"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 250 -pix_fmt yuv420p \
  -c:v libx264 -preset medium -f h264 "$work/1080p.264"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 750 -pix_fmt yuv420p \
  -c:v libx264 -preset veryfast -f h264 "$work/720p.264"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 750 -pix_fmt yuv420p \
  -c:v libx265 -preset veryfast -x265-params log-level=error -f hevc "$work/720p.265"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$work/1080p.264")

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }
# ffmpeg's own figure: frames over the real time of its run.
ffmpeg_fps() {
  local rtime
  rtime=$(ffmpeg -nostdin -benchmark -threads 1 -i "$work/1080p.264" "$@" -f null - 2>&1 |
    sed -n 's/.*bench: .*rtime=\([0-9.]*\)s.*/\1/p')
  awk -v f="$frames" -v t="$rtime" 'BEGIN { printf "%.1f", f / t }'
}
best() { sort -g | tail -1; }

ours=() ours_yuv=() ffmpeg_null=() ffmpeg_bgr=()
for round in $(seq "$rounds"); do
  line=$("$bench" decode "$work/1080p.264")
  ours+=("$(awk -v f="$(field frames <<<"$line")" -v t="$(field seconds <<<"$line")" 'BEGIN { printf "%.1f", f / t }')")
  digest=$(field digest <<<"$line")
  line=$("$bench" packets "$work/1080p.264")
  ours_yuv+=("$(awk -v f="$(field frames <<<"$line")" -v t="$(field seconds <<<"$line")" 'BEGIN { printf "%.1f", f / t }')")
  ffmpeg_null+=("$(ffmpeg_fps)")
  ffmpeg_bgr+=("$(ffmpeg_fps -filter_threads 1 -pix_fmt bgr24)")
  echo "round $round: ours ${ours[-1]} fps, ours-yuv ${ours_yuv[-1]} fps, ffmpeg ${ffmpeg_null[-1]} fps," \
       "ffmpeg-bgr24 ${ffmpeg_bgr[-1]} fps"
done
o=$(printf '%s\n' "${ours[@]}" | best)
oy=$(printf '%s\n' "${ours_yuv[@]}" | best)
fn=$(printf '%s\n' "${ffmpeg_null[@]}" | best)
fb=$(printf '%s\n' "${ffmpeg_bgr[@]}" | best)
echo
echo "1920x1080 H.264, $frames pictures, one thread, best of $rounds rounds (first picture digest $digest):"
awk -v o="$o" -v oy="$oy" -v fn="$fn" -v fb="$fb" 'BEGIN {
  printf "  ours (decode + BGR bitmap)  %7.1f fps   %.2f x ffmpeg decode, %.2f x ffmpeg decode + bgr24\n", o, o / fn, o / fb
  printf "  ours (decode only)          %7.1f fps   %.2f x ffmpeg decode\n", oy, oy / fn
  printf "  ffmpeg -threads 1 -f null   %7.1f fps\n", fn
  printf "  ffmpeg ... -pix_fmt bgr24   %7.1f fps\n", fb
}'
echo
echo "parsers over long streams ($parse_seconds s each):"
for road in "parse264 $work/720p.264" "parse265 $work/720p.265"; do
  # shellcheck disable=SC2086
  line=$("$bench" $road "$parse_seconds")
  awk -v name="${road%% *}" -v b="$(field bytes <<<"$line")" -v t="$(field seconds <<<"$line")" \
    -v f="$(field frames <<<"$line")" 'BEGIN { printf "  %s  %8.1f MB/s  (%d frames handed out)\n", name, b / t / 1e6, f }'
done
