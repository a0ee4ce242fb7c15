#!/usr/bin/env bash
# Every Python and shell script under bench/ and tests/peers/ parses: Python's
# compiler (nothing is written: the byte code goes to a folder of its own) and
# bash -n. The scripts are measured by hand, not run by CTest.
set -euo pipefail
root="$1"
cache="$(mktemp -d)"
trap 'rm -rf "$cache"' EXIT
failed=0
for script in "$root"/bench/*.py "$root"/tests/peers/*.py "$root"/tests/e2e/*.py; do
  [ -e "$script" ] || continue
  if ! PYTHONPYCACHEPREFIX="$cache" python3 -m py_compile "$script"; then
    echo "does not compile: ${script#"$root"/}"
    failed=1
  fi
done
for script in "$root"/bench/*.sh "$root"/tests/peers/*.sh; do
  [ -e "$script" ] || continue
  if ! bash -n "$script"; then
    echo "does not parse: ${script#"$root"/}"
    failed=1
  fi
done
exit "$failed"
