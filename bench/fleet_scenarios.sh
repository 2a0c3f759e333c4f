# Sourced by fleet.sh: one function per scenario. Each brings a fleet up, runs its event, brings the
# fleet down (drain, stop, count) and prints its table.

scenario_steady() {
  fleet_up steady || return 1
  local a b
  agents_proc "$SCEN/proc0"
  a=$(date +%s)
  while [ $(($(date +%s) - a)) -lt "$STEADY" ]; do
    sink_connections >>"$SCEN/connections"
    sleep 5
  done
  b=$(date +%s)
  agents_proc "$SCEN/proc1"
  local conns
  conns=$(for k in "${TRANSFER_SINKS[@]}"; do
    awk -v k="127.0.1.${k#t}:$SINK_PORT" '$1 == k {print $2}' "$SCEN/connections" | med_max | tr ' ' /
  done | tr '\n' ' ')
  local sessions watches
  sessions=$(zk_sessions)
  watches=$(zk_now watch_count)
  fleet_down
  local secs=$((b - a)) tick
  tick=$(getconf CLK_TCK)
  local cpu rss tier per_sink hb zkreq
  cpu=$(awk -v s=$secs -v k="$tick" 'NR == FNR {a[$1] = $2; next} $1 in a {print ($2 - a[$1]) / k * 60 / s}' \
    "$SCEN/proc0.cpu" "$SCEN/proc1.cpu" | med_max)
  rss=$(awk '{print $2 / 1024}' "$SCEN/proc1.rss" | med_max)
  tier=$(awk -v a="$a" -v b="$b" '$1 >= a && $1 < b {r += $2; v += $3; y += $4; n++}
    END {printf "%.2f %.1f %.1f %.1f", r / n, v / n, r ? v / r : 0, v ? y / v : 0}' "$SCEN/tier.tsv")
  per_sink=$(for k in "${TRANSFER_SINKS[@]}"; do
    awk -v a="$a" -v b="$b" '$1 >= a && $1 < b {r += $2} END {print r + 0}' "$SCEN/sink-$k/stats"
  done | awk '{s += $1; if ($1 > m) m = $1; n++} END {printf "%.2f", s ? m / (s / n) : 0}')
  hb=$(for k in "${HEARTBEAT_SINKS[@]}"; do
    awk -v a="$a" -v b="$b" '$1 >= a && $1 < b {r += $2} END {print r + 0}' "$SCEN/sink-$k/stats"
  done | awk -v s=$secs '{t += $1; v[NR] = $1; if ($1 > m) m = $1} END {printf "%.2f %s %.2f", t / s, v[1] "/" v[2], t ? m / (t / NR) : 0}')
  zkreq=$(zk_rate packets_received | window_mean 2 "$a" "$b")
  read -r cpu_med cpu_max <<<"$cpu"
  read -r rss_med rss_max <<<"$rss"
  read -r req_s val_s vpr bpv <<<"$tier"
  read -r hb_s hb_split hb_bal <<<"$hb"
  table "steady" <<ROWS
| window | $secs s |
| agent CPU seconds per minute (median / max) | $cpu_med / $cpu_max |
| agent RSS MiB (median / max) | $rss_med / $rss_max |
| tier requests/s | $req_s |
| tier values/s | $val_s |
| values per request | $vpr |
| bytes per value on the wire (protobuf request size / values) | $bpv |
| transfer servers: share of requests, max / mean | $per_sink |
| transfer servers: connections held, median/max of samples every 5 s (t1 t2 t3 t4) | $conns|
| heartbeat servers: calls/s (calls h1/h2), balance max / mean | $hb_s ($hb_split), $hb_bal |
| ZooKeeper: client connections (agents + 6 sinks) / watches | $sessions / $watches |
| ZooKeeper: requests/s (packets received, all servers) | $zkreq |
$(values_rows)
ROWS
}

# Connection attempts per second at the port of the killed server, until 15 quiet seconds.
scenario_lose_server() {
  fleet_up lose-server || return 1
  local t0 quiet
  t0=$(date +%s)
  log "lose-server: SIGKILL to t4"
  sink_stop t4 KILL
  counter_start "$SCEN/t4_attempts" "127.0.1.4:$SINK_PORT"
  wait_quiet "$SCEN/t4_attempts" 300 15 "$t0" && quiet=yes || quiet=no
  stop_pid "$COUNTER_PID"
  local until total
  until=$(last_nonzero_after "$SCEN/t4_attempts" "$t0" 2)
  total=$(awk '{s += $2} END {print s + 0}' "$SCEN/t4_attempts")
  fleet_down
  table "lose-server" <<ROWS
| time until no agent connects to the killed server | $until s$([ $quiet = yes ] || echo " (still connecting after 300 s)") |
| connection attempts at its address after the kill | $total |
$(values_rows)
ROWS
}

scenario_drain_server() {
  fleet_up drain-server || return 1
  local t0 quiet until
  t0=$(date +%s)
  log "drain-server: t3 leaves ZooKeeper"
  echo deregister >"$SCEN/sink-t3/control"
  wait_quiet "$SCEN/sink-t3/stats" 360 30 "$t0" && quiet=yes || quiet=no
  until=$(last_nonzero_after "$SCEN/sink-t3/stats" "$t0" 2)
  local after
  after=$(awk -v t0="$t0" '$1 >= t0 {s += $2} END {print s + 0}' "$SCEN/sink-t3/stats")
  fleet_down
  table "drain-server" <<ROWS
| time until no agent sends to the deregistered server | $until s$([ $quiet = yes ] || echo " (still sending after 360 s)") |
| requests it received after leaving ZooKeeper | $after |
$(values_rows)
ROWS
}

scenario_tier_outage() {
  fleet_up tier-outage || return 1
  local a t0 t1 k
  a=$(date +%s)
  sleep 60
  t0=$(date +%s)
  log "tier-outage: every transfer server UNAVAILABLE for $OUTAGE_MIN min"
  for k in "${TRANSFER_SINKS[@]}"; do echo unavailable >"$SCEN/sink-$k/control"; done
  : >"$SCEN/resend_peak"
  while [ $(($(date +%s) - t0)) -lt $((OUTAGE_MIN * 60)) ]; do
    sleep 20
    resend_bytes | med_max >>"$SCEN/resend_peak"
  done
  for k in "${TRANSFER_SINKS[@]}"; do : >"$SCEN/sink-$k/control"; done
  t1=$(date +%s)
  log "tier-outage: tier back"
  fleet_down 3600
  local steady pk pk_at
  steady=$(window_mean 3 "$a" "$t0" <"$SCEN/tier.tsv")
  read -r pk pk_at <<<"$(awk -v t1="$t1" '$1 >= t1 && $3 > m {m = $3; at = $1 - t1} END {print m + 0, at + 0}' "$SCEN/tier.tsv")"
  local curve
  curve=$(for w in 0 60 120 180 300 600 900 1200 1800 2400 3000; do
    [ "$w" -le "$DRAINED_AFTER" ] || break
    printf '%s-%ss: %s; ' "$w" "$((w + 60))" "$(window_mean 3 $((t1 + w)) $((t1 + w + 60)) <"$SCEN/tier.tsv")"
  done)
  zk_rate connection_request_count >"$SCEN/zk_attempts.tsv"
  plot tier-outage "tier-outage: $N agents, every transfer server UNAVAILABLE for $OUTAGE_MIN min" "$t0" "$t1"
  table "tier-outage ($OUTAGE_MIN min)" <<ROWS
| resend bytes on disk per agent at the peak (median / max, sampled every 20 s) | $(awk '$1 > m {m = $1} $2 > x {x = $2} END {print m + 0, "/", x + 0}' "$SCEN/resend_peak") |
| tier values/s in steady state (60 s before) | $steady |
| tier values/s after recovery: peak (at s after recovery) | $pk (at $pk_at s), $(awk -v p="$pk" -v s="$steady" 'BEGIN {printf "%.1f", (s > 0) ? p / s : 0}')x steady |
| tier values/s after recovery, mean per minute | $curve |
| time until every resend directory is empty | $DRAINED_AFTER s$([ "$REMAINING_FILES" -eq 0 ] || echo " ($REMAINING_FILES files left at the bound)") |
$(values_rows)
ROWS
}

scenario_zk_leader() {
  fleet_up zk-leader || return 1
  local leader t0 t1 base_w watch_back=""
  base_w=$(zk_now watch_count)
  leader=$(zk_leader)
  [ -n "$leader" ] || { log "zk-leader: no leader"; fleet_down; return 1; }
  local expired0
  expired0=$(cat "$WORK"/zk/*/zookeeper.out | grep -c "Expiring session")
  t0=$(date +%s)
  log "zk-leader: SIGKILL to server $leader, back after 30 s"
  zk_stop "$leader" KILL
  sleep 30
  zk_start "$leader"
  t1=$(date +%s)
  zk_wait_quorum 300
  sink_start t5 127.0.1.5 /skywatch3/transfer
  local t5=$(date +%s) reached=0
  local end=$((SECONDS + 240))
  while [ "$SECONDS" -lt "$end" ]; do
    [ -z "$watch_back" ] && [ "$(zk_now watch_count)" -ge "$base_w" ] && watch_back=$(($(date +%s) - t1))
    reached=$(wc -l <"$SCEN/sink-t5/peers")
    [ "$reached" -ge "$N" ] && [ -n "$watch_back" ] && break
    sleep 1
  done
  local reach_time
  reach_time=$(awk -v n="$N" -v t="$t5" 'NR == n {print $1 - t}' "$SCEN/sink-t5/peers")
  local expired
  expired=$(($(cat "$WORK"/zk/*/zookeeper.out | grep -c "Expiring session") - expired0))
  local notified
  notified=$(watch_events_after "$t5" /skywatch3/transfer | med_max_count)
  fleet_down
  table "zk-leader" <<ROWS
| killed server (the leader) | $leader, restarted after 30 s |
| sessions lost (expired on the ensemble) | $expired |
| time from the restart until the watches are all set again (watch count back to $base_w) | ${watch_back:-"not within 240 s"}${watch_back:+ s} |
| agents whose registry watch saw the server registered after the restart (s after its start: median / max) | $notified |
| agents that sent to that server (within 240 s; an agent keeps using an idle pooled connection whatever server it leads to) | $reached of $N$([ -n "$reach_time" ] && echo ", all after $reach_time s") |
$(values_rows)
ROWS
}

# Per agent, seconds from $1 to its first watch event on the registry path $2 at or after $1
# (from the agents' "cat watcher" log lines); agents without one print nothing.
watch_events_after() {
  local d
  for d in "$SCEN"/agents/*/log; do
    cat "$d"/*.log 2>/dev/null | awk -v t="$1" -v p="path:$2}" '
      /cat watcher \{type:node-children-changed/ && index($0, p) {
        ts = substr($1, 2) " " $2; gsub(/[-:\]]/, " ", ts); split(ts, a, " ")
        e = mktime(a[1] " " a[2] " " a[3] " " a[4] " " a[5] " " int(a[6]))
        if (e >= t) { print e - t; exit }
      }'
  done
}

# "count of N, median / max" of the numbers on standard input.
med_max_count() {
  sort -n | awk -v n="$N" '{v[NR] = $1} END {if (NR == 0) {print "0 of " n; exit}
    printf "%d of %d, %s / %s s\n", NR, n, v[int((NR + 1) / 2)], v[NR]}'
}

scenario_zk_outage() {
  fleet_up zk-outage || return 1
  local t0 t1 i back=""
  t0=$(date +%s)
  log "zk-outage: every ZooKeeper server stopped for 120 s"
  for i in 1 2 3; do zk_stop "$i"; done
  counter_start "$SCEN/zk_counter" "${ZK_ADDRS[@]}"
  sleep 120
  stop_pid "$COUNTER_PID"
  for i in 1 2 3; do zk_start "$i"; done
  t1=$(date +%s)
  zk_wait_quorum 300
  local end=$((SECONDS + 300))
  while [ "$SECONDS" -lt "$end" ]; do
    [ "$(zk_sessions)" -ge "$BASE_CONN" ] && { back=$(($(date +%s) - t1)); break; }
    sleep 1
  done
  fleet_down
  local during after
  during=$(awk '{print $2}' "$SCEN/zk_counter" | med_max)
  { cat "$SCEN/zk_counter"; zk_rate connection_request_count | awk -v t1="$t1" '$1 >= t1'; } >"$SCEN/zk_attempts.tsv"
  after=$(zk_rate connection_request_count | awk -v a="$t1" '$1 >= a && $1 < a + 10' | awk '{print $2}' | med_max)
  plot zk-outage "zk-outage: $N agents, the whole ensemble down for 120 s" "$t0" "$t1"
  table "zk-outage (120 s)" <<ROWS
| ZooKeeper connection attempts/s during the outage (median / max) | $during |
| connection attempts/s in the first 10 s after the restart (median / max; servers' connection_request_count) | $after |
| time from the restart until every agent has its session back | ${back:-"not within 300 s"}${back:+ s} |
$(values_rows)
ROWS
}

scenario_rolling_restart() {
  fleet_up rolling-restart || return 1
  local step=$(((N + 9) / 10)) from ids t0 end
  t0=$(date +%s)
  for ((from = 1; from <= N; from += step)); do
    ids=($(seq "$from" $((from + step - 1 > N ? N : from + step - 1))))
    log "rolling-restart: agents $from-$((from + ${#ids[@]} - 1))"
    agents_stop "${ids[@]}"
    for i in "${ids[@]}"; do agent_start "$i"; done
    end=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$end" ]; do
      [ "$(zk_sessions)" -ge "$BASE_CONN" ] && break
      sleep 1
    done
    sleep 5
  done
  local t1
  t1=$(date +%s)
  sleep 30
  fleet_down
  local peak base
  peak=$(zk_rate packets_received | awk -v a="$t0" -v b="$t1" '$1 >= a && $1 < b && $2 > m {m = $2} END {printf "%.0f", m}')
  base=$(zk_rate packets_received | window_mean 2 $((t0 - 30)) "$t0")
  table "rolling-restart (10 % at a time)" <<ROWS
| restart waves / agents per wave | $(((N + step - 1) / step)) / $step |
| ZooKeeper requests/s at the peak (the 30 s before: mean $base) | $peak |
$(values_rows)
ROWS
}
