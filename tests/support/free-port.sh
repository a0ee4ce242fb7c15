# Sourced by the test scripts that start a program on ports of their own.
#
# reserve_port NAME: sets the variable NAME to a TCP port chosen as
# tests/support/FreePort.h chooses one: outside the range the kernel hands to
# outgoing connections, reserved among test processes by a lock on a file that
# this shell holds until it ends, and free to bind right now. Call it in the
# script's own shell, never inside $(...), whose shell (and lock) ends at once.
# A port got by binding port 0 and letting it go lies in the outgoing range,
# where another test's connection or server may take it before the program
# binds it ("Address already in use").
reserve_port() {
  # Locals with a prefix of their own: NAME is set in the caller's scope.
  local rp_folder="${TMPDIR:-${TMP:-${TEMP:-${TEMPDIR:-/tmp}}}}/sentrova-test-ports-$(id -u)"
  local rp_low=32768 rp_high=60999 rp_first rp_last rp_count rp_start rp_step rp_port rp_lock
  mkdir -p "$rp_folder"
  read -r rp_low rp_high </proc/sys/net/ipv4/ip_local_port_range || true
  if [ "$rp_low" -gt 12000 ]; then
    rp_first=10000 rp_last=$((rp_low - 1))
  elif [ "$rp_high" -lt 63000 ]; then
    rp_first=$((rp_high + 1)) rp_last=65535
  else
    echo "no port range outside the outgoing connections' range" >&2
    return 1
  fi
  rp_count=$((rp_last - rp_first + 1))
  rp_start=$((((RANDOM << 15) | RANDOM) % rp_count))
  for ((rp_step = 0; rp_step < rp_count; rp_step++)); do
    rp_port=$((rp_first + (rp_start + rp_step) % rp_count))
    exec {rp_lock}>>"$rp_folder/$rp_port"
    if flock -n "$rp_lock" && /usr/bin/python3 -c '
import socket, sys
probe = socket.socket()
probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
probe.bind(("0.0.0.0", int(sys.argv[1])))' "$rp_port" 2>/dev/null; then
      printf -v "$1" '%s' "$rp_port"
      return 0
    fi
    exec {rp_lock}>&-
  done
  echo "no free TCP port" >&2
  return 1
}
