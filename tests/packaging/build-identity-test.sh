#!/usr/bin/env bash
# cmake/WriteBuildIdentity.cmake on small trees of its own: the commit of a
# checkout, "-dirty" once a tracked file changes (an untracked one does not
# count), nothing outside a checkout or for sources that merely lie inside
# another checkout, and the header left untouched while its text stays.
set -uo pipefail

script="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/cmake/WriteBuildIdentity.cmake"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
status=0

identity() {  # identity SOURCE_DIR -> the identity the header defines
  cmake -DSOURCE_DIR="$1" -DGIT_EXECUTABLE="$(command -v git)" -DOUTPUT="$tmp/BuildIdentity.h" -P "$script" || return 1
  sed -n 's/^#define PLATEWISE_BUILD_IDENTITY "\(.*\)"$/\1/p' "$tmp/BuildIdentity.h"
}
expect() {  # expect WHAT GOT WANTED
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: got \"$2\", expected \"$3\""; status=1; fi
}

src="$tmp/src"
mkdir -p "$src/sub"
echo one >"$src/file.txt"
expect "sources outside any checkout" "$(identity "$src")" ""

git -C "$src" init -q
git -C "$src" -c user.name=t -c user.email=t@t add file.txt
git -C "$src" -c user.name=t -c user.email=t@t commit -qm one
commit="$(git -C "$src" rev-parse --short HEAD)"
expect "a clean checkout" "$(identity "$src")" "$commit"
expect "sources inside another checkout" "$(identity "$src/sub")" ""

identity "$src" >/dev/null
touch -d '2001-01-01' "$tmp/BuildIdentity.h"
identity "$src" >/dev/null
expect "an unchanged identity leaves the header alone" "$(stat -c %Y "$tmp/BuildIdentity.h")" "$(date -d 2001-01-01 +%s)"

echo untracked >"$src/new.txt"
expect "an untracked file" "$(identity "$src")" "$commit"
echo two >"$src/file.txt"
expect "a changed tracked file" "$(identity "$src")" "$commit-dirty"

git -C "$src" -c user.name=t -c user.email=t@t commit -qam two
expect "a new commit, without a new configure" "$(identity "$src")" "$(git -C "$src" rev-parse --short HEAD)"
exit "$status"
