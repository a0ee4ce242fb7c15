#!/usr/bin/env bash
# Builds the libFuzzer target for the companion's statement count (how many
# statements an SQL text holds as the SQLite driver, PostgreSQL and MariaDB
# read it, and the text the SQLite driver gets) with clang and runs it. Not
# part of the test command; the main CMake build is not touched.
#
#   scripts/fuzz-sqltext.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS defaults to 60. The corpus starts from fuzz/corpus/sqltext (each
# input behind one byte that picks a session's reading), grows in
# build-fuzz/sqltext-corpus and is reused by the next run; inputs that fail
# land in build-fuzz/sqltext-artifacts. A text takes at most 5 s (libFuzzer's
# -timeout): the count is linear in the text, the SQLite driver's rewrite of
# ODBC escapes followed within a bound. JOBS=N runs N fuzzing processes in
# parallel.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
# shellcheck source=fuzz-lib.sh
source "$root/scripts/fuzz-lib.sh"
fuzz_ensure_clang
mkdir -p "$out/sqltext-corpus"
cp -n "$root"/fuzz/corpus/sqltext/* "$out/sqltext-corpus/"

fuzz_build sqltext fuzz/SQLStatementsFuzz.cpp "" -- database_service/SQLStatements.cpp database_service/SQLLexing.cpp \
  database_service/PostgreSQLEscapes.cpp \
  database_service/SQLiteStatements.cpp database_service/PostgreSQLLexer.cpp database_service/PostgreSQLStatements.cpp \
  database_service/MariaDBLexer.cpp database_service/MariaDBStatements.cpp database_service/MariaDBQueryNames.cpp

fuzz_run sqltext "$seconds" 4096 -timeout=5 "$@"
