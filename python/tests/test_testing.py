"""sorvik.testing as users meet it: the pytest fixture and the store it points at."""

import os

import pytest

import sorvik
from sorvik.testing import Controller


def test_the_fixture_runs_a_simulator_that_plc_objects_reach(sorvik_controller):
    assert os.environ["SORVIK_REGISTRY"] == sorvik_controller.store
    [first, _] = sorvik.Plc().browse()
    assert f":{sorvik_controller.port}/" in first.address
    sorvik_controller.set("KeySwitch", Value="STOP")
    assert sorvik_controller.values("KeySwitch") == {"Value": "STOP"}


def test_close_stops_it_and_gives_the_store_variable_back(monkeypatch):
    monkeypatch.setenv("SORVIK_REGISTRY", "/before")
    with Controller() as sim:
        assert sim.running and os.path.isfile(sim.store)
    assert not sim.running and not os.path.exists(sim.store)
    assert os.environ["SORVIK_REGISTRY"] == "/before"


def test_the_control_page_refuses_an_unknown_fault(sorvik_controller):
    with pytest.raises(ValueError):
        sorvik_controller.fault("nonsense")
