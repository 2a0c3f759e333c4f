#!/usr/bin/env bash
# Full local demo: a private ZooKeeper on 127.0.0.1:21810, the transfer sink
# registered in it as transfer and heartbeat server (answering with the sample
# plugin of etc/plugins and serving its script), and the agent in the
# foreground. Usage: scripts/run-demo.sh [BUILD_DIR] (default build; it must hold the agent and
# tools/transfer_sink). Every file lives under ./run. The agent's address is 127.0.0.2,
# so nothing it reports names or leaves this host. Ctrl-C stops all three.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
AGENT=$BUILD/agent
SINK=$BUILD/tools/transfer_sink
RUN=$PWD/run
ZK_PORT=21810
mkdir -p "$RUN/log" "$RUN/data/resend" "$RUN/data/resend_gray" "$RUN/plugin" "$RUN/zk"
# The agent limits its own CPU in this version-1 cgroup directory when it exists; as root on a
# host with that controller, prepare it as the service unit does.
if [ "$(id -u)" -eq 0 ] && [ -d /sys/fs/cgroup/cpu ]; then
  mkdir -p /sys/fs/cgroup/cpu/skywatch3_agent && echo "demo: cgroup directory /sys/fs/cgroup/cpu/skywatch3_agent ready"
fi

ZK_PID=""
SINK_PID=""
cleanup() {
  [ -n "$SINK_PID" ] && kill "$SINK_PID" 2>/dev/null && wait "$SINK_PID" 2>/dev/null || true
  [ -n "$ZK_PID" ] && scripts/zk-stop.sh "$RUN/zk" || true
}
trap cleanup EXIT

if [ -f "$RUN/zk/zk.pid" ] && kill -0 "$(cat "$RUN/zk/zk.pid")" 2>/dev/null; then
  scripts/zk-stop.sh "$RUN/zk"   # left over from an earlier demo that was killed
fi
ZK_PID=$(scripts/zk-start.sh "$ZK_PORT" "$RUN/zk")
echo "demo: ZooKeeper on 127.0.0.1:$ZK_PORT (pid $ZK_PID, log $RUN/zk/zookeeper.out)"

: > "$RUN/sink.jsonl"
# What the heartbeat side hands out: the sample plugin every 10 s (its checksum
# taken now, so an edited script is fetched again), one watched process and
# port, and one kernel-log rule.
PLUGIN_MD5=$(md5sum etc/plugins/load1.sh | cut -d' ' -f1)
cat > "$RUN/answers.json" <<JSON
{
  "MinePlugins": {
    "Items": [{"Id": 1, "Frequency": 10, "ScriptName": "load1.sh", "ScriptMD5": "$PLUGIN_MD5",
               "MetricName": "demo.plugin.load1", "ReportType": 0, "ScriptTimeout": 5}],
    "Processes": ["sshd"],
    "Ports": [22]
  },
  "KernelLogConf": {
    "KlogConfs": [{"Id": 1, "Name": "Out of memory", "Content": "oom killer at work", "ShortName": "oom"}]
  }
}
JSON
rm -f "$RUN/plugin/load1.sh"   # downloaded again at each start, to show the download
"$SINK" --listen 127.0.0.1:0 --out "$RUN/sink.jsonl" --zk "127.0.0.1:$ZK_PORT" \
  --register /skywatch3/transfer --register /skywatch3/heartbeat --log "$RUN/log" \
  --answers "$RUN/answers.json" --scripts etc/plugins --http 127.0.0.1:0 > "$RUN/sink.log" 2>&1 &
SINK_PID=$!
# The agent reads the server lists once at start (then every 300 s): wait for the registration.
for _ in $(seq 100); do
  grep -q "registered /skywatch3/heartbeat" "$RUN/sink.log" 2>/dev/null && break
  kill -0 "$SINK_PID" 2>/dev/null || { echo "demo: the transfer sink ended:" >&2; cat "$RUN/sink.log" >&2; exit 1; }
  sleep 0.1
done
SCRIPTS_URL=$(sed -n 's/^scripts on //p' "$RUN/sink.log" | head -1)
echo "demo: transfer sink pid $SINK_PID, one line per request in $RUN/sink.log, requests in $RUN/sink.jsonl"

cat > "$RUN/cfg.json" <<JSON
{
  "ip": "127.0.0.2",
  "zk": "127.0.0.1:$ZK_PORT",
  "plugin": {"dir": "$RUN/plugin/", "wget": "$SCRIPTS_URL"},
  "heartbeat": {"addr": "", "ns": "/skywatch3/heartbeat", "enabled": true, "interval": 60,
                "timeout": 5, "alive_interval": 10, "conf_interval": 60},
  "transfer": {"addr": "", "ns": "/skywatch3/transfer", "gray": "", "enabled": true,
               "interval": 10, "timeout": 10, "token": "demo-token"},
  "interval": {"cpu": 10, "net": 10, "mem": 10, "load": 10, "diskio": 10, "agent": 10},
  "log": {"logdir": "$RUN/log", "logprefix": "corvane_", "logsuffix": ".log", "logsize": 50,
          "logtotalsize": 500, "loglevel": "DEBUG", "logretention": 86400},
  "limit": {"cpu": 0.1, "memory": 200},
  "collector": {
    "ifaceprefix": ["eth", "ens", "enp", "lo"],
    "diskstats": {"deviceName": {"whitelist": ["^[sv]d[a-z]+$", "^xvd[a-z]+$", "^nvme[0-9]+n[0-9]+$"],
                                 "blacklist": []}},
    "filesys": {"fileSystem": {"whitelist": ["^ext[234]$", "^xfs$", "^btrfs$"], "blacklist": []},
                "mountDevice": {"whitelist": [], "blacklist": []},
                "mountPoint": {"whitelist": [], "blacklist": ["^/proc", "^/sys", "^/run", "^/dev"]}}
  },
  "http": {"enabled": true, "listen_port": 19880},
  "package": {"size": 100, "frequency": 5, "queuelen": 100000},
  "resend": {"enabled": true, "splittime": 60, "retentiontime": 86400,
             "datadir": "$RUN/data/resend", "datadirgray": "$RUN/data/resend_gray"}
}
JSON

echo "demo: configuration $RUN/cfg.json, agent log in $RUN/log (tail -f $RUN/log/corvane_*.log)"
echo "demo: watch the values arrive with: tail -f $RUN/sink.log"
echo "demo: the sample plugin reports demo.plugin.load1 and its marker sys.host.plugin.timeout every 10 s;"
echo "demo: edit $RUN/answers.json to change what the agent runs and watches (asked every 60 s)"
# Not exec: the trap must stop the sink and ZooKeeper when the agent ends.
"$AGENT" -c "$RUN/cfg.json" &
AGENT_PID=$!
trap 'kill -TERM "$AGENT_PID" 2>/dev/null || true' INT TERM
wait "$AGENT_PID" || true
wait "$AGENT_PID" 2>/dev/null || true
