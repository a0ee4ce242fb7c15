# Sourced by the self-tests of the tree checks: the case counters and the small
# helpers they share. The sourcing script sets `checker` (the script under
# test) and `tmp` (a temporary folder it removes) first.

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  printf 'FAIL: %s\n' "$1"
  shift
  printf '      %s\n' "$@"
}

# put FILE LINE...: writes the lines to FILE (relative to the current folder).
put() {
  local file="$1"
  shift
  [[ "$file" == */* ]] && [ ! -d "${file%/*}" ] && mkdir -p "${file%/*}"
  printf '%s\n' "$@" >"$file"
}

# trim VAR: strips the spaces around the value of VAR.
trim() {
  local s="${!1}"
  s="${s#"${s%%[! ]*}"}"
  printf -v "$1" '%s' "${s%"${s##*[! ]}"}"
}

# run ROOT [ARG...]: runs the checker; sets out (stdout), err (stderr) and rc.
run() {
  local root="$1"
  shift
  out="$(bash "$checker" "$root" "$@" 2>"$tmp/stderr")"
  rc=$?
  err="$(cat "$tmp/stderr")"
}
