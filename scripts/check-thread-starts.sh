#!/usr/bin/env bash
# Checks that no code above platform/ starts a thread except through core's
# thread classes (core/Threads.h: TSimpleThread, TProcThread, the scheduler's
# TSystemThread), which name the thread, catch what escapes its body and join it.
#
#   scripts/check-thread-starts.sh [repository-root]
#
# In the .h/.hpp/.cpp/.cc files of the folders below, outside comments and
# string literals, it refuses
#   std::thread and std::jthread (objects, members, containers, temporaries),
#   pthread_create and std::async;
# std::thread::id, std::thread::hardware_concurrency and std::this_thread stay
# allowed. platform/ sits below the thread classes and starts its own threads;
# tests, benchmarks and fuzzers are not checked. The check reads text, so code
# that hides the name (a using-declaration, a macro) passes it: review still
# applies. Prints one line per start found and exits 1, or one summary line
# and exits 0.
set -euo pipefail

FOLDERS="core model net media recognition bridge database_service programs"
# The thread classes themselves.
EXEMPT="core/Threads.h core/Threads.cpp"

if [ $# -gt 1 ]; then
  echo "usage: $0 [repository-root]" >&2
  exit 2
fi
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
if [ ! -d "$root" ]; then
  echo "check-thread-starts: $root is not a folder" >&2
  exit 2
fi
cd "$root"

folders=()
for folder in $FOLDERS; do
  [ -d "$folder" ] && folders+=("$folder")
done
files=()
if [ ${#folders[@]} -gt 0 ]; then
  mapfile -d '' files < <(find "${folders[@]}" -type f \
    \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -print0 | sort -z)
fi
kept=()
for file in ${files[@]+"${files[@]}"}; do
  case " $EXEMPT " in *" $file "*) continue ;; esac
  kept+=("$file")
done

if [ ${#kept[@]} -eq 0 ]; then
  echo "thread starts: 0 files checked, no thread started outside core's thread classes"
  exit 0
fi

# stdin is /dev/null so that awk, left with no file to read, does not wait on it.
exec awk '
function report(what) {
  print FILENAME ":" FNR ": " folder " starts a thread with " what \
    ": above platform/ threads are started with core'"'"'s thread classes (core/Threads.h)"
  failures++
}

# The line without comments and with every string or character literal emptied.
# A block comment may span lines (in_block carries it).
function code_of(s,   out, c, n, i, quote) {
  out = ""; n = length(s); i = 1
  while (i <= n) {
    c = substr(s, i, 1)
    if (in_block) {
      if (substr(s, i, 2) == "*/") { in_block = 0; i += 2 } else i++
      continue
    }
    if (substr(s, i, 2) == "//") break
    if (substr(s, i, 2) == "/*") { in_block = 1; i += 2; continue }
    # A quote after a letter or digit is a digit separator (1'"'"'000), not a literal.
    if (c == "\"" || (c == "'"'"'" && substr(s, i - 1, 1) !~ /[A-Za-z0-9_]/)) {
      quote = c; out = out c c; i++
      while (i <= n && substr(s, i, 1) != quote) i += substr(s, i, 1) == "\\" ? 2 : 1
      i++
      continue
    }
    out = out c; i++
  }
  return out
}

BEGIN { checked = ARGC - 1 }

FNR == 1 {
  in_block = 0
  folder = FILENAME; sub(/\/.*/, "/", folder)
}

{
  s = code_of($0)
  rest = s
  while (match(rest, /std[ \t]*::[ \t]*j?thread/)) {
    name = substr(rest, RSTART, RLENGTH); gsub(/[ \t]/, "", name)
    after = substr(rest, RSTART + RLENGTH)
    rest = after
    if (after ~ /^[A-Za-z0-9_]/) continue                       # a longer name
    if (after ~ /^[ \t]*::[ \t]*(id|hardware_concurrency)([^A-Za-z0-9_]|$)/) continue
    report(name)
    break
  }
  if (s ~ /(^|[^A-Za-z0-9_:])(::[ \t]*)?pthread_create([^A-Za-z0-9_]|$)/) report("pthread_create")
  if (s ~ /std[ \t]*::[ \t]*async([^A-Za-z0-9_]|$)/) report("std::async")
}

END {
  if (failures) {
    printf "thread starts: %d thread start%s outside core'"'"'s thread classes in %d files checked\n", \
      failures, failures == 1 ? "" : "s", checked > "/dev/stderr"
    exit 1
  }
  printf "thread starts: %d files checked, no thread started outside core'"'"'s thread classes\n", checked
}
' "${kept[@]}" </dev/null
