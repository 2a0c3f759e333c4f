#!/usr/bin/env bash
# Runs every benchmark program of a Release build; each prints its figure
# beside the reference measured in the same run.
set -euo pipefail
BUILD=${1:-build-release}
for b in "$BUILD"/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
done
