#!/usr/bin/env bash
# What a pooled connection's reset costs per query (OdbcConnection::ResetSession,
# run before a connection goes back to its pool): the same look-up straight
# through the service's ODBC layer, in rounds that alternate without and with
# the reset, on each data source named (a SQLite one of its own when none is).
# A data source of a server names its log-in itself (Username, Password in
# odbc.ini; ODBCINI may name the file) and holds the table plates(id, plate,
# seen, note) with a row of id 2. Prints each round and the median ratio.
#   bench/database-reset.sh [DSN...]    ROUNDS, SECONDS_EACH, THREADS from the environment (4, 5, 4)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/bench-lib.sh"
rounds="${ROUNDS:-4}"
seconds="${SECONDS_EACH:-5}"
threads="${THREADS:-4}"
query="SELECT plate, seen, note FROM plates WHERE id = 2"
bench_build database-query-direct
bench_work

sources=("$@")
if [ "${#sources[@]}" -eq 0 ]; then
  printf '[BenchLite]\nDriver=SQLite3\nDatabase=%s/lpr.db\n' "$work" >"$work/odbc.ini"
  export ODBCINI="$work/odbc.ini"
  "$bin/database-query-direct" BenchLite --prepare
  sources=(BenchLite)
fi
for dsn in "${sources[@]}"; do
  ratios=()
  for round in $(seq "$rounds"); do
    plain="$("$bin/database-query-direct" "$dsn" "$seconds" "$threads" "$query")"
    reset="$("$bin/database-query-direct" "$dsn" "$seconds" "$threads" "$query" --reset)"
    ratio="$(awk -v a="$reset" -v b="$plain" 'BEGIN { printf "%.2f", a / b }')"
    ratios+=("$ratio")
    echo "$dsn round $round: $plain look-ups/s without the reset, $reset with it ($ratio)"
  done
  median="$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }')"
  echo "$dsn: with the reset $median of the look-ups per second without it (median of $rounds rounds, $threads threads, ${seconds}s each, $(nproc) cores)"
done
