"""What `sorvik watch --reconnect` prints through an outage, and when: the controller is killed
with SIGKILL a second after the watch began and a new one listens on its port some seconds
later. One row with the default settings, one with quick retries; each line of the watch with
its time from the kill. Every wait is bounded.

cli_reconnect_bench.py [TREE]   (TREE: a build tree, build/release by default)
"""

import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

BOUND = 120.0  # seconds: a wait that takes longer is reported as a failure
# (row, settings, seconds the controller stays down)
ROWS = [
    ("defaults (SendRetries 10, SendRetryPause 1000, ReconnectAttempt 1)", {}, 40.0),
    ("SendRetries 1, SendRetryPause 200, ReconnectAttempt 0",
     {"SendRetries": 1, "SendRetryPause": 200, "ReconnectAttempt": 0}, 3.0),
]


def simulator(program, port="0"):
    process = subprocess.Popen([program, "--bind", "127.0.0.1", "--port", port],
                               stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    line = process.stdout.readline().strip()
    if not line.startswith("listening on "):
        process.kill()
        raise RuntimeError(f"sorvik-controller did not start: {line!r}")
    return process, line.rsplit(":", 1)[1]


def stop(process):
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Watch:
    """sorvik watch PLC_1 LED --reconnect; its lines as (monotonic time, text)."""

    def __init__(self, cli, env):
        self.process = subprocess.Popen([cli, "watch", "PLC_1", "LED", "--reconnect"], env=env,
                                        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                        text=True)
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append((time.monotonic(), line.rstrip()))

    def wait_for(self, text):
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            if any(text in line for _, line in self.lines):
                return True
            time.sleep(0.02)
        return False

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def row(tree, name, settings, down):
    cli = os.path.join(tree, "tools", "cli", "sorvik")
    program = os.path.join(tree, "tools", "controller", "sorvik-controller")
    with tempfile.TemporaryDirectory(prefix="sorvik-bench-") as folder:
        env = dict(os.environ, SORVIK_REGISTRY=os.path.join(folder, "registry.reg"))
        controller, port = simulator(program)
        try:
            settings = {"Port_New": port, **settings}
            subprocess.run([cli, "register"], env=env, check=True, capture_output=True)
            for setting, value in settings.items():
                subprocess.run([cli, "settings", "set", setting, str(value)], env=env, check=True)
            watch = Watch(cli, env)
            if not watch.wait_for("LED #"):
                return print(f"{name}: the watch did not start")
            time.sleep(1.0)
            controller.send_signal(signal.SIGKILL)
            controller.wait()
            killed = time.monotonic()
            time.sleep(down)
            controller, _ = simulator(program, port)
            back = time.monotonic()
            restored = watch.wait_for("restored")
            watch.stop()
        finally:
            stop(controller)
    print(f"{name}: the controller was down {back - killed:.1f} s"
          f"{'' if restored else '; never restored'}")
    for arrival, line in watch.lines:
        print(f"  {arrival - killed:6.2f} s  {line}")


def main():
    tree = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    for name, settings, down in ROWS:
        row(tree, name, settings, down)


if __name__ == "__main__":
    main()
