"""Session: state events and watches across a restart of the simulator, and a start while
the simulator is down."""

import asyncio
import queue

import pytest

import sorvik
from sorvik.testing import Controller

FAST = sorvik.Backoff(first=0.05, most=0.2, jitter=0.0)


def test_session_comes_back_after_a_restart_with_first_values_again(sim, plc):
    called = queue.SimpleQueue()
    with sorvik.Session(plc, "PLC_1", on_state=called.put, backoff=FAST) as session:
        assert called.get(timeout=10).state is sorvik.SessionState.CONNECTED
        watch = session.watch("KeySwitch", timeout=30)
        assert next(watch).attributes.value("Value") == "RUN"
        events = session.events(timeout=30)

        sim.restart()
        sim.set("KeySwitch", Value="STOP")
        states = []
        for event in events:
            states.append(event.state)
            if event.state is sorvik.SessionState.RESTORED:
                break
        assert states[0] is sorvik.SessionState.LOST
        assert sorvik.SessionState.RECONNECTING in states
        assert [called.get_nowait().state for _ in states] == states, "both forms alike"
        assert next(watch).attributes.value("Value") == "STOP", "first values of the new one"
        assert session.state.state is sorvik.SessionState.RESTORED
        assert session.get("KeySwitch").value("Value") == "STOP"
        watch.close()


def test_a_raising_state_callback_is_reported_and_the_session_goes_on(sim, plc, recwarn):
    def on_state(event):
        raise RuntimeError(event.state.name)

    with sorvik.Session(plc, "PLC_1", on_state=on_state, backoff=FAST) as session:
        assert session.get("KeySwitch").value("Value") == "RUN"
        assert sim.wait_for(lambda s: recwarn.list)
    [warning] = [w for w in recwarn.list if issubclass(w.category, sorvik.CallbackWarning)]
    assert str(warning.message.exception) == "CONNECTED"


def test_events_async_tells_a_loss_and_the_restoration_on_the_loop(sim, plc):
    async def states_of_an_outage(session):
        events = session.events_async(timeout=30)
        first = asyncio.ensure_future(anext(events))
        await asyncio.sleep(0)  # the listener is in before the fault
        await asyncio.to_thread(sim.fault, "http500@GetChangedFeature*1")
        states = [(await first).state]
        async for event in events:
            states.append(event.state)
            if event.state is sorvik.SessionState.RESTORED:
                break
        return states

    connected = queue.SimpleQueue()
    with sorvik.Session(plc, "PLC_1", on_state=connected.put, backoff=FAST) as session:
        assert connected.get(timeout=10).state is sorvik.SessionState.CONNECTED
        watch = session.subscribe("LED", lambda change: None)
        states = asyncio.run(states_of_an_outage(session))
        watch.cancel()
    assert states[0] is sorvik.SessionState.LOST
    assert states[-1] is sorvik.SessionState.RESTORED


@pytest.fixture
def stopped_sim():
    """A simulator that has run and is stopped, with one quick retry of a refused send."""
    settings = {"ReconnectAttempt": 0, "SendRetries": 1, "SendRetryPause": 50}
    with Controller(args=["--long-poll-ms", "300"], settings=settings) as sim:
        sim.stop()
        yield sim


@pytest.mark.parametrize("target", ["PLC_1", "127.0.0.1\\PLC_1\\Tavix"])
def test_a_session_may_start_while_its_controller_is_down(stopped_sim, target):
    sim, plc = stopped_sim, sorvik.Plc()
    with pytest.raises(sorvik.ConnectionFailure):
        sorvik.Session(plc, target, backoff=FAST)
    called = queue.SimpleQueue()
    with sorvik.Session(plc, target, on_state=called.put, backoff=FAST,
                        start="when_reachable") as session:
        first = called.get(timeout=10)
        assert (first.state, first.attempt, first.error) == (
            sorvik.SessionState.RECONNECTING, 1, None)
        second = called.get(timeout=10)
        assert second.state is sorvik.SessionState.RECONNECTING, "the first attempt failed"
        assert isinstance(second.error, sorvik.ConnectionFailure)
        with pytest.raises(sorvik.ConnectionFailure):
            session.get("KeySwitch")
        with pytest.raises(sorvik.ConnectionFailure):
            session.set("KeySwitch", Value="STOP")
        watch = session.watch("KeySwitch", timeout=30)

        sim.start()
        states = [called.get(timeout=20).state]
        while states[-1] is sorvik.SessionState.RECONNECTING:
            states.append(called.get(timeout=20).state)
        assert states[-1] is sorvik.SessionState.CONNECTED
        assert next(watch).attributes.value("Value") == "RUN", "the watch taken meanwhile"
        assert session.get("KeySwitch").value("Value") == "RUN", "the set was not kept"
        watch.close()


def test_start_names_one_of_its_ways(plc):
    with pytest.raises(ValueError, match="when_reachable"):
        sorvik.Session(plc, "PLC_1", start="later")
