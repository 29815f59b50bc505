"""Ends that never wait on the controller: closing a connection or a session, and breaking out
of a watch (sync or async), return at once whether the controller was killed, refuses, hangs, is
slow or trickles its answers; the releases go on behind. The faults are those of
tests/support/controller_faults.h."""

import asyncio
import os
import signal
import threading

import pytest

import sorvik

PLC_PATH = "127.0.0.1\\PLC_1\\Tavix"
END_BOUND = 3.0  # a hang guard, far above an end that sends nothing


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
