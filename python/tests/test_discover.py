"""A discover in one process and a connect in another, against a simulator that announces a
name no resolver knows: only the address in the printed path reaches it. The datagram goes
to 127.0.0.1, never to a group, and the answer to a port of the test's own."""

import json
import socket
import subprocess
import sys

import sorvik
from sorvik.testing import Controller

# The child shortens the module's waits as the C++ suites' preload does: the fields of
# CSorvikTimings in order (channel 2, poller 2, discovery 6), today's numbers but the
# discovery's idle limit, so that it ends half a second after the last answer.
_DISCOVER = """
import ctypes, json, sorvik
plc = sorvik.Plc()
timings = (ctypes.c_uint32 * 10)(60000, 1000, 50, 100, 100, 100, 500, 10, 300, 10000)
ctypes.CDLL(sorvik.bundled_module()).SorvikTestUseTimings(timings)
print(json.dumps([c._asdict() for c in plc.discover()]))
"""


def _closed_tcp_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_a_discovered_path_connects_from_another_process():
    answer_port = _closed_tcp_port()
    args = ["--discovery", "--discovery-listen", "127.0.0.1", "--discovery-port", "0",
            "--answer-port", str(answer_port), "--announce", "plc-nowhere"]
    with Controller(args=args, settings={"MC_RES_PORT": answer_port}) as sim:
        line = sim._process.stdout.readline()
        assert line.startswith("discovery on "), line
        with open(sim.store, "a", encoding="utf-8") as store:
            store.write(f'"MC_IP_ADDR"="127.0.0.1"\n"MC_REQ_PORT"=dword:'
                        f'{int(line.rsplit(":", 1)[1]):08x}\n')
        child = subprocess.run([sys.executable, "-c", _DISCOVER], capture_output=True,
                               text=True, timeout=30)
        assert child.returncode == 0, child.stderr
        found = [sorvik.Controller(**c) for c in json.loads(child.stdout)]
        assert [(c.name, c.announced, c.network_address) for c in found] == [
            ("PLC_1", "plc-nowhere", "127.0.0.1"), ("Slot", "plc-nowhere", "127.0.0.1")]
        assert found[0].path == f"http://127.0.0.1:{sim.port}//goform/Request\\PLC_1\\Tavix"
        with sorvik.Plc().connect(found[0].path) as connection:
            assert connection.get("KeySwitch").value("Value") == "RUN"
