"""Plc, Connection and Session: Sorvik's objects with Python's names and values."""

from __future__ import annotations

import asyncio
import os
import queue
from typing import AsyncIterator, Callable, Iterable, Iterator, Optional, Union

from . import _sorvik
from ._values import (Attributes, Backoff, Change, Controller, Feature, PairsLike,
                      SessionEvent, pairs_of)
from ._watch import AsyncWatch, LoopInbox, Watch, guarded, release_later

__all__ = ["Plc", "Connection", "Session", "Subscription", "bundled_module"]

Subscription = _sorvik.Subscription
Subscription.__doc__ = ("One registration with the component; cancel() removes it, and so does "
                        "dropping the object.")


def bundled_module() -> str:
    """The path of the component module that this package carries."""
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "libsorvik.so")


class _Features:
    """What a Connection and a Session share: reading, writing and watching features, and
    closing as a context manager."""

    _raw: object  # the extension's Connection or Session

    def close(self) -> None:
        """Releases the connection; it closes once its watches are gone too. It returns at
        once: what must still reach the controller is sent behind."""
        owned = [self._raw]
        self._raw = _Closed()
        release_later(owned)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    def features(self) -> list[Feature]:
        """The features offered at the connect, with their attribute names."""
        return [Feature(name, list(attributes)) for name, attributes in self._raw.features()]

    def get(self, feature: str, filter: PairsLike = None, **attributes: object) -> Attributes:
        """All attributes of ``feature``, or those that the filter names.

        Some features need a value to be read, given as a keyword or as pairs:
        ``get("Diagnostic", Language="ENGLISH")``.
        """
        return Attributes(self._raw.get(feature, pairs_of(filter, attributes)))

    def set(self, feature: str, values: PairsLike = None, **attributes: object) -> None:
        """Writes attributes of ``feature`` in the order given: ``set("KeySwitch",
        Value="STOP")``, or a list of pairs where a name repeats."""
        pairs = pairs_of(values, attributes)
        if not pairs:
            raise ValueError("set needs at least one attribute")
        self._raw.set(feature, pairs)

    def subscribe(self, feature: str, callback: Callable[[Change], object]) -> Subscription:
        """Calls ``callback(change)`` on a thread of the library for the first values of
        ``feature`` and each change, until the subscription is cancelled or dropped. A
        callback that raises is reported as a CallbackWarning; the watch goes on."""
        return self._raw.watch(feature, guarded(callback, Change._from))

    def watch(self, *features: str, timeout: Optional[float] = None) -> Watch:
        """An iterator over the changes of ``features`` (their first values first); it ends
        after ``timeout`` seconds without one, and when the loop is broken off."""
        return Watch(self._raw, features, timeout)

    def watch_async(self, *features: str, timeout: Optional[float] = None) -> AsyncWatch:
        """As ``watch``, for ``async for`` on the running asyncio loop."""
        return AsyncWatch(self._raw, features, timeout)


class Connection(_Features):
    """One open connection to one controller; a context manager.

    It is closed (registrations removed at the controller, then a Disconnect) by
    ``close()``, at the end of a ``with`` block, or when it and its watches are dropped.
    Closing returns at once whatever the controller does; the unregistrations and the
    Disconnect go on a thread of their own.
    """

    def __init__(self, raw: _sorvik.Connection) -> None:
        self._raw = raw

    @property
    def path(self) -> str:
        """The controller path that was connected."""
        return self._raw.path

    def on_lost(self, callback: Callable[[Exception], object]) -> Subscription:
        """Calls ``callback(error)`` once when the component gives up on the controller."""
        return self._raw.on_lost(guarded(callback, lambda error: error))

    def __repr__(self) -> str:
        return f"<sorvik.Connection {self._raw.path!r}>"


class Plc:
    """Sorvik's entry object: finds controllers and connects to them.

    ``Plc()`` uses the component module that the package carries, so nothing needs to be
    registered; ``Plc(module="path/to/libsorvik.so")`` loads another file, and
    ``Plc.registered()`` the one registered in the settings store.
    """

    def __init__(self, module: Union[str, os.PathLike, None] = None) -> None:
        path = os.fspath(module) if module is not None else bundled_module()
        self._raw = _sorvik.Plc.from_module(path)

    @classmethod
    def registered(cls) -> "Plc":
        """The module registered in the settings store (``sorvik register``)."""
        plc = cls.__new__(cls)
        plc._raw = _sorvik.Plc.registered()
        return plc

    def browse(self, hosts: Optional[Iterable[str]] = None) -> list[Controller]:
        """The controllers of ``hosts`` (``[protocol://]host[:port][/page]``); None: this
        host. A port in a name stays in the controller path; every request goes to the
        Port_New setting."""
        return [Controller(*c) for c in self._raw.browse(list(hosts or ()))]

    def discover(self) -> list[Controller]:
        """The controllers that answer the network discovery (takes 5 s or more), each with
        the address it answered from in its path, so that the path works in any process."""
        return [Controller(*c) for c in self._raw.discover()]

    def connect(self, target: str) -> Connection:
        """Connects to a controller path as ``browse`` gives it, or to the bare name of a
        controller on this host."""
        return Connection(self._raw.connect(target))


# How a Session may begin: whether it waits for its controller to become reachable.
_STARTS = {"or_raise": False, "when_reachable": True}


class Session(_Features):
    """Keeps one controller connected while it lives; a context manager.

    When the controller is lost it reconnects after the ``backoff``'s waits, registers the
    watches again and delivers their first values again, after the RESTORED event.
    ``on_state(event)`` gets each SessionEvent (CONNECTED first) on the session's thread;
    ``events()`` and ``events_async()`` give them as iterators.
    ``start="or_raise"`` connects in the constructor and raises when it cannot;
    ``start="when_reachable"`` returns at once in RECONNECTING (its first attempt right away,
    later ones after the backoff's waits) and CONNECTED follows when the controller answers.
    Calls fail with ConnectionFailure while the controller is lost or not yet connected; a
    ``set`` is never repeated. ``close()`` returns at once whatever the controller does.
    """

    def __init__(self, plc: Plc, target: str,
                 on_state: Optional[Callable[[SessionEvent], object]] = None,
                 backoff: Backoff = Backoff(), start: str = "or_raise") -> None:
        if start not in _STARTS:
            raise ValueError(f"start must be one of {', '.join(map(repr, _STARTS))}, "
                             f"not {start!r}")
        listeners: list = []  # the queues of events() and events_async()
        self._listeners = listeners

        def deliver(event: SessionEvent) -> None:
            for listener in list(listeners):
                listener.put(event)
            if on_state is not None:
                on_state(event)

        self._raw = _sorvik.Session(plc._raw, target, guarded(deliver, SessionEvent._from),
                                    backoff._tuple(), _STARTS[start])

    @property
    def state(self) -> SessionEvent:
        """The last state event."""
        return SessionEvent._from(self._raw.state())

    def events(self, timeout: Optional[float] = None) -> Iterator[SessionEvent]:
        """The state events from now on, as an iterator; it ends after ``timeout`` seconds
        without one (None: never), or when the loop is broken off."""
        listener: queue.SimpleQueue = queue.SimpleQueue()
        self._listeners.append(listener)
        try:
            while True:
                try:
                    yield listener.get(timeout=timeout)
                except queue.Empty:
                    return
        finally:
            self._listeners.remove(listener)

    async def events_async(self, timeout: Optional[float] = None) -> AsyncIterator[SessionEvent]:
        """As ``events``, for ``async for`` on the running asyncio loop."""
        listener = LoopInbox(asyncio.get_running_loop())
        self._listeners.append(listener)
        try:
            while True:
                try:
                    yield await asyncio.wait_for(listener.queue.get(), timeout)
                except asyncio.TimeoutError:
                    return
        finally:
            self._listeners.remove(listener)



class _Closed:
    """Stands for a closed connection or session: every use says so."""

    path = "(closed)"

    def __getattr__(self, name: str):
        raise ValueError("the connection is closed")
