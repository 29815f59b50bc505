"""sorvik.testing as users meet it: the pytest fixture and the store it points at."""

import os
import subprocess
import sys
import time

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


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


@pytest.mark.parametrize("ending", ["sys.exit(0)", "os._exit(0)"])
def test_a_script_that_ends_without_closing_leaves_no_simulator(ending):
    script = ("import os, sys\nfrom sorvik.testing import Controller\n"
              "sim = Controller().start()\nprint(sim._process.pid, flush=True)\n" + ending)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=30, check=True).stdout
    pid = int(out)
    deadline = time.monotonic() + 10
    while not gone(pid) and time.monotonic() < deadline:
        time.sleep(0.02)
    assert gone(pid)
