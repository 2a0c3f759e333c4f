#!/usr/bin/env bash
# A fleet on one machine: a three-server ZooKeeper ensemble, four transfer sinks and two heartbeat
# sinks registered in it, and N agents, all on loopback; each scenario starts a fresh fleet on the
# same ensemble, runs its event, lets the resend buffers drain, stops the agents and counts.
#   usage: bench/fleet.sh [-n AGENTS] [-p 10|60] [-o OUTAGE_MINUTES] [-b BUILD_DIR] [-w WORK_DIR] SCENARIO...
#   scenarios: steady lose-server drain-server tier-outage zk-leader zk-outage rolling-restart all
# Tables go to standard output and WORK/results.md, plots to WORK/*.png. See bench/README.md.
set -uo pipefail
cd "$(dirname "$0")/.."
N=200
PERIOD=60
OUTAGE_MIN=10
BUILD=build
WORK=""
while getopts "n:p:o:b:w:" opt; do
  case $opt in
    n) N=$OPTARG ;;
    p) PERIOD=$OPTARG ;;
    o) OUTAGE_MIN=$OPTARG ;;
    b) BUILD=$OPTARG ;;
    w) WORK=$OPTARG ;;
    *) sed -n '5,6p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
ALL=(steady lose-server drain-server tier-outage zk-leader zk-outage rolling-restart)
SCENARIOS=("$@")
[ ${#SCENARIOS[@]} -gt 0 ] || { sed -n '5,6p' "$0" >&2; exit 2; }
[ "${SCENARIOS[0]}" = all ] && SCENARIOS=("${ALL[@]}")
for s in "${SCENARIOS[@]}"; do
  [[ " ${ALL[*]} " == *" $s "* ]] || { echo "fleet: unknown scenario $s" >&2; exit 2; }
done
[[ "$N" =~ ^[0-9]+$ ]] && [ "$N" -ge 1 ] && [ "$N" -le 1000 ] || { echo "fleet: -n 1..1000" >&2; exit 2; }
[[ "$PERIOD" =~ ^[0-9]+$ ]] && [ "$PERIOD" -ge 1 ] || { echo "fleet: -p SECONDS" >&2; exit 2; }
for bin in agent tools/transfer_sink tools/conn_counter; do
  [ -x "$BUILD/$bin" ] || { echo "fleet: $BUILD/$bin missing (make bench-fleet builds it)" >&2; exit 1; }
done
BUILD=$(cd "$BUILD" && pwd)
WORK=${WORK:-$(mktemp -d /tmp/fleet.XXXXXX)}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
SPREAD=20                                # seconds over which the agents start
WARM=$((PERIOD + 25))                    # after the last start: every row collected and sent once
STEADY=$((PERIOD * 3 > 120 ? PERIOD * 3 : 120))
DRAIN_MAX=600                            # bound on the wait for empty resend directories
source bench/fleet_lib.sh
source bench/fleet_report.sh
trap 'fleet_stop_all; exit 130' INT TERM
trap 'fleet_stop_all' EXIT

ulimit -n 65536 2>/dev/null || true
# Each agent's kernel-log follower holds one inotify instance, and the kernel's default allows 128
# per user: past that the followers fail ("inotify_init1: Too many open files").
need=$((N + 64))
have=$(cat /proc/sys/fs/inotify/max_user_instances 2>/dev/null || echo 0)
if [ "$have" -lt "$need" ]; then
  if [ "$(id -u)" -eq 0 ] && sysctl -qw "fs.inotify.max_user_instances=$need"; then
    log "fs.inotify.max_user_instances raised from $have to $need"
  else
    log "fs.inotify.max_user_instances is $have, below $need: some agents' kernel-log followers will fail"
  fi
fi
log "work directory $WORK, $N agents, rows every $PERIOD s"
: >"$WORK/results.md"
# The heartbeat tier hands out no plugin: no script runs in the agents.
echo '{"MinePlugins": {"Items": [], "Processes": [], "Ports": []}, "KernelLogConf": {"KlogConfs": []}}' >"$WORK/answers.json"
for i in 1 2 3; do zk_write_config "$i"; zk_start "$i"; done
zk_wait_quorum 300 || exit 1

# --- one fleet per scenario ---------------------------------------------------------------------

fleet_up() {
  SCEN=$WORK/$1
  rm -rf "$SCEN"
  mkdir -p "$SCEN/agents"
  zk_poll_start "$SCEN/mntr.log"
  sinks_start || return 1
  SCEN_T0=$(date +%s)
  log "$1: starting $N agents"
  agents_start
  sleep "$WARM"
  agents_uncgroup # again, for an agent whose start was slow
  BASE_CONN=$(for _ in 1 2 3; do zk_sessions; sleep 1; done | sort -n | head -1)
  log "$1: fleet up, $BASE_CONN ZooKeeper connections"
}

# The current sum over the servers of a mntr gauge.
zk_now() {
  local i
  for i in 1 2 3; do zk_4lw "$i" mntr; done | awk -v k="zk_$1" '$1 == k {s += $2} END {print s + 0}'
}

# Client connections over the servers, less the one each mntr asked here counts for itself.
zk_sessions() { echo $(($(zk_now num_alive_connections) - 3)); }

# Waits (at most $1 s) until the resend directories are empty, then for the batches in flight.
fleet_drain() {
  local start end=$((SECONDS + $1))
  start=$(date +%s)
  while [ "$SECONDS" -lt "$end" ]; do
    [ "$(resend_files_total)" -eq 0 ] && break
    sleep 5
  done
  DRAINED_AFTER=$(($(date +%s) - start))
  REMAINING_FILES=$(resend_files_total)
  sleep 15
}

fleet_down() {
  fleet_drain "${1:-$DRAIN_MAX}"
  fleet_stop_scenario
  tier_series >"$SCEN/tier.tsv"
  account_values
}

# Seconds from $2 to the last second at or after it in which column $3 of file $1 was non-zero.
last_nonzero_after() {
  awk -v t0="$2" -v c="$3" '$1 >= t0 && $c > 0 {last = $1} END {print (last ? last - t0 : 0)}' "$1"
}

# Waits (at most $2 s) until the per-second file $1 shows $3 quiet seconds in a row after $4.
wait_quiet() {
  local file=$1 end=$((SECONDS + $2)) quiet=$3 t0=$4
  while [ "$SECONDS" -lt "$end" ]; do
    awk -v t0="$t0" -v q="$quiet" -v now="$(date +%s)" '$1 >= t0 && $1 < now - 1 {z = ($2 > 0) ? 0 : z + 1} END {exit !(z >= q)}' "$file" 2>/dev/null && return 0
    sleep 1
  done
  return 1
}

source bench/fleet_scenarios.sh

for s in "${SCENARIOS[@]}"; do
  log "scenario $s"
  "scenario_${s//-/_}" || log "scenario $s failed"
done
log "tables in $WORK/results.md"
