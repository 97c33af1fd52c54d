#!/usr/bin/env bash
# The live view under load: maxusers-chart --follow, built for Release and
# pinned to two CPUs, while bench/follow_driver.py (on the other CPUs)
# appends to the log it follows and scrapes it.
#   1. 50 MB/s appended while 50 clients scrape /metrics ten times a second:
#      every scrape answered, the lag at most 2 s.
#   2. A month of the office profile at --rate 136, rotated daily by rename,
#      appended as fast as the follower takes it: peak RSS under 64 MB.
#   3. The log quiet afterwards: CPU under 1% of a core.
#   4. Then a session appended now and then: in the metrics within a second.
# Usage: bash bench/follow.sh [--quick]   (--quick: small logs, a short run;
# only shows the script works, the targets are not judged)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
[ "${1:-}" = --quick ] && quick=1
build="$root/build-bench"
data=${BENCH_DATA:-$root/bench/data}/follow
mkdir -p "$data"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMAXUSERS_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target maxusers-chart loggen >/dev/null
chart="$build/maxusers-chart"
loggen="$build/tools/loggen"
driver="$root/bench/follow_driver.py"

cpus=$(nproc)
if [ "$cpus" -ge 4 ]; then
  follower_cpus=0,1
  driver_cpus=2-$((cpus - 1))
else
  follower_cpus=0-$((cpus - 1))
  driver_cpus=$follower_cpus
fi

if [ $quick = 1 ]; then
  load_size=20M rate=4 until="2026-11-03 00:00:00" quiet_seconds=2
else
  load_size=600M rate=136 until="2026-12-01 00:00:00" quiet_seconds=30
fi
[ -f "$data/load-$load_size.log" ] || "$loggen" --seed 7 --size "$load_size" --rate 50000 --out "$data/load-$load_size.log"
month="$data/month-$rate/Tovrin.log"
if [ ! -f "$month" ]; then
  mkdir -p "$(dirname "$month")"
  "$loggen" --profile office --rate "$rate" --start "2026-11-01 00:00:00" --until "$until" \
    --rotate daily --out "$month"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/maxusers-follow.XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# start_follower LOG: starts the follower on LOG; sets pid and port.
start_follower() {
  : >"$work/err"
  taskset -c "$follower_cpus" "$chart" --follow --listen 127.0.0.1:0 "$1" 2>"$work/err" &
  pid=$!
  for _ in $(seq 200); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/err")
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  cat "$work/err" >&2
  exit 1
}
stop_follower() {
  kill -TERM "$pid"
  wait "$pid"
  pid=
}
verdict() {  # verdict TEXT OK
  if [ $quick = 1 ]; then echo "$1: not judged (--quick)"
  elif [ "$2" = 1 ]; then echo "$1: met"
  else echo "$1: NOT MET"
  fi
}

echo "follower on CPUs $follower_cpus, driver on CPUs $driver_cpus"
: >"$work/load.log"
start_follower "$work/load.log"
line=$(taskset -c "$driver_cpus" python3 "$driver" load "$work/load.log" "$port" "$data/load-$load_size.log" 50 50 10)
echo "50 MB/s, 50 clients at 10 Hz: $line"
stop_follower
lag=$(sed -n 's/.*largest lag \([0-9.]*\) s.*/\1/p' <<<"$line")
behind=$(sed -n 's/.*all read \([0-9.]*\) s after.*/\1/p' <<<"$line")
failed=$(sed -n 's/.*scrapes, \([0-9]*\) failed.*/\1/p' <<<"$line")
verdict "lag at most 2 s, every scrape answered" \
  "$(awk -v l="$lag" -v b="$behind" -v f="$failed" 'BEGIN { print (l <= 2 && b <= 2 && f == 0) ? 1 : 0 }')"

: >"$work/Tovrin.log"
start_follower "$work/Tovrin.log"
line=$(taskset -c "$driver_cpus" python3 "$driver" month "$work/Tovrin.log" "$port" "$month")
rss=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
echo "a month of the office profile at --rate $rate: $line; peak RSS $((rss / 1024)) MB"
verdict "peak RSS under 64 MB" "$([ "$rss" -lt $((64 * 1024)) ] && echo 1 || echo 0)"
sleep 6  # the last renamed file is drained for 5 s
line=$(python3 "$driver" quiet "$pid" "$quiet_seconds")
echo "$line"
verdict "CPU while quiet under 1% of a core" \
  "$(awk -v c="$(sed -n 's/.*quiet: \([0-9.]*\)%.*/\1/p' <<<"$line")" 'BEGIN { print (c < 1) ? 1 : 0 }')"
line=$(python3 "$driver" fresh "$work/Tovrin.log" "$port" "$([ $quick = 1 ] && echo 2 || echo 10)")
echo "$line"
verdict "a new line in the figures within a second" \
  "$(awk -v w="$(sed -n 's/.*at most \([0-9.]*\) s.*/\1/p' <<<"$line")" 'BEGIN { print (w <= 1) ? 1 : 0 }')"
stop_follower
