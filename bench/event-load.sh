#!/usr/bin/env bash
# Plate-read events accepted per second on POST /Interfaces/Event, each naming
# one stHTTPRequest service whose peer answers at once, beside the same load
# against a static answer of the same server layer; then the time from a POST
# to its answer on the monitoring stream. All on loopback.
#   bench/event-load.sh [SECONDS] [CONNECTIONS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
connections="${2:-16}"
"$root/scripts/install-deps.sh"
source "$root/bench/bench-lib.sh"
bench_build platewise static-answer-server event-latency

home="$(mktemp -d)"
cleanup() {
  for pid in ${pids:-}; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
api_port="$(free_port)"; tls_port="$(free_port)"; peer_port="$(free_port)"; static_port="$(free_port)"
printf '[Server]\nHTTPPort=%s\nHTTPSPort=%s\n' "$api_port" "$tls_port" > "$home/Platewise.ini"
"$root/scripts/dev-cert.sh" "$home" >/dev/null

"$bin/static-answer-server" "$peer_port" & pids="$!"
"$bin/static-answer-server" "$static_port" & pids="$pids $!"
"$bin/platewise" --home "$home" 2>/dev/null & pids="$pids $!"
for port in "$api_port" "$peer_port" "$static_port"; do
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
done

# A session for the load, and the body of one event.
bench_event_session "$api_port"
body='{"Services":[{"ServiceType":"stHTTPRequest","ServiceName":"Bench","Fields":{"ftURL":"http://127.0.0.1:'"$peer_port"'/","ftHTTPMethod":"GET"}}],"Event":{"licensePlate":"ABC1D23"}}'
script="$home/post.lua"
cat > "$script" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
LUA

rate() { wrk -t2 -c"$connections" -d"${seconds}s" "$@" | awk '/Requests\/sec/ {print $2}'; }
event_rate="$(rate -s "$script" "http://127.0.0.1:$api_port/Interfaces/Event?AuthSession=$session_id&AuthData=$digest")"
static_rate="$(rate -s "$script" "http://127.0.0.1:$static_port/")"
echo "events accepted: $event_rate per second"
echo "static answer:   $static_rate per second"
echo "(wrk, $connections connections, ${seconds}s each, loopback, $(nproc) cores)"
"$bin/event-latency" "$api_port" "http://127.0.0.1:$peer_port/" 500
