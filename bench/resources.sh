#!/usr/bin/env bash
# Memory, threads and descriptors that a running platewise spends per open
# item, read from /proc, each beside nginx doing the nearest thing in the same
# run, all on loopback:
#   (a) COUNT idle monitoring streams (GET /Interfaces/Event of one session,
#       kept open and read) against COUNT idle keep-alive connections to nginx
#       (one answered request each); and the CPU time both spend over 10 s
#       while these sit idle (platewise sends a keep-alive message on each stream
#       every 5 s; nginx sends nothing);
#   (b) COUNT deliveries in flight: COUNT events, each naming one stHTTPRequest
#       service whose peer accepts the connection and never answers
#       ([Requests] Timeout=30000 keeps them waiting), against COUNT requests
#       that nginx proxies to such a peer (each holds the client's connection
#       and the one to the peer).
# Per item is (after - before) / COUNT; RSS is VmRSS of /proc/PID/status in KiB
# (nginx: summed over its master and workers), threads are its Threads line,
# descriptors the entries of /proc/PID/fd. (a) and (b) each start fresh processes,
# so that what one leaves behind does not hide what the other costs.
# The clients and silent peers are one asyncio process each
# (bench/idle-clients.py); their own resources are not counted.
#
#   bench/resources.sh [COUNT]        (default 1000)
#
# Descriptors: platewise needs one per stream or delivery on top of the dozen
# or so of its own, the client process one per connection, and nginx two per
# proxied request; the script raises its soft limit (ulimit -n) to the hard one, which
# everything it starts inherits, and says when that is still too low.
# Benchmarks never fail on a figure; the script fails only when something it
# needs does not start.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
count="${1:-1000}"
idle_seconds=10
ready_wait=60  # seconds, for the clients to open everything

"$root/scripts/install-deps.sh"
source "$root/bench/bench-lib.sh"
source "$root/bench/nginx-reference.sh"
bench_build platewise

soft_limit="$(ulimit -Sn)"
ulimit -n "$(ulimit -Hn)"
needed=$(( 2 * count + 200 ))

bench_work
clients=(/usr/bin/python3 "$root/bench/idle-clients.py")

# --- /proc readings ---------------------------------------------------------
rss_of() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
threads_of() { awk '/^Threads:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
fds_of() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
# utime + stime in clock ticks (fields 14 and 15; the name in field 2 may hold blanks).
ticks_of() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{print $12 + $13}' || echo 0; }
nginx_processes() { echo "$nginx_pid" $(nginx_workers); }
sum_over() { local total=0 pid; for pid in "${@:2}"; do total=$(( total + $($1 "$pid") )); done; echo "$total"; }
# Everything one program holds: "rss threads fds ticks".
snapshot_platewise() { echo "$(rss_of "$platewise_pid") $(threads_of "$platewise_pid") $(fds_of "$platewise_pid") $(ticks_of "$platewise_pid")"; }
snapshot_nginx() {
  local list; list="$(nginx_processes)"
  echo "$(sum_over rss_of $list) $(sum_over threads_of $list) $(sum_over fds_of $list) $(sum_over ticks_of $list)"
}

# --- the programs -------------------------------------------------------------
start_platewise() {
  local api_port tls_port gateway_port gateway_tls_port
  api_port="$(free_port)"; tls_port="$(free_port)"; gateway_port="$(free_port)"; gateway_tls_port="$(free_port)"
  {
    printf '[Server]\nHTTPPort=%s\nHTTPSPort=%s\n' "$api_port" "$tls_port"
    printf '[Requests]\nTimeout=30000\n'
    printf '[Authentication]\nSessionTimeout=3600000\n'
    for section in Cortex MuralhaPaulista MuralhaPaulistaV1_3 ReceitaFederal; do
      printf '[%s]\nConnectionPort_HTTP=%s\nConnectionPort_HTTPS=%s\n' "$section" "$gateway_port" "$gateway_tls_port"
    done
  } >"$home/Platewise.ini"
  "$bin/platewise" --home "$home" 2>>"$work/platewise.err" & platewise_pid=$!
  platewise_port="$api_port"
  wait_for_port "$api_port"
  bench_event_session "$api_port"
  sleep 1  # let the start settle before the first reading
}
stop_platewise() {
  if ! kill -0 "$platewise_pid" 2>/dev/null; then
    problems+=("platewise had ended by itself before it was stopped (see its stderr below)")
  fi
  kill "$platewise_pid" 2>/dev/null || true
  wait "$platewise_pid" 2>/dev/null || true
  platewise_pid=""
}
restart_nginx() {
  if [ -n "${nginx_pid:-}" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  nginx_port="$(free_port)"; nginx_tls_port="$(free_port)"; proxy_port="$(free_port)"
  start_nginx "$work/nginx" "$home" 300s "$nginx_port" "$nginx_tls_port" "
  server {
    listen 127.0.0.1:$proxy_port;
    location / { proxy_pass http://127.0.0.1:$nginx_silent_port; proxy_read_timeout 120s; }
  }"
  wait_for_port "$proxy_port"
  sleep 1
}

# Starts a client or peer of idle-clients.py in the background; its status file is $work/NAME.status.
start_idle() {
  local name="$1"; shift
  rm -f "$work/$name.status"
  "${clients[@]}" "$@" >"$work/$name.out" 2>&1 & pids="$pids $!"
  eval "${name}_pid=$!"
}
status_value() { awk -v k="$2" '{ for (i = 1; i < NF; i += 2) if ($i == k) print $(i + 1) }' "$work/$1.status" 2>/dev/null | grep . || echo 0; }
# Waits (at most ready_wait s) until the status field reaches the count, or
# until it stops growing for 5 s.
wait_for_count() {
  local name="$1" key="$2" last=-1 still=0 value _
  for _ in $(seq $(( ready_wait * 5 ))); do
    value="$(status_value "$name" "$key")"
    (( value >= count )) && return 0
    if (( value == last )); then still=$(( still + 1 )); (( still >= 25 )) && return 0; else still=0; fi
    last="$value"
    sleep 0.2
  done
}
stop_idle() { local pid="$1"; kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }

# --- printing -------------------------------------------------------------------
lines=()
per_item() { awk -v a="$1" -v b="$2" -v n="$count" 'BEGIN { printf "%.2f", (b - a) / n }'; }
line() { lines+=("$(printf '  %-34s %24s %24s' "$1" "$2" "$3")"); }
heading() { lines+=("$(printf '%-36s %24s %24s' "$1" "$2" "$3")"); }
# Adds the rows of (a) or (b) from two snapshots of each side: "rss threads fds ticks".
compare() {
  local -a ours0=($1) ours1=($2) theirs0=($3) theirs1=($4)
  line "RSS KiB before -> after" "${ours0[0]} -> ${ours1[0]}" "${theirs0[0]} -> ${theirs1[0]}"
  line "RSS KiB per item" "$(per_item "${ours0[0]}" "${ours1[0]}")" "$(per_item "${theirs0[0]}" "${theirs1[0]}")"
  line "threads before -> after" "${ours0[1]} -> ${ours1[1]}" "${theirs0[1]} -> ${theirs1[1]}"
  line "threads per item" "$(per_item "${ours0[1]}" "${ours1[1]}")" "$(per_item "${theirs0[1]}" "${theirs1[1]}")"
  line "descriptors before -> after" "${ours0[2]} -> ${ours1[2]}" "${theirs0[2]} -> ${theirs1[2]}"
  line "descriptors per item" "$(per_item "${ours0[2]}" "${ours1[2]}")" "$(per_item "${theirs0[2]}" "${theirs1[2]}")"
}
cpu_text() {
  awk -v t="$1" -v hz="$(getconf CLK_TCK)" -v s="$idle_seconds" \
    'BEGIN { printf "%.2f s (%.1f%% of a core)", t / hz, 100 * t / hz / s }'
}
problems=()

echo "== platewise resources per open item, nginx as the reference: $count items, $(nproc) cores =="
echo "descriptors: soft limit raised from $soft_limit to $(ulimit -Sn) (hard limit); about $needed needed" \
     "(platewise and each client: one per item and a few of their own; nginx: two per proxied request)"
(( $(ulimit -Sn) < needed )) && problems+=("the hard descriptor limit $(ulimit -Hn) is below the ~$needed needed; raise it (e.g. LimitNOFILE) and run again")

# --- (a) idle streams against idle keep-alive connections ---------------------
nginx_silent_port="$(free_port)"
start_idle nginx_silent silent "$nginx_silent_port" "$work/nginx_silent.status"
restart_nginx
start_platewise
ours0="$(snapshot_platewise)"; theirs0="$(snapshot_nginx)"
start_idle streams streams "$platewise_port" "/Interfaces/Event?AuthSession=$session_id&AuthData=$digest" "$count" "$work/streams.status"
start_idle keepalive keepalive "$nginx_port" "/" "$count" "$work/keepalive.status"
wait_for_count streams ready
wait_for_count keepalive ready
sleep 1
ours1="$(snapshot_platewise)"; theirs1="$(snapshot_nginx)"
sleep "$idle_seconds"
ours2="$(snapshot_platewise)"; theirs2="$(snapshot_nginx)"
heading "(a) $count idle monitoring streams" "platewise (streams)" "nginx (keep-alive conns)"
line "open and answered 200" "$(status_value streams ready) of $count" "$(status_value keepalive ready) of $count"
compare "$ours0" "$ours1" "$theirs0" "$theirs1"
line "CPU over ${idle_seconds} s idle" "$(cpu_text $(( ${ours2##* } - ${ours1##* } )))" \
  "$(cpu_text $(( ${theirs2##* } - ${theirs1##* } )))"
line "still open after the idle time" "$(( $(status_value streams ready) - $(status_value streams closed) ))" \
  "$(( $(status_value keepalive ready) - $(status_value keepalive closed) ))"
for name in streams keepalive; do
  failed="$(status_value "$name" failed)"; closed="$(status_value "$name" closed)"
  (( failed > 0 || closed > 0 )) && problems+=("$name: $failed connections failed or were not answered 200, $closed were closed by the server")
done
stop_idle "$streams_pid"; stop_idle "$keepalive_pid"
stop_platewise

# --- (b) deliveries in flight against proxied requests ------------------------
silent_port="$(free_port)"
start_idle silent silent "$silent_port" "$work/silent.status"
wait_for_port "$silent_port"
restart_nginx
start_platewise
ours0="$(snapshot_platewise)"
body='{"Services":[{"ServiceType":"stHTTPRequest","ServiceName":"Silent","Fields":{"ftURL":"http://127.0.0.1:'"$silent_port"'/","ftHTTPMethod":"GET"}}],"Event":{"licensePlate":"ABC1D23"}}'
post_started=$SECONDS
posted="$("${clients[@]}" post "$platewise_port" "/Interfaces/Event?AuthSession=$session_id&AuthData=$digest" "$count" "$body")"
wait_for_count silent open
ours1="$(snapshot_platewise)"
ours_reached="$(status_value silent open)"
measured_after=$(( SECONDS - post_started ))
theirs0="$(snapshot_nginx)"
start_idle waiting waiting "$proxy_port" "/" "$count" "$work/waiting.status"
wait_for_count nginx_silent open
theirs1="$(snapshot_nginx)"
lines+=("")
heading "(b) $count deliveries in flight" "platewise (deliveries)" "nginx (proxied requests)"
line "waiting at the silent peer" "$ours_reached of $count" "$(status_value nginx_silent open) of $count"
compare "$ours0" "$ours1" "$theirs0" "$theirs1"
(( ours_reached < count )) && problems+=("only $ours_reached of $count deliveries reached the silent peer ($measured_after s after the first post)")
stop_idle "$waiting_pid"
stop_platewise

echo "events posted for (b): $posted; measured $measured_after s after the first post ([Requests] Timeout=30000 ms)"
echo
printf '%s\n' "${lines[@]}"
echo
if (( ${#problems[@]} )); then
  echo "seen during the run:"
  printf '  %s\n' "${problems[@]}"
fi
# Apart from the line of each stop the script asked for.
unusual="$(grep -v 'SIGTERM received, stopping' "$work/platewise.err" || true)"
if [ -n "$unusual" ]; then
  echo "platewise stderr (last lines):"
  tail -20 <<<"$unusual" | sed 's/^/  /'
fi
if [ -s "$work/nginx/error.log" ]; then
  echo "nginx error log (last lines):"
  tail -5 "$work/nginx/error.log" | sed 's/^/  /'
fi
