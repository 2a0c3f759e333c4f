#!/usr/bin/env bash
# Runs the tests of a sanitizer build and fails on any sanitizer report, also
# one written by an agent or sink process an integration test started (those
# may be stopped by signal or have their exit status ignored, so every report
# goes to a file and the files are checked afterwards).
#   scripts/sanitized-ctest.sh <build-dir> [ctest arguments...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shift
reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"

# symbolize=0: a report is written at once, whole, even by a process a test kills a moment
# later (symbolizing in the process took seconds on a busy machine, and a killed agent left a
# report cut after its first line); the reports are symbolized here afterwards.
common="halt_on_error=1:exitcode=66:log_exe_name=1:symbolize=0:log_path=$reports/report"
export ASAN_OPTIONS="$common:detect_leaks=1:abort_on_error=0:strict_init_order=1:detect_odr_violation=1"
export LSAN_OPTIONS="exitcode=66:log_exe_name=1:log_path=$reports/report"
export UBSAN_OPTIONS="$common:print_stacktrace=1"
export TSAN_OPTIONS="$common:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"

start=$(date +%s)
(cd "$build" && ctest --output-on-failure "$@")
rc=$?
echo "sanitized-ctest: ctest ended with $rc after $(($(date +%s) - start)) s"

found=$(find "$reports" -type f | sort)
symbolize() {
  local tool
  for tool in asan_symbolize asan_symbolize-14; do
    if command -v "$tool" >/dev/null; then
      "$tool" -d <"$1" 2>/dev/null && return
    fi
  done
  cat "$1"
}
if [ -n "$found" ]; then
  for f in $found; do
    symbolize "$f" >"$f.txt"
    mv "$f.txt" "$f"
    echo "==== sanitizer report $f"
    cat "$f"
  done
  # A digest last, where a truncated log still shows it: what, where, which program, which thread.
  echo "==== digest"
  for f in $found; do
    echo "-- $(basename "$f")"
    grep -m1 -E "ERROR: |runtime error|WARNING: ThreadSanitizer" "$f"
    grep -E "^ *#[0-9]+ " "$f" | head -12
    grep -E "^(Thread T[0-9]+ .*created by|SUMMARY)" "$f" | head -3
  done
  echo "sanitized-ctest: $(echo "$found" | wc -l) sanitizer report(s)" >&2
  exit 1
fi
[ $rc -eq 0 ] || exit $rc
echo "sanitized-ctest: no sanitizer report"
