#!/usr/bin/env bash
# Times `make run` cold, as a new user meets it: a clean export of the
# revision, no build directory, the build on a few pinned cores. This
# revision and an older one run in turns (old, new, old, new ...) in the
# same call, so that a machine whose speed drifts weighs on both alike.
# Usage: bash bench/make-run.sh [OLD_REVISION [RUNS [CPUS]]]
#   OLD_REVISION  default: the revision before `make run` built only the programs
#   RUNS          runs of each, default 3 (the median is printed)
#   CPUS          the cores for taskset, default 0-2 (JOBS follows their number)
set -euo pipefail
cd "$(dirname "$0")/.."

old=${1:-}
if [ -z "$old" ]; then
  quiet=$(git log -n1 --format=%H -S'--target maxusers maxusers-chart' -- Makefile)
  [ -n "$quiet" ] || { echo "no revision of the Makefile builds only the programs" >&2; exit 2; }
  old="$quiet^"
fi
runs=${2:-3}
cpus=${3:-0-2}
jobs=$(taskset -c "$cpus" nproc)
new_rev=$(git rev-parse --short HEAD)
old_rev=$(git rev-parse --short "$old")
# Uncommitted changes are not in the export: this revision means HEAD.
git diff --quiet HEAD -- Makefile CMakeLists.txt || echo "note: the working tree's changes are not measured" >&2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/maxusers-make-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# One cold run: a fresh export, `make run` on the cores; prints the seconds.
cold_run() {
  local rev=$1 tree="$scratch/tree"
  rm -rf "$tree" && mkdir "$tree"
  git archive "$rev" | tar -x -C "$tree"
  local start end
  start=$(date +%s.%N)
  taskset -c "$cpus" make -C "$tree" run JOBS="$jobs" >"$scratch/out" 2>&1 \
    || { cat "$scratch/out" >&2; echo "make run of $rev failed" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$start $end" | awk '{ printf "%.1f\n", $2 - $1 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$scratch/old.times"
: >"$scratch/new.times"
for ((i = 1; i <= runs; ++i)); do
  cold_run "$old_rev" >>"$scratch/old.times"
  cold_run "$new_rev" >>"$scratch/new.times"
done
lines_new=$(wc -l <"$scratch/out")
echo "make run, cold, on cores $cpus (JOBS=$jobs), $runs runs each, in turns:"
echo "  $old_rev: median $(median <"$scratch/old.times") s ($(paste -sd' ' "$scratch/old.times"))"
echo "  $new_rev: median $(median <"$scratch/new.times") s ($(paste -sd' ' "$scratch/new.times")), $lines_new lines printed"
