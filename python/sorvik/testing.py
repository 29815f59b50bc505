"""Test your scripts without hardware: the controller simulator on loopback.

    from sorvik.testing import Controller

    with Controller() as sim:          # a free port, a settings store of its own
        conn = sorvik.Plc().connect("PLC_1")
        sim.set("LED", Run="Blink")    # a change at the controller
        sim.fault("refuse@GetFeature") # the controller refuses the next reads

With pytest, ``pytest_plugins = ["sorvik.testing"]`` in a conftest.py gives the fixture
``sorvik_controller``. The simulator is the one the package carries, else
``$SORVIK_CONTROLLER``, else ``sorvik-controller`` on the PATH.
"""

from __future__ import annotations

import ctypes
import json
import os
import selectors
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
import weakref
from typing import Mapping, Optional, Sequence

__all__ = ["Controller", "find_program"]

_DEFAULTS_KEY = "HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Merivox\\General\\Defaults"
_START_BOUND = 20.0
_PR_SET_PDEATHSIG = 1
# Straight to loopback: a proxy of the environment must not see the control page.
_OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def find_program() -> str:
    """The path of sorvik-controller: the package's own, $SORVIK_CONTROLLER or the PATH's."""
    bundled = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sorvik-controller")
    for candidate in (os.environ.get("SORVIK_CONTROLLER"), bundled,
                      shutil.which("sorvik-controller")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise FileNotFoundError("sorvik-controller not found; set SORVIK_CONTROLLER")


def _store_text(port: int, settings: Mapping[str, int]) -> str:
    lines = [f'"{name}"=dword:{value:08x}' for name, value in {"Port_New": port,
                                                               **settings}.items()]
    return "Windows Registry Editor Version 5.00\n\n[" + _DEFAULTS_KEY + "]\n" + \
        "\n".join(lines) + "\n"


# Looked up here, not in the child: a fork copies the loader's lock as another thread held it
# (the library's threads resolve names and load modules while a release finishes), and a
# child that loads anything then may find it held for ever.
_PRCTL = ctypes.CDLL(None, use_errno=True).prctl


def _die_with_parent() -> None:
    # In the child: SIGKILL when the test process dies, however it dies.
    _PRCTL(_PR_SET_PDEATHSIG, signal.SIGKILL)


def _end(process: subprocess.Popen, bound: float) -> None:
    process.terminate()
    try:
        process.wait(bound)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    process.stdout.close()


class Controller:
    """sorvik-controller on a free loopback port, with a settings store that points at it.

    While it runs, ``$SORVIK_REGISTRY`` names that store, so Plc objects of this process
    talk to it. ``args`` go to the simulator (e.g. ``["--long-poll-ms", "300"]``),
    ``settings`` are further DWORD settings of the store (e.g. ``{"ReconnectAttempt": 0}``).
    The simulator ends with the object, at the script's exit, and when the thread that
    started it dies, so start it from one that outlives it.
    """

    def __init__(self, args: Sequence[str] = (), settings: Optional[Mapping[str, int]] = None,
                 program: Optional[str] = None) -> None:
        self.program = program or find_program()
        self.args = list(args)
        self.settings = dict(settings or {})
        self.port = 0
        self._process: Optional[subprocess.Popen] = None
        self._folder = tempfile.TemporaryDirectory(prefix="sorvik-store-")
        self.store = os.path.join(self._folder.name, "registry.reg")
        self._previous_store: Optional[str] = None

    # The lifetime ---------------------------------------------------------------------
    def start(self, *more_args: str) -> "Controller":
        """Starts the simulator (on its former port when it ran before) and points the
        store at it."""
        port = ["--port", str(self.port)] if self.port else []
        self._process = subprocess.Popen(
            [self.program, "--port", "0", *self.args, *port, *more_args],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
            preexec_fn=_die_with_parent)
        # A script that ends without closing leaves no simulator behind either.
        self._finalizer = weakref.finalize(self, _end, self._process, 5.0)
        self.port = self._listening_port()
        with open(self.store, "w", encoding="utf-8") as store:
            store.write(_store_text(self.port, self.settings))
        if self._previous_store is None:
            self._previous_store = os.environ.get("SORVIK_REGISTRY", "")
        if os.environ.get("SORVIK_REGISTRY") != self.store:
            # Not again on a restart: the library's threads read the environment meanwhile.
            os.environ["SORVIK_REGISTRY"] = self.store
        return self

    def _listening_port(self) -> int:
        with selectors.DefaultSelector() as selector:
            selector.register(self._process.stdout, selectors.EVENT_READ)
            ready = selector.select(_START_BOUND)
        line = self._process.stdout.readline() if ready else ""
        if not line.startswith("listening on "):
            self.stop()
            raise RuntimeError(f"sorvik-controller did not start: {line!r}")
        return int(line.rsplit(":", 1)[1])

    def stop(self, bound: float = 5.0) -> None:
        """Stops the simulator (SIGTERM, SIGKILL after bound); the store stays."""
        process, self._process = self._process, None
        if process is not None:
            self._finalizer.detach()
            _end(process, bound)

    def restart(self, *more_args: str) -> None:
        """Stops the simulator and starts a fresh one on the same port."""
        self.stop()
        self.start(*more_args)

    def close(self) -> None:
        """Stops the simulator, removes the store and restores $SORVIK_REGISTRY."""
        self.stop()
        if self._previous_store is not None:
            if self._previous_store:
                os.environ["SORVIK_REGISTRY"] = self._previous_store
            else:
                os.environ.pop("SORVIK_REGISTRY", None)
            self._previous_store = None
        self._folder.cleanup()

    @property
    def running(self) -> bool:
        return self._process is not None and self._process.poll() is None

    def __enter__(self) -> "Controller":
        return self.start()

    def __exit__(self, *exc_info) -> None:
        self.close()

    # The control page -----------------------------------------------------------------
    def control(self, command: str, **fields) -> dict:
        """Sends one command to the control page; its JSON answer."""
        body = json.dumps({"command": command, **fields}).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/control", data=body,
                                         headers={"Content-Type": "application/json"})
        try:
            with _OPENER.open(request, timeout=10) as reply:
                return json.load(reply)
        except urllib.error.HTTPError as refused:
            raise ValueError(json.load(refused).get("error", str(refused))) from None

    def set(self, feature: str, **attributes: object) -> None:
        """Changes attributes at the controller, as its own program would."""
        self.control("set", feature=feature,
                     attributes={name: str(value) for name, value in attributes.items()})

    def fault(self, spec: str) -> None:
        """Switches a fault on, e.g. ``"refuse@GetFeature"`` or ``"http500@Connect"``."""
        self.control("fault", fault=spec)

    def clear_faults(self) -> None:
        self.control("clear-faults")

    def status(self) -> dict:
        """Connections, registrations, held polls, faults and the requests answered."""
        return self.control("status")

    def values(self, feature: str, controller: str = "PLC_1") -> dict[str, str]:
        """A feature's attributes as the simulator holds them now."""
        for entry in self.control("model")["controllers"]:
            if entry.get("name") != controller:
                continue
            for candidate in entry["features"]:
                if candidate.get("name") == feature:
                    return dict(candidate["attributes"])
        raise KeyError(feature)

    def registrations(self) -> int:
        """The registrations that the simulator holds now, over all connections."""
        return sum(sum(c["registrations"].values()) for c in self.status()["connections"])

    def wait_for(self, predicate, bound: float = 10.0) -> bool:
        """Polls ``predicate(self)`` until it holds, for up to ``bound`` seconds."""
        deadline = time.monotonic() + bound
        while not predicate(self):
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.02)
        return True


try:
    import pytest
except ImportError:  # the fixture only for those who have pytest
    pass
else:
    __all__.append("sorvik_controller")

    @pytest.fixture
    def sorvik_controller():
        """A running Controller with a store of its own, closed after the test."""
        with Controller() as controller:
            yield controller
