#!/usr/bin/env bash
# Answers per second of /PlatewiseDatabase/QueryLPR on a real platewise-database
# (TLS, each of wrk's connections kept for its next request, wrk on loopback),
# beside the same query run straight through the service's ODBC layer in one
# process with as many threads. Both read the first row of a SQLite data
# source. Prints both figures.
#   bench/database-load.sh [SECONDS] [CONNECTIONS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
connections="${2:-16}"
"$root/scripts/install-deps.sh"
BUILD_BENCHMARKS=ON "$root/scripts/build.sh" --target platewise-database database-query-direct
bin="${BUILD_DIR:-$root/build}/bin"

home="$(mktemp -d)"
cleanup() {
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

query="SELECT plate, seen, note FROM plates WHERE id = 2"
printf '[BenchLite]\nDriver=SQLite3\nDatabase=%s/lpr.db\n' "$home" >"$home/odbc.ini"
export ODBCINI="$home/odbc.ini"
mkdir -p "$home/registry"
export SENTROVA_REGISTRY_DIR="$home/registry"
"$bin/database-query-direct" BenchLite --prepare

port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
printf '[Connection]\nListenPort=%s\n' "$port" >"$home/PlatewiseDatabase.ini"
"$root/scripts/dev-cert.sh" "$home" >/dev/null
"$bin/platewise-database" --home "$home" 2>/dev/null & server_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

body="{\"databaseType\":\"ODBC\",\"connectionName\":\"bench\",\"sourceName\":\"BenchLite\",\"query\":\"$query\"}"
check="$(/usr/bin/python3 - "$port" "$body" <<'PY'
import ssl, sys, urllib.request
request = urllib.request.Request(f"https://127.0.0.1:{sys.argv[1]}/PlatewiseDatabase/QueryLPR",
                                 data=sys.argv[2].encode(), headers={"Content-Type": "application/json"})
print(urllib.request.urlopen(request, context=ssl._create_unverified_context()).read().decode())
PY
)"
case "$check" in
  *'"lrSuccess"'*) ;;
  *) echo "QueryLPR did not answer with a row: $check" >&2; exit 1 ;;
esac
cat >"$home/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
LUA

service_rate="$(wrk -t2 -c"$connections" -d"${seconds}s" -s "$home/post.lua" \
  "https://127.0.0.1:$port/PlatewiseDatabase/QueryLPR" | awk '/Requests\/sec/ {print $2}')"
direct_rate="$("$bin/database-query-direct" BenchLite "$seconds" "$connections" "$query")"
echo "QueryLPR over HTTPS:    $service_rate answers/s"
echo "same query over ODBC:   $direct_rate queries/s"
echo "(\"$query\" on SQLite; wrk with $connections connections and $connections direct threads, ${seconds}s each, loopback, $(nproc) cores)"
