#!/usr/bin/env bash
# Where an event's CPU goes: runs platewise under the event load of
# bench/load.sh (wrk posting events with "Connection: close", each naming one
# stHTTPRequest service whose peer is nginx's static location, a monitoring
# stream of the session open and read) and samples it with perf for SECONDS,
# then prints its CPU by thread (perf's comm: the threads' names) and by
# library (perf's dso), each as a share of its samples, beside the events
# accepted and delivered to the peer meanwhile, and the CPU time per event
# (from /proc: user and system time over the events delivered).
#
#   bench/event-profile.sh [SECONDS] [CONNECTIONS] [PERF_DATA]   (defaults 10, 32, none)
#
# With PERF_DATA the recording is kept there (perf report -i PERF_DATA ...,
# e.g. --sort sym for the functions). perf must be installed (Debian's
# linux-perf; not one of the project's dependencies), and allowed to sample
# the process (root, or kernel.perf_event_paranoid at most 1).
# Benchmarks never fail on a figure; the script fails only when something it
# needs does not start.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
connections="${2:-32}"
keep="${3:-}"
cores="$(nproc)"
threads=$(( cores / 2 > 2 ? cores / 2 : 2 ))
(( threads > connections )) && threads="$connections"
command -v perf >/dev/null || { echo "perf is missing (apt-get install linux-perf)" >&2; exit 1; }

source "$root/bench/bench-lib.sh"
source "$root/bench/nginx-reference.sh"
bench_build platewise
ulimit -n "$(ulimit -Hn)"
bench_work
api_port="$(free_port)"; tls_port="$(free_port)"; nginx_port="$(free_port)"; nginx_tls_port="$(free_port)"
{
  printf '[Server]\nHTTPPort=%s\nHTTPSPort=%s\n' "$api_port" "$tls_port"
  printf '[Requests]\nTimeout=10000\n'
  printf '[Authentication]\nSessionTimeout=3600000\n'
} >"$home/Platewise.ini"
start_nginx "$work/nginx" "$home" 0 "$nginx_port" "$nginx_tls_port"
"$bin/platewise" --home "$home" 2>"$work/platewise.err" & platewise_pid=$!; pids="$pids $!"
wait_for_port "$api_port"

bench_event_session "$api_port"
events_url="http://127.0.0.1:$api_port/Interfaces/Event?AuthSession=$session_id&AuthData=$digest"
body='{"Services":[{"ServiceType":"stHTTPRequest","ServiceName":"Bench","Fields":{"ftURL":"http://127.0.0.1:'"$nginx_port"'/peer/profile","ftHTTPMethod":"GET"}}],"Event":{"licensePlate":"ABC1D23"}}'
cat >"$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
LUA
curl -sN --max-time $(( seconds + 60 )) -o /dev/null "$events_url" & pids="$pids $!"
sleep 1
# A short run first, so that every thread and cache is warm when sampling starts.
wrk -t"$threads" -c"$connections" -d2s -H "Connection: close" -s "$work/post.lua" "$events_url" >/dev/null 2>&1 || true
sleep 2

ticks_of() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
peer_count() { flush_nginx_logs; grep -c ' /peer/profile$' "$work/nginx/peer.log" 2>/dev/null || echo 0; }
delivered_before="$(peer_count)"
ticks_before="$(ticks_of "$platewise_pid")"
perf record -F 999 -g -p "$platewise_pid" -o "$work/perf.data" -- sleep "$(( seconds + 1 ))" >"$work/perf.out" 2>&1 &
perf_pid=$!
sleep 0.5
wrk -t"$threads" -c"$connections" -d"${seconds}s" -H "Connection: close" -s "$work/post.lua" "$events_url" >"$work/wrk.txt" 2>&1 || true
wait "$perf_pid" || { cat "$work/perf.out" >&2; exit 1; }
sleep 1
ticks_after="$(ticks_of "$platewise_pid")"
delivered="$(( $(peer_count) - delivered_before ))"
accepted="$(awk '/requests in/ {print $1}' "$work/wrk.txt")"

echo "== platewise under event load: $cores cores; wrk $threads threads, $connections connections, ${seconds}s, Connection: close =="
echo "events accepted: ${accepted:-0} ($(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")/s); delivered to the peer: $delivered"
awk -v t="$(( ticks_after - ticks_before ))" -v hz="$(getconf CLK_TCK)" -v n="$delivered" \
  'BEGIN { if (n > 0) printf "CPU time of platewise per delivered event: %.1f us (%.2f s in all)\n", 1e6 * t / hz / n, t / hz }'
echo
echo "-- by thread (share of platewise's samples) --"
perf report -i "$work/perf.data" --no-children --sort comm --stdio 2>/dev/null | grep -E '^ +[0-9]' | head -15
echo
echo "-- by library --"
perf report -i "$work/perf.data" --no-children --sort dso --stdio 2>/dev/null | grep -E '^ +[0-9]' | head -15
echo
echo "-- by thread and library --"
perf report -i "$work/perf.data" --no-children --sort comm,dso --stdio 2>/dev/null | grep -E '^ +[0-9]' | head -25
if [ -n "$keep" ]; then
  cp "$work/perf.data" "$keep"
  echo
  echo "recording kept in $keep"
fi
