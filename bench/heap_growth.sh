#!/usr/bin/env bash
# Does the agent's heap grow with uptime? Runs one agent in the footprint
# benchmark's setting (every row, transfer and heartbeat at 10 s, HTTP scraped
# every 10 s) and prints, once a minute, the resident size of its [heap]
# mapping and its anonymous RSS; at the end the last heap against the one at
# minute 5. Everything listens on loopback and is stopped by PID.
#   usage: bench/heap_growth.sh [BUILD]   (env: MINUTES=60, ZK_PORT, AGENT_HTTP,
#          WRAP: a command put before the agent's, e.g. "heaptrack -o FILE")
set -euo pipefail
cd "$(dirname "$0")/.."
MINUTES=${MINUTES:-60}

ZK_PORT=${ZK_PORT:-21831}
AGENT_HTTP=${AGENT_HTTP:-19895}
. bench/agent_env.sh
agent_env_up "${1:-build-release}" "${WRAP:-}"

heap_kib() {
  awk '/\[heap\]$/ {h = 1; next} /^[0-9a-f]+-/ {h = 0} h && $1 == "Rss:" {print $2; exit}' "/proc/$1/smaps"
}
anon_kib() { awk '$1 == "RssAnon:" {print $2}' "/proc/$1/status"; }

echo "minute heap_KiB anon_KiB" | tee "$WORK/rows"
for m in $(seq 1 "$MINUTES"); do
  sleep 60
  kill -0 "$AGENT_PID" 2>/dev/null || { echo "heap_growth: agent ended; see $WORK/agent.out" >&2; exit 1; }
  echo "$m $(heap_kib "$AGENT_PID") $(anon_kib "$AGENT_PID")" | tee -a "$WORK/rows"
done
awk 'NR > 1 && $1 == 5 {h5 = $2} NR > 1 {last = $2; m = $1}
     END {if (h5) printf "heap at minute %d: %d KiB, at minute 5: %d KiB (%+.1f%%)\n", m, last, h5, (last - h5) * 100 / h5}' \
  "$WORK/rows"
