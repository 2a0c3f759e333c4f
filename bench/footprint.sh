#!/usr/bin/env bash
# Whole-process footprint of the agent beside collectd and node_exporter, run
# in the same time windows on this host: CPU seconds per minute (threads plus
# reaped children), RSS, PSS, anonymous RSS and threads, read from /proc.
# Everything listens on loopback and is stopped by PID.
#   usage: bench/footprint.sh [BUILD]   (env: WINDOWS=3 WINDOW=120 WARMUP=30)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
WINDOWS=${WINDOWS:-3}
WINDOW=${WINDOW:-120}
WARMUP=${WARMUP:-30}
BUILD=$(cd "$BUILD" && pwd)
AGENT=$BUILD/agent
SINK=$BUILD/tools/transfer_sink
COLLECTD=$(command -v collectd || echo /usr/sbin/collectd)
NODE_EXPORTER=$(command -v prometheus-node-exporter || echo /usr/bin/prometheus-node-exporter)
for bin in "$AGENT" "$SINK" "$COLLECTD" "$NODE_EXPORTER"; do
  [ -x "$bin" ] || { echo "footprint: $bin missing (build it, or run scripts/setup.sh)" >&2; exit 1; }
done

ZK_PORT=21830
AGENT_HTTP=19890
NE_PORT=19891
WORK=$(mktemp -d /tmp/footprint.XXXXXX)
. bench/agent_env.sh
agent_env_start
cat >"$WORK/collectd.conf" <<CONF
Hostname "footprint"
FQDNLookup false
BaseDir "$WORK"
PIDFile "$WORK/collectd.pid"
PluginDir "/usr/lib/collectd"
TypesDB "/usr/share/collectd/types.db"
Interval 10
LoadPlugin cpu
LoadPlugin memory
LoadPlugin load
LoadPlugin df
LoadPlugin disk
LoadPlugin interface
LoadPlugin processes
LoadPlugin tcpconns
LoadPlugin csv
<Plugin processes>
  Process "sshd"
</Plugin>
<Plugin tcpconns>
  LocalPort "22"
  AllPortsSummary true
</Plugin>
<Plugin csv>
  DataDir "$WORK/csv"
</Plugin>
CONF

start_one() {
  case $1 in
    agent) "$AGENT" -c "$WORK/agent/cfg.json" >"$WORK/agent.out" 2>&1 & ;;
    collectd) "$COLLECTD" -f -C "$WORK/collectd.conf" >"$WORK/collectd.out" 2>&1 & ;;
    node_exporter) "$NODE_EXPORTER" --web.listen-address="127.0.0.1:$NE_PORT" \
      --collector.disable-defaults --collector.cpu --collector.meminfo --collector.loadavg \
      --collector.filesystem --collector.diskstats --collector.netdev --collector.processes \
      --collector.tcpstat >"$WORK/node_exporter.out" 2>&1 & ;;
  esac
  echo $!
}

# CPU ticks (utime+stime+cutime+cstime) of a live process.
ticks() { awk '{sub(/.*\) /, ""); print $12 + $13 + $14 + $15}' "/proc/$1/stat"; }
status_kib() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
pss_kib() { awk '$1 == "Pss:" {print $2}' "/proc/$1/smaps_rollup"; }

HZ=$(getconf CLK_TCK)
NAMES=(agent collectd node_exporter)
: >"$WORK/rows"
for w in $(seq 1 "$WINDOWS"); do
  # Rotate the start order so no program always starts first.
  order=()
  for i in 0 1 2; do order+=("${NAMES[$(((i + w - 1) % 3))]}"); done
  declare -A PID=()
  PIDS=()
  for n in "${order[@]}"; do
    PID[$n]=$(start_one "$n")
    PIDS+=("${PID[$n]}")
    sleep 1
  done
  (while sleep 10; do
     curl -s -o /dev/null "http://127.0.0.1:$AGENT_HTTP/api/metrics" || true
     curl -s -o /dev/null "http://127.0.0.1:$NE_PORT/metrics" || true
   done) &
  SCRAPER=$!
  PIDS+=("$SCRAPER")
  sleep "$WARMUP"
  declare -A T0=()
  for n in "${NAMES[@]}"; do
    kill -0 "${PID[$n]}" 2>/dev/null || { echo "footprint: $n ended; see $WORK/$n.out" >&2; exit 1; }
    T0[$n]=$(ticks "${PID[$n]}")
  done
  start=$(date +%s%N)
  sleep "$WINDOW"
  for n in "${NAMES[@]}"; do
    p=${PID[$n]}
    t1=$(ticks "$p")
    cpu=$(awk -v d="$((t1 - T0[$n]))" -v hz="$HZ" -v ns="$(($(date +%s%N) - start))" \
      'BEGIN {printf "%.4f", d / hz * 60 / (ns / 1e9)}')
    echo "$n $w $cpu $(status_kib "$p" VmRSS) $(pss_kib "$p") $(status_kib "$p" RssAnon) $(status_kib "$p" Threads)" \
      >>"$WORK/rows"
  done
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true; done
  PIDS=()
  echo "footprint: window $w of $WINDOWS done (order ${order[*]})" >&2
done

# One table: per program the median [min-max] over the windows of each figure,
# then the agent's figures as ratios to each of the others, window by window.
awk -v windows="$WINDOWS" '
function median(a, n,   i, j, t) {
  for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function cell(a, m, fmt,   k, lo, hi) {
  lo = a[1]; hi = a[1]
  for (k = 2; k <= m; k++) { if (a[k] < lo) lo = a[k]; if (a[k] > hi) hi = a[k] }
  return sprintf(fmt " [" fmt "-" fmt "]", median(a, m), lo, hi)
}
{ n = $1; w = $2; m = w > m ? w : m
  v[n, 1, w] = $3; v[n, 2, w] = $4 / 1024; v[n, 3, w] = $5 / 1024; v[n, 4, w] = $6 / 1024; v[n, 5, w] = $7 }
END {
  split("agent collectd node_exporter", names, " ")
  split("CPU s/min|RSS MiB|PSS MiB|anon MiB|threads", heads, "|")
  printf "%-20s", "program"
  for (f = 1; f <= 5; f++) printf " %-24s", heads[f]
  printf "\n"
  for (i = 1; i <= 3; i++) {
    printf "%-20s", names[i]
    for (f = 1; f <= 5; f++) {
      for (k = 1; k <= m; k++) a[k] = v[names[i], f, k]
      printf " %-24s", cell(a, m, f == 1 ? "%.3f" : "%.1f")
    }
    printf "\n"
  }
  for (i = 2; i <= 3; i++) {
    printf "%-20s", "agent/" names[i]
    for (f = 1; f <= 5; f++) {
      for (k = 1; k <= m; k++) a[k] = v[names[i], f, k] > 0 ? v["agent", f, k] / v[names[i], f, k] : 0
      printf " %-24s", cell(a, m, "%.2f")
    }
    printf "\n"
  }
  printf "(%d windows; CPU over each window, memory and threads at its end; ratios median [range])\n", m
}' "$WORK/rows"
echo "footprint: raw rows and logs in $WORK" >&2
