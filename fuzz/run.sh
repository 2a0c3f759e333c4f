#!/usr/bin/env bash
# Runs every fuzz target of a `make fuzz` build for SECONDS seconds each, from
# its seed corpus; ends non-zero when any target crashes. A crash input is kept
# under <build>/fuzz-run/<target>/ for the regression test it calls for.
#   fuzz/run.sh [build-dir] [seconds] [target...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-fuzz}" && pwd)
seconds=${2:-60}
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

failed=()
for t in "${targets[@]}"; do
  bin=$build/fuzz/$t
  if [ ! -x "$bin" ]; then
    echo "fuzz-run: $bin missing (make fuzz)" >&2
    failed+=("$t")
    continue
  fi
  work=$build/fuzz-run/$t
  mkdir -p "$work/corpus"
  seeds=$root/fuzz/seeds/${t%_fuzz}
  [ -d "$seeds" ] || seeds=
  # The corpus grows in the build tree; the committed seeds stay as they are.
  (cd "$work" && "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
     -artifact_prefix="$work/" corpus $seeds >"$work/fuzz.log" 2>&1)
  rc=$?
  stats=$(grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' "$work/fuzz.log" | tr '\n' ' ')
  cov=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$work/fuzz.log" | tail -1)
  echo "fuzz-run: $t rc=$rc $stats| $cov"
  if [ $rc -ne 0 ]; then
    failed+=("$t")
    tail -40 "$work/fuzz.log" >&2
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz-run: failed: ${failed[*]}" >&2
  exit 1
fi
