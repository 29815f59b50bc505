"""The plain values that Sorvik's calls give: controllers, features, attributes, changes."""

from __future__ import annotations

import enum
import time
from dataclasses import dataclass, field
from typing import Iterable, Mapping, NamedTuple, Optional, Tuple, Union

from ._errors import Error

__all__ = ["Attributes", "Controller", "Feature", "Change", "Backoff", "SessionState",
           "SessionEvent", "pairs_of"]


class Attributes(list):
    """A feature's attributes as ``(name, value)`` pairs, in the controller's order.

    Names may repeat; ``dict(attributes)`` or ``attributes.as_dict()`` keeps the last of
    each, ``attributes.value(name)`` gives the first.
    """

    def as_dict(self) -> dict[str, str]:
        """The attributes as a dict (the last value of a repeated name)."""
        return dict(self)

    def value(self, name: str, default: Optional[str] = None) -> Optional[str]:
        """The value of the first attribute called ``name``, else ``default``."""
        for attribute, value in self:
            if attribute == name:
                return value
        return default


class Controller(NamedTuple):
    """A controller as a browse lists it; ``path`` is ``address\\name\\type``.

    From a discover, the host in ``path`` is ``network_address``, where the controller
    answered, so the path connects from any process; ``announced`` is the name it announced.
    A browse leaves both empty.
    """

    path: str
    address: str
    name: str
    type: str
    status: str
    announced: str = ""
    network_address: str = ""


class Feature(NamedTuple):
    """A feature that the controller offered at the connect, with its attribute names."""

    name: str
    attributes: list[str]


@dataclass(frozen=True)
class Change:
    """A change of a watched feature, or its first values right after the registration.

    ``id`` is the registration's number, ``timestamp`` the arrival (``time.time()``).
    """

    feature: str
    id: int
    attributes: Attributes
    timestamp: float = field(default_factory=time.time)

    @classmethod
    def _from(cls, raw: tuple) -> "Change":
        feature, id_, attributes = raw
        return cls(feature, id_, Attributes(attributes))


@dataclass(frozen=True)
class Backoff:
    """The waits of a Session before each attempt to reconnect, in seconds.

    ``first``, then ``factor`` times longer each time up to ``most``, each drawn within
    ``±jitter`` (a fraction) of that; after ``max_attempts`` failed attempts it gives up
    (0: never).
    """

    first: float = 0.5
    factor: float = 2.0
    most: float = 1.0
    jitter: float = 0.2
    max_attempts: int = 0

    def _tuple(self) -> tuple:
        return (self.first, self.factor, self.most, self.jitter, self.max_attempts)


class SessionState(enum.Enum):
    """The states of a Session, in the order an outage passes them."""

    CONNECTED = "CONNECTED"
    LOST = "LOST"
    RECONNECTING = "RECONNECTING"
    RESTORED = "RESTORED"
    GAVE_UP = "GAVE_UP"


@dataclass(frozen=True)
class SessionEvent:
    """A state change of a Session.

    ``error``: why it was lost (LOST), why the attempt before failed (RECONNECTING, None
    before the first) or the last one (GAVE_UP). ``attempt`` counts from 1, ``delay`` is
    the wait before this attempt in seconds.
    """

    state: SessionState
    error: Optional[Error] = None
    attempt: int = 0
    delay: float = 0.0

    @classmethod
    def _from(cls, raw: tuple) -> "SessionEvent":
        state, error, attempt, delay = raw
        return cls(SessionState(state), error, attempt, delay)


PairsLike = Union[Mapping[str, object], Iterable[Tuple[str, object]], None]


def pairs_of(pairs: PairsLike, keywords: Mapping[str, object]) -> list[tuple[str, str]]:
    """``(name, str(value))`` pairs: a mapping's or a sequence's, then the keywords'."""
    items = pairs.items() if isinstance(pairs, Mapping) else (pairs or ())
    out = [(str(name), str(value)) for name, value in items]
    out.extend((name, str(value)) for name, value in keywords.items())
    return out
