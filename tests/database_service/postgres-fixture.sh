#!/usr/bin/env bash
# A throw-away PostgreSQL server for the database tests.
#   postgres-fixture.sh start STATE_FILE   initdb into a fresh temporary folder,
#                                          start on a free loopback port, create
#                                          the roles, the database and the table
#                                          the tests use; write STATE_FILE
#   postgres-fixture.sh stop STATE_FILE    stop that server, remove its folder
#                                          and STATE_FILE
# STATE_FILE holds NAME=VALUE lines: PLATEWISE_PG_PORT, PLATEWISE_PG_FOLDER.
# PostgreSQL refuses to run as root: under root the server and psql run as the
# postgres user, which then owns the temporary folder.
set -euo pipefail
command="${1:?usage: postgres-fixture.sh start|stop STATE_FILE}"
state="${2:?usage: postgres-fixture.sh start|stop STATE_FILE}"

bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
[ -x "$bin/initdb" ] || { echo "postgres-fixture: no PostgreSQL server binaries under /usr/lib/postgresql" >&2; exit 1; }

as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

stop_server() {
  [ -f "$state" ] || return 0
  local folder
  folder="$(sed -n 's/^PLATEWISE_PG_FOLDER=//p' "$state")"
  if [ -n "$folder" ] && [ -d "$folder/data" ]; then
    as_server "$bin/pg_ctl" -D "$folder/data" -m fast -w -t 30 stop >/dev/null 2>&1 || true
  fi
  case "$folder" in /tmp/platewise-pg-*) rm -rf "$folder" ;; esac
  rm -f "$state"
}

case "$command" in
  stop)
    stop_server
    ;;
  start)
    stop_server  # a server left behind by an interrupted run
    folder="$(mktemp -d /tmp/platewise-pg-XXXXXX)"
    chmod 700 "$folder"
    [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$folder"
    trap 'as_server "$bin/pg_ctl" -D "$folder/data" -m immediate stop >/dev/null 2>&1 || true; rm -rf "$folder"' ERR

    # Local socket: trust, for the set-up below; TCP: passwords, which the tests need.
    as_server "$bin/initdb" -D "$folder/data" -U platewise_admin --auth-local=trust --auth-host=scram-sha-256 \
      --no-sync -E UTF8 --locale=C >"$folder/initdb.log" 2>&1

    port=""
    for _ in $(seq 20); do
      candidate=$((20000 + RANDOM % 40000))
      (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null && continue  # taken
      if as_server "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
           -o "-p $candidate -k $folder -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200" \
           start >/dev/null 2>&1; then
        port="$candidate"
        break
      fi
    done
    if [ -z "$port" ]; then
      echo "postgres-fixture: the server did not start; its log:" >&2
      cat "$folder/server.log" >&2 || true
      false
    fi

    psql() { as_server "$bin/psql" -X -q -h "$folder" -p "$port" -U platewise_admin -v ON_ERROR_STOP=1 "$@"; }
    psql -d postgres <<'SQL'
CREATE ROLE platewise_alice LOGIN PASSWORD 'alice-pw';
CREATE ROLE platewise_bob LOGIN PASSWORD 'bob-pw';
CREATE ROLE platewise_odd LOGIN PASSWORD 'p}w{d=x y!@(1)';
CREATE ROLE platewise_latin LOGIN PASSWORD U&'p\00E4ssw\00F6rd\20AC';
-- User names holding what ODBC's quoting is about (one password for all).
CREATE ROLE "reader@host" LOGIN PASSWORD 'names-pw';
CREATE ROLE "a[b]c" LOGIN PASSWORD 'names-pw';
CREATE ROLE "x(y),z?*!" LOGIN PASSWORD 'names-pw';
CREATE ROLE " padded " LOGIN PASSWORD 'names-pw';
CREATE ROLE "has=eq" LOGIN PASSWORD 'names-pw';
CREATE ROLE "a}b{c" LOGIN PASSWORD 'names-pw';
CREATE ROLE "{braced}" LOGIN PASSWORD 'names-pw';
-- Roles that own a schema of their own name in lpr, where they may make
-- functions and views named as the server's own.
CREATE ROLE platewise_shadow_reset LOGIN PASSWORD 'shadow-pw';
CREATE ROLE platewise_shadow_ends LOGIN PASSWORD 'shadow-pw';
CREATE ROLE platewise_shadow_opens LOGIN PASSWORD 'shadow-pw';
CREATE DATABASE lpr OWNER platewise_alice;
SQL
    psql -d lpr <<'SQL'
CREATE SCHEMA platewise_shadow_reset AUTHORIZATION platewise_shadow_reset;
CREATE SCHEMA platewise_shadow_ends AUTHORIZATION platewise_shadow_ends;
-- A schema whose quoted name holds a comma and pg_catalog.
CREATE SCHEMA "platewise_shadow_opens, pg_catalog" AUTHORIZATION platewise_shadow_opens;
SET ROLE platewise_alice;
CREATE TABLE plates (id integer PRIMARY KEY, plate text NOT NULL, seen integer NOT NULL DEFAULT 0, note text);
INSERT INTO plates VALUES (1, 'ABC1234', 3, NULL), (2, 'DEF5678', 1, 'second'), (3, 'GHI9012', 0, 'third');
GRANT SELECT ON plates TO platewise_bob, platewise_odd, platewise_latin;
SQL

    printf 'PLATEWISE_PG_PORT=%s\nPLATEWISE_PG_FOLDER=%s\n' "$port" "$folder" >"$state"
    ;;
  *)
    echo "usage: postgres-fixture.sh start|stop STATE_FILE" >&2
    exit 2
    ;;
esac
