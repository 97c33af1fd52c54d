#!/usr/bin/env python3
"""Drives a running `maxusers-chart --follow` for bench/follow.sh.

  follow_driver.py load LOG PORT SOURCE MBPS CLIENTS HZ
      appends SOURCE to LOG at MBPS megabytes a second while CLIENTS clients
      each scrape /metrics HZ times a second; prints the scrapes, the failed
      ones, the largest lag the metrics showed and how long after the last
      append the follower had read everything.
  follow_driver.py month LOG PORT ROTATED
      appends the days of the rotated set ROTATED (as loggen --rotate daily
      writes it) to LOG, oldest first, as fast as the follower takes them,
      rotating LOG by rename between two days (the file before is deleted);
      prints the bytes and the seconds taken.
  follow_driver.py quiet PID SECONDS
      prints the CPU the process used over SECONDS, in percent of a core.
  follow_driver.py fresh LOG PORT TIMES
      appends a session (its start and end lines) TIMES times, a second
      apart, and prints the longest wait until /metrics counted it.
"""
import http.client
import os
import sys
import threading
import time


def metrics(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", "/metrics")
        response = connection.getresponse()
        body = response.read().decode()
        if response.status != 200:
            return None
        samples = {}
        for line in body.splitlines():
            if line and not line.startswith("#"):
                name, value = line.rsplit(" ", 1)
                samples[name] = float(value)
        return samples
    except OSError:
        return None
    finally:
        connection.close()


def caught_up(port, size_read):
    m = metrics(port)
    return m is not None and m.get("maxusers_log_unread_bytes") == 0 and size_read(m)


def load(log, port, source, mbps, clients, hz):
    data = open(source, "rb").read()
    stop = threading.Event()
    lock = threading.Lock()
    counts = {"scrapes": 0, "failed": 0, "lag": 0.0}

    def client():
        period = 1.0 / hz
        next_at = time.monotonic()
        while not stop.is_set():
            m = metrics(port)
            with lock:
                if m is None:
                    counts["failed"] += 1
                else:
                    counts["scrapes"] += 1
                    counts["lag"] = max(counts["lag"], m.get("maxusers_log_lag_seconds", 0.0))
            next_at += period
            time.sleep(max(0.0, next_at - time.monotonic()))

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    piece = int(mbps * 1e6 / 100)
    began = time.monotonic()
    with open(log, "ab", buffering=0) as out:
        for i, at in enumerate(range(0, len(data), piece)):
            delay = began + i / 100 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            out.write(data[at:at + piece])
    appended = time.monotonic()
    rate = len(data) / 1e6 / (appended - began)
    last = last_session_time(data)
    while not caught_up(port, lambda m: m.get("maxusers_log_last_line_timestamp_seconds") == last):
        if time.monotonic() - appended > 120:
            break
        time.sleep(0.02)
    behind = time.monotonic() - appended
    stop.set()
    for t in threads:
        t.join()
    print(f"appended {len(data) / 1e6:.0f} MB at {rate:.1f} MB/s; {counts['scrapes']} scrapes, "
          f"{counts['failed']} failed; largest lag {counts['lag']:.2f} s; all read {behind:.2f} s after the last append")
    return 0 if counts["failed"] == 0 else 1


def last_session_time(data):
    import calendar
    for line in reversed(data[-1 << 20:].split(b"\n")):
        text = line.decode(errors="replace")
        if len(text) > 33 and any(t in text[29:] for t in ("New client", "Attempting to", "End of session",
                                                           "User limit", "Delivered", "Failed", "Access denied",
                                                           "Temporar", "Connection refused", "Out of memory",
                                                           "Client rejected")):
            return float(calendar.timegm(time.strptime(text[:19], "%Y-%m-%d %H:%M:%S")))
    return 0.0


def month(log, port, rotated):
    """Appends the days of the rotated set `rotated` (FILE.N.gz ... FILE.1,
    FILE), oldest first, to LOG as fast as the follower takes them."""
    import glob
    import gzip
    import re
    older = sorted(glob.glob(rotated + ".*"), key=lambda f: -int(re.search(r"\.(\d+)(\.gz)?$", f).group(1)))
    days = older + [rotated]
    began = time.monotonic()
    total = 0
    for i, day in enumerate(days):
        if i > 0:
            # A daily rotation by rename; the file before goes once the
            # follower has left it (it keeps it open while it drains).
            wait_for(port, lambda m: m.get("maxusers_log_unread_bytes") == 0)
            if os.path.exists(log + ".1"):
                os.unlink(log + ".1")
            os.rename(log, log + ".1")
        source = gzip.open(day, "rb") if day.endswith(".gz") else open(day, "rb")
        with source, open(log, "ab") as out:
            while True:
                chunk = source.read(4 << 20)
                if not chunk:
                    break
                out.write(chunk)
                out.flush()
                total += len(chunk)
                # At most 64 MiB ahead of the follower.
                while True:
                    m = metrics(port)
                    if m is not None and m.get("maxusers_log_unread_bytes", 0) < 64 << 20:
                        break
                    time.sleep(0.01)
        if i > 0:
            wait_for(port, lambda m, r=i: m.get("maxusers_log_rotations_total") == r)
    wait_for(port, lambda m: m.get("maxusers_log_unread_bytes") == 0)
    print(f"appended {len(days)} days, {total / 1e6:.0f} MB in {time.monotonic() - began:.1f} s")
    return 0


def wait_for(port, done):
    until = time.monotonic() + 300
    while time.monotonic() < until:
        m = metrics(port)
        if m is not None and done(m):
            return
        time.sleep(0.05)
    raise SystemExit("the follower did not keep up")


def quiet(pid, seconds):
    def cpu():
        fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    before = cpu()
    time.sleep(seconds)
    used = cpu() - before
    print(f"CPU while quiet: {100 * used / seconds:.3f}% of a core over {seconds:.0f} s")
    return 0


def fresh(log, port, times):
    worst = 0.0
    for i in range(times):
        before = metrics(port)['maxusers_sessions_total{kind="smtp"}']
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(time.time()))
        label = f"S{900000 + i:06d}"
        lines = f"{stamp} {label}  New client from 192.0.2.1\n{stamp} {label}  End of session\n"
        appended = time.monotonic()
        with open(log, "ab") as out:
            out.write(lines.encode())
        while metrics(port)['maxusers_sessions_total{kind="smtp"}'] == before:
            if time.monotonic() - appended > 30:
                break
            time.sleep(0.005)
        worst = max(worst, time.monotonic() - appended)
        time.sleep(1)
    print(f"a new line in the figures after at most {worst:.2f} s ({times} lines)")
    return 0


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "load":
        sys.exit(load(sys.argv[2], int(sys.argv[3]), sys.argv[4], float(sys.argv[5]), int(sys.argv[6]),
                      float(sys.argv[7])))
    if what == "month":
        sys.exit(month(sys.argv[2], int(sys.argv[3]), sys.argv[4]))
    if what == "fresh":
        sys.exit(fresh(sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
    if what == "quiet":
        sys.exit(quiet(int(sys.argv[2]), float(sys.argv[3])))
    sys.exit(__doc__)
