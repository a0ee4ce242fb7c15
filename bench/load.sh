#!/usr/bin/env bash
# Answers per second and answer times of platewise and platewise-database,
# each beside a reference measured in the same run, all on loopback:
#   - platewise 404 answers (GET of an unknown path) against nginx's static
#     answer, over HTTP and over HTTPS (same certificate);
#   - events accepted on POST /Interfaces/Event, each naming one stHTTPRequest
#     service whose URL is nginx's static location (nginx is the outside peer),
#     against nginx's static answer; and events delivered to that peer against
#     a second nginx forwarding the same POST to the same peer (the reference:
#     client, forwarding process and peer process, the bridge's road), and
#     against the peer's nginx forwarding to its own workers, alternated over
#     ROUNDS rounds;
#   - at half of that event rate, the time from a POST to its answer on the
#     monitoring stream (p50, p99) beside the POST's own answer time, and the
#     answers lost on that stream over 25,000 events;
#   - QueryLPR answers of platewise-database (SQLite through ODBC) against a
#     static answer of the same server layer over HTTPS, and against nginx's
#     HTTPS static answer.
#
#   bench/load.sh [SECONDS] [CONNECTIONS] [ROUNDS]      (defaults 5, 32 and 3)
#
# EVENTS_ONLY=1 measures only the events (accepted and delivered, beside
# nginx forwarding) and the stream run at half their rate.
#
# Connection per request: the programs' server layer closes every connection
# after its answer, and nginx runs with keepalive_timeout 0, so both answer
# with "Connection: close"; wrk also sends "Connection: close" and, on such an
# answer, closes and opens a new connection for the next request. nginx logs
# each request's connection number and how many requests that connection has
# carried; the script checks from that log that every request of the nginx
# runs came on a connection of its own, and prints the outcome. (TLS session
# resumption is left as the servers and wrk do it by default; the share of
# resumed handshakes nginx saw is printed too.)
#
# Benchmarks never fail on a figure; the script fails only when something it
# needs does not start.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-5}"
connections="${2:-32}"
rounds="${3:-3}"
cores="$(nproc)"
threads=$(( cores / 2 > 2 ? cores / 2 : 2 ))
(( threads > connections )) && threads="$connections"
latency_events=25000
latency_connections=$(( connections > 8 ? connections : 8 ))
drain_ms=5000

"$root/scripts/install-deps.sh"
source "$root/bench/bench-lib.sh"
source "$root/bench/nginx-reference.sh"
bench_build platewise platewise-database static-answer-server event-latency database-query-direct
ulimit -n "$(ulimit -Hn)"

# One program folder for both programs: the same development certificate
# serves platewise's HTTPS port, the companion, the static answer server and nginx.
bench_work

api_port="$(free_port)"; tls_port="$(free_port)"; gateway_port="$(free_port)"; gateway_tls_port="$(free_port)"
db_port="$(free_port)"; static_tls_port="$(free_port)"; nginx_port="$(free_port)"; nginx_tls_port="$(free_port)"
forwarder_port="$(free_port)"
{
  printf '[Server]\nHTTPPort=%s\nHTTPSPort=%s\n' "$api_port" "$tls_port"
  printf '[Requests]\nTimeout=10000\n'
  printf '[Authentication]\nSessionTimeout=3600000\n'
  for section in Cortex MuralhaPaulista MuralhaPaulistaV1_3 ReceitaFederal; do
    printf '[%s]\nConnectionPort_HTTP=%s\nConnectionPort_HTTPS=%s\n' "$section" "$gateway_port" "$gateway_tls_port"
  done
} >"$home/Platewise.ini"
printf '[Connection]\nListenPort=%s\n' "$db_port" >"$home/PlatewiseDatabase.ini"

query="SELECT plate, seen, note FROM plates WHERE id = 2"
printf '[BenchLite]\nDriver=SQLite3\nDatabase=%s/lpr.db\n' "$work" >"$work/odbc.ini"
export ODBCINI="$work/odbc.ini"
"$bin/database-query-direct" BenchLite --prepare

start_nginx "$work/nginx" "$home" 0 "$nginx_port" "$nginx_tls_port"
start_nginx_forwarder "$work/forwarder" "$forwarder_port" "$nginx_port"
"$bin/platewise" --home "$home" 2>"$work/platewise.err" & platewise_pid=$!; pids="$pids $!"
"$bin/platewise-database" --home "$home" 2>"$work/database.err" & pids="$pids $!"
"$bin/static-answer-server" "$static_tls_port" "$home" & pids="$pids $!"
for port in "$api_port" "$tls_port" "$db_port" "$static_tls_port"; do wait_for_port "$port"; done

alive() { kill -0 "$platewise_pid" 2>/dev/null; }
fds_of() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }

# wrk with a new connection per request; the whole output goes to
# $work/wrk-NAME.txt, the answers per second to wrk_rate, the counts to notes.
notes=()
run_wrk() {
  local name="$1"; shift
  wrk -t"$threads" -c"$connections" -d"${seconds}s" -H "Connection: close" "$@" >"$work/wrk-$name.txt" 2>&1 || true
  local total errors non2xx
  total="$(awk '/requests in/ {print $1}' "$work/wrk-$name.txt")"
  errors="$(grep -h 'Socket errors' "$work/wrk-$name.txt" | sed 's/^ *//' || true)"
  non2xx="$(awk '/Non-2xx/ {print $NF}' "$work/wrk-$name.txt")"
  notes+=("$name: ${total:-0} requests, non-2xx answers: ${non2xx:-0}${errors:+, $errors}")
  wrk_rate="$(awk '/Requests\/sec/ {print $2}' "$work/wrk-$name.txt")"
  wrk_rate="${wrk_rate:-0}"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }
rows=()
row() { rows+=("$(printf '%-38s %12s %12s %8s   %s' "$1" "$2" "$3" "$4" "$5")"); }

# A session for the event load, and the answer platewise gives an unknown path.
bench_event_session "$api_port"
unknown_head="$(curl -si "http://127.0.0.1:$api_port/no-such-path" | tr -d '\r' | grep -iE '^(HTTP/|connection:)' | paste -sd' ' || true)"

echo "== platewise load, nginx as the reference: $cores cores; wrk $threads threads, $connections connections," \
     "${seconds}s per figure, Connection: close (a new connection per request), loopback =="
echo "platewise answer to GET /no-such-path: $unknown_head"

if [ -z "${EVENTS_ONLY:-}" ]; then
# 1. Plain HTTP: 404 of an unknown path against nginx's static answer.
run_wrk http-404 "http://127.0.0.1:$api_port/no-such-path"; ours="$wrk_rate"
run_wrk nginx-http "http://127.0.0.1:$nginx_port/"; theirs="$wrk_rate"
row "HTTP 404 answers/s" "$ours" "$theirs" "$(ratio "$ours" "$theirs")" "nginx static 200/s, HTTP"

# 2. HTTPS, the same certificate and the same protocols: nginx offers TLS 1.2
#    and 1.3 like platewise (nginx 1.22's own default stops at 1.2, and a
#    reference speaking an older protocol would measure the protocols, not the
#    servers), so wrk speaks TLS 1.3 to both. wrk resumes its TLS session on
#    each new connection where the server allows it; whether platewise does,
#    openssl tells (nginx's log tells for nginx).
protocol="$(echo | timeout 20 openssl s_client -connect "127.0.0.1:$tls_port" 2>/dev/null | grep -m1 -o 'New, TLSv[0-9.]*' || true)"
notes+=("platewise HTTPS: openssl s_client negotiated ${protocol#New, }")
reused="$(echo | timeout 20 openssl s_client -connect "127.0.0.1:$tls_port" -tls1_2 -reconnect 2>/dev/null | grep -c '^Reused' || true)"
notes+=("platewise HTTPS: openssl s_client -tls1_2 -reconnect had ${reused:-0} of 5 reconnections resumed")
run_wrk https-404 "https://127.0.0.1:$tls_port/no-such-path"; ours="$wrk_rate"
run_wrk nginx-https "https://127.0.0.1:$nginx_tls_port/"; theirs="$wrk_rate"
row "HTTPS 404 answers/s" "$ours" "$theirs" "$(ratio "$ours" "$theirs")" "nginx static 200/s, HTTPS"
fi

# 3. Events accepted and delivered, beside nginx forwarding the same POST to
#    the same peer. Each event names one stHTTPRequest service whose URL is
#    nginx's static peer ("/peer"); a second nginx, the reference, forwards the
#    same POST to that peer ("/forward": a new upstream connection per request,
#    the peer's answer back to the client), from processes of its own as the
#    bridge does. The peer's nginx forwarding to its own workers runs too, for
#    comparison: its workers can answer a forwarded request without waking
#    another process, which no separate forwarder can. What counts is what reached the peer:
#    it logs the time of every request it answers, and each side's delivered
#    rate is the requests that reached it within that side's wrk run, per
#    second. The two alternate, $rounds rounds each, every round pointed at a
#    path of its own, so that its deliveries are told apart (one that arrives
#    after its run counts as delivered, not towards the rate); the table
#    shows the median round, the notes every round.
base_fds="$(fds_of "$platewise_pid")"
# A monitoring stream of the session stays open through the load and the
# drain, so that every accepted event's answer (delivered, or the delivery's
# error) is seen, and each answer costs its stream write as in service.
events_url="http://127.0.0.1:$api_port/Interfaces/Event?AuthSession=$session_id&AuthData=$digest"
curl -sN --max-time $(( (seconds + 70) * rounds + 30 )) -o "$work/events-stream.txt" "$events_url" & stream_pid=$!
pids="$pids $!"
sleep 1
# Waits (at most 60 s) until the deliveries still running have finished: each
# holds a descriptor (its connection to nginx), so until platewise holds about
# as many descriptors as before the load (a few more stay: the HTTP client
# threads' own, four each, made at their first use). Sets drain_note.
drain_deliveries() {
  local peak start now
  peak="$(fds_of "$platewise_pid")"; start=$SECONDS
  for _ in $(seq 120); do
    alive || break
    (( $(fds_of "$platewise_pid") <= base_fds + 24 )) && break
    sleep 0.5
  done
  now="$(fds_of "$platewise_pid")"
  drain_note="descriptors $peak right after the run, $now after $((SECONDS - start)) s"
  (( now > base_fds + 24 )) && drain_note="$drain_note (NOT drained)"
  return 0
}
now_s() { date +%s.%N; }
accepted_of() {
  local total non2xx
  total="$(awk '/requests in/ {print $1}' "$work/wrk-$1.txt")"
  non2xx="$(awk '/Non-2xx/ {print $NF}' "$work/wrk-$1.txt")"
  echo $(( ${total:-0} - ${non2xx:-0} ))
}
event_rates=(); round_windows=()
for round in $(seq "$rounds"); do
  body='{"Services":[{"ServiceType":"stHTTPRequest","ServiceName":"Bench","Fields":{"ftURL":"http://127.0.0.1:'"$nginx_port"'/peer/load/'"$round"'","ftHTTPMethod":"GET"}}],"Event":{"licensePlate":"ABC1D23"}}'
  cat >"$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
LUA
  t0="$(now_s)"; run_wrk "events-$round" -s "$work/post.lua" "$events_url"; t1="$(now_s)"
  event_rates+=("$wrk_rate"); round_windows+=("load/$round $t0 $t1 $(accepted_of "events-$round")")
  drain_deliveries
  notes+=("events round $round: platewise $drain_note")
  t0="$(now_s)"; run_wrk "forward-$round" -s "$work/post.lua" "http://127.0.0.1:$forwarder_port/forward/$round"; t1="$(now_s)"
  round_windows+=("forward/$round $t0 $t1 $(accepted_of "forward-$round")")
  t0="$(now_s)"; run_wrk "self-forward-$round" -s "$work/post.lua" "http://127.0.0.1:$nginx_port/forward/self/$round"; t1="$(now_s)"
  round_windows+=("forward/self/$round $t0 $t1 $(accepted_of "self-forward-$round")")
done
# The stream may still be writing out answers: wait until it has had nothing
# new for 2 s (at most 30 s), or has ended.
stream_ended=""
last=-1; still=0
for _ in $(seq 60); do
  kill -0 "$stream_pid" 2>/dev/null || { stream_ended=yes; break; }
  size="$(stat -c %s "$work/events-stream.txt" 2>/dev/null || echo 0)"
  if (( size == last )); then still=$((still + 1)); (( still >= 4 )) && break; else still=0; fi
  last="$size"
  sleep 0.5
done
[ -n "$stream_ended" ] && notes+=("events: the server ended the monitoring stream before the script stopped it")
kill "$stream_pid" 2>/dev/null || true
wait "$stream_pid" 2>/dev/null || true
notes+=("events: answers on the stream open during the load and drain: $(/usr/bin/python3 - "$work/events-stream.txt" <<'PY'
import collections, json, sys
data = open(sys.argv[1], "rb").read().decode("utf-8", "replace")
answers = delivered = 0
errors = collections.Counter()
for piece in data.split("--myBoundary\r\n")[1:]:
    body = piece.split("\r\n\r\n", 1)[-1]
    try:
        answer = json.loads(body)
    except ValueError:
        continue
    if "Services" not in answer:
        continue  # a keep-alive
    answers += 1
    for service in answer["Services"]:
        if "Error" in service:
            errors[service["Error"]] += 1
        else:
            delivered += 1
print(f"{answers}; delivered {delivered}; delivery errors {sum(errors.values())}"
      + "".join(f"; {count} x {text}" for text, count in errors.most_common(3)))
PY
)")
run_wrk nginx-http-2 "http://127.0.0.1:$nginx_port/"; theirs="$wrk_rate"
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print 0 }'; }
ours="$(median "${event_rates[@]}")"
row "events accepted/s (median round)" "$ours" "$theirs" "$(ratio "$ours" "$theirs")" "nginx static 200/s, HTTP"
max_rate="$ours"
# Delivered per round, from the peer's log: "name delivered-in-run rate delivered-in-all accepted".
flush_nginx_logs
delivered="$(printf '%s\n' "${round_windows[@]}" | /usr/bin/python3 -c '
import sys
rounds = [line.split() for line in sys.stdin if line.strip()]
counts = {name: [0, 0] for name, *_ in rounds}
windows = {name: (float(t0), float(t1)) for name, t0, t1, _ in rounds}
try:
    lines = open(sys.argv[1])
except OSError:
    lines = []
for line in lines:
    fields = line.split()
    if len(fields) != 3 or not fields[2].startswith("/peer/"):
        continue
    name = fields[2][len("/peer/"):]
    if name not in counts:
        continue
    counts[name][1] += 1
    t0, t1 = windows[name]
    if t0 <= float(fields[0]) <= t1:
        counts[name][0] += 1
for name, t0, t1, accepted in rounds:
    inside, total = counts[name]
    print(name, inside, "%.0f" % (inside / (float(t1) - float(t0))), total, accepted)
' "$work/nginx/peer.log")"
ours_delivered=(); theirs_delivered=(); self_delivered=(); round_ratios=(); self_ratios=()
for round in $(seq "$rounds"); do
  read -r _ ours_in ours_rate ours_total ours_accepted < <(grep "^load/$round " <<<"$delivered")
  read -r _ theirs_in theirs_rate theirs_total theirs_accepted < <(grep "^forward/$round " <<<"$delivered")
  read -r _ self_in self_rate self_total self_accepted < <(grep "^forward/self/$round " <<<"$delivered")
  ours_delivered+=("$ours_rate"); theirs_delivered+=("$theirs_rate"); self_delivered+=("$self_rate")
  round_ratios+=("$(ratio "$ours_rate" "$theirs_rate")"); self_ratios+=("$(ratio "$ours_rate" "$self_rate")")
  notes+=("events round $round: platewise delivered $ours_rate/s ($ours_in within its run; $ours_total of $ours_accepted accepted reached the peer in all)," \
          "nginx forwarding $theirs_rate/s ($theirs_in within its run; $theirs_total of $theirs_accepted answered in all); ratio ${round_ratios[-1]};" \
          "the peer's nginx forwarding to its own workers $self_rate/s ($self_in within its run; $self_total of $self_accepted answered in all); ratio ${self_ratios[-1]}")
done
ours="$(median "${ours_delivered[@]}")"; theirs="$(median "${theirs_delivered[@]}")"; self="$(median "${self_delivered[@]}")"
row "events delivered/s (median round)" "$ours" "$theirs" "$(ratio "$ours" "$theirs")" "nginx forwarding delivered/s, HTTP (forwarder and peer apart)"
row "  delivered ratio per round" "${round_ratios[*]}" "" "" "one per round, in order"
row "events delivered/s (median round)" "$ours" "$self" "$(ratio "$ours" "$self")" "the peer's nginx forwarding to its own workers"
row "  delivered ratio per round" "${self_ratios[*]}" "" "" "one per round, in order"

# 4. At half the maximum event rate: POST to answer on the stream, and the
#    answers lost over $latency_events events on a stream that keeps reading.
half_rate="$(awk -v r="$max_rate" 'BEGIN { h = int(r / 2); print (h > 0 ? h : 1) }')"
# At a low rate, fewer events, so that posting takes at most 2 minutes.
if (( half_rate * 120 < latency_events )); then
  notes+=("stream run: $latency_events events at $half_rate/s would take too long; $(( half_rate * 120 )) posted instead")
  latency_events=$(( half_rate * 120 ))
fi
if alive; then
  "$bin/event-latency" "$api_port" "http://127.0.0.1:$nginx_port/peer/latency" "$latency_events" "$half_rate" \
    "$latency_connections" "$drain_ms" >"$work/latency.txt" 2>&1 || true
else
  echo "platewise is not running any more" >"$work/latency.txt"
fi
notes+=("stream run: platewise holds $(fds_of "$platewise_pid") descriptors after it")
result="$(grep '^RESULT' "$work/latency.txt" || true)"
field() { sed -n "s/.*[ ]$1=\([^ ]*\).*/\1/p" <<<"$result"; }
row "POST->stream answer p50 ms" "$(field p50_ms)" "$(field post_p50_ms)" \
  "$(ratio "$(field p50_ms)" "$(field post_p50_ms)")" "POST->wrOk answer p50 ms, same run"
row "POST->stream answer p99 ms" "$(field p99_ms)" "$(field post_p99_ms)" \
  "$(ratio "$(field p99_ms)" "$(field post_p99_ms)")" "POST->wrOk answer p99 ms, same run"
row "answers lost of $(field ok) accepted" "$(field lost)" "0" "-" "none: every accepted post is owed an answer"
row "  of them never came (30 s more)" "$(field never)" "0" "-" "none"

if [ -z "${EVENTS_ONLY:-}" ]; then
# 5. The companion: QueryLPR against the same server layer's static HTTPS
#    answer and against nginx's.
db_body="{\"databaseType\":\"ODBC\",\"connectionName\":\"bench\",\"sourceName\":\"BenchLite\",\"query\":\"$query\"}"
check="$(curl -sk -H 'Content-Type: application/json' --data "$db_body" "https://127.0.0.1:$db_port/PlatewiseDatabase/QueryLPR" || true)"
case "$check" in
  *'"lrSuccess"'*) ;;
  *) notes+=("QueryLPR did not answer with a row before the load: $check") ;;
esac
cat >"$work/query.lua" <<LUA
wrk.method = "POST"
wrk.body = '$db_body'
wrk.headers["Content-Type"] = "application/json"
LUA
run_wrk querylpr -s "$work/query.lua" "https://127.0.0.1:$db_port/PlatewiseDatabase/QueryLPR"; ours="$wrk_rate"
run_wrk static-https "https://127.0.0.1:$static_tls_port/"; static="$wrk_rate"
run_wrk nginx-https-2 "https://127.0.0.1:$nginx_tls_port/"; theirs="$wrk_rate"
row "QueryLPR answers/s" "$ours" "$static" "$(ratio "$ours" "$static")" "static-answer-server 200/s, HTTPS (same layer)"
row "QueryLPR answers/s" "$ours" "$theirs" "$(ratio "$ours" "$theirs")" "nginx static 200/s, HTTPS"
fi

# How nginx saw its connections: one request per connection?
flush_nginx_logs
for log in nginx/http nginx/https forwarder/http; do
  file="$work/$log.log"
  [ -s "$file" ] || continue
  notes+=("$(awk -v name="$log" '
    { lines++; if ($2 != 1) reused++; if (!($1 in seen)) { seen[$1] = 1; distinct++ }
      if ($3 == "r") resumed++; proto[$4]++ }
    END { p = ""; for (k in proto) p = p " " k ":" proto[k]
          printf "%s: %d requests on %d distinct connections, %d on a connection that had carried one before;", name, lines, distinct, reused + 0
          printf " TLS sessions resumed: %d; protocols:%s", resumed + 0, p }' "$file")")
done
peer_latency="$(grep -c ' /peer/latency$' "$work/nginx/peer.log" 2>/dev/null || true)"
notes+=("deliveries that reached nginx during the stream run: ${peer_latency:-0}")

echo
printf '%-38s %12s %12s %8s   %s\n' "figure" "platewise" "reference" "ratio" "reference is"
printf '%s\n' "${rows[@]}"
echo
echo "stream run ($latency_events events at $half_rate/s, half of the events/s above; $latency_connections posting connections; ${drain_ms} ms drain; percentiles of every answer that came, late ones included):"
grep -v '^RESULT' "$work/latency.txt" | sed 's/^/  /'
echo "notes:"
printf '  %s\n' "${notes[@]}"
if ! alive; then
  echo "  platewise is no longer running; its stderr:"
  sed 's/^/    /' "$work/platewise.err" | tail -20
fi
for name in platewise database; do
  if [ -s "$work/$name.err" ]; then
    echo "  $name stderr (last lines):"
    tail -5 "$work/$name.err" | sed 's/^/    /'
  fi
done
if [ -s "$work/nginx/error.log" ]; then
  echo "  nginx error log (last lines):"
  tail -5 "$work/nginx/error.log" | sed 's/^/    /'
fi
