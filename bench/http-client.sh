#!/usr/bin/env bash
# The network layer's HTTP client and pooled sockets, each figure beside a
# reference measured in the same run, on loopback:
#   (a) GETs of a 1 KiB file from nginx over one Keep-Alive connection, one
#       after the other (THTTPProtocol, stand-alone and threaded), beside
#       `wrk -t1 -c1` on the same URL: requests per second and the ratio;
#   (b) COUNT pooled TCP sockets connected to nginx and left idle: the
#       client process's resident memory and threads before and after.
#
#   bench/http-client.sh [SECONDS] [COUNT]     (defaults 5 and 1000)
#
# nginx runs from a folder of the run (bench/nginx-reference.sh's helpers),
# one worker, keepalive_timeout 300 s so the idle sockets stay open. Figures
# never fail the script; it fails only when something does not start.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-5}"
count="${2:-1000}"
build="${BUILD_DIR:-$root/build}"
# shellcheck source=nginx-reference.sh
source "$root/bench/nginx-reference.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLATEWISE_BUILD_BENCHMARKS=ON >/dev/null
elif ! grep -q '^PLATEWISE_BUILD_BENCHMARKS:BOOL=ON$' "$build/CMakeCache.txt"; then
  cmake -S "$root" -B "$build" -DPLATEWISE_BUILD_BENCHMARKS=ON >/dev/null
fi
cmake --build "$build" --target http-client-bench -j"${JOBS:-3}" >/dev/null
ulimit -n "$(ulimit -Hn)"

run="$(mktemp -d)"
cleanup() {
  [ -n "${nginx_pid:-}" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$run"
}
trap cleanup EXIT
port="$(free_port)"
mkdir -p "$run/html"
head -c 1024 /dev/zero | tr '\0' 'k' >"$run/html/1k.bin"
cat >"$run/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $run/nginx.pid;
error_log $run/error.log warn;
worker_rlimit_nofile $(ulimit -Hn);
events { worker_connections 16384; }
http {
  access_log off;
  keepalive_timeout 300s;
  keepalive_requests 100000000;
  client_body_temp_path $run/body;
  proxy_temp_path $run/proxy;
  fastcgi_temp_path $run/fastcgi;
  uwsgi_temp_path $run/uwsgi;
  scgi_temp_path $run/scgi;
  server {
    listen 127.0.0.1:$port backlog=4096;
    root $run/html;
  }
}
CONF
chmod -R a+rX "$run"
nginx -p "$run" -c "$run/nginx.conf" -e "$run/error.log" &
nginx_pid=$!
wait_for_port "$port"
url="http://127.0.0.1:$port/1k.bin"

echo "== (a) GET $url over one Keep-Alive connection, ${seconds}s each"
wrk_rps="$(wrk -t1 -c1 -d"${seconds}s" "$url" | awk '/Requests\/sec/ {print $2}')"
normal="$("$build/bin/http-client-bench" get "$url" "$seconds" normal)"
threaded="$("$build/bin/http-client-bench" get "$url" "$seconds" threaded)"
normal_rps="$(echo "$normal" | awk '{print $6}')"
threaded_rps="$(echo "$threaded" | awk '{print $6}')"
printf '%-34s %10s req/s\n' "wrk -t1 -c1" "$wrk_rps"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-34s %10s req/s  (%s of wrk)   %s\n' "THTTPProtocol hsNormal" "$normal_rps" "$(ratio "$normal_rps" "$wrk_rps")" "$normal"
printf '%-34s %10s req/s  (%s of wrk)   %s\n' "THTTPProtocol hsThreaded" "$threaded_rps" \
  "$(ratio "$threaded_rps" "$wrk_rps")" "$threaded"

echo "== (b) $count pooled TCP sockets idle on nginx"
idle="$("$build/bin/http-client-bench" idle 127.0.0.1 "$port" "$count")"
echo "$idle"
# before rss_kib A threads T after rss_kib B threads U sockets N failed F
echo "$idle" | awk -v n="$count" '{
  printf "per socket: %.2f KiB resident; threads %d -> %d (+%d for %d sockets)\n",
    ($8 - $3) / n, $5, $10, $10 - $5, n }'
