#!/usr/bin/env bash
# Checks the threading of the code base; not part of the test command.
#
#   1. Builds everything (libraries, programs, tests) with clang's
#      -Wthread-safety (preset clang-thread-safety, build-clang-tsa/) and lists
#      every finding: a member used without the lock its GUARDED_BY names, a
#      REQUIRES not met (platform/ThreadSafety.h).
#   2. Builds everything with ThreadSanitizer (preset tsan, build-tsan/) and
#      runs the threaded tests under it (test preset tsan; --all runs every
#      test, the end-to-end and database ones included).
#
#   scripts/check-threads.sh [--all]
#
# JOBS=N sets the parallel compile and test jobs (default: every core).
# Prints a summary; the exit code is non-zero when either check failed.
# Installs clang when it is missing.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root" || exit 1
jobs="${JOBS:-$(nproc)}"
all_tests=0
[ "${1:-}" = "--all" ] && all_tests=1

# clang with the ThreadSanitizer runtime (Debian 12: clang 14 and libclang-rt-14-dev).
have_tsan() {
  command -v clang++ >/dev/null 2>&1 &&
    echo 'int main() { return 0; }' | clang++ -x c++ -fsanitize=thread - -o /dev/null >/dev/null 2>&1
}
if ! have_tsan; then
  echo "Installing clang and its sanitizer runtimes"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi

# --- 1. clang -Wthread-safety --------------------------------------------------
tsa_log="$root/build-clang-tsa/check-threads-build.log"
echo "== clang -Wthread-safety build (build-clang-tsa/)"
mkdir -p "$root/build-clang-tsa"
tsa_ok=1
if ! cmake --preset clang-thread-safety >"$tsa_log" 2>&1; then
  tsa_ok=0
  tail -n 20 "$tsa_log"
fi
if [ "$tsa_ok" -eq 1 ]; then
  # -k 0: every file is compiled, so every finding is listed, not only the first.
  cmake --build --preset clang-thread-safety --parallel "$jobs" -- -k 0 >>"$tsa_log" 2>&1 || tsa_ok=0
fi
tsa_findings="$(grep -E '\[-W(error,-W)?thread-safety' "$tsa_log" | sort -u)"
tsa_count=0
[ -n "$tsa_findings" ] && tsa_count="$(printf '%s\n' "$tsa_findings" | wc -l)"
if [ -n "$tsa_findings" ]; then
  printf '%s\n' "$tsa_findings" | sed "s|$root/||"
elif [ "$tsa_ok" -eq 0 ]; then
  grep -E 'error|FAILED' "$tsa_log" | head -n 20
fi

# --- 2. ThreadSanitizer ------------------------------------------------------------
tsan_log="$root/build-tsan/check-threads-test.log"
echo "== ThreadSanitizer build and tests (build-tsan/)"
mkdir -p "$root/build-tsan"
tsan_ok=1
tsan_tests="not run"
if ! { cmake --preset tsan && cmake --build --preset tsan --parallel "$jobs"; } >"$root/build-tsan/check-threads-build.log" 2>&1; then
  tsan_ok=0
  grep -E 'error|FAILED' "$root/build-tsan/check-threads-build.log" | head -n 20
else
  if [ "$all_tests" -eq 1 ]; then
    # Every test, with the options of the tsan test preset (its suppressions
    # say why each is there).
    TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}:suppressions=$root/tests/tsan-suppressions.txt" \
      ctest --test-dir "$root/build-tsan" --parallel "$jobs" --timeout 600 --output-on-failure >"$tsan_log" 2>&1 ||
      tsan_ok=0
  else
    ctest --preset tsan --parallel "$jobs" >"$tsan_log" 2>&1 || tsan_ok=0
  fi
  tsan_tests="$(grep -E 'tests passed' "$tsan_log" | tail -n 1)"
  grep -E '^SUMMARY: ThreadSanitizer' "$tsan_log" | sort | uniq -c
  sed -n '/The following tests FAILED/,$p' "$tsan_log" | grep -E '^\s+[0-9]+ - '
fi
tsan_reports="$(grep -c '^WARNING: ThreadSanitizer' "$tsan_log" 2>/dev/null || true)"

# --- Summary -------------------------------------------------------------------------
echo
echo "== Summary"
if [ "$tsa_ok" -eq 1 ]; then
  echo "thread-safety analysis: clean (0 findings)"
else
  echo "thread-safety analysis: FAILED, $tsa_count finding(s); log: ${tsa_log#"$root"/}"
fi
if [ "$tsan_ok" -eq 1 ]; then
  echo "ThreadSanitizer: ${tsan_tests:-no tests ran}, 0 reports"
else
  echo "ThreadSanitizer: FAILED, ${tsan_tests:-build failed}, ${tsan_reports:-0} report(s); log: ${tsan_log#"$root"/}"
fi
[ "$tsa_ok" -eq 1 ] && [ "$tsan_ok" -eq 1 ]
