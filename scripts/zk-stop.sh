#!/usr/bin/env bash
# Stops the server that zk-start.sh started with the same DIR: the PID in
# DIR/zk.pid, and only when that process still is that server.
#   usage: zk-stop.sh DIR
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
DIR=$1
PIDFILE=$DIR/zk.pid
[ -f "$PIDFILE" ] || exit 0
PID=$(cat "$PIDFILE")
if ! [[ "$PID" =~ ^[0-9]+$ ]]; then
  echo "zk-stop: $PIDFILE holds no PID" >&2
  exit 1
fi
CFG=$(cd "$DIR" && pwd)/conf/zoo.cfg
# A stale file may name a PID that now belongs to another process.
if ! tr '\0' ' ' <"/proc/$PID/cmdline" 2>/dev/null | grep -q "QuorumPeerMain $CFG"; then
  rm -f "$PIDFILE"
  exit 0
fi
kill "$PID" 2>/dev/null || true
for _ in $(seq 1 100); do
  if ! kill -0 "$PID" 2>/dev/null; then
    rm -f "$PIDFILE"
    exit 0
  fi
  sleep 0.1
done
echo "zk-stop: pid $PID still running 10 s after SIGTERM; sending SIGKILL" >&2
kill -9 "$PID" 2>/dev/null || true
rm -f "$PIDFILE"
