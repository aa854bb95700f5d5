#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A throwaway PostgreSQL 15 cluster for the tests. Its data, its log and its
# unix socket live in one temporary directory; it accepts no network
# connections, and local ones without a password (trust), since it holds
# nothing but test data and lives only as long as the test run.
#
#   eval "$(scripts/pg_cluster.sh start)"   starts one; sets TAVEK_TEST_PG_URI
#                                           (for the tests) and TAVEK_TEST_PG_DIR
#   scripts/pg_cluster.sh stop "$TAVEK_TEST_PG_DIR"
#                                           stops it by its process id and
#                                           removes its directory
#
# PG_BIN overrides where the server's programs are (they are off PATH).
set -euo pipefail

bin=${PG_BIN:-/usr/lib/postgresql/15/bin}
marker=.tavek-pg-cluster

# The server refuses to run as root: run its programs as postgres then.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# A TCP port nothing listens on; it also names the socket file.
free_port() {
  local port
  for port in $(seq 55432 55931); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  echo "pg_cluster: no free port in 55432-55931" >&2
  exit 1
}

start() {
  local dir port
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tavek-pg.XXXXXX")
  touch "$dir/$marker"
  if [ "$(id -u)" -eq 0 ]; then chown -R postgres: "$dir"; fi
  if ! as_owner "$bin/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C \
    >"$dir/initdb.log" 2>&1; then
    echo "pg_cluster: initdb failed; see $dir/initdb.log" >&2
    exit 1
  fi
  port=$(free_port)
  cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$dir'
port = $port
fsync = off
# The suite runs as many tests at once as there are cores, and a run opens
# a connection per thread and one for its reader: the default 100 is met.
max_connections = 400
CONF
  if ! as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null; then
    echo "pg_cluster: the server did not start; see $dir/server.log" >&2
    exit 1
  fi
  echo "export TAVEK_TEST_PG_DIR='$dir'"
  echo "export TAVEK_TEST_PG_URI='postgresql:///postgres?host=$dir&port=$port&user=postgres'"
}

stop() {
  local dir=${1:?usage: pg_cluster.sh stop DIR}
  if [ ! -e "$dir/$marker" ]; then
    echo "pg_cluster: $dir is not a cluster this script started" >&2
    exit 1
  fi
  if [ -f "$dir/data/postmaster.pid" ]; then
    local pid
    pid=$(head -n 1 "$dir/data/postmaster.pid")
    # SIGINT is the server's fast shutdown: sessions are ended, nothing kept.
    kill -INT "$pid" 2>/dev/null || true
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "pg_cluster: server $pid did not stop" >&2
      exit 1
    fi
  fi
  rm -rf -- "$dir"
}

case "${1:-}" in
  start) start ;;
  stop) stop "${2:-}" ;;
  *)
    echo "usage: pg_cluster.sh start | stop DIR" >&2
    exit 2
    ;;
esac
