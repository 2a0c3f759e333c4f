#!/usr/bin/env bash
# Where the agent's CPU goes, thread by thread. Runs one agent in the
# footprint benchmark's setting (every row, transfer and heartbeat at 10 s,
# HTTP scraped every 10 s), lets it warm up, then reads every thread's
# schedstat (CPU time, times it was switched in) at the start and end of a
# window and prints, per thread name, CPU ms and switches per minute, most CPU
# first, with the agent's total. Everything listens on loopback and is
# stopped by PID.
#   usage: bench/thread_table.sh [BUILD]   (env: WARMUP=30, WINDOW=120, ZK_PORT, AGENT_HTTP)
set -euo pipefail
cd "$(dirname "$0")/.."
WARMUP=${WARMUP:-30}
WINDOW=${WINDOW:-120}

ZK_PORT=${ZK_PORT:-21832}
AGENT_HTTP=${AGENT_HTTP:-19896}
. bench/agent_env.sh
agent_env_up "${1:-build-release}"

# One line per thread: tid, name, CPU ns, switches in.
snapshot() {
  for t in /proc/"$AGENT_PID"/task/*; do
    [ -r "$t/schedstat" ] || continue
    read -r ns _ slices <"$t/schedstat" || continue
    printf '%s\t%s\t%s\t%s\n' "${t##*/}" "$(tr ' ' '_' <"$t/comm")" "$ns" "$slices"
  done
}

sleep "$WARMUP"
kill -0 "$AGENT_PID" 2>/dev/null || { echo "thread_table: agent ended; see $WORK/agent.out" >&2; exit 1; }
snapshot >"$WORK/start"
sleep "$WINDOW"
snapshot >"$WORK/end"

# Threads are matched by id; one that started within the window counts from 0.
awk -F'\t' -v window="$WINDOW" '
  NR == FNR { ns0[$1] = $3; sw0[$1] = $4; next }
  {
    cpu[$2] += ($3 - ns0[$1]) / 1e6 * 60 / window
    sw[$2] += ($4 - sw0[$1]) * 60 / window
    n[$2]++
    total += ($3 - ns0[$1]) / 1e6 * 60 / window
  }
  END {
    for (name in cpu) printf "%-18s %3d %9.1f %9.0f\n", name, n[name], cpu[name], sw[name] | "sort -k3 -rn"
    close("sort -k3 -rn")
    printf "%-18s %3s %9.1f\n", "total", "", total
  }' "$WORK/start" "$WORK/end" >"$WORK/table"
printf '%-18s %3s %9s %9s\n' thread n "CPU_ms/min" "switches/min"
cat "$WORK/table"
