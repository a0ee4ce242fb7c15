#!/bin/bash
# Runs a command with a resolver configuration of the caller's in place of
# /etc/resolv.conf, for the tests and benchmarks of what waits for a host
# name (a name server of theirs on loopback, tests/peers/slow_dns.py):
#
#   tests/peers/with-resolver.sh RESOLV_CONF -- CMD [ARG...]
#
# RESOLV_CONF is bound over /etc/resolv.conf in a mount namespace of the
# command's own (unshare --mount, private propagation), so that nothing
# outside it sees the change; the command and its children resolve names
# through it (glibc reads the file at their first look-up). For instance
#   nameserver 127.0.0.153
#   options timeout:30 attempts:1
# names one server, waited for up to 30 s, asked once.
# The command runs in the foreground with the caller's standard streams; its
# exit status is this script's. Exits 77 (and says why on standard error)
# without running it when no mount namespace can be made (not root, no
# CAP_SYS_ADMIN, a container that refuses unshare), so that a caller can skip;
# 2 for a wrong command line.
set -u

if [ $# -lt 3 ] || [ "$2" != "--" ]; then
  echo "usage: $0 RESOLV_CONF -- CMD [ARG...]" >&2
  exit 2
fi
conf=$1
shift 2
if [ ! -r "$conf" ]; then
  echo "with-resolver: $conf cannot be read" >&2
  exit 2
fi
conf=$(readlink -f -- "$conf")

if ! command -v unshare >/dev/null 2>&1; then
  echo "with-resolver: unshare (util-linux) is not installed" >&2
  exit 77
fi
if ! why=$(unshare --mount --propagation private -- sh -c "mount --bind '$conf' /etc/resolv.conf" 2>&1); then
  echo "with-resolver: cannot give a command a resolv.conf of its own (a mount namespace needs root or" \
       "CAP_SYS_ADMIN): ${why:-unshare failed}" >&2
  exit 77
fi

# shellcheck disable=SC2016
exec unshare --mount --propagation private -- sh -c 'mount --bind "$0" /etc/resolv.conf && exec "$@"' "$conf" "$@"
