"""Sorvik's errors: ``Error`` and one subclass per result code of the component.

The subclasses are made from the component's own table of result codes, so a code added
there has its class here without a change to this file.
"""

from __future__ import annotations

from . import _sorvik

__all__ = ["Error", "ComError", "CallbackWarning", "error_from", "RESULT_CODES"]


class Error(Exception):
    """A failed call of Sorvik.

    ``code`` is the component's result code (``ConnectionFailure.code == 7``), or the
    HRESULT for a ``ComError``; ``name`` is its name (``"EFP_CONNECTION_FAILURE"``);
    ``operation`` says what failed (``"Get LED"``); ``str(error)`` says both.
    """

    code: int
    name: str
    operation: str

    def __init__(self, message: str, code: int, name: str, operation: str) -> None:
        super().__init__(message)
        self.code = code
        self.name = name
        self.operation = operation

    def __reduce__(self):
        return (type(self), (str(self), self.code, self.name, self.operation))


class ComError(Error):
    """The module could not be loaded or its object not made: ``code`` is the HRESULT."""


class CallbackWarning(RuntimeWarning):
    """A callback raised; the exception is in ``exception``, the poller goes on."""

    def __init__(self, message: str, exception: BaseException) -> None:
        super().__init__(message)
        self.exception = exception


for _cls in (Error, ComError, CallbackWarning):
    _cls.__module__ = "sorvik"


def _class_name(code_name: str) -> str:
    words = code_name.removeprefix("EFP_").split("_")
    return "".join(word.capitalize() for word in words)


def _make_classes() -> dict[int, type[Error]]:
    classes = {}
    for code, name, text in _sorvik.result_codes():
        if code == 0:
            continue
        cls = type(_class_name(name), (Error,), {
            "__doc__": f"{name} ({code}): {text}.",
            "__module__": "sorvik",
        })
        cls.code = code
        cls.name = name
        classes[code] = cls
    return classes


_BY_CODE = _make_classes()
globals().update({cls.__name__: cls for cls in _BY_CODE.values()})
__all__ += [cls.__name__ for cls in _BY_CODE.values()]

#: The exception class of each result code.
RESULT_CODES: dict[int, type[Error]] = dict(_BY_CODE)


def error_from(code: int, result: bool, name: str, operation: str, message: str) -> Error:
    """The exception for a failure of the client library (called by the extension)."""
    cls = _BY_CODE.get(code, Error) if result else ComError
    return cls(message, code, name, operation)
