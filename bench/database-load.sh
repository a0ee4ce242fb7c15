#!/usr/bin/env bash
# Answers per second of /PlatewiseDatabase/QueryLPR on a real platewise-database
# (TLS, each of wrk's connections kept for its next request, wrk on loopback)
# for "SELECT plate, seen, note FROM plates WHERE id = 2" on a SQLite data
# source, on PostgreSQL and on MariaDB (the servers the tests use, started by
# their fixture scripts and stopped at the end), at each number of connections,
# with the service's CPU time (its main process and its database workers) per
# answer, and the database server's (its processes, those that ended
# included), which a session's reset or a connection made for each request
# costs there.
#
# Without a reference build each figure stands beside the same query run
# straight through the service's ODBC layer in one process with as many
# threads. Given the bin folders of reference builds (arguments, or
# REFERENCE_BIN, several separated by blanks), each measurement of this build
# is followed by the same one of each reference, round after round, each
# printed beside this build's, and the median ratios close the run.
#   bench/database-load.sh [SECONDS] [CONNECTIONS] [REFERENCE_BIN...]
# CONNECTIONS is a list (1,16 by default); ROUNDS (3 with a reference, else 1),
# KINDS ("sqlite postgres mariadb") and QUERY (another text, e.g. one whose
# first of 50 rows is answered: "... FROM plates, generate_series(1, 17) g" on
# PostgreSQL, "... FROM plates, seq_1_to_17" on MariaDB) from the environment.
# Every answer is checked: a figure with answers that are not rows says how
# many. With BENCH_RECORD set, each measurement is appended to that file
# (bench/benchlib.py record) for bench/legitimate-loads.sh, named by kind,
# connections and QUERY_LABEL ("one row", or the query's text, by default).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/bench-lib.sh"
seconds=10
connection_list="1,16"
references=()
positional=0
for argument in "$@"; do
  if [ -d "$argument" ]; then
    references+=("$argument")
  elif [ "$positional" -eq 0 ] && [[ "$argument" =~ ^[0-9]+$ ]]; then
    seconds="$argument"
    positional=1
  elif [ "$positional" -le 1 ] && [[ "$argument" =~ ^[0-9]+(,[0-9]+)*$ ]]; then
    connection_list="$argument"
    positional=2
  else
    echo "usage: bench/database-load.sh [SECONDS] [CONNECTIONS] [REFERENCE_BIN...]" >&2
    exit 2
  fi
done
# shellcheck disable=SC2206
[ -n "${REFERENCE_BIN:-}" ] && references+=(${REFERENCE_BIN})
for reference in "${references[@]}"; do
  [ -x "$reference/platewise-database" ] || { echo "no platewise-database in $reference" >&2; exit 2; }
done
rounds="${ROUNDS:-$([ "${#references[@]}" -gt 0 ] && echo 3 || echo 1)}"
kinds="${KINDS:-sqlite postgres mariadb}"
IFS=, read -r -a connection_counts <<<"$connection_list"
query="${QUERY:-SELECT plate, seen, note FROM plates WHERE id = 2}"
query_label="${QUERY_LABEL:-$([ -z "${QUERY:-}" ] && echo "one row" || echo "$query")}"

bench_build platewise-database database-query-direct
bench_work
builds=("$bin" "${references[@]}")

# The servers, each stopped with the run.
pg_state="$work/pg.state"
maria_state="$work/mariadb.state"
stop_servers() {
  [ -f "$pg_state" ] && "$root/tests/database_service/postgres-fixture.sh" stop "$pg_state" || true
  [ -f "$maria_state" ] && "$root/tests/database_service/mariadb-fixture.sh" stop "$maria_state" || true
  bench_cleanup
}
trap stop_servers EXIT

{
  printf '[BenchLite]\nDriver=SQLite3\nDatabase=%s/lpr.db\n\n' "$work"
} >"$work/odbc.ini"
export ODBCINI="$work/odbc.ini"
for kind in $kinds; do
  case "$kind" in
    sqlite)
      "$bin/database-query-direct" BenchLite --prepare
      ;;
    postgres)
      "$root/tests/database_service/postgres-fixture.sh" start "$pg_state"
      port="$(sed -n 's/^PLATEWISE_PG_PORT=//p' "$pg_state")"
      printf '[BenchPG]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=%s\nDatabase=lpr\n' "$port" \
        >>"$work/odbc.ini"
      printf 'Username=platewise_alice\nPassword=alice-pw\n\n' >>"$work/odbc.ini"
      ;;
    mariadb)
      "$root/tests/database_service/mariadb-fixture.sh" start "$maria_state"
      port="$(sed -n 's/^PLATEWISE_MARIADB_PORT=//p' "$maria_state")"
      printf '[BenchMaria]\nDriver=MariaDB Unicode\nSERVER=127.0.0.1\nPORT=%s\nDATABASE=lpr\n' "$port" \
        >>"$work/odbc.ini"
      printf 'UID=platewise_alice\nPWD=alice-pw\n\n' >>"$work/odbc.ini"
      ;;
    *)
      echo "unknown kind $kind (sqlite, postgres, mariadb)" >&2
      exit 2
      ;;
  esac
done
# The database server's process: MariaDB's one, PostgreSQL's postmaster.
server_pid_of() {
  case "$1" in
    postgres) head -1 "$(sed -n 's/^PLATEWISE_PG_FOLDER=//p' "$pg_state")/data/postmaster.pid" ;;
    mariadb) cat "$(sed -n 's/^PLATEWISE_MARIADB_FOLDER=//p' "$maria_state")/mariadbd.pid" ;;
  esac
}
source_of() {
  case "$1" in
    sqlite) echo BenchLite ;;
    postgres) echo BenchPG ;;
    mariadb) echo BenchMaria ;;
  esac
}
body_of() {
  local user=""
  [ "$1" = sqlite ] || user=',"username":"platewise_alice","password":"alice-pw"'
  echo "{\"databaseType\":\"ODBC\",\"connectionName\":\"bench-$1\",\"sourceName\":\"$(source_of "$1")\"$user,\"query\":\"$query\"}"
}

# One service per build, each in a program folder of its own, running for the
# whole run (its pooled connections warm).
# A port found free may be taken by another program before the service binds
# it (the machine is shared): a service that ends at start is started again
# on another port.
declare -a ports service_pids
for index in "${!builds[@]}"; do
  folder="$work/service$index"
  mkdir -p "$folder/registry"
  "$root/scripts/dev-cert.sh" "$folder" >/dev/null
  for _ in 1 2 3 4 5; do
    ports[index]="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
    printf '[Connection]\nListenPort=%s\n' "${ports[index]}" >"$folder/PlatewiseDatabase.ini"
    SENTROVA_REGISTRY_DIR="$folder/registry" "${builds[index]}/platewise-database" --home "$folder" >"$folder/output" 2>&1 &
    service_pids[index]=$!
    for _ in $(seq 200); do
      (exec 3<>"/dev/tcp/127.0.0.1/${ports[index]}") 2>/dev/null && break
      kill -0 "${service_pids[index]}" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "${service_pids[index]}" 2>/dev/null && break
    wait "${service_pids[index]}" || true
  done
  pids="$pids ${service_pids[index]}"
done
for index in "${!builds[@]}"; do
  for kind in $kinds; do
    check="$(/usr/bin/python3 - "${ports[index]}" "$(body_of "$kind")" <<'PY' || true
import ssl, sys, urllib.request
request = urllib.request.Request(f"https://127.0.0.1:{sys.argv[1]}/PlatewiseDatabase/QueryLPR",
                                 data=sys.argv[2].encode(), headers={"Content-Type": "application/json"})
print(urllib.request.urlopen(request, context=ssl._create_unverified_context()).read().decode())
PY
)"
    case "$check" in
      *'"lrSuccess"'*) ;;
      *)
        echo "${builds[index]}: QueryLPR on $kind did not answer with a row: $check" >&2
        cat "$work/service$index/output" >&2
        exit 1
        ;;
    esac
  done
done

# CPU ticks of a service: its process and its workers (living, and reaped).
service_ticks() {
  local pid="$1" total=0 child fields
  read -r -a fields < <(sed 's/^.*) //' "/proc/$pid/stat")
  # After the name: state is field 3, utime 14, stime 15, cutime 16, cstime 17.
  total=$((fields[11] + fields[12] + fields[13] + fields[14]))
  for child in $(pgrep -P "$pid"); do
    if read -r -a fields < <(sed 's/^.*) //' "/proc/$child/stat" 2>/dev/null); then
      total=$((total + fields[11] + fields[12]))
    fi
  done
  echo "$total"
}
ticks_per_second="$(getconf CLK_TCK)"

# run INDEX KIND CONNECTIONS SECONDS: prints "answers/s cpu-µs/answer failed
# server-cpu-µs/answer" (0 for SQLite, which has no server).
run() {
  local index="$1" kind="$2" connections="$3" length="$4" threads before after output server=0 server_before=0 server_after=0
  threads=$((connections < 2 ? 1 : 2))
  cat >"$work/post-$kind.lua" <<LUA
wrk.method = "POST"
wrk.body = '$(body_of "$kind")'
wrk.headers["Content-Type"] = "application/json"
failed = 0
local all = {}
function setup(thread) table.insert(all, thread) end
function response(status, headers, body)
  if status ~= 200 or not string.find(body, '"lrSuccess"', 1, true) then failed = failed + 1 end
end
function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(all) do total = total + thread:get("failed") end
  io.write("failed " .. total .. "\n")
end
LUA
  [ "$kind" = sqlite ] || server="$(server_pid_of "$kind")"
  [ "$server" -eq 0 ] || server_before="$(service_ticks "$server")"
  before="$(service_ticks "${service_pids[index]}")"
  output="$(wrk -t"$threads" -c"$connections" -d"${length}s" -s "$work/post-$kind.lua" \
    "https://127.0.0.1:${ports[index]}/PlatewiseDatabase/QueryLPR")"
  after="$(service_ticks "${service_pids[index]}")"
  [ "$server" -eq 0 ] || server_after="$(service_ticks "$server")"
  awk -v ticks=$((after - before)) -v server=$((server_after - server_before)) -v hz="$ticks_per_second" '
    /^ *[0-9]+ requests in/ { answers = $1 }
    /Requests\/sec/ { rate = $2 }
    /^failed / { failed = $2 }
    END { printf "%.0f %.0f %d %.0f\n", rate, (answers > 0 ? ticks / hz * 1e6 / answers : 0), failed,
          (answers > 0 ? server / hz * 1e6 / answers : 0) }' <<<"$output"
}

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

declare -A rates cpus server_cpus
echo "QueryLPR \"$query\" over HTTPS (wrk, kept-alive connections, ${seconds}s each, loopback, $(nproc) cores; $rounds round(s))"
for index in "${!builds[@]}"; do
  [ "$index" -gt 0 ] && echo "ref$index: ${builds[index]}"
done
for round in $(seq "$rounds"); do
  for kind in $kinds; do
    for connections in "${connection_counts[@]}"; do
      line="round $round $kind c=$connections:"
      # Each round begins with another build, so that none always runs
      # first (or after the same one); printed in the builds' order.
      declare -A round_rate=() round_text=()
      for step in "${!builds[@]}"; do
        index=$(((step + round - 1) % ${#builds[@]}))
        run "$index" "$kind" "$connections" 1 >/dev/null  # warm
        read -r rate cpu failed server_cpu < <(run "$index" "$kind" "$connections" "$seconds")
        if [ -n "${BENCH_RECORD:-}" ]; then
          /usr/bin/python3 "$root/bench/benchlib.py" record "database-load $kind c=$connections, $query_label" \
            "${builds[index]}" answers/s "$rate" - "$failed"
        fi
        rates[$index,$kind,$connections]+="$rate "
        cpus[$index,$kind,$connections]+="$cpu "
        server_cpus[$index,$kind,$connections]+="$server_cpu "
        round_rate[$index]="$rate"
        round_text[$index]="$rate/s ${cpu}µs"
        [ "$kind" = sqlite ] || round_text[$index]+=" server ${server_cpu}µs"
        [ "$failed" -gt 0 ] && round_text[$index]+=" ($failed failed)"
      done
      for index in "${!builds[@]}"; do
        name="$([ "$index" -eq 0 ] && echo this || echo "ref$index")"
        line+=" $name ${round_text[$index]}"
        if [ "$index" -gt 0 ]; then
          line+=" [$(awk -v a="${round_rate[0]}" -v b="${round_rate[$index]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')]"
        fi
        line+=";"
      done
      if [ "${#builds[@]}" -eq 1 ]; then
        direct="$("$bin/database-query-direct" "$(source_of "$kind")" "$seconds" "$connections" "$query")"
        line+=" straight through ODBC $direct queries/s"
      fi
      echo "$line"
    done
  done
done

echo
echo "medians (answers/s, service CPU µs per answer, the database server's; [this build / reference]):"
for kind in $kinds; do
  for connections in "${connection_counts[@]}"; do
    line="$kind c=$connections:"
    for index in "${!builds[@]}"; do
      rate="$(tr ' ' '\n' <<<"${rates[$index,$kind,$connections]}" | grep . | median)"
      cpu="$(tr ' ' '\n' <<<"${cpus[$index,$kind,$connections]}" | grep . | median)"
      name="$([ "$index" -eq 0 ] && echo this || echo "${builds[index]}")"
      line+=" $name $rate/s ${cpu}µs"
      if [ "$kind" != sqlite ]; then
        line+=" server $(tr ' ' '\n' <<<"${server_cpus[$index,$kind,$connections]}" | grep . | median)µs"
      fi
      if [ "$index" -gt 0 ]; then
        # The median of the rounds' ratios, each round's builds side by side.
        ratio="$(paste -d' ' <(tr ' ' '\n' <<<"${rates[0,$kind,$connections]}" | grep .) \
          <(tr ' ' '\n' <<<"${rates[$index,$kind,$connections]}" | grep .) |
          awk '{ printf "%.3f\n", ($2 > 0 ? $1 / $2 : 0) }' | median)"
        line+=" [$ratio]"
      fi
      line+=";"
    done
    echo "$line"
  done
done
