"""Watching features: callbacks that cannot kill the poller, and the iterators over changes."""

from __future__ import annotations

import asyncio
import queue
import sys
import threading
import time
import warnings
from typing import Any, Callable, Optional

from ._errors import CallbackWarning
from ._values import Change

__all__ = ["guarded", "release_later", "Watch", "AsyncWatch", "LoopInbox"]

_WAKE_EVERY = 0.1  # seconds


def guarded(callback: Callable[[Any], Any], convert: Callable[[Any], Any]) -> Callable:
    """callback(convert(raw)) for the library's thread: what it raises is reported once,
    as a CallbackWarning, and the deliveries go on."""

    def call(raw):
        try:
            callback(convert(raw))
        except Exception as exception:  # noqa: BLE001 - reported, never lost
            warnings.warn(CallbackWarning(
                f"callback {getattr(callback, '__qualname__', callback)!s} raised "
                f"{exception!r}; the watch goes on", exception), stacklevel=1)

    return call


def release_later(owned: list) -> None:
    """Drops what owned holds on a thread of its own: those releases talk to the controller
    (unregistrations, a Disconnect), and an ending host or event loop does not wait for them.
    Each ends after the component's send retries; a process that exits meanwhile ends it."""
    if not owned:
        return
    if sys.is_finalizing():
        owned.clear()  # no thread starts now; the library leaves the releases to the exit
        return
    try:
        threading.Thread(target=owned.clear, name="sorvik-release", daemon=True).start()
    except RuntimeError:
        owned.clear()  # the interpreter is ending and starts no thread: released here


class _Registrations:
    """One registration per feature and the lost-controller check, made and removed as one."""

    def __init__(self, source, features: tuple[str, ...], deliver: Callable) -> None:
        if not features:
            raise ValueError("watch needs at least one feature")
        self._source = source
        self._features = features
        self._deliver = deliver
        self._subscriptions: list = []

    def open(self) -> None:
        try:
            for feature in self._features:
                self._subscriptions.append(self._source.watch(feature, self._on_change))
            on_lost = getattr(self._source, "on_lost", None)
            if on_lost is not None:
                self._subscriptions.append(on_lost(self._deliver))
        except BaseException:
            self.close()
            raise

    def close(self) -> None:
        # Dropped, not cancelled: after a lost controller there is nothing to unregister, and
        # the library's owners drop that refusal as a destructor must. The source goes too,
        # so a failed watch held by a traceback keeps no connection open.
        owned = [*self._subscriptions, self._source]
        self._subscriptions = []
        self._source = None
        release_later(owned)

    def _on_change(self, raw: tuple) -> None:
        self._deliver(Change._from(raw))


class Watch:
    """An iterator over the changes of watched features (first values included).

    The iteration ends after ``timeout`` seconds without a change (None: never); it raises
    the error when the controller is lost. Breaking off, an exception (KeyboardInterrupt
    too), ``close()`` or the end of a ``with`` block removes the registrations.
    """

    def __init__(self, source, features: tuple[str, ...], timeout: Optional[float]) -> None:
        self._timeout = timeout
        self._queue: queue.SimpleQueue = queue.SimpleQueue()
        self._registrations = _Registrations(source, features, self._queue.put)
        self._open = True
        # A refused registration's traceback holds this frame: it must not hold the
        # connection open too.
        del source
        self._registrations.open()

    def __iter__(self) -> "Watch":
        return self

    def __next__(self) -> Change:
        if not self._open:
            raise StopIteration
        try:
            item = self._next_item()
        except queue.Empty:
            self.close()
            raise StopIteration from None
        except BaseException:
            self.close()
            raise
        if isinstance(item, BaseException):
            self.close()
            raise item
        return item

    def _next_item(self):
        # In slices: a Ctrl-C that lands on one of the library's threads reaches Python only
        # when the main thread wakes, and a wait without an end would never wake.
        end = None if self._timeout is None else time.monotonic() + self._timeout
        while True:
            left = _WAKE_EVERY if end is None else min(_WAKE_EVERY, end - time.monotonic())
            try:
                return self._queue.get(timeout=max(left, 0.0))
            except queue.Empty:
                if end is not None and time.monotonic() >= end:
                    raise

    def close(self) -> None:
        """Removes the registrations; the iteration ends."""
        self._open = False
        self._registrations.close()

    def __enter__(self) -> "Watch":
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    def __del__(self) -> None:
        if hasattr(self, "_registrations"):
            self.close()


class LoopInbox:
    """A queue on a loop that the library's threads fill; it holds no reference to its
    watch, so a watch broken off is freed at once."""

    def __init__(self, loop: Optional[asyncio.AbstractEventLoop] = None) -> None:
        self.loop = loop
        self.queue: Optional[asyncio.Queue] = asyncio.Queue() if loop else None

    def put(self, item) -> None:
        try:
            self.loop.call_soon_threadsafe(self.queue.put_nowait, item)
        except RuntimeError:
            pass  # the loop is closed: nobody waits for this change any more


class AsyncWatch:
    """An asynchronous iterator over changes, delivered on the running asyncio loop.

    The registrations are made and removed on a worker thread so the loop never waits on
    the network; breaking off, ``aclose()``, the end of an ``async with`` block, the
    ``timeout`` or a lost controller (raised) remove them.
    """

    def __init__(self, source, features: tuple[str, ...], timeout: Optional[float]) -> None:
        self._timeout = timeout
        self._inbox = LoopInbox()
        self._registrations = _Registrations(source, features, self._inbox.put)
        self._state = "new"

    def __aiter__(self) -> "AsyncWatch":
        return self

    async def __anext__(self) -> Change:
        if self._state == "new":
            self._inbox.loop = asyncio.get_running_loop()
            self._inbox.queue = asyncio.Queue()
            self._state = "open"
            await asyncio.to_thread(self._registrations.open)
        if self._state != "open":
            raise StopAsyncIteration
        try:
            item = await asyncio.wait_for(self._inbox.queue.get(), self._timeout)
        except asyncio.TimeoutError:
            await self.aclose()
            raise StopAsyncIteration from None
        except BaseException:
            await asyncio.shield(self.aclose())
            raise
        if isinstance(item, BaseException):
            await self.aclose()
            raise item
        return item

    async def aclose(self) -> None:
        """Removes the registrations; the iteration ends."""
        self._state = "closed"
        await asyncio.to_thread(self._registrations.close)

    async def __aenter__(self) -> "AsyncWatch":
        return self

    async def __aexit__(self, *exc_info) -> None:
        await self.aclose()

    def __del__(self) -> None:
        if hasattr(self, "_registrations"):
            self._registrations.close()
