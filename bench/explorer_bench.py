"""sorvik-explorer under load, in headless Chromium: 200 values watched across 10 controllers (one
simulator holding them all; the component watches only 12 feature names, so each controller's
12 features hold 20 values), 100 changes a second made at the simulator's control page for 20 s.
With a number of controllers given, as many: 84 of them watch 1,008 features. The store's
ConnectionCount lets the component hold a long poll for each controller on the one address.
Each change's value is the wall-clock time it was sent, in ms; the page's latency is the time
when the cell shows it (a MutationObserver in the page) less that value, and again at the next
frame after it. The yardstick in the same run: the same changes read from the explorer's
event stream by a plain client. Long tasks come from a PerformanceObserver in the page, frames
from requestAnimationFrame.

explorer_bench.py EXPLORER CONTROLLER MODULE [CONTROLLERS]
"""
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "explorer"))
from harness import browser, settings_environment  # noqa: E402

EXPLORER, CONTROLLER, MODULE = sys.argv[1:4]
CONTROLLERS = int(sys.argv[4]) if len(sys.argv) > 4 else 10
# The features the component can watch; the first eight hold two values, so that each controller
# has 20.
FEATURES = ["LED", "KeySwitch", "PLC", "StartAtBoot", "AutoStart", "Security", "Priority",
            "MinSleepTime", "MinCycleTime", "OBExecution", "Error", "CPULanguage"]
ATTRIBUTES = {f: ["Value", "Other"] if i < 8 else ["Value"] for i, f in enumerate(FEATURES)}
RATE = 100  # changes per second
SECONDS = 20

# Installed in the page before the run: what it measures, kept in window.bench.
PROBE = """
const bench = window.bench = {cell: [], frame: [], longTasks: [], frames: [], from: arguments[0]};
new PerformanceObserver(list => {
  for (const e of list.getEntries()) bench.longTasks.push([e.startTime, e.duration]);
}).observe({type: "longtask", buffered: true});
const now = () => performance.timeOrigin + performance.now();
let waiting = [];
new MutationObserver(mutations => {
  const at = now();
  for (const m of mutations) {
    const cell = m.target.nodeType === Node.ELEMENT_NODE ? m.target
                                                         : m.target.parentElement;
    if (!cell.classList.contains("value")) continue;
    const sent = parseFloat(cell.textContent);
    if (sent >= bench.from) { bench.cell.push(at - sent); waiting.push(sent); }
  }
  if (waiting.length) requestAnimationFrame(() => {
    const at = now();
    for (const sent of waiting) bench.frame.push(at - sent);
    waiting = [];
  });
}).observe(document.querySelector("#watches tbody"),
           {subtree: true, childList: true, characterData: true});
let last = performance.now();
const frame = t => {
  bench.frames.push(t - last);
  last = t;
  if (!bench.done) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""


def model():
    return {"controllers": [{
        "name": f"PLC_{c}", "type": "Tavix", "status": "RUN",
        "features": [{"name": f, "attributes": {a: "0" for a in ATTRIBUTES[f]}}
                     for f in FEATURES],
    } for c in range(1, CONTROLLERS + 1)]}


CONTROLLER_NAMES = [f"PLC_{c}" for c in range(1, CONTROLLERS + 1)]
# (controller, feature, attribute) of every watched value, in the order the changes go round.
VALUES = [(c, f, a) for c in CONTROLLER_NAMES for f in FEATURES for a in ATTRIBUTES[f]]


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


class StreamReader(threading.Thread):
    """The yardstick: the event stream read as it comes, each stamped value's latency kept."""

    def __init__(self, url, since):
        super().__init__(daemon=True)
        self.url = url
        self.since = since
        self.latencies = []
        self.shown = {}  # a change carries all its feature's values: only the new one counts

    def run(self):
        with urllib.request.urlopen(self.url, timeout=60) as stream:
            for line in stream:
                if not line.startswith(b"data: "):
                    continue
                at = time.time() * 1000
                event = json.loads(line[6:])
                for a in event.get("attributes", []):
                    key = (event["path"], event["feature"], a["name"])
                    sent = float(a["value"])
                    if sent >= self.since and self.shown.get(key) != sent:
                        self.latencies.append(at - sent)
                    self.shown[key] = sent


def make_changes(port):
    """RATE changes a second for SECONDS, round the values, each at its slot or at once when
    late; the number sent late."""
    control = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    start = time.monotonic()
    late = 0
    for i in range(RATE * SECONDS):
        slot = start + i / RATE
        wait = slot - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        else:
            late += 1
        controller, feature, attribute = VALUES[i % len(VALUES)]
        body = json.dumps({"command": "set", "controller": controller, "feature": feature,
                           "attributes": {attribute: f"{time.time() * 1000:.3f}"}})
        control.request("POST", "/control", body, {"Content-Type": "application/json"})
        reply = control.getresponse()
        reply.read()
        assert reply.status == 200, reply.status
    control.close()
    return late


def report(name, values):
    print(f"{name:>22} {len(values):6d} {percentile(values, 50):8.1f} "
          f"{percentile(values, 95):8.1f} {percentile(values, 99):8.1f} {max(values):8.1f}")


def watch_all(base, token):
    for controller in CONTROLLER_NAMES:
        for feature in FEATURES:
            body = {"path": f"127.0.0.1\\{controller}\\Tavix", "feature": feature}
            request = urllib.request.Request(f"{base}api/watch?token={token}",
                                             json.dumps(body).encode(),
                                             {"Content-Type": "application/json"})
            urllib.request.urlopen(request, timeout=30).read()


def until(test, seconds):
    deadline = time.monotonic() + seconds
    while not test() and time.monotonic() < deadline:
        time.sleep(0.1)
    return test()


def measure(driver, url, port):
    """The page's and the stream's latencies, the long tasks and frames of one run."""
    base, token = url.split("?token=")
    driver.get(url)
    watch_all(base, token)
    rows = lambda: driver.execute_script("return document.getElementById('watches').rows.length")
    shown = lambda: rows() - 1  # the head's row
    assert until(lambda: shown() == len(VALUES), 30), f"{shown()} of {len(VALUES)} values shown"
    since = time.time() * 1000
    driver.execute_script(PROBE, since)
    stream = StreamReader(f"{base}api/events?token={token}", since)
    stream.start()
    time.sleep(0.5)  # the stream is open before the first change
    run_start = driver.execute_script("return performance.now()")
    late = make_changes(port)
    sent = RATE * SECONDS
    until(lambda: len(stream.latencies) >= sent
          and driver.execute_script("return bench.cell.length") >= sent, 10)
    bench = driver.execute_script("bench.done = true; return bench")
    bench["stream"] = stream.latencies
    bench["late"] = late
    bench["longTasks"] = [d for t, d in bench["longTasks"] if t >= run_start]
    return bench


def print_report(bench):
    print(f"\nexplorer, {len(VALUES)} values of {CONTROLLERS * len(FEATURES)} features on "
          f"{CONTROLLERS} controllers, {RATE} changes/s for {SECONDS} s ({bench['late']} sent "
          "late), change at the simulator to:")
    print(f"{'':>22} {'seen':>6} {'p50 ms':>8} {'p95 ms':>8} {'p99 ms':>8} {'max ms':>8}")
    report("event stream (client)", bench["stream"])
    report("cell in the page", bench["cell"])
    report("next frame", bench["frame"])
    aim = "<= 100" if CONTROLLERS * len(FEATURES) >= 1000 else "<= 250"
    print(f"{'aim':>22} {RATE * SECONDS:6d} {'':>8} {'':>8} {aim:>8}")
    tasks = bench["longTasks"]
    frames = bench["frames"][1:]
    print(f"longest task during the run: {max(tasks):.0f} ms ({len(tasks)} over 50 ms)" if tasks
          else "longest task during the run: none over 50 ms")
    print(f"longest frame: {max(frames):.0f} ms of {len(frames)} (aim: none over 100 ms)")


def main():
    folder = tempfile.mkdtemp(prefix="sorvik-explorer-bench-")
    with open(f"{folder}/model.json", "w") as f:
        json.dump(model(), f)
    sim = subprocess.Popen([CONTROLLER, "--config", f"{folder}/model.json", "--port", "0"],
                           stdout=subprocess.PIPE, text=True)
    port = int(sim.stdout.readline().strip().rsplit(":", 1)[1])
    explorer = subprocess.Popen([EXPLORER, "--module", MODULE], stdout=subprocess.PIPE, text=True,
                                env=settings_environment(
                                    folder, port, [("ConnectionCount", max(15, CONTROLLERS))]))
    url = explorer.stdout.readline().strip()
    driver = None
    try:
        driver = browser(folder)
        bench = measure(driver, url, port)
    finally:
        if driver:
            driver.quit()
        explorer.terminate()
        explorer.wait(30)
        sim.terminate()
        sim.wait(10)
        shutil.rmtree(folder, ignore_errors=True)
    print_report(bench)


if __name__ == "__main__":
    main()
