#!/usr/bin/python3
"""sorvik-explorer in headless Chromium against a simulator of its own, one check a run: the
token rule, the controller list and its filter, a write read back, a refusal, a live change,
the trend (which saves the screenshot of the page), the badge through a controller restart,
the CSV export, the values a read needs, the pane of a watched feature, local times, the event
log's filter and long values, discovery inside a private network, and --open. The browser checks attach to
one Chromium that the check Start leaves in the folder CHROMIUM and Stop ends. The explorer
runs with PAUSES preloaded, the library that gives the module the tests' short pauses.

explorer_browser.py CHECK EXPLORER CONTROLLER MODULE SCREENSHOT CHROMIUM PAUSES
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

import harness

CHECK, EXPLORER, CONTROLLER, MODULE, SCREENSHOT, CHROMIUM, PAUSES = sys.argv[1:8]
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these runs
INSIDE = "SORVIK_EXPLORER_PRIVATE_NETWORK"
PREPARE = "ip link set lo up && ip route add 224.0.0.0/4 dev lo"
ISO_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


class Controller:
    """sorvik-controller on a port of its own; start() again reuses the port. Its polls are
    answered quickly, so that a refused poll is seen at once."""

    def __init__(self, extra=()):
        self.port = 0
        self.extra = list(extra)
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            [CONTROLLER, "--long-poll-ms", "300", "--port", str(self.port), *self.extra],
            stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert "listening on " in line, f"simulator said {line!r}"
        self.port = int(line.strip().rsplit(":", 1)[1])

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(5)
            self.process = None

    def control(self, command):
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/control",
                                         json.dumps(command).encode(),
                                         {"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=5) as reply:
            return json.load(reply)

    def value(self, feature, attribute):
        model = self.control({"command": "model"})
        plc = next(c for c in model["controllers"] if c["name"] == "PLC_1")
        return next(f for f in plc["features"] if f["name"] == feature)["attributes"][attribute]


class Page:
    """A simulator, the explorer on it and Chromium on the explorer's page, for one check."""

    def __init__(self, folder, sim):
        self.folder = folder
        self.sim = sim
        self.explorer = None
        self.driver = None

    def start(self, browse=True):
        self.sim.start()
        # Lost at the first failed poll, so that a restart shows at once.
        env = harness.settings_environment(self.folder, self.sim.port, [("ReconnectAttempt", 0)])
        env["LD_PRELOAD"] = ":".join(filter(None, [PAUSES, env.get("LD_PRELOAD")]))
        self.explorer = subprocess.Popen([EXPLORER, "--module", MODULE], stdout=subprocess.PIPE,
                                         text=True, env=env)
        self.url = self.explorer.stdout.readline().strip()
        assert self.url.startswith("http://127.0.0.1:") and "?token=" in self.url, self.url
        self.base = self.url.split("?")[0]
        if browse:
            self.driver = harness.attach(CHROMIUM, f"{self.folder}/downloads")

    def stop(self):
        if self.driver:
            self.driver.get("about:blank")  # the next check finds nothing of this one
            self.driver.quit()
        # Before the simulator: a session ending against no controller waits for it.
        if self.explorer:
            self.explorer.terminate()
            self.explorer.wait(30)
        self.sim.stop()

    # The page redraws rows as values arrive: an element found a moment ago may be gone.
    def until(self, test, bound=10):
        return WebDriverWait(self.driver, bound, poll_frequency=0.05,
                             ignored_exceptions=[StaleElementReferenceException]).until(
                                 lambda d: test())

    def all(self, css):
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def one(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def log(self):
        return self.one("#log").text

    def badge(self):
        return self.one("#watches .badge").text

    def value_cell(self):
        return self.one("#watches tr td.value")

    def field(self, attribute="Value"):
        return self.one(f'#attributes tr[data-attribute="{attribute}"] input')

    def api(self, target):
        with urllib.request.urlopen(f"{self.base}{target}&token={self.url.split('token=')[1]}",
                                    timeout=30) as reply:
            return json.load(reply)

    def load(self):
        self.driver.get(self.url)
        self.until(lambda: any("PLC_1" in li.text for li in self.all("#controllers li.controller")))

    def open_controller(self, name="PLC_1"):
        next(li for li in self.all("#controllers li.controller") if name in li.text).click()
        self.until(lambda: len(self.all("#features li")) > 5)

    def open_feature(self, feature):
        self.one("#filter").clear()
        self.one("#filter").send_keys(feature.lower()[:5])
        item = f'#features li[data-feature="{feature}"]'
        self.until(lambda: self.all(item))
        self.one(item).click()
        self.until(lambda: self.all("#attributes tr[data-attribute]")
                   and self.one("#feature-title").text.startswith(feature))

    def write(self, value):
        self.field().send_keys(Keys.CONTROL, "a")
        self.field().send_keys(value, Keys.ENTER)

    def watch_key_switch(self):
        self.open_controller()
        self.open_feature("KeySwitch")
        self.one("#watch").click()
        self.until(lambda: self.value_cell().text == "RUN")
        self.until(lambda: self.badge() == "connected")


def token_rule(page):
    """Without the token a person reads what to open, not JSON; with it the page loads, and
    the address bar keeps it no longer. The page's icon is its own."""
    page.driver.get(page.base)
    text = page.one("body").text
    assert "token" in text and "printed" in text and "{" not in text, text
    page.load()
    assert "token=" not in page.driver.current_url, page.driver.current_url
    icon = page.driver.execute_async_script(
        "const done = arguments[0], link = document.querySelector('link[rel=icon]');"
        "if (!link) return done('no icon');"
        "fetch(link.href).then(r => done(r.status + ' ' + r.headers.get('Content-Type')));")
    assert icon == "200 image/svg+xml", icon


def list_and_filter(page):
    page.load()
    page.open_controller()
    page.one("#filter").send_keys("keysw")
    page.until(lambda: [li.text for li in page.all("#features li")] == ["KeySwitch"])


def write_read_back(page):
    page.load()
    page.open_controller()
    page.open_feature("KeySwitch")
    page.until(lambda: page.field().get_attribute("value") == "RUN")
    assert page.one("#read-time").text.startswith("read ")
    page.write("STOP")
    page.until(lambda: page.field().get_attribute("value") == "STOP"
               and "set KeySwitch Value=STOP" in page.log())
    assert page.sim.value("KeySwitch", "Value") == "STOP"


def refusal_beside_field(page):
    page.load()
    page.open_controller()
    page.open_feature("KeySwitch")
    page.sim.control({"command": "fault", "fault": "refuse@SetFeature*1"})
    page.write("STOP")
    refusal = lambda: page.one('#attributes tr[data-attribute="Value"] .refusal').text
    page.until(lambda: refusal().startswith("EFP_"))
    assert page.sim.value("KeySwitch", "Value") == "RUN"


def live_change(page):
    page.load()
    page.watch_key_switch()
    page.sim.control({"command": "set", "feature": "KeySwitch", "attributes": {"Value": "STOP"}})
    page.until(lambda: page.value_cell().text == "STOP")
    assert "flash" in page.value_cell().get_attribute("class")


def trend_of_cpu_load(page):
    page.load()
    page.watch_key_switch()  # for the screenshot, with a watched number that moves
    page.open_feature("Priority")
    page.one("#watch").click()
    for value in ["7", "9", "12", "10", "14"]:
        if value != "7":  # the first values of the watch
            page.sim.control({"command": "set", "feature": "Priority",
                              "attributes": {"Value": value}})
        page.until(lambda: value in [c.text for c in page.all("#watches td.value")])
    page.open_feature("UsageEx")
    page.until(lambda: page.all('#attributes tr[data-attribute="CpuLoad"] button'))
    page.one("#period").send_keys(Keys.CONTROL, "a")
    page.one("#period").send_keys("1")
    page.one('#attributes tr[data-attribute="CpuLoad"] button').click()
    page.until(lambda: "PLC_1 UsageEx.CpuLoad 12" in page.one("#legend").text
               and "PLC_1 Priority.Value 14" in page.one("#legend").text)
    # Two reads of the trend, a second apart.
    page.until(lambda: page.driver.execute_script(
        "return [...trend.series.values()].every(s => s.points.length >= 2)"))
    axes = page.driver.execute_script("return trend.axes(Date.now())")
    span = axes["to"] - axes["from"]
    assert 10000 <= span < 20000, f"the axis spans {span} ms for a few seconds of values"
    assert len(axes["timeTicks"]) >= 3 and len(axes["valueTicks"]) >= 3, axes
    assert axes["lo"] <= 7 and 14 <= axes["hi"], axes
    canvas, pane = page.driver.execute_script(
        "const c = document.getElementById('trend'), p = c.parentElement, s = getComputedStyle(p);"
        "return [c.width / devicePixelRatio,"
        "        p.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight)]")
    assert abs(canvas - pane) <= 2, f"the canvas is {canvas} px wide in a panel of {pane}"
    page.driver.save_screenshot(SCREENSHOT)


def badge_through_restart(page):
    page.load()
    page.watch_key_switch()
    # The session reports lost and its first attempt together; the badge holds "lost" a moment.
    page.sim.stop()
    page.sim.start()
    page.until(lambda: page.badge() == "lost" and "connection lost" in page.log())
    page.until(lambda: "connection reconnecting" in page.log())
    page.until(lambda: page.badge() == "connected")
    page.sim.control({"command": "set", "feature": "KeySwitch", "attributes": {"Value": "STOP"}})
    page.until(lambda: page.value_cell().text == "STOP")


def csv_export(page):
    page.load()
    page.watch_key_switch()
    page.sim.control({"command": "fault", "fault": "refuse@GetChangedFeature*1"})
    page.until(lambda: "connection lost" in page.log())
    page.one("#export").click()
    csv = f"{page.folder}/downloads/sorvik-events.csv"
    page.until(lambda: os.path.exists(csv) and os.path.getsize(csv) > 0)
    with open(csv) as f:
        text = f.read()
    assert text.startswith("time,controller,event\n") and "connection lost" in text, text
    assert "KeySwitch: Value=RUN" in text, text
    times = [line.split(",", 1)[0] for line in text.splitlines()[1:]]
    assert times and all(ISO_TIME.match(t) for t in times), times


def read_needs(page):
    """Diagnostic is read with a language, prefilled with the browser's; Security waits for
    its password, which then goes with the read and shows nowhere on the page."""
    page.load()
    page.open_controller()
    page.open_feature("Diagnostic")
    assert page.one("#need-name").text == "Language"
    assert page.one("#need-choice").get_attribute("value") == "ENGLISH"
    page.until(lambda: page.one("#read-time").text.startswith("read "))
    assert page.field("Language").get_attribute("value") == "ENGLISH"
    page.one("#filter").clear()
    page.one("#filter").send_keys("secur")
    page.until(lambda: page.all('#features li[data-feature="Security"]'))
    page.one('#features li[data-feature="Security"]').click()
    page.until(lambda: page.one("#feature-title").text.startswith("Security"))
    assert page.one("#need-name").text == "Password"
    assert page.one("#need-text").get_attribute("type") == "password"
    page.until(lambda: "give it above" in page.one("#attributes").text)
    page.one("#need-text").send_keys("hunter2", Keys.ENTER)
    page.until(lambda: page.one("#read-time").text.startswith("read "))
    assert "hunter2" not in page.driver.execute_script(
        "return document.body.innerText + JSON.stringify(state.log)")
    page.open_feature("KeySwitch")
    assert not page.one("#need").is_displayed()


def pane_follows_watch(page):
    """The pane of a watched feature shows its changes, and its button says it is watched,
    also on a page loaded again while the explorer watches."""
    page.load()
    page.watch_key_switch()
    assert page.one("#watch").text == "Unwatch"
    page.sim.control({"command": "set", "feature": "KeySwitch", "attributes": {"Value": "STOP"}})
    page.until(lambda: page.field().get_attribute("value") == "STOP")
    page.open_feature("LED")
    assert page.one("#watch").text == "Watch"
    page.load()
    page.open_controller()
    page.open_feature("KeySwitch")
    assert page.one("#watch").text == "Unwatch"
    page.until(lambda: page.value_cell().text == "STOP")
    page.one("#watch").click()
    page.until(lambda: page.one("#watch").text == "Watch" and not page.all("#watches tbody tr"))


def local_times(page):
    """Times show as the local clock; the full UTC value is on hover."""
    page.load()
    page.watch_key_switch()
    shown = [page.one("#read-time"), page.one("#watches tbody tr").find_elements(By.TAG_NAME, "td")[4],
             page.one("#log tbody tr td")]
    for cell in shown:
        text, title = cell.text, cell.get_attribute("title")
        assert ISO_TIME.match(title), f"{text!r} has {title!r} on hover"
        local = page.driver.execute_script(
            "return new Date(arguments[0]).toLocaleTimeString(undefined, "
            "{hour: '2-digit', minute: '2-digit', second: '2-digit'})", title)
        assert text.endswith(local) and "Z" not in text, f"{text!r} for {title}, not {local}"


def log_filter_and_long_values(page):
    """The event log shows what its filter holds; a long value shows whole in its field."""
    page.load()
    page.watch_key_switch()
    page.open_feature("ControllerHelp")
    url = page.field("Url")
    assert url.get_attribute("value") == "http://localhost/help/index.html"
    cut = page.driver.execute_script("return arguments[0].scrollWidth > arguments[0].clientWidth", url)
    assert not cut, "the field cuts the value"
    page.one("#log-filter").send_keys("watch")
    rows = lambda: [r for r in page.all("#log tbody tr") if r.is_displayed()]
    page.until(lambda: rows() and all("watch" in r.text for r in rows()))
    assert len(page.all("#log tbody tr")) > len(rows()), page.log()
    page.sim.control({"command": "set", "feature": "KeySwitch", "attributes": {"Value": "STOP"}})
    page.until(lambda: page.value_cell().text == "STOP")
    assert all("watch" in r.text for r in rows()), [r.text for r in rows()]


def discovery(page):
    """The simulator answers the discovery datagram as host "alpha": the API lists its
    controllers at the address they answered from, beside that name, and one opens through
    it. The page's Discover button asks the same API."""
    found = page.api("api/controllers?discover=1")
    assert [c["name"] for c in found] == ["PLC_1", "Slot"], found
    assert all(c["path"].startswith(f"http://127.0.0.1:{page.sim.port}/") for c in found), found
    assert all((c["announced"], c["networkAddress"]) == ("alpha", "127.0.0.1")
               for c in found), found
    features = page.api("api/features?" + urllib.parse.urlencode({"path": found[0]["path"]}))
    assert features["state"] == "connected", features
    assert "KeySwitch" in [f["name"] for f in features["features"]], features


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += f.read().split()
    return found


def open_flag(page):
    """--open hands the printed URL, token and all, to the desktop's xdg-open, which gets the
    signals unblocked and is reaped when it ends; where there is none the program says so and
    serves the page all the same."""
    stand_in, empty = f"{page.folder}/bin", f"{page.folder}/empty"
    os.makedirs(stand_in)
    os.makedirs(empty)
    opened = f"{page.folder}/opened"
    # Not a shell script: Debian's sh clears the signal mask it was given.
    with open(f"{stand_in}/xdg-open", "w") as f:
        f.write(f"#!{sys.executable}\nimport os, sys\n"
                "blocked = [l for l in open('/proc/self/status') if l.startswith('SigBlk')]\n"
                f"open('{opened}.part', 'w').write(' '.join(sys.argv[1:]) + '\\n' + blocked[0])\n"
                f"os.rename('{opened}.part', '{opened}')\n")
    os.chmod(f"{stand_in}/xdg-open", 0o755)
    for row, path in [("stand-in xdg-open", f"{stand_in}:{os.environ['PATH']}"),
                      ("no xdg-open", empty)]:
        explorer = subprocess.Popen([EXPLORER, "--module", MODULE, "--open"], text=True,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    env=dict(os.environ, PATH=path))
        try:
            url = explorer.stdout.readline().strip()
            assert "?token=" in url, f"{row}: printed {url!r}"
            if path == empty:
                with urllib.request.urlopen(url, timeout=10) as reply:
                    assert reply.status == 200, f"{row}: {reply.status}"
            else:
                deadline = time.monotonic() + 10
                while not os.path.exists(opened) and time.monotonic() < deadline:
                    time.sleep(0.05)
                with open(opened) as f:
                    given, blocked = f.read().splitlines()
                assert given == url, f"{row}: xdg-open got {given!r}, not {url}"
                assert blocked.split()[1].strip("0") == "", f"{row}: xdg-open had {blocked}"
                while children(explorer.pid) and time.monotonic() < deadline:
                    time.sleep(0.05)
                assert not children(explorer.pid), f"{row}: xdg-open was not reaped"
        finally:
            explorer.terminate()
            _, errors = explorer.communicate(timeout=30)
        assert ("cannot start xdg-open" in errors) == (path == empty), f"{row}: said {errors!r}"


BROWSER, EXPLORER_ONLY, ALONE = "browser", "explorer", "alone"
# Each check and what it starts before it runs: a simulator and the explorer on it, with
# Chromium on the page or without; or nothing.
CHECKS = {
    "TokenRule": (token_rule, BROWSER),
    "ListAndFilter": (list_and_filter, BROWSER),
    "WriteReadBack": (write_read_back, BROWSER),
    "RefusalBesideField": (refusal_beside_field, BROWSER),
    "LiveChange": (live_change, BROWSER),
    "TrendOfCpuLoad": (trend_of_cpu_load, BROWSER),
    "BadgeThroughRestart": (badge_through_restart, BROWSER),
    "CsvExport": (csv_export, BROWSER),
    "ReadNeeds": (read_needs, BROWSER),
    "PaneFollowsWatch": (pane_follows_watch, BROWSER),
    "LocalTimes": (local_times, BROWSER),
    "LogFilterAndLongValues": (log_filter_and_long_values, BROWSER),
    "Discovery": (discovery, EXPLORER_ONLY),
    "OpenFlag": (open_flag, ALONE),
}


def private_network():
    """Runs this check again inside a network namespace of its own, where the datagram can go
    to the group on lo and nowhere else; exits with that run's code."""
    prepared = subprocess.run(["unshare", "-n", "sh", "-c", PREPARE], capture_output=True)
    if prepared.returncode != 0:
        print("skipped: no private network namespace here (unshare -n with lo up and a multicast "
              "route failed), and discovery is never tried outside one")
        sys.exit(SKIPPED)
    command = ["timeout", "60", "unshare", "-n", "sh", "-c",
               PREPARE + f' && exec env {INSIDE}=1 "$0" "$@"', sys.executable, *sys.argv]
    sys.exit(subprocess.run(command).returncode)


def main():
    if CHECK in ("Start", "Stop"):
        (harness.start_shared if CHECK == "Start" else harness.stop_shared)(CHROMIUM)
        return
    check, needs = CHECKS[CHECK]
    extra = []
    if check is discovery:
        if INSIDE not in os.environ:
            private_network()
        extra = ["--discovery", "--discovery-interface", "127.0.0.1", "--announce", "alpha"]
    folder = tempfile.mkdtemp(prefix="sorvik-explorer-")
    page = Page(folder, Controller(extra))
    try:
        if needs != ALONE:
            page.start(browse=needs == BROWSER)
        check(page)
        print(f"explorer in the browser, {CHECK}: ok")
    except Exception:
        if page.driver:
            print("events on the page:\n" + page.log(), file=sys.stderr)
        raise
    finally:
        page.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
