#!/usr/bin/env bash
# The shipped alerting rules against the chart's own metrics: promtool checks
# the rules, then evaluates them on series taken from the metrics of a
# generated log whose SMTP limit refuses clients (the verdict and refusal
# alerts fire, the verdict's only after an hour) and of the same traffic
# without a limit (nothing fires). The metrics are made with
# SOURCE_DATE_EPOCH=0, promtool's first evaluation time, so that the stale
# alert fires a day later and not before.
# Usage: alert-rules-check.sh MAXUSERS_CHART LOGGEN SOURCE_DIR
set -euo pipefail
chart=$1
loggen=$2
rules="$(cd "$3" && pwd)/examples/maxusers-alerts.yml"

if ! command -v promtool >/dev/null; then
  # CI installs it: there a missing promtool is a failure, not a skip.
  [ "${CI:-}" = true ] && { echo "FAIL: promtool (package prometheus) is not installed" >&2; exit 1; }
  echo "SKIP: promtool (package prometheus) is not installed"
  exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/maxusers-alerts.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

promtool check rules "$rules" >"$scratch/check.out" 2>&1 || { cat "$scratch/check.out" >&2; fail "promtool check rules"; }

# A working week of an office server, rotated daily; with the limit, about a
# quarter of the SMTP clients find it full.
metrics_of() {  # NAME [LOGGEN OPTIONS...]
  local name=$1
  shift
  mkdir "$scratch/$name"
  "$loggen" --profile office --rate 0.5 --start "2026-11-02 00:00:00" --until "2026-11-07 00:00:00" \
    --rotate daily --out "$scratch/$name/Tovrin.log" "$@"
  SOURCE_DATE_EPOCH=0 "$chart" --metrics "$scratch/$name.prom" "$scratch/$name"/Tovrin.log* >/dev/null
}
metrics_of refused --limit smtp=2
metrics_of free
grep -q '^maxusers_verdict_raise{kind="smtp"} 1$' "$scratch/refused.prom" \
  || fail "the metrics of the log with refusals do not say raise for SMTP"

# Every sample of a metrics file as a series held for 26 hours, one sample a
# minute (promtool's notation "VxN": N more samples of V).
series_of() {
  grep -v '^#' "$1" | awk '{ printf "      - series: '\''%s'\''\n        values: '\''%sx1560'\''\n", $1, $2 }'
}

# The alerts each rule gives, as promtool's test expects them.
refused_alerts() {  # ALERTNAME
  case $1 in
    MaxUsersLimitTooLow) cat <<'EOF'
          - exp_labels: {severity: warning, kind: smtp}
            exp_annotations:
              summary: "The Max Users limit of smtp is too low"
              description: "maxusers-chart has judged the limit of smtp too low for an hour; its page and its text give the value to raise it to."
EOF
      ;;
    MaxUsersClientsRefused) cat <<'EOF'
          - exp_labels: {severity: warning, kind: smtp}
            exp_annotations:
              summary: "More than 1% of the smtp clients were refused in the busy hour"
              description: "The server's limit of smtp turned clients away in the busy hour of the logs that maxusers-chart read."
EOF
      ;;
    MaxUsersMetricsStale) cat <<'EOF'
          - exp_labels: {severity: warning}
            exp_annotations:
              summary: "The metrics of maxusers-chart are more than a day old"
              description: "maxusers-chart has not rewritten its metrics file for a day: check its cron job or timer and the mail it sends."
EOF
      ;;
  esac
}
expect() {  # TIME ALERTNAME [ALERTS]
  echo "      - eval_time: $1"
  echo "        alertname: $2"
  if [ -z "${3:-}" ]; then echo "        exp_alerts: []"; else echo "        exp_alerts:"; echo "$3"; fi
}

{
  echo "rule_files: ['$rules']"
  echo "evaluation_interval: 1m"
  echo "tests:"
  echo "  - name: a limit that refuses clients"
  echo "    interval: 1m"
  echo "    input_series:"
  series_of "$scratch/refused.prom"
  echo "    alert_rule_test:"
  expect 59m MaxUsersLimitTooLow
  expect 61m MaxUsersLimitTooLow "$(refused_alerts MaxUsersLimitTooLow)"
  expect 1m MaxUsersClientsRefused "$(refused_alerts MaxUsersClientsRefused)"
  expect 23h MaxUsersMetricsStale
  expect 25h MaxUsersMetricsStale "$(refused_alerts MaxUsersMetricsStale)"
  echo "  - name: no limit, no refusal"
  echo "    interval: 1m"
  echo "    input_series:"
  series_of "$scratch/free.prom"
  echo "    alert_rule_test:"
  expect 2h MaxUsersLimitTooLow
  expect 2h MaxUsersClientsRefused
  expect 23h MaxUsersMetricsStale
} >"$scratch/tests.yml"

promtool test rules "$scratch/tests.yml" >"$scratch/test.out" 2>&1 \
  || { cat "$scratch/test.out" >&2; fail "promtool test rules"; }
echo "alert rules passed: $(grep -c '^      - series' "$scratch/tests.yml") series"
