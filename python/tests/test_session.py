"""Session: state events and watches across a restart of the simulator."""

import queue

import sorvik

FAST = sorvik.Backoff(first=0.05, most=0.2, jitter=0.0)


def test_session_comes_back_after_a_restart_with_first_values_again(sim, plc):
    events = queue.SimpleQueue()
    with sorvik.Session(plc, "PLC_1", on_state=events.put, backoff=FAST) as session:
        assert events.get(timeout=10).state is sorvik.SessionState.CONNECTED
        watch = session.watch("KeySwitch", timeout=30)
        assert next(watch).attributes.value("Value") == "RUN"

        sim.restart()
        sim.set("KeySwitch", Value="STOP")
        states = []
        while sorvik.SessionState.RESTORED not in states:
            states.append(events.get(timeout=30).state)
        assert states[0] is sorvik.SessionState.LOST
        assert sorvik.SessionState.RECONNECTING in states
        assert next(watch).attributes.value("Value") == "STOP", "first values of the new one"
        assert session.state.state is sorvik.SessionState.RESTORED
        assert session.get("KeySwitch").value("Value") == "STOP"
        watch.close()
