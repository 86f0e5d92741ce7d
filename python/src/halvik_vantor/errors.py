"""The exceptions of the device operations: every status other than success, typed."""

from __future__ import annotations

from ._wire import BUSY, TIMEOUT, status_text


class VantorError(Exception):
    """A device operation did not succeed; ``code`` is its status code and ``str()`` the
    library's status text ("Error 0x04: Not Homed")."""

    def __init__(self, code: int) -> None:
        super().__init__(status_text(code))
        #: The status code: 1-8 (and any other byte) from the device, 253 busy, 254 time-out.
        self.code = code

    @property
    def text(self) -> str:
        """The status text, as the C++ library and vantorctl print it."""
        return status_text(self.code)


class DeviceError(VantorError):
    """The device refused the request: ``code`` is the status byte of its answer."""


class VantorBusy(VantorError):
    """Another request of this client (another thread or task) is outstanding; nothing was sent."""

    def __init__(self) -> None:
        super().__init__(BUSY)


class VantorTimeout(VantorError, TimeoutError):
    """No answer in time: the operation's time-out passed, or the client was closed meanwhile.
    Also a ``TimeoutError``, so that ``except TimeoutError`` catches it."""

    def __init__(self) -> None:
        super().__init__(TIMEOUT)


def _raise_for_status(code: int) -> None:
    """Raises the exception of a status code the device answered with; nothing for 0."""
    if code != 0:
        raise DeviceError(code)
