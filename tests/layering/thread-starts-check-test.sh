#!/usr/bin/env bash
# Runs scripts/check-thread-starts.sh on small trees built in a temporary
# folder: a tree that starts its threads only through core's thread classes
# passes, and adding one line to it either still passes or fails with exactly
# the expected message.
set -uo pipefail

checker="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/check-thread-starts.sh"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=tests/layering/check-test-support.sh
source "$(dirname "${BASH_SOURCE[0]}")/check-test-support.sh"

# A small tree: the thread classes use std::thread, everyone else uses them;
# the thread's identity and the core count are fine anywhere.
clean="$tmp/clean"
mkdir -p "$clean"
(
  cd "$clean"
  put core/Threads.h '#pragma once' '#include <thread>' 'class TSimpleThread { std::thread FThread; };'
  put core/Threads.cpp '#include "core/Threads.h"' 'void Start(TSimpleThread& t) { t.FThread = std::thread([] {}); }'
  put net/Timer.cpp '#include "core/Threads.h"' 'std::thread::id Owner = std::this_thread::get_id();'
  put bridge/Pool.cpp '#include <thread>' 'unsigned Cores() { return std::thread::hardware_concurrency(); }' \
    '// Not std::thread: a TProcThread, which is named and joined.' \
    '/* std::async would lose the name,' '   and pthread_create too. */' \
    'const char* kWhy = "no std::thread here";'
  put media/Limits.h '#pragma once' 'constexpr long kMaxPixels = 50'"'"'000'"'"'000;'
  # Not checked: platform/ (below the thread classes), tests, benchmarks, other files.
  put platform/Loop.cpp '#include <thread>' 'std::thread Io([] {});'
  put tests/core/ThreadsTest.cpp 'std::thread helper([] {});'
  put bench/Load.cpp 'auto done = std::async([] {});'
  put core/NOTES.txt 'std::thread'
)
clean_files=3


run "$clean"
expected="thread starts: $clean_files files checked, no thread started outside core's thread classes"
if [ "$rc" = 0 ] && [ "$out" = "$expected" ]; then pass; else
  fail "a tree that starts threads only through core's classes passes" "expected: $expected (exit 0)" \
    "got: $out $err (exit $rc)"
fi

mkdir -p "$clean/scripts"
cp "$checker" "$clean/scripts/"
out="$(cd / && bash "$clean/scripts/check-thread-starts.sh" 2>&1)"
rc=$?
rm -r "$clean/scripts"
if [ "$rc" = 0 ] && [ "$out" = "$expected" ]; then pass; else
  fail "without an argument the repository holding the script is checked" "got: $out (exit $rc)"
fi

run "$tmp/no-such-folder"
if [ "$rc" = 2 ] && [ -z "$out" ]; then pass; else
  fail "a root that is not a folder is a usage error" "got: $out $err (exit $rc)"
fi

# One line added to the clean tree, as line 2 of the named file (which is
# created, or replaced). Expected: "ok", or what the checker names after
# "<file>:2: <folder> starts a thread with ".
why=": above platform/ threads are started with core's thread classes (core/Threads.h)"
cases=(
  'bridge/Bad.cpp                 | std::thread worker([] {});                      | std::thread'
  'bridge/shared/Bad.h            | std::thread Writer;                             | std::thread'
  'bridge/drivers/Bad.cpp         | std::vector<std::thread> workers;               | std::thread'
  'core/ServiceTimer.h            | std::jthread FThread;                           | std::jthread'
  'net/Bad.cpp                    | auto t = std :: thread([] {});                  | std::thread'
  'database_service/Bad.cpp       | pthread_create(&id, nullptr, &Run, nullptr);    | pthread_create'
  'model/Bad.cpp                  | ::pthread_create(&id, nullptr, &Run, nullptr);  | pthread_create'
  'programs/platewise/main.cpp    | auto done = std::async(std::launch::async, f);  | std::async'
  'media/Bad.cpp                  | int n = 1; std::thread([] {}).detach();         | std::thread'
  'recognition/Bad.cpp            | std::thread t; /* started later */              | std::thread'
  # Allowed.
  'bridge/Ok.cpp                  | std::thread::id owner = std::this_thread::get_id(); | ok'
  'core/Ok.cpp                    | auto n = std::thread :: hardware_concurrency();  | ok'
  'core/Threads.cpp               | std::thread Other([] {});                        | ok'
  'bridge/Ok.cpp                  | std::threads_waiting = 0; // std::thread            | ok'
  'bridge/Ok.cpp                  | Log("std::async and std::thread are refused");  | ok'
  'bridge/Ok.cpp                  | my_pthread_create_count++;                       | ok'
  'platform/Pool.cpp              | std::thread worker([] {});                       | ok'
  'tests/bridge/Test.cpp          | auto f = std::async([] {});                      | ok'
)

for entry in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$entry"
  trim file
  trim line
  trim expected
  run_with_line "$clean" "$file" "$line"
  name="$file: $line"
  if [ "$expected" = ok ]; then
    if [ "$rc" = 0 ] && [[ "$out" == *"no thread started outside core's thread classes" ]]; then pass; else
      fail "$name is allowed" "got: $out (exit $rc)" "stderr: $err"
    fi
  else
    folder="${file%%/*}/"
    want="$file:2: $folder starts a thread with $expected$why"
    if [ "$rc" = 1 ] && [ "$out" = "$want" ] && [[ "$err" == "thread starts: 1 thread start outside "* ]]; then pass; else
      fail "$name is refused" "expected: $want" "got: $out (exit $rc)" "stderr: $err"
    fi
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
