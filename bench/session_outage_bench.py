"""How soon each host tells an outage: a controller killed with SIGKILL (or stopped with SIGSTOP)
is reported lost after how long, and once a new one listens on the same port (or the stopped one
goes on) the host is back after how long. The hosts
watch the same controller through the same outage: a Session in this process, the CLI (`watch
--check` tells the loss, `watch --reconnect` the loss and the restoration), the gateway (its
controller's status topic on a mosquitto of the bench's own) and the explorer (the state events
of its API, which drive the page's badge). One outage per row: a killed controller with
SendRetries 1 and SendRetryPause 200 ms, with ReconnectAttempt 0 and at its default, beside the
defaults (ReceiveTimeout at its default), and a hung one with ReceiveTimeout 1000 ms; the
default backoff throughout. Every wait is bounded.

session_outage_bench.py [TREE]   (TREE: the release build, build/release by default)
"""

import http.client
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import sorvik
from sorvik.testing import Controller

PATH = "127.0.0.1\\PLC_1\\Tavix"
BOUND = 120.0  # seconds: a wait that takes longer is reported as a failure
QUICK = {"SendRetries": 1, "SendRetryPause": 200}


def killed(sim: Controller):
    """SIGKILL; the return is a new controller on the port."""
    sim._process.send_signal(signal.SIGKILL)
    return sim.start


def hung(sim: Controller):
    """SIGSTOP: connections are still taken, nothing is answered; the return is SIGCONT."""
    sim._process.send_signal(signal.SIGSTOP)
    return lambda: sim._process.send_signal(signal.SIGCONT)


# (what happens to the controller, the settings)
ROWS = {
    "killed, SendRetries 1, SendRetryPause 200, ReconnectAttempt 0":
        (killed, {**QUICK, "ReconnectAttempt": 0}),
    "killed, SendRetries 1, SendRetryPause 200": (killed, QUICK),
    "killed, defaults (SendRetries 10, SendRetryPause 1000, ReconnectAttempt 1)": (killed, {}),
    "hung, ReceiveTimeout 1000, SendRetries 1, SendRetryPause 200, ReconnectAttempt 0":
        (hung, {**QUICK, "ReceiveTimeout": 1000, "ReconnectAttempt": 0}),
}


class Host:
    """A host that watches PLC_1's LED; its events are ("up" | "lost", monotonic time)."""

    name = ""
    tells_return = True  # whether it reports the controller back after the outage

    def __init__(self) -> None:
        self.events: queue.Queue = queue.Queue()

    def told(self, what: str) -> None:
        self.events.put((what, time.monotonic()))

    def wait(self, what: str) -> float:
        """The time at which the host told `what`; raises queue.Empty after BOUND."""
        end = time.monotonic() + BOUND
        while True:
            event, at = self.events.get(timeout=max(end - time.monotonic(), 0.001))
            if event == what:
                return at

    def close(self) -> None:
        pass


class Program:
    """A program whose output lines go to on_line on a thread of their own, until it ends."""

    def __init__(self, args: list, on_line) -> None:
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.on_line = on_line
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self) -> None:
        for line in self.process.stdout:
            self.on_line(line.strip())

    def close(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class SessionHost(Host):
    name = "Session"
    STATES = {sorvik.SessionState.CONNECTED: "up", sorvik.SessionState.RESTORED: "up",
              sorvik.SessionState.LOST: "lost"}

    def __init__(self, tree: str) -> None:
        super().__init__()
        self.session = sorvik.Session(sorvik.Plc(), PATH, on_state=self._state)
        self.watch = self.session.subscribe("LED", lambda change: None)

    def _state(self, event: sorvik.SessionEvent) -> None:
        if event.state in self.STATES:
            self.told(self.STATES[event.state])

    def close(self) -> None:
        self.watch.cancel()
        self.session.close()


class CliHost(Host):
    EVENTS = {"changed": "up", "restored": "up", "lost": "lost"}

    def __init__(self, tree: str, option: str) -> None:
        super().__init__()
        self.name = f"CLI watch {option}"
        self.tells_return = option == "--reconnect"
        self.up = False
        self.program = Program([f"{tree}/tools/cli/sorvik", "--module", f"{tree}/src/libsorvik.so",
                                "--json", "watch", PATH, "LED", option], self._line)

    def _line(self, text: str) -> None:
        event = self.EVENTS.get(json.loads(text).get("event"))
        # Only the first values of each connection say it is up; later changes say nothing.
        if event == "up" and self.up:
            return
        self.up = event == "up"
        if event:
            self.told(event)

    def close(self) -> None:
        self.program.close()


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port: int) -> bool:
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class Broker:
    """mosquitto on a loopback port of its own, with a folder for it and the gateway."""

    def __init__(self) -> None:
        self.folder = tempfile.TemporaryDirectory(prefix="sorvik-bench-")
        self.port = free_port()
        conf = f"{self.folder.name}/mosquitto.conf"
        with open(conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n")
            if os.geteuid() == 0:
                f.write("user root\n")
        self.process = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not listening(self.port):
            if time.monotonic() > deadline:
                raise RuntimeError("mosquitto did not listen")
            time.sleep(0.02)

    def close(self) -> None:
        self.process.terminate()
        self.process.wait(10)
        self.folder.cleanup()


class GatewayHost(Host):
    """The gateway and a subscriber to its controller's status topic (retained, so the first
    state comes at the subscription)."""

    name = "gateway"
    STATES = {"connected": "up", "lost": "lost"}

    def __init__(self, tree: str, broker: Broker) -> None:
        super().__init__()
        folder = broker.folder.name
        config = f"{folder}/gateway.toml"
        with open(config, "w") as f:
            f.write(f'gateway = "gw"\nstate_dir = "{folder}/state"\n'
                    f'module = "{tree}/src/libsorvik.so"\n'
                    f'[broker]\nuri = "tcp://127.0.0.1:{broker.port}"\n'
                    f'[[controller]]\nname = "press"\npath = {json.dumps(PATH)}\n'
                    'watch = ["LED"]\n')
        self.gateway = Program([f"{tree}/tools/gateway/sorvik-gateway", "--config", config],
                               lambda line: None)
        self.subscriber = Program(["stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p",
                                   str(broker.port), "-t", "sorvik/gw/press/status"],
                                  self._status)

    def _status(self, text: str) -> None:
        state = self.STATES.get(json.loads(text).get("state"))
        if state:
            self.told(state)

    def close(self) -> None:
        self.gateway.close()
        self.subscriber.close()


class ExplorerHost(Host):
    """The explorer with LED watched, and a reader of its event stream."""

    name = "explorer"
    STATES = {"connected": "up", "lost": "lost"}

    def __init__(self, tree: str) -> None:
        super().__init__()
        self.explorer = subprocess.Popen(
            [f"{tree}/tools/explorer/sorvik-explorer", "--module", f"{tree}/src/libsorvik.so"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        url = urllib.parse.urlparse(self.explorer.stdout.readline().strip())
        self.port, self.token = url.port, urllib.parse.parse_qs(url.query)["token"][0]
        self.stream = http.client.HTTPConnection("127.0.0.1", self.port, timeout=BOUND)
        self.stream.request("GET", f"/api/events?token={self.token}")
        events = self.stream.getresponse()
        threading.Thread(target=self._read, args=(events,), daemon=True).start()
        self._watch()

    def _watch(self) -> None:
        request = http.client.HTTPConnection("127.0.0.1", self.port, timeout=BOUND)
        request.request("POST", f"/api/watch?token={self.token}",
                        json.dumps({"path": PATH, "feature": "LED"}),
                        {"Content-Type": "application/json"})
        reply = request.getresponse()
        reply.read()
        if reply.status != 200:
            raise RuntimeError(f"the explorer refused the watch: {reply.status}")

    def _read(self, events) -> None:
        try:
            for raw in events:
                line = raw.decode().strip()
                if line.startswith("data:"):
                    event = json.loads(line[5:])
                    if event.get("type") == "state" and event.get("state") in self.STATES:
                        self.told(self.STATES[event["state"]])
        except (OSError, ValueError):
            pass  # the stream ended with the explorer

    def close(self) -> None:
        self.explorer.terminate()
        self.explorer.wait(30)
        self.stream.close()


def one_outage(tree: str, fault, settings: dict) -> dict:
    """{host: (lost after s, back after s or None)} for one outage of the controller."""
    with Controller(args=["--long-poll-ms", "1000"], settings=settings) as sim:
        broker = Broker()
        hosts = []
        try:
            hosts = [SessionHost(tree), CliHost(tree, "--check"), CliHost(tree, "--reconnect"),
                     GatewayHost(tree, broker), ExplorerHost(tree)]
            for host in hosts:
                host.wait("up")
            # Each host's poll held at the controller: polling steadily, no read-back under way.
            if not sim.wait_for(lambda s: s.status()["heldRequests"] >= len(hosts), BOUND):
                raise queue.Empty
            began = time.monotonic()
            end = fault(sim)
            lost = {host.name: host.wait("lost") - began for host in hosts}
            end()
            back = time.monotonic()
            return {host.name: (lost[host.name],
                                host.wait("up") - back if host.tells_return else None)
                    for host in hosts}
        finally:
            for host in hosts:
                host.close()
            broker.close()


def main() -> int:
    tree = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    for name, (fault, settings) in ROWS.items():
        try:
            figures = one_outage(tree, fault, settings)
        except queue.Empty:
            print(f"{name}: a host did not answer within {BOUND:.0f} s")
            return 1
        print(f"{name}:")
        for host, (lost, back) in figures.items():
            restored = f", back {back:.2f} s after the return" if back is not None else ""
            print(f"  {host}: lost after {lost:.2f} s{restored}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
