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
  err="$(<"$tmp/stderr")"
}

# run_with_line ROOT FILE LINE: runs the checker on ROOT with FILE (relative
# to ROOT) written as a comment and LINE, then puts the tree back as it was
# (the file's old lines, or no file), so that each case starts from the same
# tree without a copy of it: the cases run the checker dozens of times, and a
# copy of the tree for each made the test slow on a busy machine.
run_with_line() {
  local root="$1" file="$2" line="$3" had=0 old=()
  if [ -f "$root/$file" ]; then
    had=1
    mapfile -t old <"$root/$file"
  fi
  put "$root/$file" '// added by the case' "$line"
  run "$root"
  if [ "$had" = 1 ]; then put "$root/$file" "${old[@]}"; else rm -f "$root/$file"; fi
}
