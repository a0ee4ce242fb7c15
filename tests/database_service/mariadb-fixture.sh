#!/usr/bin/env bash
# A throw-away MariaDB server for the database tests (the MySQL kind, through
# the MariaDB ODBC driver).
#   mariadb-fixture.sh start STATE_FILE    mariadb-install-db into a fresh
#                                          temporary folder, start the server on
#                                          a free loopback port (and a socket in
#                                          that folder), create the users, the
#                                          databases and the table the tests use;
#                                          write STATE_FILE
#   mariadb-fixture.sh stop STATE_FILE     stop that server, remove its folder
#                                          and STATE_FILE
# STATE_FILE holds NAME=VALUE lines: PLATEWISE_MARIADB_PORT,
# PLATEWISE_MARIADB_FOLDER. The server reads no option file (--no-defaults), so
# a system MariaDB on this host (its service on 3306, /etc/mysql) is never
# touched and does not matter. Under root the server runs as the mysql user,
# which then owns the temporary folder. Both mariadb-install-db and the server
# keep their own temporary files (internal temporary tables among them) in a
# folder inside it, never in the /tmp that other runs share.
set -euo pipefail
command="${1:?usage: mariadb-fixture.sh start|stop STATE_FILE}"
state="${2:?usage: mariadb-fixture.sh start|stop STATE_FILE}"

server="$(command -v mariadbd || true)"
[ -n "$server" ] || server=/usr/sbin/mariadbd
[ -x "$server" ] || { echo "mariadb-fixture: no MariaDB server (mariadbd); install mariadb-server" >&2; exit 1; }

as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u mysql -- "$@"; else "$@"; fi
}

# Small and careless with the disk: the data lives only as long as the tests.
options=(--no-defaults --skip-name-resolve --skip-log-bin --innodb-buffer-pool-size=16M
  --innodb-log-file-size=4M --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0
  --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci)

client() { mariadb --no-defaults --socket="$folder/mysqld.sock" -u root "$@"; }

stop_server() {
  [ -f "$state" ] || return 0
  local pid=""
  folder="$(sed -n 's/^PLATEWISE_MARIADB_FOLDER=//p' "$state")"
  [ -n "$folder" ] && [ -f "$folder/mariadbd.pid" ] && pid="$(cat "$folder/mariadbd.pid")"
  if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
    for _ in $(seq 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  case "$folder" in /tmp/platewise-mariadb-*) rm -rf "$folder" ;; esac
  rm -f "$state"
}

case "$command" in
  stop)
    stop_server
    ;;
  start)
    stop_server  # a server left behind by an interrupted run
    folder="$(mktemp -d /tmp/platewise-mariadb-XXXXXX)"
    chmod 700 "$folder"
    mkdir "$folder/tmp"
    [ "$(id -u)" -eq 0 ] && chown mysql:mysql "$folder" "$folder/tmp"
    trap '[ -f "$folder/mariadbd.pid" ] && kill -9 "$(cat "$folder/mariadbd.pid")" 2>/dev/null; rm -rf "$folder"' ERR
    options+=(--tmpdir="$folder/tmp")
    export TMPDIR="$folder/tmp"

    # Local socket: root without a password, for the set-up below; TCP:
    # passwords, which the tests need.
    as_server mariadb-install-db "${options[@]}" --datadir="$folder/data" --auth-root-authentication-method=normal \
      --skip-test-db >"$folder/install.log" 2>&1 ||
      { echo "mariadb-fixture: mariadb-install-db failed; its log:" >&2; cat "$folder/install.log" >&2; false; }

    port=""
    for _ in $(seq 20); do
      candidate=$((20000 + RANDOM % 40000))
      (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null && continue  # taken
      rm -f "$folder/mariadbd.pid"
      as_server setsid "$server" "${options[@]}" --datadir="$folder/data" --socket="$folder/mysqld.sock" \
        --pid-file="$folder/mariadbd.pid" --log-error="$folder/server.log" --bind-address=127.0.0.1 \
        --port="$candidate" --max-connections=200 </dev/null >/dev/null 2>&1 &
      launched=$!
      # Ready when the server answers on its socket; gone when the port was taken meanwhile.
      for _ in $(seq 600); do
        if mariadb-admin --no-defaults --socket="$folder/mysqld.sock" -u root --connect-timeout=2 ping \
             >/dev/null 2>&1; then
          port="$candidate"
          break
        fi
        kill -0 "$launched" 2>/dev/null || break
        sleep 0.1
      done
      [ -n "$port" ] && break
      kill -9 "$launched" 2>/dev/null || true
      wait "$launched" 2>/dev/null || true
    done
    if [ -z "$port" ]; then
      echo "mariadb-fixture: the server did not start; its log:" >&2
      cat "$folder/server.log" >&2 || true
      false
    fi

    client <<'SQL'
CREATE USER 'platewise_alice'@'127.0.0.1' IDENTIFIED BY 'alice-pw';
CREATE USER 'platewise_odd'@'127.0.0.1' IDENTIFIED BY 'p}w{d=x y!@(1)';
CREATE DATABASE lpr CHARACTER SET utf8mb4;
CREATE TABLE lpr.plates (id integer PRIMARY KEY, plate varchar(16) NOT NULL, seen integer NOT NULL DEFAULT 0,
                         note varchar(64));
INSERT INTO lpr.plates VALUES (1, 'ABC1234', 3, NULL), (2, 'DEF5678', 1, 'second'), (3, 'GHI9012', 0, 'third');
GRANT ALL ON lpr.* TO 'platewise_alice'@'127.0.0.1';
-- A second database of the same log-in, for names a query qualifies with it.
CREATE DATABASE lpr_archive CHARACTER SET utf8mb4;
GRANT ALL ON lpr_archive.* TO 'platewise_alice'@'127.0.0.1';
GRANT SELECT ON lpr.plates TO 'platewise_odd'@'127.0.0.1';
-- User names holding what ODBC's quoting is about (one password for all); "padded" is
-- whom MariaDB's driver would log in for " padded ", as it drops a value's outer blanks.
CREATE USER 'reader@host'@'127.0.0.1' IDENTIFIED BY 'names-pw';
CREATE USER 'a[b]c'@'127.0.0.1' IDENTIFIED BY 'names-pw';
CREATE USER 'x(y),z?*!'@'127.0.0.1' IDENTIFIED BY 'names-pw';
CREATE USER 'has=eq'@'127.0.0.1' IDENTIFIED BY 'names-pw';
CREATE USER 'a}b{c'@'127.0.0.1' IDENTIFIED BY 'names-pw';
CREATE USER '{braced}'@'127.0.0.1' IDENTIFIED BY 'names-pw';
CREATE USER 'padded'@'127.0.0.1' IDENTIFIED BY 'names-pw';
GRANT SELECT ON lpr.plates TO 'reader@host'@'127.0.0.1', 'a[b]c'@'127.0.0.1', 'x(y),z?*!'@'127.0.0.1',
  'has=eq'@'127.0.0.1', 'a}b{c'@'127.0.0.1', '{braced}'@'127.0.0.1', 'padded'@'127.0.0.1';
-- A statement that catches every cancel (KILL QUERY) and so runs until its session is
-- ended: one a client can call in a single statement (CALL lpr.swallow_cancels()).
DELIMITER //
CREATE PROCEDURE lpr.swallow_cancels() SQL SECURITY INVOKER
BEGIN
  DECLARE CONTINUE HANDLER FOR SQLEXCEPTION BEGIN END;
  LOOP DO SLEEP(0.25); END LOOP;
END //
DELIMITER ;
SQL

    printf 'PLATEWISE_MARIADB_PORT=%s\nPLATEWISE_MARIADB_FOLDER=%s\n' "$port" "$folder" >"$state"
    ;;
  *)
    echo "usage: mariadb-fixture.sh start|stop STATE_FILE" >&2
    exit 2
    ;;
esac
