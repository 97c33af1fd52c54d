#!/usr/bin/env bash
# Runs every command line that the README, the manual pages' EXAMPLES and
# the files of examples/ give a user to copy, and checks what each does.
#
# A fenced block of README.md says what it is in its info string: `sh
# example` runs, `sh norun: WHY` does not (and says why), any other word
# (`text`) is no command; a block without one fails. In a manual page's
# EXAMPLES, each .EX follows `.\" example` or `.\" norun: WHY`. After
# `example`, clauses separated by `;` say what the block does:
#   makes PATH    the block writes the file PATH (made or replaced: newer
#                 than the scratch tree, whose files are all dated 2000), not empty
#   prints TEXT   its standard output or error holds TEXT
#   holds PATH TEXT  the file PATH holds a line with TEXT in it
#   silent        it prints nothing at all
# and every block must end with status 0 (each line counts: set -e). A cron
# line runs from its command field on (after five time fields, and the user
# in a cron.d line), by /bin/sh as cron runs it, and must print nothing,
# since cron mails whatever a job prints; run again with stand-ins for the
# two programs that fail, each of its lines must print (so that cron mails
# the failure) and find every command it calls then. A PATH= line gives way
# to the test's own, where the programs are the build's.
#
# Each block runs in a fresh copy of a scratch tree: /var/... and /srv/...
# lie in it, /var/log/mail holds a generated month rotated daily (with an
# SMTP limit that refuses clients), /srv/stats and ./stats the CSV files of
# examples/sample.log, and the working directory holds the same month,
# day.log (examples/sample.log) and old/ with two compressed days. `ssh`
# runs its command here.
# Usage: examples-check.sh SOURCE_DIR BINARY_DIR LOGGEN
set -euo pipefail
shopt -s extglob
source_dir=$(cd "$1" && pwd)
binary_dir=$(cd "$2" && pwd)
loggen=$3

scratch=$(mktemp -d "${TMPDIR:-/tmp}/maxusers-examples.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
ran=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The scratch tree every block starts from.
template="$scratch/template"
mkdir -p "$template"/var/log/mail "$template"/var/lib/node_exporter/textfile "$template"/var/lib/maxusers \
  "$template"/srv/stats \
  "$template"/srv/www/mail "$template"/work/stats "$template"/work/old "$scratch/bin"
"$loggen" --profile office --rate 0.5 --limit smtp=2 --start "2026-11-01 00:00:00" \
  --until "2026-12-01 00:00:00" --rotate daily --out "$template/var/log/mail/Tovrin.log"
cp -p "$template"/var/log/mail/Tovrin.log* "$template/work/"
cp "$template/var/log/mail/Tovrin.log.28.gz" "$template/work/old/2026-11-02.gz"
cp "$template/var/log/mail/Tovrin.log.27.gz" "$template/work/old/2026-11-03.gz"
cp "$source_dir/examples/sample.log" "$template/work/day.log"
"$binary_dir/maxusers" "$source_dir/examples/sample.log" "$template/srv/stats" >/dev/null
"$binary_dir/maxusers" "$source_dir/examples/sample.log" "$template/work/stats" >/dev/null
cat >"$scratch/bin/ssh" <<'EOF'
#!/bin/sh
# Stands in for ssh: skips the options and the host, runs the command here.
while [ $# -gt 0 ]; do case $1 in -*) shift ;; *) break ;; esac; done
shift
exec sh -c "$*"
EOF
chmod +x "$scratch/bin/ssh"
# Programs that fail as the real ones can (a log missing, a full disk) and
# tell of it where they do, maxusers in its report on standard output, the
# chart on standard error: a cron line run with them must still print it,
# with the commands a fresh system has.
mkdir "$scratch/failing"
printf '#!/bin/sh\necho "Cannot open log file (stands in for a failed run)"\nexit 1\n' >"$scratch/failing/maxusers"
printf '#!/bin/sh\necho "maxusers-chart: stands in for a failed run" >&2\nexit 1\n' >"$scratch/failing/maxusers-chart"
chmod +x "$scratch/failing/maxusers" "$scratch/failing/maxusers-chart"
# Old enough that whatever a block writes is newer, however fast it runs;
# .dated keeps the date for the comparison.
touch "$template/.dated"
find "$template" -exec touch -h -d "2000-01-01 00:00:00" {} +

# A cron line's command field: the line after its five time fields, and
# after the user of a cron.d line. Other lines stay as they are.
cron_command() {
  local field='[0-9*/,-]+'
  if [[ $1 =~ ^$field[[:space:]]+$field[[:space:]]+$field[[:space:]]+$field[[:space:]]+$field[[:space:]]+(.*)$ ]]; then
    local rest=${BASH_REMATCH[1]}
    [[ $rest =~ ^root[[:space:]]+(.*)$ ]] && rest=${BASH_REMATCH[1]}
    printf '%s\n' "$rest"
    return 0
  fi
  return 1
}

# in_scratch TEXT: the paths under /var and /srv moved into the run's tree.
in_scratch() {
  sed -E "s#(^|[[:space:]'\"=>])/(var|srv)/#\\1$run/\\2/#g" <<<"$1"
}

# run_block WHERE CLAUSES LINES: runs one block and checks it.
run_block() {
  local where=$1 clauses=$2 lines=$3 script="set -e" cron=0 line command
  run="$scratch/run"
  rm -rf "$run" && cp -a "$template" "$run"
  while IFS= read -r line; do
    if command=$(cron_command "$line"); then
      line=$command
      cron=1
    fi
    [[ $line == PATH=* ]] && continue
    script+=$'\n'"$(in_scratch "$line")"
  done <<<"$lines"
  ran=$((ran + 1))
  local status=0
  local shell=bash
  [ "$cron" -eq 0 ] || shell=sh
  (cd "$run/work" && PATH="$scratch/bin:$binary_dir:$PATH" "$shell" -c "$script") >"$scratch/out" 2>&1 || status=$?
  local problems=()
  [ "$status" -eq 0 ] || problems+=("exit status $status")
  [ "$cron" -eq 0 ] || [ ! -s "$scratch/out" ] || problems+=("a cron job printed something (cron would mail it)")
  [[ ";$clauses;" != *";"*([[:space:]])"silent"*([[:space:]])";"* ]] || [ ! -s "$scratch/out" ] || problems+=("printed something")
  local clause
  IFS=';' read -r -a all <<<"$clauses"
  for clause in "${all[@]}"; do
    clause=$(sed -E 's/^[[:space:]]+|[[:space:]]+$//g' <<<"$clause")
    case $clause in
      '' | silent) ;;
      makes\ *)
        local path=${clause#makes }
        [[ $path == /* ]] && path="$run$path" || path="$run/work/$path"
        [ -s "$path" ] && [ "$path" -nt "$run/.dated" ] || problems+=("wrote no file ${clause#makes }")
        ;;
      holds\ *)
        local rest=${clause#holds } file
        file=${rest%% *}
        [[ $file == /* ]] && file="$run$file" || file="$run/work/$file"
        grep -qF -- "${rest#* }" "$file" 2>/dev/null || problems+=("${rest%% *} does not hold: ${rest#* }")
        ;;
      prints\ *) grep -qF -- "${clause#prints }" "$scratch/out" || problems+=("did not print: ${clause#prints }") ;;
      *) problems+=("unknown clause: $clause") ;;
    esac
  done
  if [ "$cron" -eq 1 ]; then
    # Cron mails what a job prints: when the program fails, each line must
    # print, and find every command it runs then (no mail on a fresh system).
    rm -rf "$run" && cp -a "$template" "$run"
    local failed job
    while IFS= read -r job; do
      # Cron's own settings (MAILTO=, SHELL=) are no jobs.
      [[ -n $job && ! $job =~ ^[A-Z_]+= ]] || continue
      failed=0
      (cd "$run/work" && PATH="$scratch/failing:$scratch/bin:$binary_dir:$PATH" sh -c "$job") \
        >"$scratch/failed.out" 2>&1 || failed=$?
      [ "$failed" -ne 127 ] && ! grep -q 'not found' "$scratch/failed.out" \
        || problems+=("with the program failing, a command was not found: $(grep -m1 'not found' "$scratch/failed.out")")
      [ -s "$scratch/failed.out" ] || problems+=("with the program failing, a line printed nothing (cron would mail nothing): $job")
    done <<<"${script#set -e}"
  fi
  if [ ${#problems[@]} -gt 0 ]; then
    fail "$where: $(IFS=';'; echo "${problems[*]}")"
    echo "  ran:" >&2
    sed 's/^/    /' <<<"$script" >&2
    echo "  printed:" >&2
    head -20 "$scratch/out" | sed 's/^/    /' >&2
  fi
}

# The fenced blocks of a Markdown file.
markdown_blocks() {
  local file=$1 name number=0 open=0 info="" start=0 lines="" line
  name=$(basename "$file")
  while IFS= read -r line; do
    number=$((number + 1))
    if [[ $line == '```'* ]]; then
      if [ "$open" -eq 0 ]; then
        open=1 info=${line#\`\`\`} start=$number lines=""
        continue
      fi
      open=0
      case $info in
        'sh example'*) run_block "$name:$start" "${info#sh example}" "$lines" ;;
        'sh norun: '?*) ;;
        '') fail "$name:$start: a block without a tag: mark it 'sh example', 'sh norun: WHY' or 'text'" ;;
        sh*) fail "$name:$start: a shell block neither 'sh example' nor 'sh norun: WHY': $info" ;;
      esac
      continue
    fi
    [ "$open" -eq 1 ] && lines+="$line"$'\n'
  done <"$file"
  [ "$open" -eq 0 ] || fail "$name:$start: a block that is never closed"
}

# The .EX blocks of a manual page's EXAMPLES, unescaped.
manual_examples() {
  local file=$1 name number=0 section="" mark="" start=0 inside=0 lines="" line previous=""
  name=$(basename "$file")
  while IFS= read -r line; do
    number=$((number + 1))
    [[ $line == .SH\ * ]] && section=${line#.SH }
    if [ "$section" = EXAMPLES ]; then
      if [ "$line" = .EX ]; then
        inside=1 start=$number lines="" mark=$previous
      elif [ "$line" = .EE ]; then
        inside=0
        case $mark in
          '.\" example'*) run_block "$name:$start" "${mark#.\\\" example}" "$lines" ;;
          '.\" norun: '?*) ;;
          *) fail "$name:$start: an example without '.\\\" example' or '.\\\" norun: WHY' before its .EX" ;;
        esac
      elif [ "$inside" -eq 1 ]; then
        lines+="$(sed -e 's/\\-/-/g; s/\\(aq/'"'"'/g; s/\\(dq/"/g; s/\\&//g; s/\\e/\\/g' <<<"$line")"$'\n'
      fi
    fi
    previous=$line
  done <"$file"
}

markdown_blocks "$source_dir/README.md"
for page in "$source_dir"/docs/*.1; do manual_examples "$page"; done

# The files to copy: every line of the cron.d file, and the service's command.
examples="$source_dir/examples"
# The metrics come from the logs, whose refusals make the verdict "raise":
# the alert on it can fire.
raise='holds /var/lib/node_exporter/textfile/maxusers.prom maxusers_verdict_raise{kind="smtp"} 1'
run_block "maxusers.cron" \
  "$raise; makes /srv/www/mail/month.html; makes /var/lib/maxusers/history.db; makes /var/lib/node_exporter/textfile/maxusers-trend.prom; makes /srv/stats/report.txt; makes /srv/stats/LOGS.CSV" \
  "$(grep -v '^[[:space:]]*\(#\|$\)' "$examples/maxusers.cron")"
service_command=$(sed -n 's/^ExecStart=//p' "$examples/maxusers-chart.service")
[ -n "$service_command" ] || fail "maxusers-chart.service has no ExecStart"
# Its output would go to the journal: like a cron job's, it must be empty.
run_block "maxusers-chart.service" "makes /var/lib/node_exporter/textfile/maxusers.prom; $raise; silent" \
  "$service_command"
if command -v systemd-analyze >/dev/null; then
  verify=$(cd "$examples" && systemd-analyze verify --man=no ./maxusers-chart.service ./maxusers-chart.timer ./maxusers-chart-follow.service 2>&1) \
    && [ -z "$verify" ] || fail "systemd-analyze verify: $verify"
else
  echo "note: systemd-analyze is not installed; the service and timer files were not verified"
fi

[ "$failures" -eq 0 ] || { echo "$failures of the examples failed ($ran run)" >&2; exit 1; }
echo "examples passed: $ran blocks run"
