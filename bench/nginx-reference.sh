# Sourced by the load scripts: runs nginx as the reference server, from a
# configuration written into a folder of the run (no path outside it: prefix,
# pid file, logs and temporary folders all live there), on loopback only, with
# as many workers as the machine has cores and the listen backlog of the
# programs (4096, the system's SOMAXCONN).
#
#   start_nginx FOLDER CERT_FOLDER KEEPALIVE_TIMEOUT HTTP_PORT HTTPS_PORT [EXTRA_HTTP_CONF]
#
# Serves "/" with a static answer (the same 19 bytes of JSON as
# static-answer-server) on HTTP_PORT and, with CERT_FOLDER's SSLCert/SSLKey (the
# certificate of the programs), on HTTPS_PORT, offering TLS 1.2 and 1.3 as the
# programs do (NGINX_TLS_PROTOCOLS overrides it, e.g. "TLSv1.2" for nginx 1.22's
# own default, to see what the protocol alone costs). KEEPALIVE_TIMEOUT 0 makes nginx
# close every connection after its answer ("Connection: close"), like the
# programs' server layer. Each request is logged as
#   connection-number requests-on-that-connection tls-session-reused tls-protocol status uri
# into FOLDER/http.log and FOLDER/https.log, buffered so that logging costs
# little. "/peer" is the static peer that deliveries are pointed at (the
# bridge's, and the nginx forwarders'): each request it answers is logged
# into FOLDER/peer.log as
#   time-in-seconds-with-milliseconds method uri
# "/forward" makes nginx a one-hop forwarder to that peer, its own workers
# (start_nginx_forwarder below is one in processes of its own, as the bridge is):
# "/forward/X" is passed on as "/peer/forward/X" with proxy_pass, on a new
# upstream connection per request (HTTP/1.0, nginx's default, without an
# upstream keep-alive pool), and the peer's answer goes back to the client.
# EXTRA_HTTP_CONF is put into the http block as it is.
# Sets nginx_pid (the master, running in the foreground as a child of the
# caller, which must stop it on exit); fails when nginx does not come up.

nginx_static_body='{"Response":"wrOK"}'

start_nginx() {
  local folder="$1" certs="$2" keepalive="$3" http_port="$4" https_port="$5" extra="${6:-}"
  write_nginx_conf "$folder" "$keepalive" "  server {
    listen 127.0.0.1:$http_port backlog=4096;
    location / { return 200 '$nginx_static_body'; }
    location /peer { access_log $folder/peer.log peer buffer=256k flush=1s; return 200 '$nginx_static_body'; }
    location /forward { proxy_pass http://127.0.0.1:$http_port/peer/forward; }
  }
  server {
    listen 127.0.0.1:$https_port ssl backlog=4096;
    ssl_protocols ${NGINX_TLS_PROTOCOLS:-TLSv1.2 TLSv1.3};
    ssl_certificate $certs/SSLCert;
    ssl_certificate_key $certs/SSLKey;
    access_log $folder/https.log bench buffer=256k flush=1s;
    location / { return 200 '$nginx_static_body'; }
  }
$extra"
  run_nginx "$folder" "$http_port" nginx || return 1
  nginx_pid=$started_pid
  wait_for_port "$https_port"
}

# A second nginx, in processes of its own, that only forwards: "/forward/X"
# is passed on to PEER_PORT's "/peer/forward/X" as above (proxy_pass, a new
# upstream connection per request, HTTP/1.0). Its road is the bridge's: the
# client, a forwarding process, and the peer in another process. (The
# "/forward" of start_nginx hands each request to its own workers, which may
# answer it without waking another process: a road no separate forwarder
# has.) Each request is logged into FOLDER/http.log like start_nginx's.
#
#   start_nginx_forwarder FOLDER PORT PEER_PORT
#
# Sets forwarder_pid (the master, a child of the caller, which must stop it).
start_nginx_forwarder() {
  local folder="$1" port="$2" peer_port="$3"
  write_nginx_conf "$folder" 0 "  server {
    listen 127.0.0.1:$port backlog=4096;
    location /forward { proxy_pass http://127.0.0.1:$peer_port/peer/forward; }
  }"
  run_nginx "$folder" "$port" "the nginx forwarder" || return 1
  forwarder_pid=$started_pid
}

# FOLDER/nginx.conf: everything of the run in FOLDER, a worker per core, the
# log formats above, KEEPALIVE_TIMEOUT, and SERVERS (server blocks) in http.
write_nginx_conf() {
  local folder="$1" keepalive="$2" servers="$3"
  mkdir -p "$folder"
  cat >"$folder/nginx.conf" <<CONF
worker_processes $(nproc);
daemon off;
pid $folder/nginx.pid;
error_log $folder/error.log warn;
worker_rlimit_nofile $(ulimit -Hn);
events {
  worker_connections 16384;
}
http {
  default_type application/json;
  log_format bench '\$connection \$connection_requests \$ssl_session_reused \$ssl_protocol \$status \$uri';
  log_format peer '\$msec \$request_method \$uri';
  access_log $folder/http.log bench buffer=256k flush=1s;
  keepalive_timeout $keepalive;
  client_body_temp_path $folder/body;
  proxy_temp_path $folder/proxy;
  fastcgi_temp_path $folder/fastcgi;
  uwsgi_temp_path $folder/uwsgi;
  scgi_temp_path $folder/scgi;
$servers
}
CONF
}

# Checks and starts the nginx of FOLDER in the foreground as a child of the
# caller, and waits for it on PORT; sets started_pid. NAME is for the errors.
run_nginx() {
  local folder="$1" port="$2" name="$3"
  if ! nginx -t -q -p "$folder" -c "$folder/nginx.conf" -e "$folder/error.log"; then
    echo "$name refused its configuration:" >&2
    cat "$folder/error.log" >&2
    return 1
  fi
  nginx -p "$folder" -c "$folder/nginx.conf" -e "$folder/error.log" &
  started_pid=$!
  wait_for_port "$port" || { echo "$name did not start:" >&2; cat "$folder/error.log" >&2; return 1; }
}

# Waits until nginx has written out its buffered logs (they are flushed at
# the latest 1 s after a line was buffered).
flush_nginx_logs() { sleep 1.5; }

# The worker processes of the nginx started above.
nginx_workers() { pgrep -P "$nginx_pid" || true; }

# Waits up to 10 s until something listens on the loopback port.
wait_for_port() {
  local _
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on 127.0.0.1:$1" >&2
  return 1
}

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
