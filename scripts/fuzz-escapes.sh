#!/usr/bin/env bash
# Builds the libFuzzer target for the translation of ODBC escapes on
# PostgreSQL (database_service/PostgreSQLEscapes, against a model of the
# driver's own rewrite in fuzz/PostgreSQLEscapesFuzz.cpp) with clang and runs
# it. Not part of the test command; the main CMake build is not touched.
#
#   scripts/fuzz-escapes.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS defaults to 60. The corpus starts from fuzz/corpus/escapes (each
# input behind one byte that picks the session's reading of backslashes),
# grows in build-fuzz/escapes-corpus and is reused by the next run; inputs that
# fail land in build-fuzz/escapes-artifacts. JOBS=N runs N fuzzing processes
# in parallel. The translation and the model are linear in the text (a few
# readings of it), so a text takes at most 5 s (libFuzzer's -timeout).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
# shellcheck source=fuzz-lib.sh
source "$root/scripts/fuzz-lib.sh"
fuzz_ensure_clang
mkdir -p "$out/escapes-corpus"
cp -n "$root"/fuzz/corpus/escapes/* "$out/escapes-corpus/"

fuzz_build escapes fuzz/PostgreSQLEscapesFuzz.cpp "" -- database_service/PostgreSQLEscapes.cpp \
  database_service/SQLStatements.cpp database_service/SQLLexing.cpp database_service/SQLiteStatements.cpp \
  database_service/PostgreSQLLexer.cpp database_service/PostgreSQLStatements.cpp database_service/MariaDBLexer.cpp \
  database_service/MariaDBStatements.cpp database_service/MariaDBQueryNames.cpp

fuzz_run escapes "$seconds" 4096 -timeout=5 "$@"
