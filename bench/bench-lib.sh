# Shared steps of the benchmark scripts (sourced, not run). The caller sets
# root (the repository) first.

# bench_build TARGET...: builds the targets in a folder configured with the
# benchmarks, or shows the build's last lines and exits; sets bin (the folder
# of the programs).
bench_build() {
  local build_output
  if ! build_output="$(BUILD_BENCHMARKS=ON "$root/scripts/build.sh" --target "$@" 2>&1)"; then
    echo "$build_output" | tail -40 >&2
    exit 1
  fi
  bin="${BUILD_DIR:-$root/build}/bin"
}

# bench_work: a folder for the run (work) with a program folder in it (home:
# its own registry folder and the development certificate). On exit the
# processes in pids, platewise_pid, nginx_pid and forwarder_pid are stopped
# and the folder goes.
bench_work() {
  work="$(mktemp -d)"
  pids=""
  trap bench_cleanup EXIT
  home="$work/home"
  mkdir -p "$home/registry"
  export SENTROVA_REGISTRY_DIR="$home/registry"
  "$root/scripts/dev-cert.sh" "$home" >/dev/null
}
bench_cleanup() {
  local pid
  for pid in $pids ${platewise_pid:-} ${nginx_pid:-} ${forwarder_pid:-}; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# bench_event_session PORT: a session of the built-in account on the platewise
# listening on PORT; sets session_id and digest (the AuthSession and AuthData
# of its events).
bench_event_session() {
  local session nonce
  session="$(curl -s "http://127.0.0.1:$1/Interfaces/CreateAuthSession")"
  read -r session_id nonce < <(/usr/bin/python3 -c 'import json,sys; s=json.loads(sys.argv[1]); print(s["id"], s["nOnce"])' "$session")
  digest="$(/usr/bin/python3 -c 'import hashlib,sys; p=hashlib.md5(b"xpaae").hexdigest().upper(); print(hashlib.md5((sys.argv[1]+":XPAAE:"+p).encode()).hexdigest().upper())' "$nonce")"
}
