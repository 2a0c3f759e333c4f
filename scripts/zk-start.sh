#!/usr/bin/env bash
# Starts a private standalone ZooKeeper server on 127.0.0.1:PORT with its
# configuration, data and log under DIR, waits until it answers, and prints
# its PID alone on stdout (also written to DIR/zk.pid). Stop it with
# zk-stop.sh DIR. Needs only a JRE and the ZooKeeper server jars.
#   usage: zk-start.sh PORT DIR
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 PORT DIR" >&2
  exit 2
fi
PORT=$1
DIR=$2
if ! [[ "$PORT" =~ ^[0-9]+$ ]] || [ "$PORT" -lt 1 ] || [ "$PORT" -gt 65535 ]; then
  echo "zk-start: invalid port '$PORT'" >&2
  exit 2
fi
JARS=/usr/share/java
for jar in zookeeper.jar slf4j-log4j12.jar log4j-1.2.jar; do
  if [ ! -r "$JARS/$jar" ]; then
    echo "zk-start: $JARS/$jar missing (install libzookeeper-java)" >&2
    exit 1
  fi
done
command -v java >/dev/null || { echo "zk-start: java not found (install default-jre-headless)" >&2; exit 1; }

port_in_use() {
  if command -v ss >/dev/null; then
    [ -n "$(ss -Htln "sport = :$PORT")" ]
  else
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null
  fi
}
if port_in_use; then
  echo "zk-start: port $PORT is already in use" >&2
  exit 1
fi

mkdir -p "$DIR/conf" "$DIR/data"
DIR=$(cd "$DIR" && pwd)
if [ -f "$DIR/zk.pid" ] && tr '\0' ' ' <"/proc/$(cat "$DIR/zk.pid")/cmdline" 2>/dev/null |
  grep -q "QuorumPeerMain $DIR/conf/zoo.cfg"; then
  echo "zk-start: a server started with $DIR is still running (pid $(cat "$DIR/zk.pid"))" >&2
  exit 1
fi
cat > "$DIR/conf/zoo.cfg" <<CFG
tickTime=2000
initLimit=10
syncLimit=5
dataDir=$DIR/data
clientPort=$PORT
clientPortAddress=127.0.0.1
maxClientCnxns=0
admin.enableServer=false
4lw.commands.whitelist=ruok,srvr,stat,mntr,conf,cons
CFG
cat > "$DIR/conf/log4j.properties" <<'CFG'
log4j.rootLogger=INFO, CONSOLE
log4j.appender.CONSOLE=org.apache.log4j.ConsoleAppender
log4j.appender.CONSOLE.layout=org.apache.log4j.PatternLayout
log4j.appender.CONSOLE.layout.ConversionPattern=%d{ISO8601} - %-5p [%t:%C{1}@%L] - %m%n
CFG

# Own session, so that the caller's terminal or test runner does not take the
# server down with its process group; no inherited descriptors but the log.
setsid java -Xmx256m -XX:+UseSerialGC \
  -cp "$DIR/conf:$JARS/zookeeper.jar:$JARS/slf4j-log4j12.jar:$JARS/log4j-1.2.jar" \
  -Dlog4j.configuration="file:$DIR/conf/log4j.properties" -Dzookeeper.admin.enableServer=false \
  org.apache.zookeeper.server.quorum.QuorumPeerMain "$DIR/conf/zoo.cfg" \
  </dev/null >"$DIR/zookeeper.out" 2>&1 &
PID=$!
echo "$PID" >"$DIR/zk.pid"

ruok() {
  (exec 3<>"/dev/tcp/127.0.0.1/$PORT" && printf ruok >&3 && timeout 1 cat <&3) 2>/dev/null || true
}
for _ in $(seq 1 300); do
  if ! kill -0 "$PID" 2>/dev/null; then
    echo "zk-start: server exited during start-up; last lines of $DIR/zookeeper.out:" >&2
    tail -n 20 "$DIR/zookeeper.out" >&2 || true
    rm -f "$DIR/zk.pid"
    exit 1
  fi
  if [ "$(ruok)" = "imok" ]; then
    echo "$PID"
    exit 0
  fi
  sleep 0.1
done
echo "zk-start: no answer on 127.0.0.1:$PORT within 30 s; stopping pid $PID" >&2
kill "$PID" 2>/dev/null || true
rm -f "$DIR/zk.pid"
exit 1
