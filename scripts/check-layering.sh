#!/usr/bin/env bash
# Checks that every folder includes only the folders beneath it in the layering.
#
#   scripts/check-layering.sh [repository-root]
#
# Every target compiles with the repository root as include path, so our
# includes are quoted and written from the root ("core/CommParams.h"). Each
# quoted include of a .h/.hpp/.cpp/.cc file under a checked folder must start
# with one of the prefixes its folder may include; angle-bracket includes are
# system and third-party headers and are left alone, except the third-party
# families below, which only some files may include. The base of a family is
# held to a rule of its own (FAMILY_BASES). No include runs back: a unit (a
# header and its source, "core/CommParams" for core/CommParams.h and .cpp)
# that includes another, directly or through others, is never included back
# by it (ALLOWED_CYCLES names the few cycles still being taken apart). And no
# document or source of the repository points outside it (to the team's
# shared folder beside it): a clone holds only the repository. Prints one line per forbidden include,
# cycle or outside reference and exits 1, or one summary line and exits 0.
set -euo pipefail

# Which folders may include which. One line per folder: the folder, then the
# prefixes its files may include ("*": anything, "-": not checked at all). The
# longest folder that matches a file's path decides, so bridge/shared/ and
# bridge/soap/ files follow their own lines and every other file under bridge/
# follows bridge/ (likewise recognition/'s inner folders, each beneath the
# next, and recognition/'s own files, its start-up entry, above them all).
LAYERS=(
  "platform/          platform/"
  "core/              core/ platform/"
  "model/             model/ core/ platform/"
  "net/               net/ core/ platform/"
  "net/exec/          net/exec/ core/ platform/"
  "net/socket/        net/socket/ net/exec/ core/ platform/"
  "net/http/          net/http/ net/socket/ net/exec/ core/ platform/"
  "media/             media/ core/ platform/"
  "recognition/records/     recognition/records/ model/ net/ media/ core/ platform/"
  "recognition/commands/    recognition/commands/ recognition/records/ model/ net/ media/ core/ platform/"
  "recognition/protocol/    recognition/protocol/ recognition/commands/ recognition/records/ model/ net/ media/ core/ platform/"
  "recognition/processing/  recognition/processing/ recognition/protocol/ recognition/commands/ recognition/records/ model/ net/ media/ core/ platform/"
  "recognition/drivers/     recognition/drivers/ recognition/processing/ recognition/protocol/ recognition/commands/ recognition/records/ model/ net/ media/ core/ platform/"
  "recognition/       recognition/ model/ net/ media/ core/ platform/"
  "bridge/shared/     bridge/shared/ core/ platform/"
  "bridge/soap/       bridge/soap/ bridge/shared/ core/ platform/"
  "bridge/            bridge/ model/ net/ media/ recognition/ core/ platform/"
  "database_service/  database_service/ bridge/shared/ core/ platform/"
  "programs/          *"
  "tests/             -"
  "bench/             -"
  "fuzz/              -"
)

# Third-party headers that only some files may include (a name, or a prefix
# ending in /), so that no header of ours drags a heavy library into whoever
# includes it, and nothing above the I/O ground floor drives sockets, TLS or
# HTTP itself. Applies to quoted and angle-bracket includes, in every checked
# folder. One line per family:
#   headers | where they may be included | why
# "Where" lists folders ("platform/": every file in it), the .cpp files of a
# folder ("net/*.cpp"), or "*.cpp" (the .cpp files of every folder).
codec_headers="jpeglib.h jerror.h jconfig.h jmorecfg.h turbojpeg.h
               libavcodec/ libavformat/ libavutil/ libavfilter/ libavdevice/ libswscale/ libswresample/"
# OpenSSL's TLS: the session and how it checks its peer (chain verification,
# host names, revocation). Digests, ciphers, keys and certificate parsing
# (evp.h, rand.h, pem.h, x509.h) are no TLS: the core's ciphers and the
# drivers' signed tokens use them.
tls_headers="openssl/ssl.h openssl/ssl2.h openssl/ssl3.h openssl/tls1.h openssl/dtls1.h openssl/srtp.h
             openssl/sslerr.h openssl/x509_vfy.h openssl/x509v3.h openssl/ocsp.h openssl/ct.h"
THIRD_PARTY=(
  "$codec_headers                 | media/*.cpp          | codec headers are included only from media/ .cpp files"
  "boost/beast/ boost/beast.hpp   | platform/            | Boost.Beast is included only from platform/"
  "curl/                          | platform/            | libcurl is included only from platform/"
  "boost/asio/ boost/asio.hpp     | platform/ net/*.cpp  | Boost.Asio is included only from platform/ and net/ .cpp files"
  "$tls_headers                   | platform/ net/*.cpp  | OpenSSL's TLS headers are included only from platform/ and net/ .cpp files"
  "unicode/                       | platform/*.cpp       | ICU is included only from platform/ .cpp files"
  "nlohmann/json.hpp              | *.cpp                | nlohmann/json.hpp is included only from .cpp files (headers use nlohmann/json_fwd.hpp)"
)

# A family's base never includes its members: the members are registered with
# it at start from the family's own BuiltIn... file, so a new member adds a
# line there and the base does not change. One line per base:
#   base unit (its .h/.hpp and .cpp/.cc) | prefixes it may not include | headers under them it still may | why
FAMILY_BASES=(
  "bridge/drivers/BridgeRequest | bridge/drivers/ | bridge/drivers/BridgeRequest.h bridge/drivers/BridgeRequestRoutines.h | the driver base never includes a driver"
  "bridge/soap/SoapRegistry     | bridge/soap/ | bridge/soap/SoapRegistry.h bridge/soap/SoapReader.h | the SOAP registry never includes a proxy"
  "media/VideoDecoding          | media/VideoDecoder media/BuiltInVideoDecoders | | the decoder base never includes a decoder"
  "recognition/drivers/LPRDriver | recognition/drivers/LPRDrivers recognition/drivers/LPRDriverFactories | | the plate-recognition driver base never includes a driver"
  "recognition/drivers/AnalyticsDriver | recognition/drivers/AnalyticsDrivers recognition/drivers/AnalyticsDriverFactories | | the analytics driver base never includes a driver"
  "recognition/records/LPRLibrary | recognition/records/LPRLibrary recognition/records/BuiltInLPREngineSettings | recognition/records/LPRLibrary.h | the engine-settings base never includes an engine's settings"
  "recognition/records/AnalyticsEngine | recognition/records/AnalyticsEngine recognition/records/BuiltInAnalyticsEngines | recognition/records/AnalyticsEngine.h | the engine-configuration base never includes an engine's configuration"
)

# Include cycles between units still being taken apart. One line per cycle:
#   the units the cycle runs through | why it is still here
# A cycle is let through when every unit it runs through is on one line; a
# unit that joins it, or a cycle elsewhere, is refused.
# A cycle being taken apart may be named here for a while, one line each:
#   "unit unit ... | why". None is left.
ALLOWED_CYCLES=(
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

# Documents and sources that point outside the repository: in a git checkout
# the files git tracks, elsewhere every file below the root but the build
# folders. The pattern is written in two halves so that this script does not
# find itself.
outside_pattern="../""shared/"
if [ -e .git ] && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  LAYERING_OUTSIDE="$(git grep -nIF -e "$outside_pattern" 2>/dev/null || true)"
else
  LAYERING_OUTSIDE="$(grep -rnIF --exclude-dir=.git --exclude-dir='build*' -e "$outside_pattern" . 2>/dev/null || true)"
fi

export LAYERING_LAYERS LAYERING_THIRD_PARTY LAYERING_FAMILY_BASES LAYERING_ALLOWED_CYCLES LAYERING_OUTSIDE
printf -v LAYERING_LAYERS '%s\n' "${LAYERS[@]}"
# One family a line: its headers on several lines of the table are joined.
printf -v LAYERING_THIRD_PARTY '%s\n' "${THIRD_PARTY[@]//$'\n'/ }"
printf -v LAYERING_FAMILY_BASES '%s\n' "${FAMILY_BASES[@]}"
printf -v LAYERING_ALLOWED_CYCLES '%s\n' "${ALLOWED_CYCLES[@]}"

# stdin is /dev/null so that awk, left with no file to read, does not wait on it.
exec awk '
function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
function starts(s, prefix) { return substr(s, 1, length(prefix)) == prefix }
function with_slash(s) { return s ~ /\/$/ ? s : s "/" }
function exists(path,   line, r) { r = (getline line < path); close(path); return r >= 0 }
# The third-party family whose headers h belongs to, or 0.
function family_of(h,   i, k, n, names) {
  for (i = 1; i <= ntp; i++) {
    n = split(tp_headers[i], names, " ")
    for (k = 1; k <= n; k++)
      if (names[k] ~ /\/$/ ? starts(h, names[k]) : h == names[k]) return i
  }
  return 0
}
# Whether one of the places ("folder/", "folder/*.cpp", "*.cpp") takes the
# current file; with any_kind, a place of .cpp files takes its headers too.
function placed(places, any_kind,   k, n, p) {
  n = split(places, p, " ")
  for (k = 1; k <= n; k++) {
    if (p[k] ~ /\*\.cpp$/) {
      if (starts(FILENAME, substr(p[k], 1, length(p[k]) - 5)) && (any_kind || !header_file)) return 1
    } else if (starts(FILENAME, p[k])) return 1
  }
  return 0
}
function report(msg) { print FILENAME ":" FNR ": " msg; failures++ }

# Tarjan'"'"'s strongly connected components of the unit graph: every unit of a
# component with more than one unit lies on an include cycle.
function connect(v,   n, k, w, next_units, members) {
  order[v] = low[v] = ++visited
  stack[++depth] = v; on_stack[v] = 1
  n = split(targets[v], next_units, " ")
  for (k = 1; k <= n; k++) {
    w = next_units[k]
    if (!(w in order)) {
      connect(w)
      if (low[w] < low[v]) low[v] = low[w]
    } else if (on_stack[w] && order[w] < low[v]) low[v] = order[w]
  }
  if (low[v] != order[v]) return
  ncomp++; members = ""
  do {
    w = stack[depth--]; on_stack[w] = 0
    component[w] = ncomp; members = members " " w
  } while (w != v)
  comp_members[ncomp] = members
}
# Whether one line of ALLOWED_CYCLES holds every unit of the component.
function cycle_allowed(c,   i, k, n, units, all) {
  n = split(comp_members[c], units, " ")
  for (i = 1; i <= nac; i++) {
    all = 1
    for (k = 1; k <= n && all; k++) all = index(ac_units[i], " " units[k] " ") > 0
    if (all) return 1
  }
  return 0
}
# The shortest cycle through the component'"'"'s first unit (by name), as
# "a -> b -> a", and where its first include stands.
function shortest_cycle(c,   n, k, i, units, first, head, tail, queue, from, v, w, next_units, path) {
  n = split(comp_members[c], units, " ")
  first = units[1]
  for (k = 2; k <= n; k++) if (units[k] < first) first = units[k]
  head = 1; tail = 0
  n = split(targets[first], next_units, " ")
  for (k = 1; k <= n; k++) {
    w = next_units[k]
    if (component[w] == c && !(w in from)) { from[w] = first; queue[++tail] = w }
  }
  while (head <= tail && !(first in from)) {
    v = queue[head++]
    n = split(targets[v], next_units, " ")
    for (k = 1; k <= n; k++) {
      w = next_units[k]
      if (component[w] == c && !(w in from)) { from[w] = v; queue[++tail] = w }
    }
  }
  path = first; v = first
  do { v = from[v]; path = v " -> " path } while (v != first)
  split(path, units, " -> ")
  return edge_at[units[1], units[2]] ": include cycle " path
}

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

  n = split(ENVIRON["LAYERING_THIRD_PARTY"], lines, "\n")
  for (i = 1; i <= n; i++) {
    if (split(lines[i], f, "|") < 3) continue
    ntp++
    tp_headers[ntp] = trim(f[1]); gsub(/[ \t]+/, " ", tp_headers[ntp])
    tp_places[ntp] = trim(f[2]); tp_why[ntp] = trim(f[3])
  }

  n = split(ENVIRON["LAYERING_ALLOWED_CYCLES"], lines, "\n")
  for (i = 1; i <= n; i++) {
    if (split(lines[i], f, "|") < 2) continue
    ac_units[++nac] = " " trim(f[1]) " "; gsub(/[ \t]+/, " ", ac_units[nac])
  }

  # grep'"'"'s "[./]file:line:text", one a line, shown as "file:line" in order.
  n = split(ENVIRON["LAYERING_OUTSIDE"], lines, "\n")
  for (i = 1; i <= n; i++) {
    if (split(lines[i], f, ":") < 3) continue
    sub(/^\.\//, "", f[1])
    line = f[1] ":" f[2] ": points outside the repository (to the team'"'"'s shared folder), which a clone does not have"
    for (k = ++outside; k > 1 && outside_lines[k - 1] > line; k--) outside_lines[k] = outside_lines[k - 1]
    outside_lines[k] = line
  }
  for (k = 1; k <= outside; k++) print outside_lines[k]

  n = split(ENVIRON["LAYERING_FAMILY_BASES"], lines, "\n")
  for (i = 1; i <= n; i++) {
    if (split(lines[i], f, "|") < 4) continue
    nfb++
    fb_unit[nfb] = trim(f[1]); fb_prefixes[nfb] = trim(f[2]); fb_except[nfb] = " " trim(f[3]) " "; fb_why[nfb] = trim(f[4])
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
  unit = FILENAME; sub(/\.(h|hpp|cpp|cc)$/, "", unit)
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

  if ((t = family_of(h)) > 0) {
    if (!placed(tp_places[t], 1))
      report(folder " may not include " shown ": " tp_why[t])
    else if (!placed(tp_places[t], 0))
      report(folder " may not include " shown " in a header: " tp_why[t])
    next
  }
  if (!quoted) next

  if (h !~ /\// || h ~ /^\.\.?\// || h ~ /\/\.\.?\//) {
    hint = h !~ /\// && exists(dir h) ? " (here \"" dir h "\")" : ""
    report(folder " may not include " shown ": includes are written from the repository root" hint)
    next
  }

  # The unit graph, for the cycles looked for at the end; the first include
  # of one unit by another is the one shown.
  to = h; sub(/\.(h|hpp|cpp|cc)$/, "", to)
  if (to != unit && !((unit, to) in edge_at)) {
    edge_at[unit, to] = FILENAME ":" FNR
    targets[unit] = targets[unit] " " to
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

  for (i = 1; i <= nfb; i++) {
    if (unit != fb_unit[i] || index(fb_except[i], " " h " ") > 0) continue
    n = split(fb_prefixes[i], prefixes, " ")
    for (k = 1; k <= n; k++) {
      if (!starts(h, prefixes[k])) continue
      list = trim(fb_except[i]); gsub(/ +/, ", ", list)
      where = prefixes[k] ~ /\/$/ ? prefixes[k] : prefixes[k] "*"
      report(FILENAME " may not include " shown ": " fb_why[i] \
             (list == "" ? " (it includes nothing from " where ")" : " (from " where " it includes only " list ")"))
      break
    }
  }
}

END {
  for (v in targets) if (!(v in order)) connect(v)
  # One line per cycle, in the order of the files.
  for (c = 1; c <= ncomp; c++) {
    if (split(comp_members[c], units, " ") < 2 || cycle_allowed(c)) continue
    line = shortest_cycle(c) ": no include runs back (a unit that a lower one needs moves down; one that reports up is handed a sink)"
    for (k = ++ncycles; k > 1 && cycles[k - 1] > line; k--) cycles[k] = cycles[k - 1]
    cycles[k] = line
  }
  for (k = 1; k <= ncycles; k++) print cycles[k]
  failures += ncycles
  if (failures || outside) {
    if (failures)
      printf "layering: %d forbidden include%s in %d files checked\n", failures, failures == 1 ? "" : "s", checked > "/dev/stderr"
    if (outside)
      printf "layering: %d line%s pointing outside the repository\n", outside, outside == 1 ? "" : "s" > "/dev/stderr"
    exit 1
  }
  printf "layering: %d files checked, no forbidden include\n", checked
}
' "${files[@]}" </dev/null
