#!/usr/bin/env bash
# Every Python and shell script under bench/ and tests/peers/ parses: Python's
# compiler (nothing is written: the byte code goes to a folder of its own) and
# bash -n. The scripts are measured by hand, not run by CTest.
set -euo pipefail
root="$1"
cache="$(mktemp -d)"
trap 'rm -rf "$cache"' EXIT
failed=0
# One interpreter for every script: each start of python3 through a version
# manager's shim costs a fraction of a second, which under a loaded test run
# once took the whole of the time-out.
scripts=()
for script in "$root"/bench/*.py "$root"/tests/peers/*.py "$root"/tests/e2e/*.py; do
  [ -e "$script" ] && scripts+=("$script")
done
if [ "${#scripts[@]}" -gt 0 ]; then
  if ! PYTHONPYCACHEPREFIX="$cache" python3 - "$root" "${scripts[@]}" <<'PY'
import py_compile
import sys

root = sys.argv[1]
failed = False
for script in sys.argv[2:]:
    try:
        py_compile.compile(script, doraise=True)
    except py_compile.PyCompileError as error:
        print(f"does not compile: {script[len(root) + 1:]}\n{error.msg}")
        failed = True
sys.exit(1 if failed else 0)
PY
  then
    failed=1
  fi
fi
for script in "$root"/bench/*.sh "$root"/tests/peers/*.sh; do
  [ -e "$script" ] || continue
  if ! bash -n "$script"; then
    echo "does not parse: ${script#"$root"/}"
    failed=1
  fi
done
exit "$failed"
