"""Ends that never wait on the controller: closing a connection or a session, and breaking out
of a watch (sync or async), return at once whether the controller was killed, refuses, hangs, is
slow or trickles its answers; the releases go on behind. The faults are those of
tests/support/controller_faults.h."""

import asyncio
import os
import signal
import subprocess
import sys
import threading

import pytest

import sorvik

PLC_PATH = "127.0.0.1\\PLC_1\\Tavix"
END_BOUND = 3.0  # a hang guard, far above an end that sends nothing
EXIT_BOUND = 20.0  # a hang guard for a whole interpreter's end


def _signal(sim, number):
    os.kill(sim._process.pid, number)


FAULTS = {
    "killed": (lambda sim: _signal(sim, signal.SIGKILL), None),
    "refused": (lambda sim: sim.fault("stop-listening:60000"), None),
    "hung": (lambda sim: _signal(sim, signal.SIGSTOP), lambda sim: _signal(sim, signal.SIGCONT)),
    "slow": (lambda sim: sim.fault("delay:5000"), None),
    "trickle": (lambda sim: sim.fault("trickle:200"), None),
}


def _end_connection(plc, begin):
    conn = plc.connect(PLC_PATH)
    watch = conn.watch("LED", timeout=10)
    next(watch)
    begin()

    def end():
        watch.close()
        conn.close()
    return end


def _break_sync_watch(plc, begin):
    conn = plc.connect(PLC_PATH)

    def end():
        for _ in conn.watch("LED", "KeySwitch", timeout=10):
            begin()
            break
        conn.close()
    return end


def _break_async_watch(plc, begin):
    conn = plc.connect(PLC_PATH)

    async def main():
        async for _ in conn.watch_async("LED", "KeySwitch", timeout=10):
            await asyncio.to_thread(begin)
            break
        conn.close()

    return lambda: asyncio.run(main())


def _close_session(plc, begin):
    session = sorvik.Session(plc, PLC_PATH)
    watch = session.watch("LED", timeout=10)
    next(watch)
    begin()

    def end():
        watch.close()
        session.close()
    return end


HOSTS = {
    "connection": _end_connection,
    "sync watch": _break_sync_watch,
    "async watch": _break_async_watch,
    "session": _close_session,
}


@pytest.mark.parametrize("fault", list(FAULTS))
@pytest.mark.parametrize("host", list(HOSTS))
def test_an_end_returns_at_once_whatever_the_controller_does(sim, plc, host, fault):
    begin, finish = FAULTS[fault]
    end = HOSTS[host](plc, lambda: begin(sim))
    thread = threading.Thread(target=end, daemon=True)
    thread.start()
    thread.join(END_BOUND)
    returned = not thread.is_alive()
    if finish is not None:
        finish(sim)
    thread.join(30)
    assert returned, f"{host} waited on the {fault} controller"


# A script that ends while its releases go on, or with a watch it never closed: the process
# still exits, and cleanly.
_ENDING_SCRIPT = """
import sys
import sorvik
conn = sorvik.Plc().connect(sys.argv[1])
watch = conn.watch("LED", timeout=10)
next(watch)
if sys.argv[2] == "closed":
    watch.close()
    conn.close()
print("ready", flush=True)
sys.stdin.readline()
"""


@pytest.mark.parametrize("ending", ["closed", "left open"])
@pytest.mark.parametrize("fault", ["slow", "hung"])
def test_a_script_that_ends_meanwhile_exits(sim, fault, ending):
    begin, finish = FAULTS[fault]
    child = subprocess.Popen(
        [sys.executable, "-c", _ENDING_SCRIPT, PLC_PATH, ending],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        begin(sim)
        child.stdin.close()  # the script ends now
        code = child.wait(EXIT_BOUND)
    finally:
        child.kill()
        child.wait()
        if finish is not None:
            finish(sim)
    assert code == 0, f"the script ended with {code}"
