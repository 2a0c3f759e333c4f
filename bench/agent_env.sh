# Sourced by the whole-process benchmarks: a private ZooKeeper and the
# transfer sink on loopback, and an agent configuration with every collection
# row, the transfer and the heartbeat at 10 s, resend and HTTP on.
# Needs ZK_PORT, AGENT_HTTP, WORK and SINK (agent_env_binaries sets SINK and
# AGENT from a build directory); SINK_ARGS, when set, adds words to the sink's command. Writes $WORK/agent/cfg.json. The
# caller adds the PIDs of what it starts to PIDS; all of them, the sink and
# ZooKeeper are stopped when the script exits.
ZK_STARTED=""
SINK_PID=""
PIDS=()
agent_env_cleanup() {
  for p in "${PIDS[@]}" $SINK_PID; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  [ -n "$ZK_STARTED" ] && scripts/zk-stop.sh "$WORK/zk" || true
}
trap agent_env_cleanup EXIT

# The agent and the sink of the build directory $1 as AGENT and SINK; ends
# the script when either is missing.
agent_env_binaries() {
  AGENT=$1/agent
  SINK=$1/tools/transfer_sink
  for bin in "$AGENT" "$SINK"; do
    [ -x "$bin" ] || { echo "$(basename "$0"): $bin missing (build it)" >&2; exit 1; }
  done
}

# The usual run of one agent: a new WORK directory named after the script,
# the binaries of the build directory $1 (from the repository's root), the
# environment, and the agent with the words of $2 before its command.
agent_env_up() {
  local build
  build=$(cd "$1" && pwd)
  WORK=$(mktemp -d "/tmp/$(basename "$0" .sh).XXXXXX")
  agent_env_binaries "$build"
  agent_env_start
  agent_env_run_agent "${2:-}"
}

# Starts the agent on the configuration, and a scrape of its exposition every
# 10 s; both go to PIDS, and AGENT_PID is the agent's. Words in $1 go before
# the agent's command (a wrapper such as heaptrack).
agent_env_run_agent() {
  # shellcheck disable=SC2086 # the wrapper is a command line
  ${1:-} "$AGENT" -c "$WORK/agent/cfg.json" >"$WORK/agent.out" 2>&1 &
  AGENT_PID=$!
  PIDS+=("$AGENT_PID")
  (while sleep 10; do curl -s -o /dev/null "http://127.0.0.1:$AGENT_HTTP/api/metrics" || true; done) &
  PIDS+=("$!")
}

# (Heredocs stay at column 0.)
agent_env_start() {
scripts/zk-start.sh "$ZK_PORT" "$WORK/zk" >/dev/null
ZK_STARTED=1
# Watched process and port and one kernel-log rule, as a heartbeat tier would
# hand out; no plugin, so no shell command runs.
cat >"$WORK/answers.json" <<'JSON'
{"MinePlugins": {"Items": [], "Processes": ["sshd"], "Ports": [22]},
 "KernelLogConf": {"KlogConfs": [{"Id": 1, "Name": "Out of memory", "Content": "oom killer at work", "ShortName": "oom"}]}}
JSON
"$SINK" --listen 127.0.0.1:0 --out /dev/null --zk "127.0.0.1:$ZK_PORT" \
  --register /skywatch3/transfer --register /skywatch3/heartbeat --log "$WORK" \
  --answers "$WORK/answers.json" ${SINK_ARGS[@]+"${SINK_ARGS[@]}"} >"$WORK/sink.log" 2>&1 &
SINK_PID=$!
for _ in $(seq 100); do
  grep -q "registered /skywatch3/heartbeat" "$WORK/sink.log" 2>/dev/null && break
  sleep 0.1
done

mkdir -p "$WORK/agent/log" "$WORK/agent/resend" "$WORK/agent/resend_gray" "$WORK/agent/plugin" "$WORK/csv"
cat >"$WORK/agent/cfg.json" <<JSON
{
  "ip": "127.0.0.2", "zk": "127.0.0.1:$ZK_PORT",
  "plugin": {"dir": "$WORK/agent/plugin/", "wget": "http://127.0.0.1:1/"},
  "heartbeat": {"addr": "", "ns": "/skywatch3/heartbeat", "enabled": true, "interval": 10,
                "timeout": 5, "alive_interval": 10, "conf_interval": 10},
  "transfer": {"addr": "", "ns": "/skywatch3/transfer", "gray": "", "enabled": true,
               "interval": 10, "timeout": 10, "token": ""},
  "interval": {"cpu": 10, "net": 10, "mem": 10, "load": 10, "diskio": 10, "agent": 10},
  "log": {"logdir": "$WORK/agent/log", "logprefix": "agent_", "logsuffix": ".log", "logsize": 50,
          "logtotalsize": 500, "loglevel": "INFO", "logretention": 86400},
  "limit": {"cpu": 0.1, "memory": 200},
  "collector": {
    "ifaceprefix": ["eth", "eno", "ens", "enp", "lo"],
    "diskstats": {"deviceName": {"whitelist": [], "blacklist": ["^loop", "^ram"]}},
    "filesys": {"fileSystem": {"whitelist": [], "blacklist": ["^tmpfs$", "^proc$", "^sysfs$"]},
                "mountDevice": {"whitelist": [], "blacklist": []},
                "mountPoint": {"whitelist": [], "blacklist": ["^/proc", "^/sys", "^/run", "^/dev"]}}
  },
  "http": {"enabled": true, "listen_port": $AGENT_HTTP},
  "package": {"size": 100, "frequency": 5, "queuelen": 100000},
  "resend": {"enabled": true, "splittime": 60, "retentiontime": 86400,
             "datadir": "$WORK/agent/resend", "datadirgray": "$WORK/agent/resend_gray"}
}
JSON
}
