"""Session: state events and watches across a restart of the simulator."""

import queue

import sorvik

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
