"""How soon a Session tells an outage: a controller killed with SIGKILL is reported LOST after
how long, and once a new one listens on the same port the session is RESTORED after how long,
with SendRetries 1 and SendRetryPause 200 ms beside the defaults (ReceiveTimeout and
ReconnectAttempt at their defaults, the Session's default backoff). One outage per row, each
wait bounded."""

import queue
import signal
import sys
import time

import sorvik
from sorvik.testing import Controller

PATH = "127.0.0.1\\PLC_1\\Tavix"
BOUND = 120.0  # seconds: a row that takes longer is reported as a failure
ROWS = {
    "SendRetries 1, SendRetryPause 200": {"SendRetries": 1, "SendRetryPause": 200},
    "defaults (SendRetries 10, SendRetryPause 1000)": {},
}


def wait_state(events: queue.Queue, state: sorvik.SessionState) -> float:
    """The time at which the session told state; raises after BOUND."""
    end = time.monotonic() + BOUND
    while True:
        event, at = events.get(timeout=max(end - time.monotonic(), 0.001))
        if event.state == state:
            return at


def one_outage(settings: dict) -> tuple[float, float]:
    events: queue.Queue = queue.Queue()
    with Controller(args=["--long-poll-ms", "1000"], settings=settings) as sim:
        plc = sorvik.Plc()
        session = sorvik.Session(plc, PATH, on_state=lambda e: events.put((e, time.monotonic())))
        try:
            wait_state(events, sorvik.SessionState.CONNECTED)
            with session.watch("LED", timeout=BOUND) as watch:
                next(watch)
                killed = time.monotonic()
                sim._process.send_signal(signal.SIGKILL)
                lost = wait_state(events, sorvik.SessionState.LOST) - killed
                sim.start()
                back = time.monotonic()
                restored = wait_state(events, sorvik.SessionState.RESTORED) - back
        finally:
            session.close()
    return lost, restored


def main() -> int:
    for name, settings in ROWS.items():
        try:
            lost, restored = one_outage(settings)
        except queue.Empty:
            print(f"{name}: no answer within {BOUND:.0f} s")
            return 1
        print(f"{name}: lost after {lost:.2f} s, restored {restored:.2f} s after the return")
    return 0


if __name__ == "__main__":
    sys.exit(main())
