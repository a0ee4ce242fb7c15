#!/usr/bin/env bash
# Answers per second of /Interfaces/CreateAuthSession on a real platewise,
# beside the same load against a minimal static answer from the same server
# layer, both on loopback with wrk. Prints both figures.
#   bench/http-load.sh [SECONDS] [CONNECTIONS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
connections="${2:-16}"
"$root/scripts/install-deps.sh"
BUILD_BENCHMARKS=ON "$root/scripts/build.sh" --target platewise static-answer-server
bin="${BUILD_DIR:-$root/build}/bin"

home="$(mktemp -d)"
cleanup() {
  [ -n "${platewise_pid:-}" ] && kill "$platewise_pid" 2>/dev/null || true
  [ -n "${static_pid:-}" ] && kill "$static_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
api_port="$(free_port)"; tls_port="$(free_port)"; gateway_port="$(free_port)"; gateway_tls_port="$(free_port)"; static_port="$(free_port)"
{
  printf '[Server]\nHTTPPort=%s\nHTTPSPort=%s\n' "$api_port" "$tls_port"
  for section in Cortex MuralhaPaulista MuralhaPaulistaV1_3 ReceitaFederal; do
    printf '[%s]\nConnectionPort_HTTP=%s\nConnectionPort_HTTPS=%s\n' "$section" "$gateway_port" "$gateway_tls_port"
  done
} > "$home/Platewise.ini"
"$root/scripts/dev-cert.sh" "$home" >/dev/null

"$bin/platewise" --home "$home" 2>/dev/null & platewise_pid=$!
"$bin/static-answer-server" "$static_port" & static_pid=$!
for port in "$api_port" "$static_port"; do
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
done

rate() { wrk -t2 -c"$connections" -d"${seconds}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
api_rate="$(rate "http://127.0.0.1:$api_port/Interfaces/CreateAuthSession")"
static_rate="$(rate "http://127.0.0.1:$static_port/")"
echo "CreateAuthSession: $api_rate answers/s"
echo "static answer:     $static_rate answers/s"
echo "(wrk, $connections connections, ${seconds}s each, loopback, $(nproc) cores)"
