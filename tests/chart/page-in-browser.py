"""The chart's page in a real browser: Debian's chromium, driven through
chromium-driver by python3-selenium, lays out the page of a generated office
week (with an SMTP limit that refuses clients), and the live view's page of
the same logs served by `maxusers-chart --follow`, on a wide and on a narrow
screen, and the layout it computes must hold:
- the summary lines at the top lie within the first screen;
- no element is wider than the viewport, but for the tables, each of which
  scrolls inside its own box (and on the narrow screen the first does scroll);
- every SVG text that is shown is at least 10 px high, as drawn
  (getBoundingClientRect: the computed style does not show the viewBox's
  scaling).
Skipped (status 77) where a package is missing; with CI=true that fails.
Usage: page-in-browser.py MAXUSERS_CHART LOGGEN
"""
import os
import re
import signal
import subprocess
import sys
import tempfile

SCREENS = [(1400, 900), (400, 800)]


def skip(why):
    if os.environ.get("CI") == "true":
        print(f"FAIL: {why} (CI installs it)", file=sys.stderr)
        sys.exit(1)
    print(f"SKIP: {why}")
    sys.exit(77)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
except ImportError:
    skip("python3-selenium is not installed")
for program in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
    if not os.access(program, os.X_OK):
        skip(f"{program} is not installed (packages chromium, chromium-driver)")

# What the layout must show, measured by the browser itself. Elements that
# are not displayed (the drawing for the other screen) have no boxes.
MEASURE = """
const width = document.documentElement.clientWidth, height = window.innerHeight;
const out = {width: width, pageWidth: document.documentElement.scrollWidth, summary: [], wide: [],
             small: [], texts: 0, tableBox: null};
const summary = document.querySelectorAll('.summary li');
for (const li of summary) {
  const r = li.getBoundingClientRect();
  if (r.top < 0 || r.bottom > height) out.summary.push(li.textContent.trim() + ' at ' + r.top + '-' + r.bottom);
}
out.summaryLines = summary.length;
const box = document.querySelector('.tablebox');
const boxes = [...document.querySelectorAll('.tablebox')];
if (box) out.tableBox = {client: box.clientWidth, scroll: box.scrollWidth,
                         overflow: getComputedStyle(box).overflowX};
for (const el of document.body.querySelectorAll('*')) {
  if (boxes.some(b => b.contains(el) && el !== b)) continue;
  const r = el.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) continue;
  if (r.left < -0.5 || r.right > width + 0.5) {
    out.wide.push(el.tagName + '.' + el.getAttribute('class') + ' ' + r.left.toFixed(1) + '-' + r.right.toFixed(1));
  }
}
for (const text of document.querySelectorAll('svg text')) {
  const r = text.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) continue;
  ++out.texts;
  if (r.height < 10) out.small.push(JSON.stringify(text.textContent) + ' ' + r.height.toFixed(2) + ' px');
}
return out;
"""


def die_with_parent():
    """In the child: the kernel ends it when this test's process ends."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def main():
    chart, loggen = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory(prefix="maxusers-browser.") as scratch:
        logs = os.path.join(scratch, "Tovrin.log")
        subprocess.run([loggen, "--profile", "office", "--rate", "2", "--limit", "smtp=3",
                        "--start", "2026-11-02 00:00:00", "--until", "2026-11-09 00:00:00",
                        "--rotate", "daily", "--out", logs], check=True)
        page = os.path.join(scratch, "week.html")
        names = sorted(n for n in os.listdir(scratch) if n.startswith("Tovrin.log"))
        subprocess.run([chart, "--html", page] + [os.path.join(scratch, n) for n in names],
                       check=True, stdout=subprocess.DEVNULL)
        # The live view of the same logs, on a free port of the loopback address;
        # it ends with this test, however the test ends.
        follower = subprocess.Popen([chart, "--follow", "--listen", "127.0.0.1:0"] +
                                    [os.path.join(scratch, n) for n in names],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                    preexec_fn=die_with_parent)
        try:
            listening = None
            for text in follower.stderr:
                listening = re.search(r"listening on (\S+)", text)
                if listening:
                    break
            pages = [("the page", "file://" + page)]
            if listening is None:
                failures.append("the live view did not start")
            else:
                pages.append(("the live view", "http://" + listening.group(1) + "/"))
            options = webdriver.ChromeOptions()
            options.binary_location = "/usr/bin/chromium"
            # Without the networking flags chromium reaches out at start-up,
            # which a closed network refuses; as root it needs --no-sandbox.
            for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--hide-scrollbars",
                         "--user-data-dir=" + os.path.join(scratch, "profile")):
                options.add_argument(flag)
            if os.geteuid() == 0:
                options.add_argument("--no-sandbox")
            driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
            try:
                for name, url in pages:
                    for width, height in SCREENS:
                        # The viewport itself, whatever the window's frame takes.
                        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                               {"width": width, "height": height, "deviceScaleFactor": 1,
                                                "mobile": False})
                        driver.get(url)
                        got = driver.execute_script(MEASURE)
                        where = f"{name} at {width}x{height}"
                        if got["summaryLines"] == 0:
                            failures.append(f"{where}: no summary lines")
                        failures += [f"{where}: a summary line below the first screen: {s}" for s in got["summary"]]
                        if got["pageWidth"] > got["width"]:
                            failures.append(f"{where}: the page is {got['pageWidth']} px wide")
                        failures += [f"{where}: wider than the screen: {w}" for w in got["wide"][:10]]
                        if got["texts"] == 0:
                            failures.append(f"{where}: no SVG text shown")
                        failures += [f"{where}: SVG text under 10 px: {s}" for s in got["small"][:10]]
                        box = got["tableBox"]
                        if box is None:
                            failures.append(f"{where}: the table has no box of its own")
                        elif box["overflow"] not in ("auto", "scroll"):
                            failures.append(f"{where}: the table's box does not scroll ({box['overflow']})")
                        elif width < 600 and box["scroll"] <= box["client"]:
                            failures.append(f"{where}: the table fits its box: the check of its scrolling saw nothing")
                        print(f"{where}: {got['summaryLines']} summary lines, {got['texts']} SVG texts shown")
            finally:
                driver.quit()
        finally:
            if follower.poll() is None:
                follower.send_signal(signal.SIGTERM)
                if follower.wait(timeout=10) != 0:
                    failures.append(f"the live view ended with status {follower.returncode}")
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
