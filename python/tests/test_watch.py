"""Watching: the iterator, asyncio, callbacks that raise, and Ctrl-C while waiting."""

import asyncio
import os
import signal
import threading
import warnings

import pytest

import sorvik


def no_registrations(sim):
    return sim.wait_for(lambda s: s.registrations() == 0)


def test_watch_gives_first_values_then_changes_and_unregisters_on_break(sim, conn):
    seen = []
    for change in conn.watch("LED", "KeySwitch", timeout=10):
        seen.append(change)
        if len(seen) == 2:
            assert sim.registrations() == 2
            sim.set("LED", Run="Blink")
        if change.attributes.value("Run") == "Blink":
            break
    assert {c.feature for c in seen[:2]} == {"LED", "KeySwitch"}, "the first values"
    assert seen[-1].feature == "LED" and seen[-1].id == seen[0].id or seen[1].id
    assert seen[-1].timestamp >= seen[0].timestamp
    assert no_registrations(sim), "breaking off unregisters"


def test_watch_ends_after_its_timeout_without_changes(sim, conn):
    changes = list(conn.watch("KeySwitch", timeout=0.5))
    assert [c.attributes for c in changes] == [[("Value", "RUN")]]
    assert no_registrations(sim)


def test_a_lost_controller_ends_the_watch_with_its_error(sim, conn):
    watch = conn.watch("LED", timeout=10)
    next(watch)
    sim.fault("http500@GetChangedFeature")
    with pytest.raises(sorvik.ParserError):
        next(watch)
    with pytest.raises(StopIteration):
        next(watch)


def test_watch_async_delivers_on_the_loop_and_unregisters_on_break(sim, conn):
    async def main():
        loop_thread = threading.get_ident()
        values = []
        async for change in conn.watch_async("LED", timeout=10):
            assert threading.get_ident() == loop_thread
            values.append(change.attributes.value("Run"))
            if len(values) == 1:
                await asyncio.to_thread(sim.set, "LED", Run="Blink")
            else:
                break
        return values

    assert asyncio.run(main()) == ["On", "Blink"]
    assert no_registrations(sim)


def test_watch_async_ends_after_its_timeout(sim, conn):
    async def main():
        return [c async for c in conn.watch_async("KeySwitch", timeout=0.5)]

    assert len(asyncio.run(main())) == 1
    assert no_registrations(sim)


def test_a_callback_that_raises_is_reported_once_per_raise_and_the_watch_goes_on(sim, conn):
    calls = []
    delivered = threading.Event()

    def callback(change):
        calls.append(change)
        if len(calls) == 1:
            raise ZeroDivisionError("first values")
        delivered.set()

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        subscription = conn.subscribe("LED", callback)
        sim.wait_for(lambda s: calls)
        sim.set("LED", Run="Blink")
        assert delivered.wait(10), "the poller survives the raise"
        subscription.cancel()
    reports = [w for w in caught if issubclass(w.category, sorvik.CallbackWarning)]
    assert len(reports) == 1
    assert isinstance(reports[0].message.exception, ZeroDivisionError)
    assert calls[-1].attributes.value("Run") == "Blink"
    assert no_registrations(sim)


def test_ctrl_c_during_a_blocking_watch_unregisters(sim, conn):
    watch = conn.watch("KeySwitch")
    assert next(watch).feature == "KeySwitch"
    # A shell without job control starts its background jobs with SIGINT ignored, and Python
    # keeps that: the interrupt would never come and this wait would never end.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            next(watch)  # no timeout: only the interrupt ends this wait
    finally:
        timer.join()
        signal.signal(signal.SIGINT, previous)
    assert no_registrations(sim)
    with pytest.raises(StopIteration):
        next(watch)
