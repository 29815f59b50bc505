"""The whole system on a simulated plant network: a simulator on every controller host, the CLI on
the client host, links with delay, loss and cuts (scripts/plant-network). Each row asserts its
outcome; the bound of a row is how long its commands may take before the row fails, never a
speed. Figures (read latencies, the time to report a pulled cable) are printed, not asserted.

Run: /usr/bin/python3 -m pytest -s tests/network (as root; skipped with the reason elsewhere).
PLANT_BUILD names the build tree whose programs run (default build/asan-ubsan).
"""

import ctypes
import json
import os
import re
import select
import statistics
import subprocess
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "plant-network"
BUILD = ROOT / os.environ.get("PLANT_BUILD", "build/asan-ubsan")
CONTROLLER = BUILD / "tools" / "controller" / "sorvik-controller"
CLI = BUILD / "tools" / "cli" / "sorvik"
SKIP = 77
PR_SET_CHILD_SUBREAPER = 36
HTTP_PORT = 8080
GROUP = "234.5.6.7"
REQUEST_PORT = 4567
ANSWER_PORT = 5051
# Each controller host's simulator serves these two controllers.
CONTROLLERS = {"PLC_1\\Tavix", "Slot\\TavixSlot"}
FIGURES = []


def figure(text):
    FIGURES.append(text)
    print(f"\nfigure: {text}")


class Plant:
    """The network of the lane's own, and its settings store on the client host."""

    def __init__(self, state):
        self.state = state
        self.env = dict(os.environ)
        self.env.update(
            {
                "PLANT_NAME": "plantlane",
                "PLANT_STATE": str(state),
                "SORVIK_REGISTRY": str(state / "registry.reg"),
                "SORVIK_SYSTEM_REGISTRY": str(state / "machine.reg"),
            }
        )
        self.hosts = {}

    def script(self, *args, bound=30, check=True):
        result = subprocess.run(
            [str(SCRIPT), *args],
            env=self.env,
            capture_output=True,
            text=True,
            timeout=bound,
        )
        if check and result.returncode != 0:
            raise AssertionError(f"plant-network {' '.join(args)}: {result.stderr}")
        return result

    def controllers(self):
        return sorted(h for h in self.hosts if re.fullmatch(r"c[0-9]+", h))

    def cli(self, *args, bound):
        """The CLI on the client host; its exit code, stdout and stderr."""
        return self.script("exec", "client", str(CLI), *args, bound=bound, check=False)

    def path(self, host, controller="PLC_1\\Tavix"):
        return f"http://{self.hosts[host]}:{HTTP_PORT}//goform/Request\\{controller}"

    def reset(self):
        for host in self.controllers():
            self.script("mend", host)
            self.script("delay", host, "0")


def wait_for_line(path, text, bound):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if path.exists() and text in path.read_text(errors="replace"):
            return True
        time.sleep(0.05)
    return False


def start_controllers(plant):
    for host in plant.controllers():
        address = plant.hosts[host]
        plant.script(
            "run", host, f"{host}.controller", str(CONTROLLER),
            "--bind", address, "--port", str(HTTP_PORT),
            "--discovery", "--discovery-listen", GROUP, "--discovery-interface", address,
            "--discovery-port", str(REQUEST_PORT), "--answer-port", str(ANSWER_PORT),
            "--announce", address, "--change", "LED.Run=Off,On@500",
        )  # fmt: skip
    for host in plant.controllers():
        log = plant.state / f"{host}.controller.log"
        assert wait_for_line(log, "discovery on", 15), f"{host}: {log.read_text(errors='replace')}"


def adopt_orphans():
    """What the script starts in the background outlives it; as the subreaper of its tree, the lane
    reaps those processes itself instead of leaving zombies to an init that may not."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def reap_orphans():
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass


@pytest.fixture(scope="module")
def plant():
    if not CONTROLLER.exists() or not CLI.exists():
        pytest.skip(f"build {CONTROLLER.name} and {CLI.name} in {BUILD} first")
    state = Path("/run/plant-network/plantlane")
    plant = Plant(state)
    adopt_orphans()
    # A lane that was killed may have left its network behind, faults and all.
    plant.script("down", check=False)
    up = plant.script("up", check=False)
    if up.returncode == SKIP:
        pytest.skip(up.stderr.strip())
    try:
        assert up.returncode == 0, up.stderr
        for line in plant.script("hosts").stdout.splitlines():
            name, address = line.split()
            plant.hosts[name] = address
        start_controllers(plant)
        settings = {
            "Port_New": HTTP_PORT,
            "MC_IP_ADDR": GROUP,
            "MC_REQ_PORT": REQUEST_PORT,
            "MC_RES_PORT": ANSWER_PORT,
        }
        assert plant.cli("register", bound=30).returncode == 0
        for name, value in settings.items():
            assert plant.cli("settings", "set", name, str(value), bound=30).returncode == 0, name
        yield plant
    finally:
        plant.script("down", check=False)
        reap_orphans()
        if FIGURES:
            print("\nplant-network figures:\n  " + "\n  ".join(FIGURES))


def found_hosts(out):
    """{address: {controller, ...}} of a `--json discover`."""
    found = {}
    for entry in json.loads(out):
        match = re.fullmatch(r"http://([0-9.]+):(\d+)//goform/Request\\(.+)", entry["path"])
        assert match, entry
        assert int(match.group(2)) == HTTP_PORT, entry
        found.setdefault(match.group(1), set()).add(match.group(3))
    return found


# (row, {host: (action, argument)}, hosts expected to be found, bound in seconds). The component
# ends after five seconds of waits in which nobody connected: an answer 3 s late (800 ms each way,
# four trips) still counts, one 8 s late (2 s each way) does not.
DISCOVERY_ROWS = [
    ("every host answers", {}, {"c1", "c2", "c3"}, 30),
    ("a host that never answers", {"c2": ("cut", "both")}, {"c1", "c3"}, 30),
    ("a host that answers late", {"c3": ("delay", "800")}, {"c1", "c2", "c3"}, 40),
    ("a host that answers after the wait", {"c3": ("delay", "2000")}, {"c1", "c2"}, 40),
]


@pytest.mark.parametrize("row,faults,expected,bound", DISCOVERY_ROWS, ids=[r[0] for r in DISCOVERY_ROWS])
def test_discovery_across_hosts(plant, row, faults, expected, bound):
    plant.reset()
    for host, (action, argument) in faults.items():
        plant.script(action, host, argument)
    started = time.monotonic()
    result = plant.cli("--json", "discover", bound=bound)
    took = time.monotonic() - started
    assert result.returncode == 0, f"{row}: {result.stderr}"
    found = found_hosts(result.stdout)
    assert set(found) == {plant.hosts[h] for h in expected}, f"{row}: {result.stdout}"
    for address, controllers in found.items():
        assert controllers == CONTROLLERS, f"{row}: {address}"
    figure(f"discover, {row}: {took:.1f} s")
    plant.reset()


READS = 15


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def value_of(out, name):
    return {a["name"]: a["value"] for a in json.loads(out)["attributes"]}[name]


# (row, link of c1: delay and loss, bound of one command in seconds). The clean row is the
# yardstick of the figures: the CLI's own start is in every read.
LINK_ROWS = [
    ("clean link", "0", 0, 30),
    ("100 ms +- 20 ms each way, 1 % loss", "100+20", 1, 60),
]


@pytest.mark.parametrize("row,delay,loss,bound", LINK_ROWS, ids=[r[0] for r in LINK_ROWS])
def test_slow_lossy_link(plant, row, delay, loss, bound):
    plant.reset()
    plant.script("delay", "c1", delay)
    if loss:
        plant.script("loss", "c1", str(loss))
    path = plant.path("c1")
    took = []
    for i in range(READS):
        started = time.monotonic()
        result = plant.cli("--json", "get", path, "KeySwitch", bound=bound)
        took.append(time.monotonic() - started)
        assert result.returncode == 0, f"{row}, read {i}: {result.stderr}"
    for value in ("STOP", "RUN"):
        result = plant.cli("--json", "set", path, "KeySwitch", f"Value={value}", bound=bound)
        assert result.returncode == 0, f"{row}, set {value}: {result.stderr}"
        assert value_of(result.stdout, "Value") == value, f"{row}: {result.stdout}"
        result = plant.cli("--json", "get", path, "KeySwitch", bound=bound)
        assert value_of(result.stdout, "Value") == value, f"{row}: {result.stdout}"
    watch = plant.cli("--json", "watch", path, "LED", "--check", "--seconds", "4", bound=bound)
    assert watch.returncode == 0, f"{row}, watch: {watch.stderr}"
    events = [json.loads(line)["event"] for line in watch.stdout.splitlines()]
    assert "lost" not in events, f"{row}: a false lost: {watch.stdout}"
    assert events.count("changed") >= 2, f"{row}: {watch.stdout}"
    figure(
        f"get, {row}: p50 {statistics.median(took) * 1000:.0f} ms, "
        f"p99 {percentile(took, 0.99) * 1000:.0f} ms, max {max(took) * 1000:.0f} ms "
        f"over {READS} reads (whole CLI runs); watch 4 s: {events.count('changed')} changes"
    )
    plant.reset()


CABLE_BOUND = 90


def test_pulled_cable_measured(plant):
    """How long `watch --check` takes to report a controller host whose cable is pulled, with
    ReceiveTimeout 15000 and the other settings at their defaults. Measured only."""
    plant.reset()
    assert plant.cli("settings", "set", "ReceiveTimeout", "15000", bound=30).returncode == 0
    command = [str(SCRIPT), "exec", "client", str(CLI), "--json", "watch",
               plant.path("c3"), "LED", "--check"]  # fmt: skip
    watch = subprocess.Popen(command, env=plant.env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)  # fmt: skip
    try:
        lines = LineReader(watch.stdout.fileno())
        assert lines.wait_for(b'"changed"', 30), "the watch never started"
        plant.script("cut", "c3", "both")
        cut = time.monotonic()
        lost = lines.wait_for(b'"lost"', CABLE_BOUND)
        took = time.monotonic() - cut
        figure(
            "pulled cable, watch --check, ReceiveTimeout 15000: "
            + (f"lost after {took:.1f} s ({lost.decode().strip()})" if lost
               else f"no lost within {CABLE_BOUND} s")
        )  # fmt: skip
    finally:
        watch.kill()
        watch.wait(10)
        plant.reset()


class LineReader:
    """The lines of a pipe as they come, read unbuffered so that none waits in a buffer."""

    def __init__(self, fd):
        self.fd = fd
        self.pending = b""

    def wait_for(self, text, bound):
        """The first line that holds `text`; None at the end of the output or after `bound` s."""
        deadline = time.monotonic() + bound
        while True:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                if text in line:
                    return line
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            chunk = os.read(self.fd, 65536)
            if not chunk:
                return None
            self.pending += chunk
