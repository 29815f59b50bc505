"""Plc and Connection against the simulator: the main paths and errors as exceptions."""

import ast
import ctypes
import pathlib
import threading
import time

import pytest

import sorvik
from conftest import PLC_PATH


def test_browse_cuts_each_path_into_its_parts(plc):
    found = plc.browse()
    assert [(c.name, c.type, c.status) for c in found] == [
        ("PLC_1", "Tavix", "RUN"), ("Slot", "TavixSlot", "STOP")]
    for c in found:
        assert c.path == "\\".join((c.address, c.name, c.type))
    assert len(plc.browse(["127.0.0.1"])) == 2


def test_connects_by_path_or_by_bare_name(plc):
    with plc.connect(PLC_PATH) as by_path, plc.connect("PLC_1") as by_name:
        assert by_path.path == PLC_PATH
        assert by_name.path == plc.browse()[0].path
        led = {f.name: f for f in by_path.features()}["LED"]
        assert led.attributes == ["Run", "Stop", "Error", "Maintenance"]


def test_get_keeps_the_controllers_order_and_reads_utf8(sim, conn):
    led = conn.get("LED")
    assert led[0] == ("Run", "On")
    assert dict(led) == led.as_dict() == sim.values("LED")
    assert led.value("Stop") == "Off" and led.value("Nothing") is None
    sim.set("Error", Text="Überhitzung ✓ 🔥")
    assert conn.get("Error").value("Text") == "Überhitzung ✓ 🔥"
    assert conn.get("Diagnostic", Language="ENGLISH") == [("Language", "ENGLISH")]


def test_set_writes_keywords_and_pairs_in_their_order(sim, conn):
    conn.set("KeySwitch", Value="STOP")
    assert conn.get("KeySwitch").value("Value") == "STOP"
    conn.set("OBExecution", [("WakeInterval", 20), ("SleepInterval", "6")])
    assert sim.values("OBExecution") == {"WakeInterval": "20", "SleepInterval": "6"}
    with pytest.raises(ValueError):
        conn.set("KeySwitch")


FAILURES = [
    # (what, fault switched on first, call, exception)
    ("a feature the controller did not offer", None,
     lambda plc, c: c.get("NoSuchFeature"), sorvik.FeatureInvalid),
    ("an unreadable feature", None, lambda plc, c: c.get("PLCInstance"), sorvik.GetFeatureFailed),
    ("a read-only feature written", None,
     lambda plc, c: c.set("LED", Run="On"), sorvik.SetFeatureFailed),
    ("a value that is not allowed", None,
     lambda plc, c: c.set("KeySwitch", Value="FLY"), sorvik.ParamInvalid),
    ("a feature that cannot be watched", None,
     lambda plc, c: c.watch("Personality"), sorvik.RegisterFeatureFailed),
    ("the controller refuses the read", "refuse@GetFeature",
     lambda plc, c: c.get("LED"), sorvik.GetFeatureFailed),
    ("an answer that is no message", "garbage@GetFeature",
     lambda plc, c: c.get("LED"), sorvik.ParserError),
    ("the controller refuses the connect", "refuse@Connect",
     lambda plc, c: plc.connect(PLC_PATH), sorvik.ConnectFailed),
    ("a name that no controller has", None,
     lambda plc, c: plc.connect("PLC_9"), sorvik.ParamInvalid),
]


@pytest.mark.parametrize("what, fault, call, expected", FAILURES, ids=[f[0] for f in FAILURES])
def test_result_codes_raise_their_class(sim, plc, conn, what, fault, call, expected):
    if fault:
        sim.fault(fault)
    with pytest.raises(expected) as raised:
        call(plc, conn)
    error = raised.value
    assert isinstance(error, sorvik.Error)
    assert (error.code, error.name) == (expected.code, expected.name)
    assert error.operation and str(error).startswith(error.operation)


REFUSALS = [
    # (call, what the message says the feature asks for)
    (lambda c: c.get("Diagnostic"), "Diagnostic needs the attribute Language=GERMAN|ENGLISH|FRENCH"),
    (lambda c: c.get("Security"), "Security needs the attribute Password"),
    (lambda c: c.set("KeySwitch", Value="BANANA"), "KeySwitch takes Value=MRES|STOP|RUN|RUNP"),
    (lambda c: c.watch("UsageEx"), "UsageEx cannot be watched; these can: AutoStart,"),
]


@pytest.mark.parametrize("call, said", REFUSALS, ids=[r[1].split()[0] for r in REFUSALS])
def test_a_refusal_says_what_the_feature_asks_for(conn, call, said):
    with pytest.raises(sorvik.Error) as raised:
        call(conn)
    assert said in str(raised.value)


@pytest.fixture
def stopped_sim():
    """A simulator that has run and is stopped: its port refuses, with one quick retry."""
    from sorvik.testing import Controller

    with Controller(settings={"SendRetries": 1, "SendRetryPause": 50}) as sim:
        sim.stop()
        yield sim


@pytest.mark.parametrize("target, host", [(PLC_PATH, "127.0.0.1"), ("PLC_1", "LOCALHOST")])
def test_a_failed_exchange_names_the_host_and_the_port(stopped_sim, target, host):
    with pytest.raises(sorvik.ConnectionFailure) as raised:
        sorvik.Plc().connect(target)
    said = f"no answer from {host} on port {stopped_sim.port} (the setting Port_New)"
    assert said in str(raised.value)


def test_a_module_that_cannot_load_is_a_com_error(tmp_path):
    with pytest.raises(sorvik.ComError) as raised:
        sorvik.Plc(module=tmp_path / "libnone.so")
    assert raised.value.name.startswith("HRESULT 0x") and raised.value.code > 0
    assert str(tmp_path / "libnone.so") in raised.value.operation


def test_a_closed_connection_refuses_calls(conn):
    conn.close()
    with pytest.raises(ValueError, match="closed"):
        conn.get("LED")


def test_one_class_per_result_code_and_the_stubs_name_each():
    stub = pathlib.Path(sorvik.__file__).with_name("_errors.pyi")
    stubbed = {node.name for node in ast.parse(stub.read_text()).body
               if isinstance(node, ast.ClassDef)}
    for code, cls in sorvik.RESULT_CODES.items():
        assert issubclass(cls, sorvik.Error) and cls.code == code
        assert getattr(sorvik, cls.__name__) is cls
        assert cls.__name__ in stubbed, f"{cls.__name__} missing in {stub.name}"
    assert sorvik.ConnectionFailure.name == "EFP_CONNECTION_FAILURE"
    codes = sorvik._sorvik.result_codes()
    assert [code for code, _, _ in codes] == list(range(len(codes)))
    assert len(sorvik.RESULT_CODES) == len(codes) - 1 == 18 and 0 not in sorvik.RESULT_CODES


def test_a_blocking_call_lets_other_threads_run(sim, conn):
    sim.fault("delay:1000@GetFeature*1")
    reader = threading.Thread(target=conn.get, args=("LED",))
    reader.start()
    # With the GIL held by the read, this thread would only go on once the read is done.
    deadline = time.monotonic() + 0.2
    while time.monotonic() < deadline:
        pass
    assert reader.is_alive(), "the read is still waiting for its answer"
    reader.join()


def test_registered_finds_the_module_through_the_store_once_it_registered(sim):
    with pytest.raises(sorvik.ComError):
        sorvik.Plc.registered()
    module = ctypes.CDLL(sorvik.bundled_module())
    assert module.DllRegisterServer() == 0  # S_OK, into the simulator's own store
    registered = sorvik.Plc.registered()
    assert registered.connect("PLC_1").get("KeySwitch").value("Value") == "RUN"
