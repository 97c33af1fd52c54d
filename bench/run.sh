#!/usr/bin/env bash
# The benchmark of maxusers: its run time and peak memory side by side with
# the fastest readers this machine has (cat and wc -l) on the same files,
# and on the gzip-compressed log beside igzip and zcat.
#
#   bash bench/run.sh           full run: 1 GiB log, 5 runs each (a few minutes)
#   bash bench/run.sh --quick   tiny logs, 1 run each (checks that the script works)
#   bash bench/run.sh --runs=N  N runs each instead of 5
#   bash bench/run.sh --threads-only   only the pass on threads (its two 1 GiB logs)
#   bash bench/run.sh --chart-only     only maxusers-chart on logs (1 GiB log, a
#                               week of rotated office logs, a month's memory)
#   bash bench/run.sh --office-only    only the office week's paths: report only on
#                               7 threads, CSV output, the chart on its CSV
#                               folder and on its log (and on the 1 GiB log)
#   bash bench/run.sh --trend-only     only the trend of a history of 52 weeks
#                               (bench/bench_trend, target 100 ms)
#   BENCH_BEFORE=REV bash bench/run.sh  also times the program of git revision
#                               REV on one core, beside this one
#
# The threads' rows use the CPUs the script may run on: pin it to choose
# them, e.g. taskset -c 8-14 bash bench/run.sh (its one-core rows take the
# first of them).
#
# Builds the Release program and loggen into build-bench/ and writes the
# logs into bench/data/ (kept between runs; delete it to regenerate), or
# into $BENCH_DATA when that is set.
# Exits non-zero only when something breaks (a build, a generator, a program
# that exits with a status other than 0 or reports wrong sample counts), never
# because a timing target is missed.
set -euo pipefail
# Decimal points in every figure, whatever the locale.
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build="$root/build-bench"
data="${BENCH_DATA:-$here/data}"

quick=false
threads_only=false
chart_only=false
office_only=false
trend_only=false
runs=5
for arg in "$@"; do
  case "$arg" in
    --quick) quick=true; runs=1 ;;
    --threads-only) threads_only=true ;;
    --chart-only) chart_only=true ;;
    --office-only) office_only=true ;;
    --trend-only) trend_only=true ;;
    --runs=*) runs=${arg#--runs=}
      [[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --runs needs a positive number" >&2; exit 2; } ;;
    -h|--help)
      sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'
      exit 0 ;;
    *) echo "run.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

die() { echo "run.sh: $*" >&2; exit 1; }
note() { echo "-- $*" >&2; }

# ---------------------------------------------------------------- tools
command -v cmake >/dev/null || die "cmake is missing"

# The memory limit of the event store, as the program defines it.
store_limit=$(sed -n 's/^inline constexpr size_t EventStoreLimit = \([0-9]*\);$/\1/p' "$root/sessions/EventLists.h")
[ -n "$store_limit" ] || die "no EventStoreLimit in sessions/EventLists.h"

if $trend_only; then
  # The trend's program is one of the benchmarks of bench/CMakeLists.txt; it
  # needs no logs, only the chart it times.
  note "building the Release chart and bench_trend in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMAXUSERS_TESTS=OFF -DMAXUSERS_BENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target maxusers-chart bench_trend >/dev/null
  "$build/bench/bench_trend" "$build/maxusers-chart"
  exit 0
fi

note "building the Release program and loggen in $build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMAXUSERS_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target maxusers maxusers-chart loggen >/dev/null
maxusers="$build/maxusers"
chart="$build/maxusers-chart"
loggen="$build/tools/loggen"
[ -x "$maxusers" ] || die "no program at $maxusers"
[ -x "$chart" ] || die "no chart program at $chart"
[ -x "$loggen" ] || die "no loggen at $loggen"

# Peak memory comes from /usr/bin/time, or else from a tiny helper of our own
# (both read the kernel's figure for the finished child).
if [ -x /usr/bin/time ] && [ "${BENCH_FORCE_RUSAGE_HELPER:-}" = "" ]; then
  meter="time"
else
  meter=helper
  helper="$build/peak_rss"
  if [ ! -x "$helper" ] || [ "$here/peak_rss.cpp" -nt "$helper" ]; then
    "${CXX:-c++}" -O2 -o "$helper" "$here/peak_rss.cpp" || die "cannot build $helper"
  fi
fi

mkdir -p "$data"
csvdir="$data/csv"
out="$data/last-output.txt"
mkdir -p "$csvdir"

# ---------------------------------------------------------------- measuring
# One timed run of a command: sets run_seconds and run_rss_kib. Standard
# output goes to $sink when set, else to $out; a status other than 0 stops
# the benchmark.
timed_run() {
  local rssfile="$data/rss.txt" status=0
  if [ "$meter" = time ]; then
    local t0=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$rssfile" "$@" >"${sink:-$out}" || status=$?
    local t1=$EPOCHREALTIME
    run_seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
    run_rss_kib=$(tail -n 1 "$rssfile")
  else
    "$helper" "$rssfile" "$@" >"${sink:-$out}" || status=$?
    read -r run_seconds run_rss_kib <"$rssfile"
  fi
  [ "$status" = 0 ] || die "exit status $status from: $*"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure KEY COMMAND...: $runs runs; keeps the median wall time and the
# largest peak RSS (bytes) in SECS[KEY] and RSS[KEY]. The CSV directory is
# emptied before every run so that each run writes fresh files and moves no
# backups.
declare -A SECS RSS
measure() {
  local key=$1; shift
  local times="" peak=0 i
  for ((i = 0; i < runs; i++)); do
    rm -f "$csvdir"/*
    timed_run "$@"
    times+="$run_seconds"$'\n'
    ((run_rss_kib > peak)) && peak=$run_rss_kib
  done
  SECS[$key]=$(printf '%s' "$times" | median)
  RSS[$key]=$((peak * 1024))
  note "$(printf '%-26s %9.4f s  %10d bytes peak' "$key" "${SECS[$key]}" "${RSS[$key]}")"
}

warm() { cat "$@" >/dev/null; }

# The program must never stop early on a benchmark log: a stop would make
# its times meaningless.
check_complete() {
  if grep -q "analysis stopped at line" "$out"; then
    die "$1: the program stopped early: $(grep 'stopped at line' "$out" | tr -d '\r')"
  fi
}

# ---------------------------------------------------------------- data
# Every input is put down by one copy in writes of 4 MiB: the page cache
# holds a file written in small pieces in a form that even wc -l reads
# about twice as slowly, which would flatter every ratio against it.
settle() {  # settle FILE: FILE.part becomes FILE, copied with large writes
  dd if="$1.part" of="$1.copy" bs=4M status=none || die "cannot copy $1.part"
  rm -f "$1.part"
  mv "$1.copy" "$1"
}

generate() {  # generate FILE loggen-options...
  local file=$1; shift
  if [ ! -s "$file" ]; then
    note "generating $(basename "$file")"
    "$loggen" "$@" --out "$file.part"
    settle "$file"
  fi
}

# A log that defeats a pairing search that walks the list (loggen
# --unmatched-ends): S = lines/100 sessions start, then end lines whose
# numbers no start carries, then the ends of the S sessions. Every one of the
# S sessions pairs: the report must show exactly S SMTP samples.
hostile() {  # hostile FILE LINES
  generate "$1" --unmatched-ends --lines "$2" --start "2024-01-01 00:00:00" --rate 200
}
hostile_sessions() { echo $(($1 / 100)); }

check_smtp_samples() {  # check_smtp_samples LABEL EXPECTED
  local got
  got=$(tr -d '\r' <"$out" | awk '$1 == "SMTP" && $3 == "samples" { print $2 }')
  [ "$got" = "$2" ] || die "$1: expected $2 SMTP samples, the report shows '${got:-none}'"
}

# ================================================================ threads
# The pass on threads: report only, on plain 1 GiB logs, beside wc -l and cat
# of the same file: the loggen log, and one where 20% of the lines are
# candidates (their message begins like a start or end text; loggen's own
# logs have about 12%). Every CPU the script may use, and one of them.
threads_cpus=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)
threads_first=${threads_cpus%%[,-]*}
threads_count=$(nproc)
threads_used=$((threads_count < 8 ? threads_count : 8))

# The program as it was at another revision (BENCH_BEFORE), for the one-core
# comparisons: sets `before` to its path, or leaves it empty. Built once.
before=""
before_chart=""
build_before() {
  [ -n "${BENCH_BEFORE:-}" ] && [ -z "$before" ] || return 0
  local tree="$root/build-bench-before"
  note "building the program of $BENCH_BEFORE in $tree"
  rm -rf "$tree/src"
  mkdir -p "$tree/src"
  git -C "$root" archive "$BENCH_BEFORE" | tar -x -C "$tree/src" || die "no revision $BENCH_BEFORE"
  cmake -S "$tree/src" -B "$tree/build" -DCMAKE_BUILD_TYPE=Release -DMAXUSERS_TESTS=OFF >/dev/null
  cmake --build "$tree/build" -j "$(nproc)" --target maxusers maxusers-chart >/dev/null
  before="$tree/build/maxusers"
  before_chart="$tree/build/maxusers-chart"
}

# The share of lines whose column-29 head is one of the start and end texts'
# first four characters.
candidate_share() {
  awk 'BEGIN { split("New |Atte|End |> 42|> 57|> Ou|> -E|Clie|Deli|Fail", h, "|"); for (i in h) head[h[i]] = 1 }
       { n++; if (substr($0, 30, 4) in head) c++ } END { printf "%.3f", n ? c / n : 0 }' "$1"
}

# A log of about SIZE bytes in which a fifth of the lines are candidates:
# a loggen log with every candidate kept and 6 of every 11 other lines.
candidates_log() {  # candidates_log FILE BYTES
  local file=$1 bytes=$2
  if [ ! -s "$file" ]; then
    note "generating $(basename "$file")"
    "$loggen" --seed 2 --size $((bytes * 19 / 10)) |
      awk -v limit="$bytes" '
        BEGIN { split("New |Atte|End |> 42|> 57|> Ou|> -E|Clie|Deli|Fail", h, "|"); for (i in h) head[h[i]] = 1 }
        n < limit && ((substr($0, 30, 4) in head) || NR % 11 < 6) { print; n += length($0) + 1 }' >"$file.part"
    settle "$file"
  fi
}

threads_bench() {
  local size=$((1024 * 1024 * 1024)) label="1 GiB"
  if $quick; then size=$((20 * 1024 * 1024)); label="20 MiB"; fi
  local plain="$data/threads-loggen-$size.log" cand="$data/threads-candidates-$size.log"
  generate "$plain" --seed 1 --size "$size"
  candidates_log "$cand" "$size"
  local share_plain share_cand
  share_plain=$(candidate_share "$plain")
  share_cand=$(candidate_share "$cand")
  build_before
  note "measuring the pass on threads, $runs run(s) each, CPUs $threads_cpus"
  local key log
  for key in plain cand; do
    [ "$key" = plain ] && log=$plain || log=$cand
    warm "$log"
    sink=/dev/null measure "t_cat_$key" cat "$log"
    measure "t_wc_$key" wc -l "$log"
    measure "t_rep_$key" "$maxusers" "$log"; check_complete "$key log"
    cp "$out" "$data/threads-$key.out"
    measure "t_one_$key" taskset -c "$threads_first" "$maxusers" "$log"
    cmp -s "$out" "$data/threads-$key.out" || die "$key log: one core and the threads print different reports"
    if [ -n "$before" ]; then
      measure "t_before_$key" taskset -c "$threads_first" "$before" "$log"
      cmp -s "$out" "$data/threads-$key.out" || die "$key log: $BENCH_BEFORE prints a different report"
    fi
  done

  echo
  echo "pass on threads: CPUs $threads_cpus ($threads_count, so $threads_used threads); one core: CPU $threads_first"
  echo "candidate lines: $share_plain of the loggen log, $share_cand of the candidates log"
  echo
  printf '%-52s %11s %9s %9s %12s\n' "command" "median" "/wc -l" "/cat" "peak RSS B"
  trow() {  # trow LABEL KEY WCKEY CATKEY
    printf '%-52s %9.4f s %8sx %8sx %12d\n' "$1" "${SECS[$2]}" "$(ratio "${SECS[$2]}" "${SECS[$3]}")" \
      "$(ratio "${SECS[$2]}" "${SECS[$4]}")" "${RSS[$2]}"
  }
  for key in plain cand; do
    local name="loggen log"
    [ "$key" = cand ] && name="20% candidates log"
    trow "cat, $label $name" "t_cat_$key" "t_wc_$key" "t_cat_$key"
    trow "wc -l, $label $name" "t_wc_$key" "t_wc_$key" "t_cat_$key"
    trow "maxusers (report only), $threads_used threads" "t_rep_$key" "t_wc_$key" "t_cat_$key"
    trow "maxusers (report only), one core" "t_one_$key" "t_wc_$key" "t_cat_$key"
    [ -n "$before" ] && trow "maxusers of $BENCH_BEFORE, one core" "t_before_$key" "t_wc_$key" "t_cat_$key"
  done
  echo
  local rp rc op oc
  rp=$(ratio "${SECS[t_rep_plain]}" "${SECS[t_wc_plain]}")
  rc=$(ratio "${SECS[t_rep_cand]}" "${SECS[t_wc_cand]}")
  op=$(ratio "${SECS[t_one_plain]}" "${SECS[t_wc_plain]}")
  oc=$(ratio "${SECS[t_one_cand]}" "${SECS[t_wc_cand]}")
  local many="n/a: fewer than 4 CPUs"
  if ((threads_count >= 4)); then
    many="$(verdict "$rp <= 1.0 && $rc <= 1.0")"
    if ((threads_used >= 8)); then
      many+=$(awk "BEGIN { exit !($rp <= 0.6 && $rc <= 0.6) }" && echo ", aim met" || echo ", aim not met")
    fi
  fi
  printf '%-58s %-22s %s\n' "target" "measured" "verdict"
  printf '%-58s %-22s %s\n' "threads: <= 1.0x wc -l with 4+ CPUs (aim 0.6x with 8)" "${rp}x, ${rc}x" "$many"
  if [ -n "$before" ]; then
    local bp bc
    bp=$(ratio "${SECS[t_one_plain]}" "${SECS[t_before_plain]}")
    bc=$(ratio "${SECS[t_one_cand]}" "${SECS[t_before_cand]}")
    printf '%-58s %-22s %s\n' "one core: no slower than $BENCH_BEFORE (time / its time)" "${bp}x, ${bc}x" \
      "$(verdict "$bp <= 1.0 && $bc <= 1.0")"
  else
    # Without a revision to time beside it: the one-thread pass's figures
    # before the threads and the faster line finder, on these kinds of log.
    printf '%-58s %-22s %s\n' "one core: no slower than before (2.97x, 3.68x wc -l)" "${op}x, ${oc}x" \
      "$(verdict "$op <= 2.97 && $oc <= 3.68")"
  fi
  printf '%-58s %-22s %s\n' "threads: report-only peak RSS < 8,000,000 B" "${RSS[t_rep_plain]}, ${RSS[t_rep_cand]} B" \
    "$(verdict "${RSS[t_rep_plain]} < 8000000 && ${RSS[t_rep_cand]} < 8000000")"
}

# wide_row LABEL KEY [BASEKEY]: a row of the chart's and the office week's
# tables, with the ratio of KEY's time to BASEKEY's.
wide_row() {
  local r=""
  [ $# -ge 3 ] && r="$(ratio "${SECS[$2]}" "${SECS[$3]}")x"
  printf '%-52s %9.4f s %8s %12d\n' "$1" "${SECS[$2]}" "$r" "${RSS[$2]}"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
verdict() { if awk "BEGIN { exit !($1) }"; then echo "met"; else echo "NOT MET"; fi; }
size_of() { local b; b=$(stat -c %s "$1"); awk -v b="$b" 'BEGIN { printf "%.0f MiB", b / 1048576 }'; }
many_cpus() {  # many_cpus CONDITION: a verdict that needs 4 CPUs or more
  if (($(nproc) >= 4)); then verdict "$1"; else echo "n/a: fewer than 4 CPUs"; fi
}
# keep_csv DIR: the CSV files and the report of the last run, kept in DIR.
keep_csv() { rm -rf "$1"; mkdir -p "$1"; cp "$csvdir"/* "$1"/ 2>/dev/null || true; cp "$out" "$1/report.out"; }

# ================================================================ chart of logs
# maxusers-chart reading logs itself: the 1 GiB loggen log beside wc -l and
# beside maxusers on one core; a week of office logs rotated daily (2 plain,
# 5 gzip) beside igzip of the compressed ones plus wc -l of the plain ones;
# and the peak memory of a month of a busy server rotated daily, of the same
# month with one line dated 2100 more, and of a month with half the
# sessions, which must stay alike: memory follows the seconds that hold
# sessions, not their number nor the gap to a stray timestamp.
rotated_set() {  # rotated_set DIR loggen-options...: DIR/Tovrin.log*
  local dir=$1; shift
  if [ ! -s "$dir/Tovrin.log" ]; then
    note "generating $(basename "$dir")"
    rm -rf "$dir.part"
    mkdir -p "$dir.part"
    "$loggen" "$@" --rotate daily --out "$dir.part/Tovrin.log"
    rm -rf "$dir"
    mv "$dir.part" "$dir"
  fi
}

chart_bench() {
  local log="$data/seed1-1G.log" label="1 GiB" days=31 rate=12
  if $quick; then log="$data/quick-20M.log"; label="20 MiB"; days=3; fi
  generate "$log" --seed 1 --size "$($quick && echo 20M || echo 1G)"
  local week="$data/week-office" month="$data/month-$days-days-rate-$rate"
  local half="$data/month-$days-days-rate-$((rate / 2))"
  rotated_set "$week" --seed 1 --profile office --rate 20 --limit smtp=20 \
    --start "2024-03-04 00:00:00" --until "2024-03-11 00:00:00"
  local until
  until=$(date -u -d "2024-01-01 + $days days" "+%Y-%m-%d 00:00:00")
  rotated_set "$month" --seed 1 --rate "$rate" --limit smtp=40 --start "2024-01-01 00:00:00" --until "$until"
  rotated_set "$half" --seed 1 --rate "$((rate / 2))" --limit smtp=40 --start "2024-01-01 00:00:00" --until "$until"
  # One more log: a session dated 2100 beside one of 2024.
  local bogus="$data/bogus-2100.log"
  printf '%s\r\n' "2100-01-01 00:00:00 S999998  New client from 192.0.2.9" \
    "2100-01-01 00:00:09 S999998  End of session" >"$bogus"

  local week_gz=("$week"/Tovrin.log.*.gz) week_plain=("$week/Tovrin.log" "$week/Tovrin.log.1")
  note "measuring maxusers-chart on logs, $runs run(s) each, CPUs $threads_cpus"
  warm "$log"
  measure c_wc wc -l "$log"
  measure c_chart "$chart" "$log"
  measure c_chart_one taskset -c "$threads_first" "$chart" "$log"
  measure c_rep_one taskset -c "$threads_first" "$maxusers" "$log"; check_complete "chart's $label log"
  warm "$week"/*
  if command -v igzip >/dev/null; then
    sink=/dev/null measure w_igzip sh -c 'for f; do igzip -d -c "$f"; done' sh "${week_gz[@]}"
  else
    sink=/dev/null measure w_igzip sh -c 'for f; do zcat "$f"; done' sh "${week_gz[@]}"
  fi
  measure w_wc wc -l "${week_plain[@]}"
  measure w_chart "$chart" "$week"/Tovrin.log*
  cp "$out" "$data/week-office.txt"
  warm "$month"/* "$half"/*
  measure m_chart "$chart" "$month"/Tovrin.log*
  measure m_bogus "$chart" "$month"/Tovrin.log* "$bogus"
  measure m_half "$chart" "$half"/Tovrin.log*

  local week_bytes month_bytes
  week_bytes=$(cat "$week"/* | wc -c)
  month_bytes=$(cat "$month"/* | wc -c)
  echo
  echo "maxusers-chart on logs: CPUs $threads_cpus; one core: CPU $threads_first"
  echo "week: 7 days of --profile office, 2 plain and 5 gzip files, $(mib "$week_bytes") on disk"
  echo "month: $days days at --rate $rate (and $((rate / 2))), rotated daily, $(mib "$month_bytes") on disk"
  echo
  printf '%-52s %11s %9s %12s\n' "command" "median" "ratio" "peak RSS B"
  wide_row "chart: wc -l, $label log" c_wc
  wide_row "chart: maxusers-chart, $label log ($threads_used threads)" c_chart c_wc
  wide_row "chart: maxusers-chart, $label log, one core" c_chart_one c_rep_one
  wide_row "chart: maxusers (report only), $label log, one core" c_rep_one
  wide_row "chart: week, $(command -v igzip >/dev/null && echo igzip -d -c || echo zcat) of the 5 gzip files" w_igzip
  wide_row "chart: week, wc -l of the 2 plain files" w_wc
  wide_row "chart: week, maxusers-chart Tovrin.log*" w_chart
  wide_row "chart: month, maxusers-chart Tovrin.log*" m_chart
  wide_row "chart: month and a session dated 2100" m_bogus
  wide_row "chart: month with half the sessions" m_half
  echo
  local r_chart r_one r_week decode
  r_chart=$(ratio "${SECS[c_chart]}" "${SECS[c_wc]}")
  r_one=$(ratio "${SECS[c_chart_one]}" "${SECS[c_rep_one]}")
  decode=$(awk -v a="${SECS[w_igzip]}" -v b="${SECS[w_wc]}" 'BEGIN { printf "%.6f", a + b }')
  r_week=$(ratio "${SECS[w_chart]}" "$decode")
  local many="n/a: fewer than 4 CPUs"
  if ((threads_count >= 4)); then
    many="$(verdict "$r_chart <= 1.5")$(awk "BEGIN { exit !($r_chart <= 1.0) }" && echo ", aim met" || echo ", aim not met")"
  fi
  local grow=$((RSS[m_bogus] - RSS[m_chart]))
  printf '%-58s %-22s %s\n' "target" "measured" "verdict"
  printf '%-58s %-22s %s\n' "chart <= 1.5x wc -l, $label log, 4+ CPUs (aim 1.0x)" "${r_chart}x" "$many"
  printf '%-58s %-22s %s\n' "chart on one core <= 1.5x maxusers on one core" "${r_one}x" "$(verdict "$r_one <= 1.5")"
  printf '%-58s %-22s %s\n' "week <= 1.3x (gzip decoding + wc -l of the plain)" "${r_week}x" "$(verdict "$r_week <= 1.3")"
  printf '%-58s %-22s %s\n' "month: peak RSS <= 128 MB (aim 64 MB)" "$(mib "${RSS[m_chart]}")" \
    "$(verdict "${RSS[m_chart]} <= 128000000")$(awk "BEGIN { exit !(${RSS[m_chart]} <= 64000000) }" && echo ", aim met" || echo ", aim not met")"
  printf '%-58s %-22s %s\n' "a session dated 2100 costs at most a few MB" "$(mib "$grow")" "$(verdict "$grow <= 4194304")"
  printf '%-58s %-22s %s\n' "half the sessions, about the same memory (within 10%)" \
    "$(mib "${RSS[m_half]}") / $(mib "${RSS[m_chart]}")" \
    "$(verdict "${RSS[m_half]} >= 0.9 * ${RSS[m_chart]}")"
}

# ================================================================ office week
# The paths a busy office server's week takes, side by side in one run: the
# report only on 7 threads beside the program of BENCH_BEFORE (interleaved,
# median of 9: the hash seeds come from the clock, so a run's memory layout
# differs from the next one's), CSV output (its events go beyond the store)
# and the 192 MiB unique-numbers log with CSV output, each as the time
# beyond that of writing the same CSV bytes with dd conv=fsync, the chart on
# the week's CSV folder (beside BENCH_BEFORE's, interleaved) and on its
# log, and the chart on the flat 1 GiB log.

# The first N CPUs of those the script may use, as a list for taskset.
first_cpus() {  # first_cpus N
  local part from to cpus=() n=$1
  IFS=, read -ra parts <<<"$threads_cpus"
  for part in "${parts[@]}"; do
    from=${part%-*}; to=${part#*-}
    for ((c = from; c <= to && ${#cpus[@]} < n; c++)); do cpus+=("$c"); done
  done
  local IFS=,
  echo "${cpus[*]}"
}

# interleave KEY_A KEY_B N -- COMMAND_A... -- COMMAND_B...: N runs of each,
# taken in turn, so that a change in the machine's load falls on both.
interleave() {
  local ka=$1 kb=$2 n=$3; shift 4
  local a=() b=() i ta="" tb="" pa=0 pb=0
  while [ "$1" != -- ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  for ((i = 0; i < n; i++)); do
    timed_run "${a[@]}"; ta+="$run_seconds"$'\n'; ((run_rss_kib > pa)) && pa=$run_rss_kib
    timed_run "${b[@]}"; tb+="$run_seconds"$'\n'; ((run_rss_kib > pb)) && pb=$run_rss_kib
  done
  SECS[$ka]=$(printf '%s' "$ta" | median); RSS[$ka]=$((pa * 1024))
  SECS[$kb]=$(printf '%s' "$tb" | median); RSS[$kb]=$((pb * 1024))
  note "$(printf '%-26s %9.4f s   %-26s %9.4f s' "$ka" "${SECS[$ka]}" "$kb" "${SECS[$kb]}")"
}

# dd_csv KEY DIR: the time of writing the CSV files kept in DIR again, each
# with dd conv=fsync, into the CSV directory.
dd_csv() {
  local key=$1 dir=$2
  sink=/dev/null measure "$key" sh -c 'out=$1; shift; for f; do
      dd if="$f" of="$out/${f##*/}" bs=4M conv=fsync status=none || exit 1; done' \
    sh "$csvdir" "$dir"/LOG?.CSV
}

# (time - dd time) / wc time, or "inf" when wc took no time.
beyond() { awk -v t="$1" -v d="$2" -v w="$3" 'BEGIN { if (w > 0) printf "%.2f", (t - d) / w; else print "inf" }'; }

office_bench() {
  local week="$data/office-week.log" flat="$data/seed1-1G.log" label="1 GiB" small="$data/unique-192M.log"
  local until="2024-01-08 00:00:00" rate=136 n=9
  if $quick; then
    week="$data/office-day.log" until="2024-01-02 00:00:00" rate=10 flat="$data/quick-20M.log" label="20 MiB"
    small="$data/unique-8M.log" n=1
  fi
  generate "$week" --seed 1 --profile office --rate "$rate" --limit smtp=450 \
    --start "2024-01-01 00:00:00" --until "$until"
  generate "$flat" --seed 1 --size "$($quick && echo 20M || echo 1G)"
  generate "$small" --seed 1 --unique-numbers --size "$($quick && echo 8M || echo 192M)"
  local seven office_cpus
  seven=$(( $(nproc) < 7 ? $(nproc) : 7 ))
  office_cpus=$(first_cpus "$seven")
  build_before
  local load0
  load0=$(cut -d' ' -f1-3 /proc/loadavg)
  note "measuring the office week, median of $n, CPUs $threads_cpus (report only on $office_cpus)"

  warm "$week"
  measure o_wc wc -l "$week"
  if [ -n "$before" ]; then
    interleave o_rep o_before "$n" -- taskset -c "$office_cpus" "$maxusers" "$week" \
      -- taskset -c "$office_cpus" "$before" "$week"
    cp "$out" "$data/office-before.out"
    timed_run "$maxusers" "$week"
    cmp -s "$out" "$data/office-before.out" || die "office week: $BENCH_BEFORE prints a different report"
  else
    local saved=$runs; runs=$n
    measure o_rep taskset -c "$office_cpus" "$maxusers" "$week"
    runs=$saved
  fi
  check_complete "office week"

  local weekcsv="$data/csv-kept-office" smallcsv="$data/csv-kept-unique"
  measure o_csv "$maxusers" "$week" "$csvdir"; check_complete "office week with CSV"
  keep_csv "$weekcsv"
  grep -q "^Creating CSV files" "$out" || die "office week: no CSV files"
  dd_csv o_dd "$weekcsv"
  warm "$small"
  measure o_small_wc wc -l "$small"
  measure o_small_csv "$maxusers" "$small" "$csvdir"; check_complete "unique-numbers log with CSV"
  keep_csv "$smallcsv"
  dd_csv o_small_dd "$smallcsv"

  # The week's CSV folder, copied with large writes like every other input.
  local folder="$data/office-csv"
  rm -rf "$folder"; mkdir -p "$folder"
  local f
  for f in "$weekcsv"/LOG?.CSV; do
    cp "$f" "$folder/$(basename "$f").part"
    settle "$folder/$(basename "$f")"
  done
  warm "$folder"/LOG?.CSV
  measure o_folder_wc wc -l "$folder"/LOG?.CSV
  if [ -n "$before" ]; then
    interleave o_chart_folder o_chart_folder_before "$n" -- "$chart" "$folder" -- "$before_chart" "$folder"
    cp "$out" "$data/office-folder-before.out"
    timed_run "$chart" "$folder"
    # A revision whose figures or texts were changed since prints other
    # bytes: said, not taken for a failure.
    cmp -s "$out" "$data/office-folder-before.out" || note "office week: $BENCH_BEFORE charts the CSV folder in other words"
  else
    measure o_chart_folder "$chart" "$folder"
  fi
  measure o_chart_week "$chart" "$week"
  warm "$flat"
  measure o_flat_wc wc -l "$flat"
  measure o_chart_flat "$chart" "$flat"
  rm -f "$csvdir"/*
  local load1
  load1=$(cut -d' ' -f1-3 /proc/loadavg)

  local csv_bytes small_bytes
  csv_bytes=$(cat "$weekcsv"/LOG?.CSV | wc -c)
  small_bytes=$(cat "$smallcsv"/LOG?.CSV | wc -c)
  echo
  echo "office week: $(size_of "$week") of loggen --profile office --rate $rate --limit smtp=450, to $until"
  echo "CPUs $threads_cpus; report only on $office_cpus ($seven threads); load average $load0 before, $load1 after"
  echo "CSV bytes: $(mib "$csv_bytes") of the week, $(mib "$small_bytes") of the $(size_of "$small") unique-numbers log"
  echo
  printf '%-52s %11s %9s %12s\n' "command" "median" "ratio" "peak RSS B"
  wide_row "office: wc -l, week log" o_wc
  wide_row "office: maxusers (report only), $seven threads" o_rep o_wc
  [ -n "$before" ] && wide_row "office: $BENCH_BEFORE (report only), $seven threads" o_before o_wc
  wide_row "office: dd conv=fsync of the week's CSV bytes" o_dd
  wide_row "office: maxusers with CSV, week" o_csv o_wc
  wide_row "office: wc -l, $(size_of "$small") unique-numbers log" o_small_wc
  wide_row "office: dd conv=fsync of its CSV bytes" o_small_dd
  wide_row "office: maxusers with CSV, unique-numbers log" o_small_csv o_small_wc
  wide_row "office: wc -l, the week's CSV folder" o_folder_wc
  wide_row "office: maxusers-chart, the week's CSV folder" o_chart_folder o_folder_wc
  [ -n "$before" ] && wide_row "office: $BENCH_BEFORE maxusers-chart, the week's CSV folder" o_chart_folder_before o_folder_wc
  wide_row "office: maxusers-chart, week log" o_chart_week o_wc
  wide_row "office: wc -l, $label log" o_flat_wc
  wide_row "office: maxusers-chart, $label log" o_chart_flat o_flat_wc
  echo
  local r_rep r_csv r_small r_folder r_week r_flat
  r_rep=$(ratio "${SECS[o_rep]}" "${SECS[o_wc]}")
  r_csv=$(beyond "${SECS[o_csv]}" "${SECS[o_dd]}" "${SECS[o_wc]}")
  r_small=$(beyond "${SECS[o_small_csv]}" "${SECS[o_small_dd]}" "${SECS[o_small_wc]}")
  r_folder=$(ratio "${SECS[o_chart_folder]}" "${SECS[o_folder_wc]}")
  r_week=$(ratio "${SECS[o_chart_week]}" "${SECS[o_wc]}")
  r_flat=$(ratio "${SECS[o_chart_flat]}" "${SECS[o_flat_wc]}")
  local seven_verdict="n/a: fewer than 8 CPUs"
  if ((threads_count >= 8)); then
    seven_verdict="$(verdict "$r_rep <= 0.6")$(awk "BEGIN { exit !($r_rep <= 0.5) }" && echo ", aim met" || echo ", aim not met")"
  fi
  printf '%-58s %-22s %s\n' "target" "measured" "verdict"
  printf '%-58s %-22s %s\n' "office: report only, 7 threads <= 0.6x wc -l (aim 0.5x)" "${r_rep}x" "$seven_verdict"
  if [ -n "$before" ]; then
    local r_before
    r_before=$(ratio "${SECS[o_rep]}" "${SECS[o_before]}")
    printf '%-58s %-22s %s\n' "office: report only no slower than $BENCH_BEFORE (/its)" "${r_before}x" \
      "$(if ((threads_count >= 8)); then verdict "$r_before <= 1.0"; else echo "n/a: fewer than 8 CPUs"; fi)"
  fi
  printf '%-58s %-22s %s\n' "office: CSV, time beyond dd <= 2.5x wc -l (aim 2x)" "${r_csv}x" \
    "$(many_cpus "$r_csv <= 2.5")$(awk "BEGIN { exit !($r_csv <= 2.0) }" && echo ", aim met" || echo ", aim not met")"
  printf '%-58s %-22s %s\n' "office: CSV of the unique log, beyond dd <= 2x wc -l" "${r_small}x" \
    "$(many_cpus "$r_small <= 2.0")"
  printf '%-58s %-22s %s\n' "office: chart on the CSV folder <= 4x wc -l (aim 2x)" "${r_folder}x" \
    "$(many_cpus "$r_folder <= 4.0")$(awk "BEGIN { exit !($r_folder <= 2.0) }" && echo ", aim met" || echo ", aim not met")"
  printf '%-58s %-22s %s\n' "office: chart on the week log <= 1x wc -l" "${r_week}x" "$(many_cpus "$r_week <= 1.0")"
  printf '%-58s %-22s %s\n' "office: chart on the $label log <= 1x wc -l" "${r_flat}x" "$(many_cpus "$r_flat <= 1.0")"
}

if $threads_only; then
  threads_bench
  exit 0
fi
if $chart_only; then
  chart_bench
  exit 0
fi
if $office_only; then
  office_bench
  exit 0
fi
# ================================================================ end of threads

if $quick; then
  big="$data/quick-20M.log";       generate "$big" --seed 1 --size 20M
  scale_n=100000
else
  big="$data/seed1-1G.log";        generate "$big" --seed 1 --size 1G
  scale_n=5000000
fi
scale_2n=$((scale_n * 2))
tiny="$data/tiny.log";               generate "$tiny" --seed 1 --lines 100
real_n="$data/lines-$scale_n.log";   generate "$real_n" --seed 1 --lines "$scale_n"
real_2n="$data/lines-$scale_2n.log"; generate "$real_2n" --seed 1 --lines "$scale_2n"
host_n="$data/hostile-$scale_n.log";   hostile "$host_n" "$scale_n"
host_2n="$data/hostile-$scale_2n.log"; hostile "$host_2n" "$scale_2n"

# Logs whose sessions each have their own number, for runs with CSV output:
# one whose events all fit in the event store, and one whose events go on to
# the temporary file beyond it.
if $quick; then
  small="$data/unique-8M.log";     generate "$small" --seed 1 --unique-numbers --size 8M
  spilled="$data/unique-256M.log"; generate "$spilled" --seed 1 --unique-numbers --size 256M
else
  small="$data/unique-192M.log";   generate "$small" --seed 1 --unique-numbers --size 192M
  spilled="$data/unique-1G.log";   generate "$spilled" --seed 1 --unique-numbers --size 1G
fi

# ---------------------------------------------------------------- runs
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
note "measuring, $runs run(s) each (load average $load_before)"

warm "$big"
sink=/dev/null measure cat_big cat "$big"
measure wc_big wc -l "$big"
measure rep_big "$maxusers" "$big"; check_complete "1 GiB log"

warm "$tiny"
measure rep_tiny "$maxusers" "$tiny"
measure csv_tiny "$maxusers" "$tiny" "$csvdir"

warm "$small"
measure wc_small wc -l "$small"
measure csv_small "$maxusers" "$small" "$csvdir"; check_complete "unique-numbers log"
warm "$spilled"
measure wc_spilled wc -l "$spilled"
measure csv_spilled "$maxusers" "$spilled" "$csvdir"; check_complete "large unique-numbers log"

warm "$real_n" "$real_2n"
measure wc_real_n wc -l "$real_n"
measure wc_real_2n wc -l "$real_2n"
measure rep_real_n "$maxusers" "$real_n"; check_complete "$scale_n-line log"
measure rep_real_2n "$maxusers" "$real_2n"; check_complete "$scale_2n-line log"

warm "$host_n" "$host_2n"
measure wc_host_n wc -l "$host_n"
measure wc_host_2n wc -l "$host_2n"
measure csv_host_n "$maxusers" "$host_n" "$csvdir"
check_complete "hostile $scale_n-line log"
check_smtp_samples "hostile $scale_n-line log" "$(hostile_sessions "$scale_n")"
measure csv_host_2n "$maxusers" "$host_2n" "$csvdir"
check_complete "hostile $scale_2n-line log"
check_smtp_samples "hostile $scale_2n-line log" "$(hostile_sessions "$scale_2n")"

# CSV output on every CPU the script may use and on the first of them alone
# (one thread), on the unique-numbers log within the store and on the 1 GiB
# loggen log, which goes through the temporary file: the reports and the
# CSV files must be the same.
build_before
same_csv() {  # same_csv DIR LABEL: the last run's report and files are those kept in DIR
  local f
  cmp -s "$out" "$1/report.out" || die "$2: the report differs"
  for f in "$1"/LOG?.CSV "$csvdir"/*; do
    cmp -s "$1/$(basename "$f")" "$csvdir/$(basename "$f")" || die "$2: $(basename "$f") differs"
  done
}
csvkeep="$data/csv-kept"
measure csv_small_one taskset -c "$threads_first" "$maxusers" "$small" "$csvdir"
check_complete "unique-numbers log, one core"
keep_csv "$csvkeep-small"
measure csv_small_thr "$maxusers" "$small" "$csvdir"
same_csv "$csvkeep-small" "unique-numbers log: threads against one core"
warm "$big"
measure csv_big_one taskset -c "$threads_first" "$maxusers" "$big" "$csvdir"
check_complete "1 GiB log with CSV, one core"
keep_csv "$csvkeep-big"
measure csv_big_thr "$maxusers" "$big" "$csvdir"
same_csv "$csvkeep-big" "1 GiB log with CSV: threads against one core"
if [ -n "$before" ]; then
  measure csv_small_before taskset -c "$threads_first" "$before" "$small" "$csvdir"
  same_csv "$csvkeep-small" "unique-numbers log: $BENCH_BEFORE against this one"
  measure csv_big_before taskset -c "$threads_first" "$before" "$big" "$csvdir"
  same_csv "$csvkeep-big" "1 GiB log with CSV: $BENCH_BEFORE against this one"
fi

# Standard input that is a regular file: the report must be the file's.
"$maxusers" "$big" >"$data/plain-report.txt" || die "exit status $? on $big"
measure stdin_big sh -c 'exec "$0" - <"$1"' "$maxusers" "$big"
cmp -s "$out" "$data/plain-report.txt" || die "the report of the log on standard input differs"
"$maxusers" "$real_2n" >"$data/real-2n-report.txt" || die "exit status $? on $real_2n"
measure stdin_real_n sh -c 'exec "$0" - <"$1"' "$maxusers" "$real_n"
measure stdin_real_2n sh -c 'exec "$0" - <"$1"' "$maxusers" "$real_2n"
cmp -s "$out" "$data/real-2n-report.txt" || die "the report of the $scale_2n-line log on standard input differs"

# The chart on the CSV files of the 1 GiB log, copied with large writes like
# every other input, beside wc -l of the four files.
chartdir="$data/chart-csv"
if [ ! -s "$chartdir/LOGS.CSV" ] || [ "$csvkeep-big/LOGS.CSV" -nt "$chartdir/LOGS.CSV" ]; then
  rm -rf "$chartdir"; mkdir -p "$chartdir"
  for f in "$csvkeep-big"/LOG?.CSV; do
    cp "$f" "$chartdir/$(basename "$f").part"
    settle "$chartdir/$(basename "$f")"
  done
fi
warm "$chartdir"/LOG?.CSV
measure wc_chart wc -l "$chartdir"/LOG?.CSV
measure chart_big "$chart" "$chartdir"
rm -f "$csvdir"/*

load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---------------------------------------------------------------- table

row() {  # row LABEL KEY [WCKEY]
  local r=""
  [ $# -ge 3 ] && r="$(ratio "${SECS[$2]}" "${SECS[$3]}")x"
  printf '%-44s %9.4f s %8s %12d\n' "$1" "${SECS[$2]}" "$r" "${RSS[$2]}"
}

fixed=${RSS[rep_tiny]}
r_rep=$(ratio "${SECS[rep_big]}" "${SECS[wc_big]}")
s_real=$(ratio "${SECS[rep_real_2n]}" "${SECS[rep_real_n]}")
s_host=$(ratio "${SECS[csv_host_2n]}" "${SECS[csv_host_n]}")
s_wc_real=$(ratio "${SECS[wc_real_2n]}" "${SECS[wc_real_n]}")
s_wc_host=$(ratio "${SECS[wc_host_2n]}" "${SECS[wc_host_n]}")
csv_rss_limit=$((store_limit + fixed))
thr_rss_limit=$((store_limit + fixed + 4000000))
r_csv_thr=$(ratio "${SECS[csv_small_thr]}" "${SECS[wc_small]}")
r_csv_big=$(ratio "${SECS[csv_big_thr]}" "${SECS[wc_big]}")
r_stdin=$(ratio "${SECS[stdin_big]}" "${SECS[wc_big]}")
r_chart=$(ratio "${SECS[chart_big]}" "${SECS[wc_chart]}")
s_stdin=$(ratio "${SECS[stdin_real_2n]}" "${SECS[stdin_real_n]}")

echo
echo "maxusers benchmark$($quick && echo " (--quick: tiny logs, 1 run each; timings mean little)")"
echo "machine: $(nproc) cores; $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null)"
echo "load average: $load_before before, $load_after after"
echo "median of $runs run(s), files in the page cache; ratio = time / time of wc -l on the same file"
echo "peak RSS from $([ "$meter" = time ] && echo /usr/bin/time || echo "the peak_rss helper")"
echo
printf '%-44s %11s %9s %12s\n' "command" "median" "ratio" "peak RSS B"
row "cat, $(size_of "$big") log" cat_big wc_big
row "wc -l, $(size_of "$big") log" wc_big
row "maxusers (report only), $(size_of "$big") log" rep_big wc_big
row "maxusers (report only), 100-line log" rep_tiny
row "maxusers with CSV, 100-line log" csv_tiny
row "wc -l, $(size_of "$small") unique-numbers log" wc_small
row "maxusers with CSV, same log" csv_small wc_small
row "wc -l, $(size_of "$spilled") unique-numbers log" wc_spilled
row "maxusers with CSV, same log (temporary file)" csv_spilled wc_spilled
row "maxusers with CSV, $(size_of "$small") unique, threads" csv_small_thr wc_small
row "maxusers with CSV, $(size_of "$small") unique, one core" csv_small_one wc_small
[ -n "$before" ] && row "$BENCH_BEFORE with CSV, same, one core" csv_small_before wc_small
row "maxusers with CSV, $(size_of "$big") log, threads" csv_big_thr wc_big
row "maxusers with CSV, $(size_of "$big") log, one core" csv_big_one wc_big
[ -n "$before" ] && row "$BENCH_BEFORE with CSV, same, one core" csv_big_before wc_big
row "maxusers - < $(size_of "$big") log (standard input)" stdin_big wc_big
row "maxusers - < $scale_n lines" stdin_real_n wc_real_n
row "maxusers - < $scale_2n lines" stdin_real_2n wc_real_2n
row "wc -l, CSV files of the $(size_of "$big") log" wc_chart
row "maxusers-chart on those files" chart_big wc_chart
row "wc -l, $scale_n lines" wc_real_n
row "wc -l, $scale_2n lines" wc_real_2n
row "maxusers (report only), $scale_n lines" rep_real_n wc_real_n
row "maxusers (report only), $scale_2n lines" rep_real_2n wc_real_2n
row "wc -l, hostile $scale_n lines" wc_host_n
row "wc -l, hostile $scale_2n lines" wc_host_2n
row "maxusers with CSV, hostile $scale_n lines" csv_host_n wc_host_n
row "maxusers with CSV, hostile $scale_2n lines" csv_host_2n wc_host_2n
echo
echo "unique-numbers logs with CSV output: $(size_of "$small") within the event store, $(size_of "$spilled") beyond it (temporary file)"
echo "fixed size of the program (peak RSS, 100-line log, report only): ${fixed} bytes ($(mib "$fixed"))"
echo
printf '%-58s %-22s %s\n' "target" "measured" "verdict"
printf '%-58s %-22s %s\n' "report only <= 2.0x wc -l, 1 GiB log (aim 1.5x)" "${r_rep}x" \
  "$(verdict "$r_rep <= 2.0")$(awk "BEGIN { exit !($r_rep <= 1.5) }" && echo ", aim met" || echo ", aim not met")"
printf '%-58s %-22s %s\n' "CSV on threads <= 3.0x wc -l, unique log, 1 GiB (aim 2x)" "${r_csv_thr}x, ${r_csv_big}x" \
  "$(many_cpus "$r_csv_thr <= 3.0 && $r_csv_big <= 3.0")"
if [ -n "$before" ]; then
  o_small=$(ratio "${SECS[csv_small_one]}" "${SECS[csv_small_before]}")
  o_big=$(ratio "${SECS[csv_big_one]}" "${SECS[csv_big_before]}")
  printf '%-58s %-22s %s\n' "CSV on one core no slower than $BENCH_BEFORE (/its)" "${o_small}x, ${o_big}x" \
    "$(verdict "$o_small <= 1.0 && $o_big <= 1.0")"
else
  printf '%-58s %-22s %s\n' "CSV on one core no slower than before" "needs BENCH_BEFORE" "not measured"
fi
printf '%-58s %-22s %s\n' "CSV on threads, peak RSS <= $thr_rss_limit B (+4 MB)" \
  "${RSS[csv_small_thr]}, ${RSS[csv_big_thr]} B" \
  "$(verdict "${RSS[csv_small_thr]} <= $thr_rss_limit && ${RSS[csv_big_thr]} <= $thr_rss_limit")"
printf '%-58s %-22s %s\n' "standard input from a file <= 1.0x wc -l, 1 GiB log" "${r_stdin}x" \
  "$(many_cpus "$r_stdin <= 1.0")"
printf '%-58s %-22s %s\n' "chart on the CSV files of 1 GiB <= 4x wc -l (aim 2x)" "${r_chart}x" \
  "$(many_cpus "$r_chart <= 4.0")"
printf '%-58s %-22s %s\n' "chart peak RSS <= 8,000,000 B" "${RSS[chart_big]} B" \
  "$(verdict "${RSS[chart_big]} <= 8000000")"
printf '%-58s %-22s %s\n' "report-only peak RSS < 8,000,000 B, 1 GiB log" "${RSS[rep_big]} B" \
  "$(verdict "${RSS[rep_big]} < 8000000")"
printf '%-58s %-22s %s\n' "CSV on one core, peak RSS < $store_limit B + fixed ($csv_rss_limit B)" \
  "${RSS[csv_small_one]}, ${RSS[csv_big_one]} B" \
  "$(verdict "${RSS[csv_small_one]} < $csv_rss_limit && ${RSS[csv_big_one]} < $csv_rss_limit")"
printf '%-58s %-22s %s\n' "CSV on threads beyond the store, peak RSS (+4 MB)" "${RSS[csv_spilled]} B" \
  "$(verdict "${RSS[csv_spilled]} <= $thr_rss_limit")"
printf '%-58s %-22s %s\n' "doubling a log doubles the time +-10%, report only" "${s_real}x (wc -l ${s_wc_real}x)" \
  "$(verdict "$s_real >= 1.8 && $s_real <= 2.2")"
printf '%-58s %-22s %s\n' "doubling a log doubles the time +-10%, hostile, CSV" "${s_host}x (wc -l ${s_wc_host}x)" \
  "$(verdict "$s_host >= 1.8 && $s_host <= 2.2")"
printf '%-58s %-22s %s\n' "doubling a log doubles the time +-10%, standard input" "${s_stdin}x (wc -l ${s_wc_real}x)" \
  "$(verdict "$s_stdin >= 1.8 && $s_stdin <= 2.2")"

# ---------------------------------------------------------------- compressed log
# The same log gzip-compressed (gzip -6, as logrotate leaves it), beside the
# fastest and the usual decompressor: ISA-L's igzip (Debian's isal package)
# and zcat, both writing to /dev/null. The program's report must be the one
# of the plain log.
gz="$big.gz"
if [ ! -s "$gz" ]; then
  note "compressing $(basename "$big")"
  gzip -6 -c "$big" >"$gz.part"
  settle "$gz"
fi
warm "$gz"
have_igzip=false
if command -v igzip >/dev/null; then
  have_igzip=true
  sink=/dev/null measure igzip_gz igzip -d -c "$gz"
fi
sink=/dev/null measure zcat_gz zcat "$gz"
measure rep_gz "$maxusers" "$gz"
cmp -s "$out" "$data/plain-report.txt" || die "the compressed log's report differs from the plain log's"
measure rep_gz_stdin sh -c 'exec "$0" - <"$1"' "$maxusers" "$gz"
cmp -s "$out" "$data/plain-report.txt" || die "the compressed log's report on standard input differs"

echo
echo "compressed log: $(size_of "$gz") of gzip -6 for the $(size_of "$big") log; ratio = time / time of zcat"
printf '%-44s %11s %9s %12s\n' "command" "median" "ratio" "peak RSS B"
$have_igzip && row "gzip: igzip -d -c > /dev/null" igzip_gz zcat_gz
row "gzip: zcat > /dev/null" zcat_gz
row "gzip: maxusers (report only)" rep_gz zcat_gz
row "gzip: maxusers (report only), standard input" rep_gz_stdin zcat_gz
r_gz_zcat=$(ratio "${SECS[rep_gz]}" "${SECS[zcat_gz]}")
printf '%-58s %-22s %s\n' "target" "measured" "verdict"
if $have_igzip; then
  r_gz_igzip=$(ratio "${SECS[rep_gz]}" "${SECS[igzip_gz]}")
  printf '%-58s %-22s %s\n' "gzip log <= 1.3x igzip -d -c > /dev/null" "${r_gz_igzip}x" \
    "$(verdict "$r_gz_igzip <= 1.3")"
else
  printf '%-58s %-22s %s\n' "gzip log <= 1.3x igzip -d -c > /dev/null" "no igzip" "not measured"
fi
printf '%-58s %-22s %s\n' "gzip log <= 0.25x zcat > /dev/null" "${r_gz_zcat}x" "$(verdict "$r_gz_zcat <= 0.25")"
printf '%-58s %-22s %s\n' "gzip log, report-only peak RSS < 8,000,000 B" "${RSS[rep_gz]} B" \
  "$(verdict "${RSS[rep_gz]} < 8000000")"

threads_bench
chart_bench
office_bench
