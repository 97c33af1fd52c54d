"""The chart's figures of logs with refusals against a model of its own that
counts every second: random small logs of one to three days (sessions of 0 s
to two hours, refusals of 0 to 5 s, every end text, now and then a kind's
longest session that leaves some out, busy periods from a minute to two
hours), written as one log or as one file per day given in shuffled order.
The model makes the demand as the chart defines it (each refused client from
its start for h, the mean admitted session rounded half up, clipped at the
window's end; the sessions as logged without refusals or without an
admitted session) and takes on it, second by second, the busy hour, each
day's busy hour, the high load, the busy hour that recurs every day and the
hour of day, with the carried traffic of the same seconds; on the sessions
as logged the mean, the peaks and the others in progress at each refusal;
then the limit seen, the one recommendation, Erlang B, the what-if table,
the verdict and the days without a session line. Every figure must agree.
Usage: demand-model-check.py MAXUSERS_CHART [ROUNDS]
"""
import datetime
import itertools
import json
import math
import os
import random
import subprocess
import sys
import tempfile

KINDS = ["msa", "pop", "smtp", "smtpout"]
LABEL = {"msa": "M", "pop": "P", "smtp": "S", "smtpout": "Send_"}
LIMIT_TEXT = {"msa": "> 421 User limit", "pop": "> -ERR User limit", "smtp": "> 421 User limit"}
OTHER_TEXTS = {"msa": ["End of session", "> 421 Access denied", "Client rejected"],
               "pop": ["End of session", "> -ERR Access denied", "> -ERR Temporar"],
               "smtp": ["End of session", "> 421 Temporar", "> Out of memory"],
               "smtpout": ["Delivered", "Failed"]}
DAY = 86400
BASE = 1793577600  # 2026-11-02 00:00:00, a Monday


class Session:
    def __init__(self, kind, number, start, duration, text):
        self.kind, self.number, self.start, self.duration, self.text = kind, number, start, duration, text

    @property
    def end(self):
        return self.start + self.duration

    @property
    def refused(self):
        return self.kind != "smtpout" and self.text.startswith(LIMIT_TEXT[self.kind])


def random_sessions(rng):
    days = rng.choice([1, 2, 3])
    base = BASE + rng.choice([0, 0, 5 * 3600, DAY - 1800])
    sessions = []
    for kind in KINDS:
        if rng.random() < 0.15:
            continue
        for number in range(1, rng.randint(1, 40) + 1):
            start = base + rng.randrange(days * DAY)
            if kind != "smtpout" and rng.random() < 0.3:
                duration = 0 if rng.random() < 0.7 else rng.randint(1, 5)
                text = LIMIT_TEXT[kind] + " reached"
            else:
                duration = rng.choice([0, rng.randint(1, 60), rng.randint(1, 7200), rng.randint(1, 4000)])
                text = rng.choice(OTHER_TEXTS[kind])
            sessions.append(Session(kind, number, start, duration, text))
    if rng.random() < 0.6:
        # Sessions at both ends, so that some days are whole.
        sessions.append(Session("smtp", 99, base + 10, min(DAY, days * DAY - 100), "End of session"))
        sessions.append(Session("msa", 98, base + days * DAY - 100, 50, "End of session"))
    return sessions


def log_lines(sessions):
    lines = []
    for s in sessions:
        label = LABEL[s.kind] + str(s.number).zfill(7 - len(LABEL[s.kind]))
        start = "Attempting to send message" if s.kind == "smtpout" else "New client from 192.0.2.1"
        for at, order, text in ((s.start, 0, start), (s.end, 1, s.text)):
            stamp = datetime.datetime.fromtimestamp(at, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
            lines.append((at, order, s.kind, s.number, f"{stamp} {label}  {text}\r\n"))
    lines.sort()
    return lines


def erlang_b(traffic, servers):
    b = 1.0
    for n in range(1, servers + 1):
        b = traffic * b / (n + traffic * b)
    return b


def in_progress(spans, w0, w1):
    """The sessions in progress at every second of [w0, w1)."""
    change = [0] * (w1 - w0 + 1)
    for start, end in spans:
        if end > start:
            change[start - w0] += 1
            change[end - w0] -= 1
    return list(itertools.accumulate(change[:-1]))


def prefix_sums(levels):
    return [0] + list(itertools.accumulate(levels))


def model(sessions, busy_period, longest, limits):
    kept = [s for s in sessions if s.duration <= longest[s.kind]]
    if not kept:
        return None
    w0, w1 = min(s.start for s in kept), max(s.end for s in kept)
    if w1 == w0:
        return None
    period = min(busy_period, w1 - w0)
    days = sorted({s.start - s.start % DAY for s in kept if s.start < w1})
    whole = [d for d in days if w0 <= d + 3600 and d + DAY <= w1 + 3600]
    lines = sorted({t - t % DAY for s in sessions for t in (s.start, s.end)})
    gaps, previous = [], None
    for d in lines:
        if previous is not None and d > previous + DAY:
            gaps.append((previous + DAY, d - DAY))
        previous = d
    out = {"window": (w0, w1), "period": period, "gaps": gaps, "kinds": {}}
    for kind in KINDS:
        mine = [s for s in kept if s.kind == kind]
        if not mine:
            continue
        refused = [s for s in mine if s.refused]
        admitted = [s for s in mine if not s.refused]
        hold = None
        if refused and admitted:
            n = len(admitted)
            hold = (2 * sum(s.duration for s in admitted) + n) // (2 * n)
        carried_spans = [(s.start, s.end) for s in mine]
        demand_spans = carried_spans
        if hold:
            demand_spans = [(s.start, s.end) for s in admitted] + [(s.start, min(s.start + hold, w1)) for s in refused]
        carried = in_progress(carried_spans, w0, w1)
        demand = in_progress(demand_spans, w0, w1)
        cs, ds = prefix_sums(carried), prefix_sums(demand)
        starts = [s.start for s in mine]

        def held(sums, a, b):
            return sums[b - w0] - sums[a - w0]

        def busiest(low, high, length):
            """The earliest start of the most session-seconds of the demand."""
            held_from = [b - a for a, b in zip(ds[low - w0:high - length - w0 + 1], ds[low + length - w0:])]
            return low + held_from.index(max(held_from))

        a = busiest(w0, w1, period)
        k = {"busy": (a, held(ds, a, a + period) / period, held(cs, a, a + period) / period,
                      sum(1 for t in starts if a <= t < a + period)),
             "mean": sum(carried) / (w1 - w0), "peak": max(carried), "days": []}
        for d in days:
            low, high = max(d, w0), min(d + DAY, w1)
            length = min(period, high - low)
            da = busiest(low, high, length)
            k["days"].append({"start": d, "busy": da, "traffic": held(ds, da, da + length) / length,
                              "carried": held(cs, da, da + length) / length, "peak": max(carried[low - w0:high - w0]),
                              "refused": sum(1 for s in refused if d <= s.start < d + DAY)})
        high_load = None
        whole_days = [x for x in k["days"] if x["start"] in whole]
        if len(whole_days) >= 2:
            top = sorted(whole_days, key=lambda x: -x["traffic"])[:5]
            high_load = (len(top), sum(x["traffic"] for x in top) / len(top), sum(x["carried"] for x in top) / len(top))
        k["high_load"] = high_load
        recurring = None
        if len(whole) >= 2 and period <= DAY:
            # The levels of the whole days added clock second by clock second:
            # a window [c, c + period) of the clock lies inside each day.
            def by_clock(levels):
                folded = [0] * DAY
                for d in whole:
                    first, last = max(d, w0), min(d + DAY, w1)
                    day = [0] * (first - d) + levels[first - w0:last - w0] + [0] * (d + DAY - last)
                    folded = [a + b for a, b in zip(folded, day)]
                return prefix_sums(folded)
            dc, cc = by_clock(demand), by_clock(carried)
            held_from = [b - a for a, b in zip(dc[:DAY - period + 1], dc[period:])]
            best = max(held_from)
            at = held_from.index(best)
            recurring = (at, best / (len(whole) * period), (cc[at + period] - cc[at]) / (len(whole) * period))
        k["recurring"] = recurring
        hour_sums, hour_seconds = [0] * 24, [0] * 24
        at = w0
        while at < w1:
            to = min(at - at % 3600 + 3600, w1)
            hour = at % DAY // 3600
            hour_sums[hour] += held(ds, at, to)
            hour_seconds[hour] += to - at
            at = to
        k["hours"] = [hour_sums[h] / hour_seconds[h] if hour_seconds[h] else None for h in range(24)]
        seen = None
        if kind != "smtpout":
            others = sorted(sum(1 for o in mine if o is not s and o.start <= s.start < o.end) for s in refused)
            n = len(others)
            if n:
                seen = others[n - min(n, max(2, -(-n // 100)))]
            in_busy = sum(1 for s in refused if a <= s.start < a + period)
            k["refusals"] = {"sessions": n, "holding_seconds": hold, "busy_hour": in_busy, "limit_seen": seen,
                             "refused_share": in_busy / k["busy"][3] if k["busy"][3] else None,
                             "offered_traffic": k["busy"][1] if hold is not None else None,
                             "in_progress": (others[0], others[(n - 1) // 2], others[-(-9 * n // 10) - 1], others[-1])
                             if n else None}
        traffic = high_load[1] if high_load else k["busy"][1]
        k["basis"] = "high_load" if high_load else "busy_hour"
        rec = max(math.floor(traffic + 3 * math.sqrt(traffic) + 2), k["peak"])
        k["recommended"] = rec
        k["erlang_b"] = [(rec, erlang_b(traffic, rec), "recommended")]
        if limits.get(kind):
            k["erlang_b"].append((limits[kind], erlang_b(traffic, limits[kind]), "limit"))
        if seen is not None:
            k["erlang_b"].append((seen, erlang_b(traffic, seen), "seen_limit"))
        k["what_if"] = [(n, erlang_b(traffic, n)) for n in range(max(1, rec - 5), rec + 3)]
        judged = limits.get(kind) or seen
        k["verdict"] = None if judged is None else ("enough" if judged >= rec else "raise")
        out["kinds"][kind] = k
    return out


def differences(want, got):
    found = []

    def same(what, expected, actual):
        if isinstance(expected, float) and isinstance(actual, (int, float)):
            if abs(expected - actual) <= 1e-9 * max(1.0, abs(expected)):
                return
        elif expected == actual:
            return
        found.append(f"{what}: the model's {expected!r}, the chart's {actual!r}")

    def date(t):
        return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%d")

    same("window", want["window"], (got["window"]["start"], got["window"]["end"]))
    same("gaps", [{"from": date(a), "to": date(b)} for a, b in want["gaps"]], got["source"]["gaps"])
    for index, kind in enumerate(KINDS):
        k, j = want["kinds"].get(kind), got["kinds"][index]
        if k is None:
            continue
        busy = j["busy_hour"]
        if busy is None:
            found.append(f"{kind}: no busy hour")
            continue
        same(f"{kind} busy hour", k["busy"], (busy["start"], busy["traffic"], busy["carried_traffic"], busy["arrivals"]))
        same(f"{kind} mean", k["mean"], j["mean_in_progress"])
        same(f"{kind} peak", k["peak"], j["peak"]["sessions"])
        same(f"{kind} days", [d["start"] for d in k["days"]], [d["start"] for d in j["days"]])
        for d, jd in zip(k["days"], j["days"]):
            b = jd["busy_hour"]
            same(f"{kind} day {date(d['start'])}", (d["busy"], d["traffic"], d["carried"], d["peak"]),
                 (b["start"], b["traffic"], b["carried_traffic"], jd["peak"]["sessions"]))
            if kind != "smtpout":
                same(f"{kind} day {date(d['start'])} refused", d["refused"], jd["refused"])
        hl = j["high_load"]
        same(f"{kind} high load", k["high_load"], hl and (hl["days"], hl["traffic"], hl["carried_traffic"]))
        rc = j["time_consistent_busy_hour"]
        same(f"{kind} busy every day", k["recurring"], rc and (rc["offset"], rc["traffic"], rc["carried_traffic"]))
        for hour in range(24):
            same(f"{kind} hour {hour}", k["hours"][hour], j["hour_of_day"][hour])
        if kind != "smtpout":
            r, jr = k["refusals"], j["refusals"]
            for name in ("sessions", "holding_seconds", "busy_hour", "limit_seen", "refused_share", "offered_traffic"):
                same(f"{kind} refusals.{name}", r[name], jr[name])
            ip = jr["in_progress_at_refusal"]
            same(f"{kind} in progress at refusal", r["in_progress"], ip and (ip["min"], ip["median"], ip["p90"], ip["max"]))
        same(f"{kind} basis", k["basis"], j["recommendation_basis"])
        same(f"{kind} recommended", (k["recommended"],) * 2,
             (busy["recommended_max_users"], (j["high_load"] or busy)["recommended_max_users"]))
        same(f"{kind} erlang b", [e[2] for e in k["erlang_b"]], [e["basis"] for e in j["erlang_b"]])
        for e, je in zip(k["erlang_b"], j["erlang_b"]):
            same(f"{kind} erlang b {e[2]}", e[:2], (je["max_users"], je["blocking"]))
        same(f"{kind} what if", [w[0] for w in k["what_if"]], [w["max_users"] for w in j["what_if"]])
        for w, jw in zip(k["what_if"], j["what_if"]):
            same(f"{kind} what if {w[0]}", w[1], jw["blocking"])
        same(f"{kind} verdict", k["verdict"], j["verdict"] and j["verdict"]["state"])
    return found


def main():
    chart = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    failures = 0
    with tempfile.TemporaryDirectory(prefix="maxusers-demand.") as scratch:
        for round_number in range(rounds):
            rng = random.Random(20270103 + round_number)
            sessions = random_sessions(rng)
            busy_period = rng.choice([3600, 3600, 600, 7200, 60])
            longest = {"msa": 86400, "pop": 86400, "smtp": 86400, "smtpout": 3600}
            args = ["--json", "--busy-period", str(busy_period)]
            if rng.random() < 0.3:
                longest["pop"] = 3000
                args += ["--longest-session", "pop=3000"]
            limits = {}
            if rng.random() < 0.3:
                limits["smtp"] = rng.randint(1, 6)
                args += ["--limit", f"smtp={limits['smtp']}"]
            # One log, or one file per day of lines, named in shuffled order.
            files = {}
            split = rng.random() < 0.5
            for at, _, _, _, line in log_lines(sessions):
                files.setdefault(at // DAY if split else 0, []).append(line)
            paths = []
            for number, day in enumerate(sorted(files, reverse=True)):
                path = os.path.join(scratch, f"{round_number}.log.{number}")
                with open(path, "w", newline="") as f:
                    f.writelines(files[day])
                paths.append(path)
            rng.shuffle(paths)
            run = subprocess.run([chart] + args + paths, capture_output=True, text=True)
            want = model(sessions, busy_period, longest, limits)
            where = f"round {round_number} ({' '.join(args)}, {len(paths)} files)"
            if run.returncode != 0:
                print(f"FAIL: {where}: exit status {run.returncode}: {run.stderr}", file=sys.stderr)
                failures += 1
                continue
            found = differences(want, json.loads(run.stdout)) if want else []
            if found:
                failures += 1
                print(f"FAIL: {where}:", file=sys.stderr)
                for line in found[:10]:
                    print("  " + line, file=sys.stderr)
    print(f"{rounds - failures} passed, {failures} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
