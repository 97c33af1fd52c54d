#!/usr/bin/env bash
# A quick check (well under a minute) that the benchmark script still works
# end to end: it builds, generates its logs, runs every command (one of
# them beyond the event store, through the temporary file) and prints the
# whole table. Timings are not
# judged here; machines that run this check are too noisy for that. The
# script itself fails on a program that exits with a status other than 0 or
# reports wrong sample counts on the hostile logs.
set -euo pipefail
cd "$(dirname "$0")/.."

out=$(mktemp)
trap 'rm -f "$out"' EXIT

gzip_rows=3 gzip_targets=2
if command -v igzip >/dev/null; then gzip_rows=4 gzip_targets=3; fi

check_table() {  # check_table HOW
  local rows targets
  # Every command row: a time in seconds and a peak RSS in bytes.
  rows=$(grep -cE '^(cat|wc -l|maxusers).* [0-9]+\.[0-9]+ s .* [1-9][0-9]*$' "$out" || true)
  # A target that needs more CPUs than the machine has is a verdict too.
  targets=$(grep -cE '((met|NOT MET)(, aim (not )?met)?|n/a: fewer than [0-9]+ CPUs)$' "$out" || true)
  # 26 rows and 12 verdicts, then 8 rows and 3 verdicts of the pass on threads,
  # 6 verdicts of the chart on logs and 6 of the office week; the compressed
  # log's rows, the chart's and the office week's are counted on their own
  # below.
  if [ "$rows" != 34 ] || [ "$targets" != $((27 + gzip_targets)) ]; then
    echo "smoke ($1): expected 34 measured rows and $((27 + gzip_targets)) verdicts, got $rows and $targets" >&2
    cat "$out" >&2
    exit 1
  fi
  # The compressed log's section: igzip's row and verdict only where it is installed.
  rows=$(grep -cE '^gzip: .* [0-9]+\.[0-9]+ s .* [1-9][0-9]*$' "$out" || true)
  if [ "$rows" != "$gzip_rows" ]; then
    echo "smoke ($1): expected $gzip_rows measured rows for the compressed log, got $rows" >&2
    cat "$out" >&2
    exit 1
  fi
  grep -qE '^unique-numbers logs with CSV output: [1-9][0-9]* MiB within the event store, [1-9][0-9]* MiB beyond it' "$out" || {
    echo "smoke ($1): no logs of CSV output in the table" >&2; cat "$out" >&2; exit 1; }
  rows=$(grep -cE '^chart: .* [0-9]+\.[0-9]+ s .* [1-9][0-9]*$' "$out" || true)
  if [ "$rows" != 10 ]; then
    echo "smoke ($1): expected 10 measured rows of the chart on logs, got $rows" >&2
    cat "$out" >&2
    exit 1
  fi
  rows=$(grep -cE '^office: .* [0-9]+\.[0-9]+ s .* [1-9][0-9]*$' "$out" || true)
  if [ "$rows" != 12 ]; then
    echo "smoke ($1): expected 12 measured rows of the office week, got $rows" >&2
    cat "$out" >&2
    exit 1
  fi
  grep -qE '^pass on threads: CPUs [0-9]' "$out" || {
    echo "smoke ($1): no table of the pass on threads" >&2; cat "$out" >&2; exit 1; }
}

bash bench/run.sh --quick >"$out"
check_table "/usr/bin/time"
cat "$out"

# The peak-memory helper for machines without /usr/bin/time.
if command -v "${CXX:-c++}" >/dev/null; then
  BENCH_FORCE_RUSAGE_HELPER=1 bash bench/run.sh --quick >"$out"
  check_table "peak_rss helper"
fi
# The trend of a year of history: its two lines and a verdict.
bash bench/run.sh --trend-only >"$out"
if ! grep -qE '^trend: maxusers-chart --history --trend --weeks 52: [0-9.]+ ms .*target 100 ms: (met|NOT MET)$' "$out"; then
  echo "smoke (trend): no timing of the trend" >&2
  cat "$out" >&2
  exit 1
fi
cat "$out"
# The live view's script: four targets, not judged on a quick run.
bash bench/follow.sh --quick >"$out"
if [ "$(grep -c ': not judged (--quick)$' "$out")" != 4 ]; then
  echo "smoke (follow): expected 4 targets of the live view" >&2
  cat "$out" >&2
  exit 1
fi
cat "$out"
echo "bench smoke passed"
