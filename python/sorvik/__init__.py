"""Sorvik for Python: browse, connect to, read, write and watch industrial controllers.

    import sorvik
    with sorvik.Plc().connect("PLC_1") as conn:
        print(dict(conn.get("LED")))
        for change in conn.watch("LED", timeout=10):
            print(change.feature, change.attributes)

Errors are ``sorvik.Error`` with ``.code`` and ``.name``, one subclass per result code
(``sorvik.ConnectionFailure``, ``sorvik.FeatureInvalid``, ...). ``sorvik.testing`` starts
the controller simulator for tests.
"""

from ._client import Connection, Plc, Session, Subscription, bundled_module
from ._errors import *  # noqa: F401,F403 - the error classes made from the result codes
from ._errors import __all__ as _error_names
from ._values import (Attributes, Backoff, Change, Controller, Feature, SessionEvent,
                      SessionState)
from ._watch import AsyncWatch, Watch

__all__ = ["Plc", "Connection", "Session", "Subscription", "Watch", "AsyncWatch",
           "Attributes", "Backoff", "Change", "Controller", "Feature", "SessionEvent",
           "SessionState", "bundled_module"] + [n for n in _error_names if n != "error_from"]
__version__ = "0.1.0"

for _name in __all__:  # help() and reprs name the package, not its private modules
    _object = globals()[_name]
    if isinstance(_object, type) and _object.__module__.startswith("sorvik._"):
        _object.__module__ = "sorvik"
