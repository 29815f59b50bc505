"""Stubs of sorvik._errors: the error classes, one per result code."""

from typing import ClassVar

__all__: list[str]


class Error(Exception):
    code: int
    name: str
    operation: str
    def __init__(self, message: str, code: int, name: str, operation: str) -> None: ...


class ComError(Error): ...


class CallbackWarning(RuntimeWarning):
    exception: BaseException
    def __init__(self, message: str, exception: BaseException) -> None: ...


class InternalError(Error):
    code: ClassVar[int]  # 1
    name: ClassVar[str]


class ParamInvalid(Error):
    code: ClassVar[int]  # 2
    name: ClassVar[str]


class NoMemory(Error):
    code: ClassVar[int]  # 3
    name: ClassVar[str]


class FeatureInvalid(Error):
    code: ClassVar[int]  # 4
    name: ClassVar[str]


class NotificationIdInvalid(Error):
    code: ClassVar[int]  # 5
    name: ClassVar[str]


class AlreadyRegistered(Error):
    code: ClassVar[int]  # 6
    name: ClassVar[str]


class ConnectionFailure(Error):
    code: ClassVar[int]  # 7
    name: ClassVar[str]


class ParserError(Error):
    code: ClassVar[int]  # 8
    name: ClassVar[str]


class BrowseFailed(Error):
    code: ClassVar[int]  # 9
    name: ClassVar[str]


class ConnectFailed(Error):
    code: ClassVar[int]  # 10
    name: ClassVar[str]


class DisconnectFailed(Error):
    code: ClassVar[int]  # 11
    name: ClassVar[str]


class RegisterFeatureFailed(Error):
    code: ClassVar[int]  # 12
    name: ClassVar[str]


class UnregisterFeatureFailed(Error):
    code: ClassVar[int]  # 13
    name: ClassVar[str]


class GetFeatureFailed(Error):
    code: ClassVar[int]  # 14
    name: ClassVar[str]


class SetFeatureFailed(Error):
    code: ClassVar[int]  # 15
    name: ClassVar[str]


class GetChangedFeatureFailed(Error):
    code: ClassVar[int]  # 16
    name: ClassVar[str]


class CreateObjectFailed(Error):
    code: ClassVar[int]  # 17
    name: ClassVar[str]


class MulticastFailed(Error):
    code: ClassVar[int]  # 18
    name: ClassVar[str]


RESULT_CODES: dict[int, type[Error]]


def error_from(code: int, result: bool, name: str, operation: str, message: str) -> Error: ...
