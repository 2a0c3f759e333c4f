# Sourced by fleet.sh: turns the files a scenario left in $SCEN into figures, tables and plots.

# "median max" of the numbers on standard input ("- -" when there are none).
med_max() {
  sort -g | awk '{v[NR] = $1} END {if (NR == 0) {print "- -"; exit}
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%g %g\n", m, v[NR]}'
}

# The tier's seconds, "time requests values bytes", summed over the transfer sinks' stats files.
tier_series() {
  cat "$SCEN"/sink-t*/stats 2>/dev/null |
    awk '{r[$1] += $2; v[$1] += $3; b[$1] += $4} END {for (t in r) print t, r[t], v[t], b[t]}' | sort -n
}

# Per-second sum over the servers of a ZooKeeper gauge from the mntr log: "time sum".
zk_gauge() {
  awk -v k="zk_$1" '$3 == k {s[$1] += $4} END {for (t in s) print t, s[t]}' "$SCEN/mntr.log" | sort -n
}

# Per-second rate of a ZooKeeper counter, summed over the servers. A count lower than the last
# is a restarted server counting from 0: all of it is taken as its first second's.
zk_rate() {
  awk -v k="zk_$1" '$3 == k {
      if ($2 in last) {
        if ($4 < last[$2]) r[$1] += $4; else if ($1 > lt[$2]) r[$1] += ($4 - last[$2]) / ($1 - lt[$2])
      }
      last[$2] = $4; lt[$2] = $1}
    END {for (t in r) print t, r[t]}' "$SCEN/mntr.log" | sort -n
}

# Mean of column COLUMN of the lines on standard input with FROM <= time < TO: window_mean COLUMN FROM TO.
window_mean() {
  awk -v a="$2" -v b="$3" -v c="$1" '$1 >= a && $1 < b {s += $c; n++} END {printf "%.1f\n", n ? s / n : 0}'
}

# Values in the data files of every resend directory that no reader has delivered yet (a file
# with an offset file beside it was delivered up to that byte).
resend_values_left() {
  local f off total=0 n
  while IFS= read -r f; do
    off=0
    [ -f "$(dirname "$f")/.$(basename "$f").offset" ] && off=$(cat "$(dirname "$f")/.$(basename "$f").offset")
    n=$(tail -c +"$((off + 1))" "$f" | wc -l)
    total=$((total + n))
  done < <(find "$SCEN"/agents/*/resend "$SCEN"/agents/*/resend_gray -maxdepth 1 -type f ! -name '.*' 2>/dev/null)
  echo "$total"
}

# After agents and sinks stopped: what was produced, received, left on disk, lost and duplicated.
# Sets COLLECTED RECEIVED DISTINCT DUPLICATES LEFT LOST STOP_LOST KILLED.
account_values() {
  COLLECTED=$(cat "$SCEN"/agents/*/log/agent_*.log 2>/dev/null | grep -o '[0-9]* values collected since start' |
    awk '{s += $1} END {print s + 0}')
  STOP_LOST=$(cat "$SCEN"/agents/*/log/agent_*.log 2>/dev/null | grep -o '; [0-9]* lost (handed over' |
    awk '{s += $2} END {print s + 0}')
  local bytes
  bytes=$(cat "$SCEN"/sink-t*/hashes 2>/dev/null | wc -c)
  RECEIVED=$((bytes / 8))
  DISTINCT=$(cat "$SCEN"/sink-t*/hashes 2>/dev/null | od -An -v -tx8 -w8 | sort -u | wc -l)
  DUPLICATES=$((RECEIVED - DISTINCT))
  LEFT=$(resend_values_left)
  LOST=$((COLLECTED - DISTINCT - LEFT))
  KILLED=$(cat "$SCEN/agents_killed" 2>/dev/null | wc -l)
}

values_rows() {
  echo "| values collected by the agents (their stop lines) | $COLLECTED |"
  echo "| values received at the tier (all / distinct) | $RECEIVED / $DISTINCT |"
  echo "| values still in resend files after the final stop | $LEFT |"
  echo "| **values lost** (collected - distinct received - left on disk) | **$LOST** |"
  echo "| **values duplicated** (received - distinct) | **$DUPLICATES** |"
  [ "$STOP_LOST" -eq 0 ] || echo "| of the lost: handed over after a stop closed the queue | $STOP_LOST |"
  [ "$KILLED" -eq 0 ] || echo "| agents that needed SIGKILL (their values uncounted) | $KILLED |"
}

# table TITLE, rows on standard input: prints it and appends it to the results file.
table() {
  {
    echo
    echo "### $1 (N=$N, rows every $PERIOD s)"
    echo
    echo "| Figure | Value |"
    echo "|---|---|"
    cat
  } | tee -a "$WORK/results.md"
}

# plot NAME TITLE EVENT_TIMES...: values/s at the tier and ZooKeeper connection attempts/s over
# time (seconds from the scenario's start, a dashed line at each event), from $SCEN/tier.tsv and
# $SCEN/zk_attempts.tsv.
plot() {
  command -v gnuplot >/dev/null || { log "gnuplot missing: no plot (scripts/setup.sh installs gnuplot-nox)"; return 0; }
  local name=$1 title=$2 t0=$SCEN_T0 e marks=""
  shift 2
  for e in "$@"; do marks+="set arrow from $((e - t0)), graph 0 to $((e - t0)), graph 1 nohead dt 2 lc rgb 'gray40'"$'\n'; done
  gnuplot <<GP 2>>"$SCEN/gnuplot.err" || log "gnuplot failed, see $SCEN/gnuplot.err"
set terminal pngcairo size 900,420 font ",10"
set output "$WORK/$name.png"
set title "$title"
set xlabel "seconds since the agents started"
set ylabel "values/s at the transfer tier"
set y2label "ZooKeeper connection attempts/s"
set ytics nomirror
set y2tics
set key top left
set grid
$marks
plot "$SCEN/tier.tsv" using (\$1-$t0):3 with lines lw 1.5 title "values/s (tier)", \
     "$SCEN/zk_attempts.tsv" using (\$1-$t0):2 axes x1y2 with lines lw 1.5 title "ZooKeeper connection attempts/s"
GP
  [ -s "$WORK/$name.png" ] && log "plot: $WORK/$name.png"
}
