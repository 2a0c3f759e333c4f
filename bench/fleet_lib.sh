# Sourced by fleet.sh: the processes of the fleet (a ZooKeeper ensemble, transfer and heartbeat
# sinks, agents) and their probes. Every process listens on loopback only; every PID started is
# kept in a variable or array so that fleet_stop_all can stop it.
# Needs BUILD, WORK, N and PERIOD set by the caller.

ZK_JARS=/usr/share/java
# Server i (1-3): client port BASE+i, peer BASE+10+i, election BASE+20+i; the sinks BASE+50.
# FLEET_PORT_BASE lets a second fleet run beside the first (22060 keeps to 22000-22099).
BASE=${FLEET_PORT_BASE:-22000}
ZK_CLIENT_BASE=$BASE
ZK_ADDRS=("127.0.0.1:$((BASE + 1))" "127.0.0.1:$((BASE + 2))" "127.0.0.1:$((BASE + 3))")
ZK_CONNECT=$(IFS=,; echo "${ZK_ADDRS[*]}")
SINK_PORT=$((BASE + 50)) # every sink on its own 127.0.1.x address
declare -A ZK_PIDS=() SINK_PIDS=() AGENT_PIDS=()
PROBE_PIDS=()

log() { printf '%s fleet: %s\n' "$(date +%T)" "$*" >&2; }

# --- ZooKeeper ensemble -------------------------------------------------------------------------

zk_write_config() {
  local i=$1 dir=$WORK/zk/$1
  mkdir -p "$dir/conf" "$dir/data"
  echo "$i" >"$dir/data/myid"
  cat >"$dir/conf/zoo.cfg" <<CFG
tickTime=2000
initLimit=10
syncLimit=5
dataDir=$dir/data
clientPort=$((ZK_CLIENT_BASE + i))
clientPortAddress=127.0.0.1
maxClientCnxns=0
admin.enableServer=false
4lw.commands.whitelist=mntr,ruok,srvr,stat,cons
server.1=127.0.0.1:$((BASE + 11)):$((BASE + 21))
server.2=127.0.0.1:$((BASE + 12)):$((BASE + 22))
server.3=127.0.0.1:$((BASE + 13)):$((BASE + 23))
CFG
  cat >"$dir/conf/log4j.properties" <<'CFG'
log4j.rootLogger=INFO, CONSOLE
log4j.appender.CONSOLE=org.apache.log4j.ConsoleAppender
log4j.appender.CONSOLE.layout=org.apache.log4j.PatternLayout
log4j.appender.CONSOLE.layout.ConversionPattern=%d{ISO8601} - %-5p [%t:%C{1}@%L] - %m%n
CFG
}

zk_start() {
  local i=$1 dir=$WORK/zk/$1
  setsid java -Xmx256m -XX:+UseSerialGC \
    -cp "$dir/conf:$ZK_JARS/zookeeper.jar:$ZK_JARS/zookeeper-jute.jar:$ZK_JARS/slf4j-log4j12.jar:$ZK_JARS/log4j-1.2.jar" \
    -Dlog4j.configuration="file:$dir/conf/log4j.properties" -Dzookeeper.admin.enableServer=false \
    org.apache.zookeeper.server.quorum.QuorumPeerMain "$dir/conf/zoo.cfg" \
    </dev/null >>"$dir/zookeeper.out" 2>&1 &
  ZK_PIDS[$i]=$!
}

# Stops server i: TERM (or the signal in $2) and waits for it.
zk_stop() {
  local i=$1 sig=${2:-TERM} pid=${ZK_PIDS[$1]:-}
  [ -n "$pid" ] || return 0
  kill "-$sig" "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  ZK_PIDS[$i]=""
}

# A four-letter command to server i; empty when it does not answer within 2 s.
zk_4lw() {
  (exec 3<>"/dev/tcp/127.0.0.1/$((ZK_CLIENT_BASE + $1))" && printf '%s' "$2" >&3 && timeout 2 cat <&3) 2>/dev/null || true
}

# Waits until every server serves (a leader and two followers), at most $1 seconds.
zk_wait_quorum() {
  local end=$((SECONDS + $1)) states
  while [ "$SECONDS" -lt "$end" ]; do
    states=$(for i in 1 2 3; do zk_4lw "$i" mntr | awk '$1 == "zk_server_state" {print $2}'; done | sort | tr '\n' ' ')
    [ "$states" = "follower follower leader " ] && return 0
    sleep 1
  done
  log "no quorum after $1 s (states: $states)"
  return 1
}

zk_leader() {
  local i
  for i in 1 2 3; do
    zk_4lw "$i" mntr | grep -q '^zk_server_state[[:space:]]leader' && { echo "$i"; return; }
  done
}

# One line per second and server: "time server key value" for the figures the tables use, or
# "time server zk_down 1" when it does not answer.
zk_poll_start() {
  local out=$1
  (
    while true; do
      now=$(date +%s)
      for i in 1 2 3; do
        zk_4lw "$i" mntr | awk -v t="$now" -v s="$i" '$1 ~ /^zk_(server_state|num_alive_connections|watch_count|packets_received|global_sessions|connection_request_count|outstanding_requests)$/ {print t, s, $1, $2; n++}
          END {if (!n) print t, s, "zk_down", 1}'
      done >>"$out"
      sleep 1
    done
  ) &
  PROBE_PIDS+=($!)
}

# --- sinks --------------------------------------------------------------------------------------

# sink_start NAME ADDRESS PATH: a transfer_sink on ADDRESS:SINK_PORT registered under PATH, its
# counting files in $SCEN/sink-NAME.
sink_start() {
  local name=$1 addr=$2 path=$3 dir=$SCEN/sink-$1
  mkdir -p "$dir"
  : >"$dir/control"
  "$BUILD/tools/transfer_sink" --listen "$addr:$SINK_PORT" --zk "$ZK_CONNECT" --register "$path" --log "$dir" \
    --answers "$WORK/answers.json" --stats "$dir/stats" --hashes "$dir/hashes" --peers "$dir/peers" \
    --control "$dir/control" >"$dir/out.log" 2>&1 &
  SINK_PIDS[$name]=$!
  local t
  for ((t = 0; t < 300; t++)); do
    grep -q "^registered " "$dir/out.log" 2>/dev/null && return 0
    kill -0 "${SINK_PIDS[$name]}" 2>/dev/null || break
    sleep 0.1
  done
  log "sink $name did not register:"
  cat "$dir/out.log" >&2
  return 1
}

sink_stop() {
  local pid=${SINK_PIDS[$1]:-} sig=${2:-TERM}
  [ -n "$pid" ] || return 0
  kill "-$sig" "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  SINK_PIDS[$1]=""
}

TRANSFER_SINKS=(t1 t2 t3 t4)
HEARTBEAT_SINKS=(h1 h2)
sinks_start() {
  local i
  for i in 1 2 3 4; do sink_start "t$i" "127.0.1.$i" /skywatch3/transfer || return 1; done
  for i in 1 2; do sink_start "h$i" "127.0.1.1$i" /skywatch3/heartbeat || return 1; done
}

# --- agents -------------------------------------------------------------------------------------

agent_ip() { echo "127.1.$(($1 / 250)).$(($1 % 250 + 1))"; }

agent_write_config() {
  local i=$1 dir=$SCEN/agents/$1
  mkdir -p "$dir/log" "$dir/resend" "$dir/resend_gray" "$dir/plugin"
  cat >"$dir/cfg.json" <<JSON
{
  "ip": "$(agent_ip "$i")", "zk": "$ZK_CONNECT",
  "plugin": {"dir": "$dir/plugin/", "wget": "http://127.0.0.1:1/plugin/"},
  "heartbeat": {"addr": "", "ns": "/skywatch3/heartbeat", "enabled": true, "interval": 60,
                "timeout": 5, "alive_interval": 60, "conf_interval": 300},
  "transfer": {"addr": "", "ns": "/skywatch3/transfer", "gray": "", "enabled": true,
               "interval": $PERIOD, "timeout": 10, "token": "fleet-bench"},
  "interval": {"cpu": $PERIOD, "net": $PERIOD, "mem": $PERIOD, "load": $PERIOD, "diskio": $PERIOD, "agent": $PERIOD},
  "log": {"logdir": "$dir/log", "logprefix": "agent_", "logsuffix": ".log", "logsize": 50,
          "logtotalsize": 500, "loglevel": "INFO", "logretention": 86400},
  "limit": {"cpu": 0.5, "memory": 512},
  "collector": {
    "ifaceprefix": ["eth", "em", "bond", "eno", "ens", "enp"],
    "disabled": [],
    "diskstats": {"deviceName": {"whitelist": ["^[sv]d[a-z]+$", "^xvd[a-z]+$", "^nvme[0-9]+n[0-9]+$", "^dm-[0-9]+$"], "blacklist": []}},
    "filesys": {"fileSystem": {"whitelist": ["^ext[234]$", "^xfs$", "^btrfs$"], "blacklist": []},
                "mountDevice": {"whitelist": [], "blacklist": []},
                "mountPoint": {"whitelist": [], "blacklist": ["^/run", "^/sys", "^/proc", "^/dev"]}}
  },
  "http": {"enabled": false, "listen_port": 1988, "remote_admin": false},
  "package": {"size": 100, "frequency": 10, "queuelen": 100000},
  "resend": {"enabled": true, "splittime": 60, "retentiontime": 86400,
             "datadir": "$dir/resend", "datadirgray": "$dir/resend_gray"},
  "klog": {"file": "$dir/klog.messages"}
}
JSON
  : >"$dir/klog.messages"
}

agent_start() {
  local i=$1 dir=$SCEN/agents/$1
  "$BUILD/agent" -c "$dir/cfg.json" >>"$dir/agent.out" 2>&1 &
  AGENT_PIDS[$i]=$!
  agent_uncgroup_later "${AGENT_PIDS[$i]}"
}

# Starts agents 1..N, spread at random over about SPREAD seconds, as a fleet's hosts start.
agents_start() {
  local i step=$((SPREAD * 2000 / N)) # mean pause in ms: twice the even share, times a uniform 0-1
  for ((i = 1; i <= N; i++)); do
    agent_write_config "$i"
    agent_start "$i"
    sleep "$(awk -v r=$RANDOM -v s=$step 'BEGIN {printf "%.3f", r / 32768 * s / 1000}')"
  done
  agents_uncgroup
}

# An agent 2 s after its start puts itself into the CPU cgroup skywatch3_agent when that directory
# exists (weight 110). A host has one agent; here the whole fleet would share that one weight and
# starve behind any other busy process, so each agent goes back to the root cgroup (4 s after its
# start, by a short-lived helper, and again for all of them by agents_uncgroup), competing as one
# process again as on its own host.
CGROUP_ROOT=/sys/fs/cgroup/cpu
agent_uncgroup_later() {
  [ -d "$CGROUP_ROOT/skywatch3_agent" ] && [ -w "$CGROUP_ROOT/cgroup.procs" ] || return 0
  (sleep 4; echo "$1" >"$CGROUP_ROOT/cgroup.procs") 2>/dev/null &
}

agents_uncgroup() {
  [ -d "$CGROUP_ROOT/skywatch3_agent" ] && [ -w "$CGROUP_ROOT/cgroup.procs" ] || return 0
  local ids=("$@") i
  [ ${#ids[@]} -gt 0 ] || ids=("${!AGENT_PIDS[@]}")
  for i in "${ids[@]}"; do
    [ -n "${AGENT_PIDS[$i]}" ] && echo "${AGENT_PIDS[$i]}" >"$CGROUP_ROOT/cgroup.procs" 2>/dev/null
  done
  return 0
}

# Sends SIGTERM to the agents named (all when none) and waits for them, at most 30 s each.
agents_stop() {
  local ids=("$@") i pid t
  [ ${#ids[@]} -gt 0 ] || ids=("${!AGENT_PIDS[@]}")
  for i in "${ids[@]}"; do [ -n "${AGENT_PIDS[$i]}" ] && kill -TERM "${AGENT_PIDS[$i]}" 2>/dev/null; done
  for i in "${ids[@]}"; do
    pid=${AGENT_PIDS[$i]}
    [ -n "$pid" ] || continue
    for ((t = 0; t < 300; t++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      log "agent $i (pid $pid) still running 30 s after SIGTERM: SIGKILL"
      kill -KILL "$pid" 2>/dev/null
      echo "$i" >>"$SCEN/agents_killed"
    fi
    wait "$pid" 2>/dev/null
    AGENT_PIDS[$i]=""
  done
}

# Bytes of data files waiting in every agent's resend directories, one number per agent.
resend_bytes() {
  local i
  for ((i = 1; i <= N; i++)); do
    find "$SCEN/agents/$i/resend" "$SCEN/agents/$i/resend_gray" -maxdepth 1 -type f ! -name '.*' -printf '%s\n' 2>/dev/null |
      awk '{s += $1} END {print s + 0}'
  done
}

resend_files_total() {
  find "$SCEN"/agents/*/resend "$SCEN"/agents/*/resend_gray -maxdepth 1 -type f ! -name '.*' 2>/dev/null | wc -l
}

# Per agent "cpu_ticks rss_kib" from /proc.
agents_proc() {
  local i pid
  for ((i = 1; i <= N; i++)); do
    pid=${AGENT_PIDS[$i]}
    [ -n "$pid" ] && [ -r "/proc/$pid/stat" ] || continue
    # Fields 14 and 15 after the command name (which may hold spaces) are utime and stime.
    awk -v id="$i" '{sub(/^.*\) /, ""); print id, $12 + $13}' "/proc/$pid/stat"
  done >"$1.cpu"
  for ((i = 1; i <= N; i++)); do
    pid=${AGENT_PIDS[$i]}
    [ -n "$pid" ] && awk -v id="$i" '$1 == "VmRSS:" {print id, $2}' "/proc/$pid/status" 2>/dev/null
  done >"$1.rss"
}

# --- probes and stopping ------------------------------------------------------------------------

# "address connections" for every sink address with an established connection on the sinks' port.
sink_connections() {
  # The sinks listen on both families: their IPv4 peers show as [::ffff:a.b.c.d].
  ss -Htn state established "( sport = :$SINK_PORT )" 2>/dev/null |
    awk '{a = $3; gsub(/\[::ffff:|\]/, "", a); n[a]++} END {for (a in n) print a, n[a]}'
}

# conn_counter on the addresses given, counting into FILE; its PID in COUNTER_PID.
counter_start() {
  local out=$1
  shift
  "$BUILD/tools/conn_counter" --out "$out" "$@" 2>>"$SCEN/counter.err" &
  COUNTER_PID=$!
  PROBE_PIDS+=("$COUNTER_PID")
}

stop_pid() {
  [ -n "${1:-}" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

fleet_stop_scenario() {
  local k
  agents_stop
  for k in "${!SINK_PIDS[@]}"; do sink_stop "$k"; done
  for k in "${PROBE_PIDS[@]}"; do stop_pid "$k"; done
  PROBE_PIDS=()
}

fleet_stop_all() {
  fleet_stop_scenario
  local i
  for i in 1 2 3; do zk_stop "$i"; done
}
