#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz/ and runs each of them for about a
# minute, side by side, starting from the corpus kept in fuzz/corpus/. Fails
# on any crash, sanitizer report, timeout or broken invariant. Installs nothing: it needs clang and its libFuzzer
# runtime to be there already.
#   bash fuzz/run-short.sh            # 60 seconds per target
#   FUZZ_SECONDS=600 bash fuzz/run-short.sh
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMAXUSERS_FUZZ=ON -DMAXUSERS_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_analysis fuzz_realformat fuzz_chart loggen

seeds=$build/fuzz-seeds
bash fuzz/make-seeds.sh "$build/tools/loggen" "$seeds"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

declare -A options=(
  # 8 KiB: eight refills of the fuzz build's 1 KiB read-ahead, and far more
  # events than the small stores of the target hold.
  [fuzz_analysis]="-max_len=8192 -dict=fuzz/log.dict"
  [fuzz_realformat]="-max_len=8"
  # Its inputs may take their whole length at once (-len_control=0): a set
  # of four logs or four CSV files needs more than the few hundred bytes
  # that libFuzzer's slow growth of the length allows in a short run.
  [fuzz_chart]="-max_len=4096 -len_control=0 -dict=fuzz/chart.dict"
)
declare -A pids
for target in fuzz_analysis fuzz_realformat fuzz_chart; do
  seedDir=$seeds/${target#fuzz_}
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target/
  mkdir -p "$corpus" "$artifacts"
  # The kept corpus of the repository is read, never written: new inputs go
  # to the build's corpus.
  kept=()
  if [ -d "fuzz/corpus/$target" ]; then kept=("fuzz/corpus/$target"); fi
  # shellcheck disable=SC2086
  "$build/fuzz/$target" ${options[$target]} -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$corpus" "${kept[@]}" "$seedDir" >"$build/$target.out" 2>&1 &
  pids[$target]=$!
done

failed=0
for target in fuzz_analysis fuzz_realformat fuzz_chart; do
  if wait "${pids[$target]}"; then
    status=ok
  else
    status=FAILED
    failed=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.out" | grep -o '[0-9]*$' || true)
  spent=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$build/$target.out" | tail -1 || true)
  echo "== $target: $status, ${runs:-?} executions (${spent:-no summary})"
  if [ "$status" = FAILED ]; then
    tail -n 60 "$build/$target.out"
    ls -l "$build/artifacts/$target/" || true
  fi
done
exit "$failed"
