"""A discover in one process and a connect in another, against a simulator that announces a
name no resolver knows: only the address in the printed path reaches it. The datagram goes
to 127.0.0.1, never to a group, and the answer to a port of the test's own."""

import json
import os
import socket
import subprocess
import sys

import pytest

import sorvik
from sorvik.testing import Controller

# The child discovers with the tests' build of the module, whose waits it shortens as the C++
# suites' preload does: the fields of CSorvikTimings in order (channel 2, poller 2, discovery 6),
# today's numbers but the discovery's idle limit, so that it ends half a second after the last
# answer. The wheel's module has no such entry: with it the discovery would wait out 5 s.
_TESTING_MODULE = os.environ.get("SORVIK_TESTING_MODULE")
_DISCOVER = """
import ctypes, json, sorvik, sys
plc = sorvik.Plc(module=sys.argv[1])
timings = (ctypes.c_uint32 * 10)(60000, 1000, 50, 100, 100, 100, 500, 10, 300, 10000)
ctypes.CDLL(sys.argv[1]).SorvikTestUseTimings(timings)
print(json.dumps([c._asdict() for c in plc.discover()]))
"""


def _closed_tcp_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.skipif(_TESTING_MODULE is None,
                    reason="needs SORVIK_TESTING_MODULE, the tests' build of the module "
                    "(make lane-python sets it)")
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
        child = subprocess.run([sys.executable, "-c", _DISCOVER, _TESTING_MODULE],
                               capture_output=True, text=True, timeout=30)
        assert child.returncode == 0, child.stderr
        found = [sorvik.Controller(**c) for c in json.loads(child.stdout)]
        assert [(c.name, c.announced, c.network_address) for c in found] == [
            ("PLC_1", "plc-nowhere", "127.0.0.1"), ("Slot", "plc-nowhere", "127.0.0.1")]
        assert found[0].path == f"http://127.0.0.1:{sim.port}//goform/Request\\PLC_1\\Tavix"
        with sorvik.Plc().connect(found[0].path) as connection:
            assert connection.get("KeySwitch").value("Value") == "RUN"
