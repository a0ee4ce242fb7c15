#!/usr/bin/env bash
# Checks that every folder includes only the folders beneath it in the layering.
#
#   scripts/check-layering.sh [repository-root]
#
# Every target compiles with the repository root as include path, so our
# includes are quoted and written from the root ("core/CommParams.h"). Each
# quoted include of a .h/.hpp/.cpp/.cc file under a checked folder must start
# with one of the prefixes its folder may include; angle-bracket includes are
# system and third-party headers and are left alone, except the codec headers
# below. Prints one line per forbidden include and exits 1, or one summary line
# and exits 0.
set -euo pipefail

# Which folders may include which. One line per folder: the folder, then the
# prefixes its files may include ("*": anything, "-": not checked at all). The
# longest folder that matches a file's path decides, so bridge/shared/ files
# follow their own line and every other file under bridge/ follows bridge/.
LAYERS=(
  "platform/          platform/"
  "core/              core/ platform/"
  "model/             model/ core/ platform/"
  "net/               net/ core/ platform/"
  "media/             media/ core/ platform/"
  "recognition/       recognition/ model/ net/ media/ core/ platform/"
  "bridge/shared/     bridge/shared/ core/ platform/"
  "bridge/            bridge/ model/ net/ media/ recognition/ core/ platform/"
  "database_service/  database_service/ bridge/shared/ core/ platform/"
  "programs/          *"
  "tests/             -"
  "bench/             -"
  "fuzz/              -"
)

# Codec, JPEG and FFmpeg headers (a name, or a folder ending in /): only the
# .cpp files of CODEC_FOLDER include them, so no header of ours drags a codec
# library into whoever includes it. Applies to quoted and angle-bracket
# includes, in every checked folder.
CODEC_FOLDER="media/"
CODEC_HEADERS="jpeglib.h jerror.h jconfig.h jmorecfg.h turbojpeg.h
               libavcodec/ libavformat/ libavutil/ libavfilter/ libavdevice/ libswscale/ libswresample/"

# Single files held to more than their folder's line. One line per file:
#   file | prefix it may not include | headers under that prefix it still may | why
driver_base_own="bridge/drivers/BridgeRequest.h bridge/drivers/BridgeRequestRoutines.h"
FILE_RULES=(
  # The driver base never includes a driver: only its own header and its
  # helper unit from bridge/drivers/.
  "bridge/drivers/BridgeRequest.h   | bridge/drivers/ | $driver_base_own | the driver base never includes a driver"
  "bridge/drivers/BridgeRequest.cpp | bridge/drivers/ | $driver_base_own | the driver base never includes a driver"
)

if [ $# -gt 1 ]; then
  echo "usage: $0 [repository-root]" >&2
  exit 2
fi
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
if [ ! -d "$root" ]; then
  echo "check-layering: $root is not a folder" >&2
  exit 2
fi
cd "$root"

# The top-level folders that hold a checked folder; awk sorts out the rest.
declare -A seen=()
top_folders=()
for line in "${LAYERS[@]}"; do
  read -r folder allowed <<<"$line"
  [ "$allowed" = "-" ] && continue
  top="${folder%%/*}"
  if [ -d "$top" ] && [ -z "${seen[$top]:-}" ]; then
    seen[$top]=1
    top_folders+=("$top")
  fi
done

files=()
if [ ${#top_folders[@]} -gt 0 ]; then
  mapfile -d '' files < <(find "${top_folders[@]}" -type f \
    \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -print0 | sort -z)
fi

export LAYERING_LAYERS LAYERING_FILE_RULES LAYERING_CODEC_HEADERS="$CODEC_HEADERS" LAYERING_CODEC_FOLDER="$CODEC_FOLDER"
LAYERING_LAYERS="$(printf '%s\n' "${LAYERS[@]}")"
LAYERING_FILE_RULES="$(printf '%s\n' "${FILE_RULES[@]}")"

# stdin is /dev/null so that awk, left with no file to read, does not wait on it.
exec awk '
function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
function starts(s, prefix) { return substr(s, 1, length(prefix)) == prefix }
function with_slash(s) { return s ~ /\/$/ ? s : s "/" }
function exists(path,   line, r) { r = (getline line < path); close(path); return r >= 0 }
function is_codec(h,   i) {
  for (i = 1; i <= ncodec; i++)
    if (codec[i] ~ /\/$/ ? starts(h, codec[i]) : h == codec[i]) return 1
  return 0
}
function report(msg) { print FILENAME ":" FNR ": " msg; failures++ }

BEGIN {
  n = split(ENVIRON["LAYERING_LAYERS"], lines, "\n")
  for (i = 1; i <= n; i++) {
    if (split(lines[i], f, /[ \t]+/) == 0) continue
    nlayers++
    k = 1; while (f[k] == "") k++
    layer[nlayers] = with_slash(f[k])
    allow[nlayers] = ""
    for (k++; k in f; k++) if (f[k] != "") allow[nlayers] = allow[nlayers] (allow[nlayers] == "" ? "" : " ") f[k]
  }
  ncodec = split(ENVIRON["LAYERING_CODEC_HEADERS"], codec, /[ \t\n]+/)
  if (codec[1] == "") { for (i = 1; i < ncodec; i++) codec[i] = codec[i + 1]; ncodec-- }
  codec_folder = with_slash(ENVIRON["LAYERING_CODEC_FOLDER"])

  n = split(ENVIRON["LAYERING_FILE_RULES"], lines, "\n")
  for (i = 1; i <= n; i++) {
    if (split(lines[i], f, "|") < 4) continue
    nfr++
    fr_file[nfr] = trim(f[1]); fr_prefix[nfr] = trim(f[2]); fr_except[nfr] = " " trim(f[3]) " "; fr_why[nfr] = trim(f[4])
  }

  # Each file follows the longest folder that matches it; unchecked files are dropped.
  for (i = 1; i < ARGC; i++) {
    best = 0
    for (j = 1; j <= nlayers; j++)
      if (starts(ARGV[i], layer[j]) && (best == 0 || length(layer[j]) > length(layer[best]))) best = j
    if (best == 0 || allow[best] == "-") { ARGV[i] = ""; continue }
    rule[ARGV[i]] = best
    checked++
  }
}

FNR == 1 {
  r = rule[FILENAME]; folder = layer[r]; allowed = allow[r]
  header_file = FILENAME ~ /\.(h|hpp)$/
  dir = FILENAME; sub(/[^\/]*$/, "", dir)
}

/^[ \t]*#[ \t]*include[ \t]*["<]/ {
  s = $0
  sub(/\r$/, "", s)
  sub(/^[ \t]*#[ \t]*include[ \t]*/, "", s)
  quoted = substr(s, 1, 1) == "\""
  s = substr(s, 2)
  end = index(s, quoted ? "\"" : ">")
  if (end == 0) next
  h = substr(s, 1, end - 1)
  shown = quoted ? "\"" h "\"" : "<" h ">"

  if (is_codec(h)) {
    if (!starts(FILENAME, codec_folder))
      report(folder " may not include " shown ": codec headers are included only from " codec_folder " .cpp files")
    else if (header_file)
      report(folder " may not include " shown " in a header: codec headers are included only from " codec_folder " .cpp files")
    next
  }
  if (!quoted) next

  if (h !~ /\// || h ~ /^\.\.?\// || h ~ /\/\.\.?\//) {
    hint = h !~ /\// && exists(dir h) ? " (here \"" dir h "\")" : ""
    report(folder " may not include " shown ": includes are written from the repository root" hint)
    next
  }

  ok = allowed == "*"
  if (!ok) {
    n = split(allowed, prefixes, " ")
    for (i = 1; i <= n && !ok; i++) ok = starts(h, prefixes[i])
  }
  if (!ok) {
    list = allowed; gsub(/ /, ", ", list)
    report(folder " may not include " shown " (" folder " may include only " list ")")
    next
  }

  for (i = 1; i <= nfr; i++)
    if (FILENAME == fr_file[i] && starts(h, fr_prefix[i]) && index(fr_except[i], " " h " ") == 0) {
      list = trim(fr_except[i]); gsub(/ +/, ", ", list)
      report(FILENAME " may not include " shown ": " fr_why[i] " (from " fr_prefix[i] " it includes only " list ")")
    }
}

END {
  if (failures) {
    printf "layering: %d forbidden include%s in %d files checked\n", failures, failures == 1 ? "" : "s", checked > "/dev/stderr"
    exit 1
  }
  printf "layering: %d files checked, no forbidden include\n", checked
}
' "${files[@]}" </dev/null
