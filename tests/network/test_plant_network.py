"""The whole system on a simulated plant network: simulators on the controller hosts, the CLI, a
gateway and the explorer on the client host, mosquitto on the broker host, links with delay,
loss and cuts (scripts/plant-network). Each row asserts its outcome; the bound of a row is how
long it may take before it fails, never a speed. Figures are printed, not asserted.

The long rows (two minutes of a slow lossy link, a pulled cable, a reboot, a partitioned broker)
run side by side on hosts of their own, started with the network; the short rows run meanwhile
in the foreground on c1..c3, and each long row's test then waits for its outcome.

Run: /usr/bin/python3 -m pytest -s tests/network (as root; skipped with the reason elsewhere).
PLANT_BUILD names the build tree whose programs run (default build/asan-ubsan).
"""

import json
import threading
import time

import pytest

from plant import (
    ANSWER_PORT, CLI, CONTROLLER, DISCOVERY_HOSTS, EXPLORER, FIGURES, GATEWAY, GROUP, HTTP_PORT,
    MODULE, REQUEST_PORT, Broker, Lines, Plant, adopt_orphans, events, figure, found_hosts,
    gateway_config, reap_orphans, seq_gaps, spread, value_of, wait_for_line,
)  # fmt: skip

# Each controller host's simulator serves these two controllers.
CONTROLLERS = {"PLC_1\\Tavix", "Slot\\TavixSlot"}
BLINK = ("--change", "LED.Run=Off,On@500")
LOSSY_SECONDS = 120
CUT_SECONDS = 30
PARTITION_SECONDS = 30
# With the defaults (no ReceiveTimeout of the lane's own), a pulled cable is to be told within
# 10 s and a returned one within 2 s; the bounds only stop a row that hangs.
LOST_BOUND = 30
RESTORED_BOUND = 60
# The rows that bound a request by ReceiveTimeout use a store of their own with a short one.
SHORT_WAITS = {"ReceiveTimeout": 3000, "SendRetries": 1, "SendRetryPause": 100}
SHORT_BOUND = 30


def discovery_args(plant, host):
    address = plant.hosts[host]
    return ("--discovery", "--discovery-listen", GROUP, "--discovery-interface", address,
            "--discovery-port", str(REQUEST_PORT), "--answer-port", str(ANSWER_PORT),
            "--announce", announced_name(host), *BLINK)  # fmt: skip


def announced_name(host):
    """A name that no host of the plant can resolve: only the discovery knows its address."""
    return f"plc-{host}"


def start_discovery_host(plant, host, *extra):
    plant.start_controller(host, *discovery_args(plant, host), *extra)
    log = plant.state / f"{host}.controller.log"
    assert wait_for_line(log, "discovery on", 15), f"{host}: {log.read_text(errors='replace')}"


# Simulators of the long rows: no discovery, so that the discovery rows see c1..c3 only.
LONG_HOSTS = {
    "c4": (),  # the lossy link's changes come from the lane, stamped with their time
    "c5": BLINK,
    "c6": BLINK,
    "c7": (*BLINK, "--long-poll-ms", "1000", "--record", "RECORD"),
    "c8": BLINK,
}


def record_path(plant):
    return plant.state / "c7.record"


class Row(threading.Thread):
    """A long row in the background; its failure is raised again by `outcome`."""

    def __init__(self, name, run, *args):
        super().__init__(name=name, daemon=True)
        self.run_row, self.args, self.failure = run, args, None

    def run(self):
        try:
            self.run_row(*self.args)
        except BaseException as failure:  # noqa: B902 - handed to the row's test
            self.failure = failure

    def outcome(self, bound):
        self.join(bound)
        assert not self.is_alive(), f"{self.name}: still running after {bound} s"
        if self.failure:
            raise self.failure


@pytest.fixture(scope="module")
def plant():
    for program in (CONTROLLER, CLI, GATEWAY, EXPLORER, MODULE):
        if not program.exists():
            pytest.skip(f"build {program.name} in {program.parents[1]} first")
    plant = Plant()
    adopt_orphans()
    stopped = []
    try:
        reason = plant.up()
        if reason:
            pytest.skip(reason)
        for host in DISCOVERY_HOSTS:
            start_discovery_host(plant, host)
        for host, extra in LONG_HOSTS.items():
            args = [str(record_path(plant)) if a == "RECORD" else a for a in extra]
            plant.start_controller(host, *args)
        settings = {
            "Port_New": HTTP_PORT,
            "MC_IP_ADDR": GROUP,
            "MC_REQ_PORT": REQUEST_PORT,
            "MC_RES_PORT": ANSWER_PORT,
        }
        assert plant.cli("register", bound=30).returncode == 0
        for name, value in settings.items():
            assert plant.cli("settings", "set", name, str(value), bound=30).returncode == 0, name
        plant.broker = Broker(plant)
        stopped.append(plant.broker.messages)
        plant.rows = start_long_rows(plant, stopped)
        yield plant
    finally:
        for lines in stopped:
            lines.stop()
        plant.script("down", check=False)
        reap_orphans()
        if FIGURES:
            print("\nplant-network figures:\n  " + "\n  ".join(FIGURES))


def start_long_rows(plant, stopped):
    config = gateway_config(plant, "gwa", plant.broker,
                            {"lossy": "c4", "cable": "c5", "reboot": "c6"})  # fmt: skip
    plant.script("run", "client", "gateway-a", str(GATEWAY), "--config", str(config))
    # Beside its controller, so that only its way to the broker is cut; a short keep-alive tells
    # the cut soon.
    config = gateway_config(plant, "gwb", plant.broker, {"part": "c8"}, keep_alive=5)
    plant.script("run", "c8", "gateway-b", str(GATEWAY), "--config", str(config))
    rows = {
        "slow lossy link": Row("slow lossy link", lossy_row, plant, stopped),
        "pulled cable": Row("pulled cable", cable_row, plant, stopped),
        "reboot on a slow link": Row("reboot on a slow link", reboot_row, plant, stopped),
        "broker partitioned": Row("broker partitioned", partition_row, plant),
    }
    for row in rows.values():
        row.start()
    return rows


def watching(plant, stopped, host, *how, env_host="client"):
    watch = Lines(plant, env_host, CLI, "--json", "watch", plant.path(host), "LED", *how)
    stopped.append(watch)
    return watch


def is_event(name):
    return lambda text: f'"event":"{name}"' in text.replace(" ", "")


def run_value(attributes):
    return {a["name"]: a["value"] for a in attributes}.get("Run")


def gateway_messages(plant, gateway, controller):
    return plant.broker.topic(f"sorvik/{gateway}/{controller}/LED")


def gateway_states(plant, gateway, controller, since=0.0):
    topic = plant.broker.topic(f"sorvik/{gateway}/{controller}/status")
    return [json.loads(p)["state"] for arrival, p in topic if arrival >= since]


def in_order(states, wanted):
    """Whether `wanted` appears in `states` in that order (others may come between)."""
    rest = iter(states)
    return all(any(s == w for s in rest) for w in wanted)


# ---------------------------------------------------------------- discovery (foreground)

# (row, {host: (action, argument...)}, hosts expected to be found, bound in seconds). A discovery
# ends after five seconds of waits in which nobody connected, and ten seconds after the datagram
# at the latest: an answer 3 s late (800 ms each way, four trips) still counts, one 8 s late (2 s
# each way) does not, and a host that announces for 20 s stops nothing.
DISCOVERY_ROWS = [
    ("every host answers", {}, {"c1", "c2", "c3"}, 30),
    ("a host that never answers", {"c2": ("cut", "both")}, {"c1", "c3"}, 30),
    ("a host that answers late", {"c3": ("delay", "800")}, {"c1", "c2", "c3"}, 40),
    ("a host that answers after the wait", {"c3": ("delay", "2000")}, {"c1", "c2"}, 40),
    ("a host that connects back and says nothing", {"c2": ("simulator", "--discovery-mute")},
     {"c1", "c3"}, 30),
    ("a host that keeps announcing for 20 s",
     {"c2": ("simulator", "--discovery-repeat", "40", "--discovery-delay-ms", "500")},
     {"c1", "c2", "c3"}, 20),
]  # fmt: skip


@pytest.mark.parametrize("row,faults,expected,bound", DISCOVERY_ROWS, ids=[r[0] for r in DISCOVERY_ROWS])
def test_discovery_across_hosts(plant, row, faults, expected, bound):
    for host, (action, *arguments) in faults.items():
        if action == "simulator":
            start_discovery_host(plant, host, *arguments)
        else:
            plant.script(action, host, *arguments)
    try:
        started = time.monotonic()
        result = plant.cli("--json", "discover", bound=bound)
        took = time.monotonic() - started
        assert result.returncode == 0, f"{row}: {result.stderr}"
        found = found_hosts(result.stdout)
        assert set(found) == {plant.hosts[h] for h in expected}, f"{row}: {result.stdout}"
        for address, controllers in found.items():
            assert controllers == CONTROLLERS, f"{row}: {address}"
        figure(f"discover, {row}: {took:.1f} s")
        if not faults:
            check_discovered_paths_work_later(plant, result.stdout)
    finally:
        plant.reset(*DISCOVERY_HOSTS)
        for host, (action, *_) in faults.items():
            if action == "simulator":
                start_discovery_host(plant, host)


def check_discovered_paths_work_later(plant, out):
    """Each printed path names the address it answered from, beside the name it announced, and
    reaches its controller from the next command."""
    for entry in json.loads(out):
        host = next(h for h, a in plant.hosts.items() if a == entry["address"])
        assert entry["announced"] == announced_name(host), entry
        result = plant.cli("--json", "get", entry["path"], "KeySwitch", bound=SHORT_BOUND)
        assert result.returncode == 0, f"get {entry['path']}: {result.stderr}"


READS = 15


def test_clean_link_reads(plant):
    """The yardstick of the lossy link's figures: the CLI's own start is in every read."""
    took = []
    for i in range(READS):
        started = time.monotonic()
        result = plant.cli("--json", "get", plant.path("c1"), "KeySwitch", bound=30)
        took.append(time.monotonic() - started)
        assert result.returncode == 0, f"read {i}: {result.stderr}"
    figure(f"get, clean link: {spread(took)} (whole CLI runs)")


# ---------------------------------------------------------------- one-way partitions (c7)


def record_lines(plant):
    return record_path(plant).read_text(errors="replace").splitlines()


def set_feature_arrivals(plant, value, since):
    entries = [json.loads(line) for line in record_lines(plant)[since:]]
    return sum(1 for e in entries if e.get("method") == "SetFeature" and value in e.get("body", ""))


def wait_until(test, bound, what):
    deadline = time.monotonic() + bound
    while not test():
        assert time.monotonic() < deadline, what
        time.sleep(0.2)


class CliWriter:
    """A write by a CLI run: it connects first, so no request passes a cut of the answers."""

    def __init__(self, plant, env):
        self.plant, self.env = plant, env

    def write(self, value):
        result = self.plant.cli("--json", "set", self.plant.path("c7"), "KeySwitch",
                                f"Value={value}", bound=SHORT_BOUND, env=self.env)  # fmt: skip
        return result.returncode == 0, f"exit {result.returncode}"

    def stop(self):
        pass


class GatewayWriter:
    """A write through a gateway connected before the cut: the request gets out on the open
    connection, the answer is what is lost."""

    def __init__(self, plant, env):
        self.plant = plant
        config = gateway_config(plant, "gwc", plant.broker, {"oneway": "c7"})
        plant.script("run", "client", "gateway-c", str(GATEWAY), "--config", str(config), env=env)
        wait_until(lambda: gateway_states(plant, "gwc", "oneway")[-1:] == ["connected"], 30,
                   "the gateway never connected")  # fmt: skip

    def write(self, value):
        topic = "sorvik/gwc/oneway/KeySwitch/set"
        self.id = f"w{time.monotonic_ns()}"
        body = json.dumps({"attributes": [{"name": "Value", "value": value}], "id": self.id})
        self.plant.script("exec", "broker", "mosquitto_pub", "-h", self.plant.hosts["broker"],
                          "-q", "1", "-t", topic, "-m", body)  # fmt: skip
        results = lambda: [json.loads(p) for _, p in self.plant.broker.topic(f"{topic}/result")
                           if json.loads(p).get("id") == self.id]  # fmt: skip
        wait_until(results, SHORT_BOUND, f"no set/result within {SHORT_BOUND} s")
        return results()[0]["ok"], results()[0].get("name")

    def stop(self):
        self.plant.script("stop", "gateway-c")


# (row, the cut of c7, the writer, SetFeature arrivals). Requests that pass arrive once and are
# not sent again; a cut that also drops the handshake's answer lets none arrive.
ONE_WAY_ROWS = [
    ("answers dropped, requests pass", "answers", GatewayWriter, 1),
    ("everything c7 sends dropped", "out", CliWriter, 0),
]


@pytest.mark.parametrize("row,cut,writer,arrivals", ONE_WAY_ROWS, ids=[r[0] for r in ONE_WAY_ROWS])
def test_one_way_partition(plant, row, cut, writer, arrivals):
    env = plant.store("short", SHORT_WAITS)
    path = plant.path("c7")
    # The write turns the key from RUN to STOP: the record tells each arrival of this one.
    value = "STOP"
    set_run = plant.cli("--json", "set", path, "KeySwitch", "Value=RUN", bound=30)
    assert set_run.returncode == 0, set_run.stderr
    mark = len(record_lines(plant))
    writer = writer(plant, env)
    try:
        plant.script("cut", "c7", cut)
        # The write first, while the writer's connection still counts as open.
        started = time.monotonic()
        ok, outcome = writer.write(value)
        write_took = time.monotonic() - started
        assert not ok, f"{row}: a write through the cut"
        started = time.monotonic()
        read = plant.cli("--json", "get", path, "KeySwitch", bound=SHORT_BOUND, env=env)
        read_took = time.monotonic() - started
        assert read.returncode != 0, f"{row}: a read through the cut: {read.stdout}"
    finally:
        plant.reset("c7")
        writer.stop()
    arrived = set_feature_arrivals(plant, value, mark)
    assert arrived == arrivals, f"{row}: SetFeature arrived {arrived} times ({outcome})"
    after = plant.cli("--json", "get", path, "KeySwitch", bound=30)
    assert after.returncode == 0, f"{row}: {after.stderr}"
    assert (value_of(after.stdout, "Value") == value) == (arrived == 1), f"{row}: {after.stdout}"
    figure(f"one-way, {row}, ReceiveTimeout 3000: read failed after {read_took:.1f} s "
           f"(exit {read.returncode}), write failed after {write_took:.1f} s ({outcome}), "
           f"SetFeature arrived {arrived}x")  # fmt: skip


def test_held_poll_answer_dropped(plant):
    """A watch whose long poll's answer never comes: lost, bounded by ReceiveTimeout."""
    env = plant.store("short", SHORT_WAITS)
    watch = Lines(plant, "client", CLI, "--json", "watch", plant.path("c7"), "LED", "--check",
                  env=env)  # fmt: skip
    try:
        assert watch.wait_for(is_event("changed"), 30), "the watch never started"
        plant.script("cut", "c7", "answers")
        cut = time.monotonic()
        lost = watch.wait_for(is_event("lost"), SHORT_BOUND)
        assert lost, f"no lost within {SHORT_BOUND} s: {watch.snapshot()[-3:]}"
        figure(f"held poll's answer dropped, ReceiveTimeout 3000: lost after "
               f"{time.monotonic() - cut:.1f} s ({lost[2]})")  # fmt: skip
    finally:
        watch.stop()
        plant.reset("c7")


# ---------------------------------------------------------------- the long rows


POKE = """
import http.client, json, sys, time
count, every, port = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
control = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
for _ in range(count):
    time.sleep(every)
    stamp = f"{time.time():.6f}"
    body = json.dumps({"command": "set", "feature": "LED", "attributes": {"Run": stamp}})
    control.request("POST", "/control", body, {"Content-Type": "application/json"})
    answer = control.getresponse()
    answer.read()
    print(stamp if answer.status == 200 else f"status {answer.status}", flush=True)
"""
POKES = 100


def stamped(arrival, value, seen):
    """The latency of a value stamped with its time, once per value."""
    try:
        stamp = float(value)
    except (TypeError, ValueError):
        return None
    if value in seen:
        return None
    seen.add(value)
    return arrival - stamp


def lossy_row(plant, stopped):
    """Two minutes of 100 ms +- 20 ms each way and 1 % loss: reads, writes, a watch and the
    gateway, with no false lost; the lane changes the LED every second, stamped with its time."""
    plant.script("delay", "c4", "100+20")
    plant.script("loss", "c4", "1")
    path = plant.path("c4")
    watch = watching(plant, stopped, "c4", "--check", "--seconds", str(LOSSY_SECONDS))
    poke = Lines(plant, "c4", "/usr/bin/python3", "-c", POKE, POKES, 1, HTTP_PORT)
    stopped.append(poke)
    started = time.monotonic()
    reads, writes = [], []
    for i in range(200):
        if time.monotonic() - started > LOSSY_SECONDS - 15:
            break
        began = time.monotonic()
        result = plant.cli("--json", "get", path, "KeySwitch", bound=60)
        reads.append(time.monotonic() - began)
        assert result.returncode == 0, f"read {i}: {result.stderr}"
        if i % 4 == 3:
            value = ("STOP", "RUN")[i // 4 % 2]
            began = time.monotonic()
            result = plant.cli("--json", "set", path, "KeySwitch", f"Value={value}", bound=60)
            writes.append(time.monotonic() - began)
            assert result.returncode == 0, f"set {value}: {result.stderr}"
            assert value_of(result.stdout, "Value") == value, result.stdout
    assert poke.process.wait(LOSSY_SECONDS) == 0, "the changes did not all go out"
    assert watch.process.wait(60) == 0, f"watch: {watch.snapshot()[-3:]}"
    watch.reader.join(10)
    stamps = [text for _, text in poke.snapshot()]
    assert len(stamps) == POKES and all(not s.startswith("status") for s in stamps), stamps[-3:]
    seen, to_watch = set(), []
    for arrival, event in events(watch.snapshot()):
        assert event["event"] != "lost", f"a false lost: {event}"
        late = stamped(arrival, run_value(event.get("attributes", [])), seen)
        if late is not None:
            to_watch.append(late)
    assert stamps[-1] in seen, "the watch missed the last change"
    published, to_broker = set(), []
    deadline = time.monotonic() + 30
    while stamps[-1] not in published and time.monotonic() < deadline:
        for arrival, payload in gateway_messages(plant, "gwa", "lossy"):
            late = stamped(arrival, run_value(json.loads(payload)["attributes"]), published)
            if late is not None:
                to_broker.append(late)
        time.sleep(0.2)
    assert stamps[-1] in published, "the gateway never published the last change"
    assert seq_gaps([p for _, p in gateway_messages(plant, "gwa", "lossy")]) == []
    assert "lost" not in gateway_states(plant, "gwa", "lossy"), "the gateway told a false lost"
    figure(f"slow lossy link {LOSSY_SECONDS} s: get {spread(reads)}; set {spread(writes)} "
           f"(whole CLI runs)")  # fmt: skip
    figure(f"slow lossy link: change -> watch {spread(to_watch)}, {len(seen)} of {POKES} "
           f"changes seen; change -> gateway -> broker {spread(to_broker)}")  # fmt: skip


def cable_row(plant, stopped):
    """A pulled cable for 30 s with the defaults: the watch, the gateway and the explorer tell
    lost, then the return."""
    path = plant.path("c5")
    explorer = Lines(plant, "client", EXPLORER, "--bind", "127.0.0.1", "--port", "0",
                     "--module", MODULE)  # fmt: skip
    stopped.append(explorer)
    url = explorer.wait_for(lambda t: "token=" in t, 30)
    assert url, "the explorer never started"
    base, token = url[2].strip().split("?token=")
    body = json.dumps({"path": path, "feature": "LED"})
    assert plant.script("exec", "client", "curl", "-sf", "-H", "Content-Type: application/json",
                        "-d", body, f"{base}api/watch?token={token}",
                        check=False).returncode == 0  # fmt: skip
    stream = Lines(plant, "client", "curl", "-sN", f"{base}api/events?token={token}")
    stopped.append(stream)
    watch = watching(plant, stopped, "c5", "--reconnect")
    assert watch.wait_for(is_event("changed"), 60), "the watch never started"
    assert stream.wait_for(lambda t: '"change"' in t, 60), "the explorer never showed a change"
    plant.script("cut", "c5", "both")
    cut = time.time()
    lost = watch.wait_for(is_event("lost"), LOST_BOUND)
    assert lost, f"no lost within {LOST_BOUND} s of the cut"
    time.sleep(max(0.0, cut + CUT_SECONDS - time.time()))
    mended = time.time()  # the link may be back before the script returns
    plant.script("mend", "c5")
    restored = watch.wait_for(is_event("restored"), RESTORED_BOUND, since=lost[0])
    assert restored, f"no restored within {RESTORED_BOUND} s of the return"
    assert watch.wait_for(is_event("changed"), 10, since=restored[0]), "no change after restored"
    deadline = time.monotonic() + RESTORED_BOUND
    while gateway_states(plant, "gwa", "cable", cut)[-1:] != ["connected"]:
        assert time.monotonic() < deadline, gateway_states(plant, "gwa", "cable", cut)
        time.sleep(0.2)
    states = gateway_states(plant, "gwa", "cable", cut)
    assert in_order(states, ["lost", "reconnecting", "connected"]), states
    assert seq_gaps([p for _, p in gateway_messages(plant, "gwa", "cable")]) == []
    badge = badge_states(stream, plant.hosts["c5"], cut)
    while badge[-1:] != ["connected"]:
        assert time.monotonic() < deadline, badge
        time.sleep(0.2)
        badge = badge_states(stream, plant.hosts["c5"], cut)
    assert in_order(badge, ["lost", "connected"]), badge
    figure(f"pulled cable {CUT_SECONDS} s, defaults: watch lost after {lost[1] - cut:.1f} s, "
           f"restored {restored[1] - mended:.1f} s after the return; gateway {states}; "
           f"explorer badge {badge}")  # fmt: skip


def badge_states(stream, address, since):
    states = []
    for arrival, text in stream.snapshot():
        if arrival >= since and text.startswith("data: "):
            event = json.loads(text[6:])
            if event.get("type") == "state" and address in event.get("path", ""):
                states.append(event["state"])
    return states


def reboot_row(plant, stopped):
    """A controller host that reboots on a slow link: a new simulator, new connection
    identities; the watch and the gateway come back and go on."""
    plant.script("delay", "c6", "100+20")
    watch = watching(plant, stopped, "c6", "--reconnect")
    assert watch.wait_for(is_event("changed"), 60), "the watch never started"
    before = len(gateway_messages(plant, "gwa", "reboot"))
    plant.script("stop", "c6.controller")
    down = time.time()
    plant.start_controller("c6", *BLINK)
    restored = watch.wait_for(is_event("restored"), RESTORED_BOUND)
    assert restored, f"no restored within {RESTORED_BOUND} s of the reboot"
    assert watch.wait_for(is_event("changed"), 10, since=restored[0]), "no change after restored"
    deadline = time.monotonic() + RESTORED_BOUND
    while len(gateway_messages(plant, "gwa", "reboot")) < before + 5:
        assert time.monotonic() < deadline, "the gateway published nothing after the reboot"
        time.sleep(0.2)
    assert gateway_states(plant, "gwa", "reboot")[-1] == "connected"
    assert seq_gaps([p for _, p in gateway_messages(plant, "gwa", "reboot")]) == []
    figure(f"reboot on 100+-20 ms: watch restored {restored[1] - down:.1f} s after the stop; "
           f"gateway states {gateway_states(plant, 'gwa', 'reboot', down)}")  # fmt: skip


def partition_row(plant):
    """The broker cut off from the gateway for 30 s while the LED blinks: once it returns, every
    seq arrives (duplicates allowed, gaps not)."""
    deadline = time.monotonic() + 60
    while len(gateway_messages(plant, "gwb", "part")) < 3:
        assert time.monotonic() < deadline, "the gateway never published"
        time.sleep(0.2)
    plant.script("cut", "c8", "both", "broker")
    cut = time.time()
    time.sleep(PARTITION_SECONDS)
    plant.script("mend", "c8")
    mended = time.time()
    top = max(json.loads(p)["seq"] for _, p in gateway_messages(plant, "gwb", "part"))
    # 30 s of changes twice a second were queued meanwhile.
    wanted = top + PARTITION_SECONDS
    deadline = time.monotonic() + 90
    while True:
        messages = gateway_messages(plant, "gwb", "part")
        if max(json.loads(p)["seq"] for _, p in messages) >= wanted:
            break
        assert time.monotonic() < deadline, f"seq {wanted} never came; top {top}"
        time.sleep(0.2)
    caught = next(a for a, p in messages if json.loads(p)["seq"] >= wanted)
    assert seq_gaps([p for _, p in messages]) == [], seq_gaps([p for _, p in messages])
    during = sum(1 for a, _ in messages if cut + 1 < a < mended)
    figure(f"broker partitioned {PARTITION_SECONDS} s: {during} messages arrived during the cut, "
           f"seq {wanted} arrived {caught - mended:.1f} s after the return, no gap in "
           f"{len(messages)} messages")  # fmt: skip


LONG_ROWS = ["slow lossy link", "pulled cable", "reboot on a slow link", "broker partitioned"]


@pytest.mark.parametrize("row", LONG_ROWS)
def test_long_row(plant, row):
    plant.rows[row].outcome(LOSSY_SECONDS + 120)
