"""The helpers of the plant-network lane and of its bench: the network (scripts/plant-network),
the programs on its hosts, and the lines they print as they come."""

import ctypes
import json
import os
import re
import subprocess
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "plant-network"
BUILD = ROOT / os.environ.get("PLANT_BUILD", "build/asan-ubsan")
CONTROLLER = BUILD / "tools" / "controller" / "sorvik-controller"
CLI = BUILD / "tools" / "cli" / "sorvik"
GATEWAY = BUILD / "tools" / "gateway" / "sorvik-gateway"
EXPLORER = BUILD / "tools" / "explorer" / "sorvik-explorer"
MODULE = BUILD / "src" / "libsorvik.so"
STATE = Path("/run/plant-network/plantlane")
SKIP = 77
PR_SET_CHILD_SUBREAPER = 36
HTTP_PORT = 8080
BROKER_PORT = 1883
GROUP = "234.5.6.7"
REQUEST_PORT = 4567
ANSWER_PORT = 5051
# c1..c3 answer discovery; the others carry the long rows, side by side.
CONTROLLER_HOSTS = 8
DISCOVERY_HOSTS = ("c1", "c2", "c3")
FIGURES = []


def figure(text):
    FIGURES.append(text)
    print(f"\nfigure: {text}")


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def spread(values, unit="ms", scale=1000):
    """p50, p99 and max of seconds, as text."""
    if not values:
        return "none"
    return (f"p50 {percentile(values, 0.5) * scale:.0f} {unit}, "
            f"p99 {percentile(values, 0.99) * scale:.0f} {unit}, "
            f"max {max(values) * scale:.0f} {unit} ({len(values)})")  # fmt: skip


class Plant:
    """The network of the lane's own, and its settings store on the client host."""

    def __init__(self, state=STATE):
        self.state = state
        self.env = dict(os.environ)
        self.env.update(
            {
                "PLANT_NAME": "plantlane",
                "PLANT_STATE": str(state),
                "PLANT_CONTROLLERS": str(CONTROLLER_HOSTS),
                "SORVIK_REGISTRY": str(state / "registry.reg"),
                "SORVIK_SYSTEM_REGISTRY": str(state / "machine.reg"),
            }
        )
        self.hosts = {}

    def script(self, *args, bound=30, check=True, env=None):
        result = subprocess.run(
            [str(SCRIPT), *args],
            env=env or self.env,
            capture_output=True,
            text=True,
            timeout=bound,
        )
        if check and result.returncode != 0:
            raise AssertionError(f"plant-network {' '.join(args)}: {result.stderr}")
        return result

    def up(self):
        """None when the network is up, else the reason it cannot be made."""
        self.script("down", check=False)
        up = self.script("up", check=False, bound=60)
        if up.returncode == SKIP:
            return up.stderr.strip()
        assert up.returncode == 0, up.stderr
        for line in self.script("hosts").stdout.splitlines():
            name, address = line.split()
            self.hosts[name] = address
        return None

    def cli(self, *args, bound, env=None):
        """The CLI on the client host; its exit code, stdout and stderr."""
        return self.script("exec", "client", str(CLI), *args, bound=bound, check=False, env=env)

    def path(self, host, controller="PLC_1\\Tavix"):
        return f"http://{self.hosts[host]}:{HTTP_PORT}//goform/Request\\{controller}"

    def store(self, name, settings):
        """An environment whose settings store is a copy of the lane's, with `settings` set."""
        env = dict(self.env, SORVIK_REGISTRY=str(self.state / f"{name}.reg"))
        Path(env["SORVIK_REGISTRY"]).write_bytes((self.state / "registry.reg").read_bytes())
        for key, value in settings.items():
            assert self.cli("settings", "set", key, str(value), bound=30, env=env).returncode == 0
        return env

    def start_controller(self, host, *extra, wait=True):
        """The simulator of `host` (again, when it runs), also on the host's loopback for its
        control page; `wait` waits for its first line."""
        name = f"{host}.controller"
        log = self.state / f"{name}.log"
        log.unlink(missing_ok=True)
        self.script(
            "run", host, name, str(CONTROLLER), "--bind", self.hosts[host], "--bind", "127.0.0.1",
            "--port", str(HTTP_PORT), *extra,
        )  # fmt: skip
        if wait:
            assert wait_for_line(log, "listening on", 15), f"{host}: {read(log)}"

    def control(self, host, command):
        """A command to the simulator of `host` through its control page, from inside the host."""
        body = json.dumps(command)
        result = self.script("exec", host, "curl", "-sf", "-d", body,
                             f"http://127.0.0.1:{HTTP_PORT}/control", check=False)  # fmt: skip
        assert result.returncode == 0, f"{host} control {body}: {result.stderr}"
        return json.loads(result.stdout)

    def reset(self, *hosts):
        for host in hosts:
            self.script("mend", host)
            self.script("delay", host, "0")


def read(path):
    return path.read_text(errors="replace") if path.exists() else ""


def wait_for_line(path, text, bound):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if text in read(path):
            return True
        time.sleep(0.05)
    return False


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


class Lines:
    """A program on a host whose output lines are kept as they come, each with the wall time of
    its arrival (the hosts share the machine's clock, so stamps made on a host compare)."""

    def __init__(self, plant, host, *command, env=None):
        self.process = subprocess.Popen(
            [str(SCRIPT), "exec", host, *map(str, command)],
            env=env or plant.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
        )  # fmt: skip
        self.lines = []  # (arrival, text)
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append((time.time(), line.decode(errors="replace").rstrip("\n")))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait_for(self, test, bound, since=0):
        """The first (index, arrival, text) from `since` on whose text passes `test`; None after
        `bound` seconds or at the end of the output."""
        deadline = time.monotonic() + bound
        with self.changed:
            while True:
                for i in range(since, len(self.lines)):
                    if test(self.lines[i][1]):
                        return i, *self.lines[i]
                since = len(self.lines)
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self.reader.is_alive()):
                    return None
                self.changed.wait(min(left, 0.2))

    def snapshot(self):
        with self.changed:
            return list(self.lines)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        self.reader.join(10)


def events(lines):
    """The JSON lines of a `--json watch`, with their arrival."""
    out = []
    for arrival, text in lines:
        try:
            out.append((arrival, json.loads(text)))
        except json.JSONDecodeError:
            pass
    return out


class Broker:
    """Mosquitto on the broker host, and a subscriber beside it that keeps every message."""

    def __init__(self, plant):
        self.address = plant.hosts["broker"]
        conf = plant.state / "mosquitto.conf"
        conf.write_text(f"listener {BROKER_PORT} {self.address}\nallow_anonymous true\n")
        plant.script("run", "broker", "broker.mosquitto", "/usr/sbin/mosquitto", "-c", str(conf))
        log = plant.state / "broker.mosquitto.log"
        assert wait_for_line(log, "listen socket", 15), read(log)
        # -d: its debug lines say when the subscription holds; they start with "Client".
        self.messages = Lines(plant, "broker", "stdbuf", "-oL", "mosquitto_sub", "-d", "-h", self.address,
                              "-p", BROKER_PORT, "-t", "sorvik/#", "-v", "-q", "1")  # fmt: skip
        assert self.messages.wait_for(lambda t: "SUBACK" in t, 15), "mosquitto_sub never subscribed"

    def uri(self):
        return f"tcp://{self.address}:{BROKER_PORT}"

    def topic(self, topic):
        """(arrival, payload) of every message of `topic`."""
        out = []
        for arrival, text in self.messages.snapshot():
            name, _, payload = text.partition(" ")
            if name == topic:
                out.append((arrival, payload))
        return out


def gateway_config(plant, name, broker, controllers, keep_alive=30):
    """A gateway's config file; `controllers` maps its names to hosts, each watching LED."""
    state = plant.state / f"gateway-{name}"
    lines = [
        f'gateway = "{name}"',
        f'state_dir = "{state}"',
        f'module = "{MODULE}"',
        "[broker]",
        f'uri = "{broker.uri()}"',
        f"keep_alive = {keep_alive}",
    ]
    for controller, host in controllers.items():
        lines += ["[[controller]]", f'name = "{controller}"', f'host = "{plant.hosts[host]}"',
                  'controller = "PLC_1"', 'watch = ["LED"]']  # fmt: skip
    path = plant.state / f"gateway-{name}.toml"
    path.write_text("\n".join(lines) + "\n")
    return path


def seq_gaps(payloads):
    """The seq numbers missing between the first and the last message of a topic."""
    seen = {json.loads(p)["seq"] for p in payloads}
    return sorted(set(range(min(seen), max(seen) + 1)) - seen) if seen else []


def found_hosts(out):
    """{address: {controller, ...}} of a `--json discover`."""
    found = {}
    for entry in json.loads(out):
        match = re.fullmatch(r"http://([0-9.]+):(\d+)//goform/Request\\(.+)", entry["path"])
        assert match, entry
        assert int(match.group(2)) == HTTP_PORT, entry
        found.setdefault(match.group(1), set()).add(match.group(3))
    return found


def value_of(out, name):
    return {a["name"]: a["value"] for a in json.loads(out)["attributes"]}[name]
