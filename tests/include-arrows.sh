#!/usr/bin/env bash
# Every #include "..." of the program's sources must run down the house:
#   lib < sessions < figures < analyser, chart
# chart/sources and chart/outputs use the rooms below and never each other;
# chart/ itself (its main and command line) may use both. An include names
# a header by its file name alone; the header is looked up in the
# includer's own folder first, then in the folders of every room.
# Prints each include that runs up or sideways and fails if there is one.
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2

folders=(lib sessions sessions/spill figures analyser chart chart/sources chart/outputs)

room_of() {
  case "$1" in
    lib) echo lib ;;
    sessions|sessions/spill) echo sessions ;;
    figures) echo figures ;;
    analyser) echo analyser ;;
    chart) echo chart ;;
    chart/sources) echo sources ;;
    chart/outputs) echo outputs ;;
  esac
}

# May a file of room $1 include a header of room $2?
allowed() {
  local from=$1 to=$2
  [ "$from" = "$to" ] && return 0
  case "$from" in
    lib) return 1 ;;
    sessions) [ "$to" = lib ] ;;
    figures) [ "$to" = lib ] || [ "$to" = sessions ] ;;
    analyser) [ "$to" = lib ] || [ "$to" = sessions ] ;;
    sources|outputs) [ "$to" = lib ] || [ "$to" = sessions ] || [ "$to" = figures ] ;;
    chart) [ "$to" != analyser ] ;;
    *) return 1 ;;
  esac
}

faults=0
checked=0
for folder in "${folders[@]}"; do
  from=$(room_of "$folder")
  for file in "$folder"/*.h "$folder"/*.cpp; do
    [ -f "$file" ] || continue
    while IFS= read -r header; do
      checked=$((checked + 1))
      if [ -f "$folder/$header" ]; then
        continue  # the room's own header
      fi
      found=
      for other in "${folders[@]}"; do
        if [ -f "$other/$header" ]; then found=$other; break; fi
      done
      if [ -z "$found" ]; then
        continue  # a header from outside the program (a library's)
      fi
      to=$(room_of "$found")
      if ! allowed "$from" "$to"; then
        echo "$file includes $found/$header: $from may not use $to"
        faults=$((faults + 1))
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done
done

if [ "$checked" -eq 0 ]; then
  echo "no include found under $root: wrong folder?"
  exit 1
fi
if [ "$faults" -gt 0 ]; then
  echo "$faults include(s) run up the house"
  exit 1
fi
echo "$checked includes checked, all run down the house"
