"""The command client of one device, blocking."""

from __future__ import annotations

import math
import select
import socket
import sys
import threading
import time
from types import TracebackType
from typing import Optional, Tuple, Type

from . import _wire
from ._link import check_address, open_link
from .errors import DeviceError, VantorBusy, VantorError, VantorTimeout, _raise_for_status

_GET_ANGLES = _wire.get_angles_command()
_monotonic = time.monotonic

#: The longest wait for one answer, seconds: as in the C++ client, no wait is without a bound.
LONGEST_TIMEOUT = 3600.0

# What step --set waits for a move: its time (distance over speed and the two acceleration
# ramps) with this much to spare, never less than the motion time-out.
_MOVE_TIME_FACTOR = 1.5
_MOVE_TIME_SPARE = 1.0
_ASSUMED_ACCELERATION = 100.0


def _shown(value: object) -> str:
    text = repr(value)
    return text if len(text) <= 40 else text[:37] + "..."


def _number(value: object, what: str) -> float:
    """value as float() takes it (a str, Decimal, Fraction, int of any size); ValueError naming
    what for anything it does not take, and for an int too large to be a float."""
    try:
        return float(value)  # type: ignore[arg-type]
    except OverflowError:
        raise ValueError("%s %s is too large to be a number" % (what, _shown(value))) from None
    except (TypeError, ValueError):
        raise ValueError("%s %s is not a number" % (what, _shown(value))) from None


def _check_timeout(value: object, what: str) -> float:
    """The time-out in seconds; ValueError unless it is a number above zero and at most
    LONGEST_TIMEOUT."""
    seconds = _number(value, what)
    if not (math.isfinite(seconds) and 0.0 < seconds <= LONGEST_TIMEOUT):
        raise ValueError(
            "%s %s is not a time in seconds above 0 and at most %s"
            % (what, _wire.number_text(seconds), _wire.fixed_text(LONGEST_TIMEOUT))
        )
    return seconds


def _pointing_values(azimuth: object, elevation: object, speed: object) -> Tuple[float, float, float]:
    """The values of a pointing command as floats; ValueError naming the first one it cannot
    carry."""
    values = (_number(azimuth, "azimuth"), _number(elevation, "elevation"), _number(speed, "speed"))
    problem = _wire.pointing_problem(*values)
    if problem:
        raise ValueError(problem)
    return values


def _acceleration_value(acceleration: object) -> float:
    """The acceleration as a float; ValueError when it cannot be sent."""
    value = _number(acceleration, "acceleration")
    problem = _wire.acceleration_problem(value)
    if problem:
        raise ValueError(problem)
    return value


def move_timeout(distance: float, speed: float, acceleration: Optional[float] = None) -> float:
    """A time-out in seconds for ``point(..., wait=True, timeout=...)`` over ``distance`` degrees
    at ``speed``, by the rule ``vantorctl step --set`` waits with: the move's time (distance /
    speed, and speed / acceleration for the two ramps; acceleration 100 when not given) times
    1.5, plus one second; never less than 2.5 s nor more than LONGEST_TIMEOUT."""
    distance = abs(_number(distance, "distance"))
    speed = _number(speed, "speed")
    ramp = _ASSUMED_ACCELERATION if acceleration is None else _number(acceleration, "acceleration")
    if not (math.isfinite(distance) and math.isfinite(speed) and speed > 0.0 and math.isfinite(ramp) and ramp > 0.0):
        raise ValueError("a move time needs a finite distance, and a speed and acceleration above 0")
    seconds = (distance / speed + speed / ramp) * _MOVE_TIME_FACTOR + _MOVE_TIME_SPARE
    return min(max(seconds, _wire.MOTION_TIMEOUT), LONGEST_TIMEOUT)


class _ReplyMatcher:
    """What a transaction keeps, as the C++ client does: the status of the last reply that
    ended one, and the result payload of the current or last one (empty unless an "ER" reply
    ended it)."""

    def __init__(self) -> None:
        self.status = 0
        self.payload = b""

    def begin(self) -> None:
        """Forgets the last result: nothing of it may be read as the next transaction's."""
        self.payload = b""

    def match(self, command: bytes, datagram: bytes) -> bool:
        """True when datagram answers command (same command code, any kind and sender); then
        the status (and payload of a result) are taken from it."""
        if len(datagram) < _wire.HEADER_LENGTH or datagram[2:6] != command[2:6]:
            return False
        kind = datagram[:2]
        if kind == b"EE":
            self.status = datagram[6] if len(datagram) > 6 else 0
        elif kind == b"EA":
            self.status = 0
        elif kind == b"ER":
            self.status = 0
            self.payload = bytes(datagram[6:])
        # Any other kind with the command's code ends the transaction with the status before.
        return True

    def angles(self, status: int) -> Tuple[float, float]:
        """The reading of a GetApertureAngles that ended with status. Raises DeviceError for a
        refusal, and VantorError with status 255 when the answer carried no four bytes of
        angles (an acknowledgement, a short result)."""
        _raise_for_status(status)
        angles = _wire.decode_angles(self.payload)
        if angles is None:
            raise VantorError(_wire.OTHER_ERROR)
        return angles


class Vantor:
    """One Vantor at ``address`` (dotted IPv4) and UDP ``port``, over one socket.

    Every operation is one request and its answer. A failed one raises: ``DeviceError`` with the
    device's status code, ``VantorTimeout`` when no answer came within the time-out (``timeout``
    seconds, ``motion_timeout`` for ``home()`` and ``point(..., wait=True)``), ``VantorBusy``
    when another thread's request on this client is outstanding, ``ValueError`` for a value the
    command cannot carry (before anything is sent), ``OSError`` when the socket fails.

    Use it as a context manager, or call ``close()``::

        with Vantor("127.0.0.2") as vantor:
            vantor.point(120.0, 15.0, wait=True)
            print(vantor.angles())
    """

    def __init__(
        self,
        address: str,
        port: int = _wire.DEVICE_PORT,
        timeout: float = _wire.DEFAULT_TIMEOUT,
        motion_timeout: float = _wire.MOTION_TIMEOUT,
    ) -> None:
        check_address(address)
        self._timeout = _check_timeout(timeout, "timeout")
        self._motion_timeout = _check_timeout(motion_timeout, "motion_timeout")
        self._device = (address, int(port))
        self._lock = threading.Lock()
        self._closing = False
        self._matcher = _ReplyMatcher()
        # Sends the greeting, as every client does when it opens its link.
        self._sock = open_link(address, int(port))
        # poll() where the system has it (a single socket, no lists built per wait); select()
        # elsewhere (Windows).
        self._poll: Optional["select.poll"] = None
        if sys.platform != "win32":
            self._poll = select.poll()
            self._poll.register(self._sock.fileno(), select.POLLIN)

    @property
    def address(self) -> Tuple[str, int]:
        """The device's address and port."""
        return self._device

    def __repr__(self) -> str:
        return "%s(%r, %d, timeout=%r, motion_timeout=%r)%s" % (
            type(self).__name__, self._device[0], self._device[1], self._timeout,
            self._motion_timeout, " (closed)" if self._closing else "")

    def __enter__(self) -> "Vantor":
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    def __del__(self) -> None:
        sock = getattr(self, "_sock", None)
        if sock is not None:
            sock.close()

    def close(self) -> None:
        """Closes the socket. A request that another thread waits for ends with
        ``VantorTimeout`` at once. Safe to call more than once."""
        if self._closing:
            return
        self._closing = True
        if not self._lock.acquire(blocking=False):
            # Wakes the waiting thread, which sees the flag and gives up.
            try:
                own_port = self._sock.getsockname()[1]
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as waker:
                    waker.sendto(b"", ("127.0.0.1", own_port))
            except OSError:
                pass  # the waiter then ends at its deadline
            self._lock.acquire()
        try:
            self._sock.close()
        finally:
            self._lock.release()

    def home(self) -> None:
        """Moves to the home position; answered when there (waits up to ``motion_timeout``)."""
        self._command(_wire.home_command(), self._motion_timeout)

    def point(
        self,
        azimuth: float,
        elevation: float,
        speed: float = 10.0,
        wait: bool = False,
        timeout: Optional[float] = None,
    ) -> None:
        """Points to the angles (degrees) at the speed: TrackApertureAngles, answered at once
        while the device moves on; with ``wait=True`` SetApertureAngles, answered when the device
        is there. Azimuth 0 to 655.35, elevation -327.68 to 327.67, speed 0.01 to 182.04; any
        other value raises ValueError, nothing sent.

        ``timeout`` (seconds, above 0 and at most 3600) is this call's wait for the answer, in
        place of ``motion_timeout`` with ``wait=True`` and ``timeout`` without: a long move at a
        low speed takes longer than 2.5 s, and ``move_timeout()`` works one out for it."""
        values = _pointing_values(azimuth, elevation, speed)
        default = self._motion_timeout if wait else self._timeout
        seconds = default if timeout is None else _check_timeout(timeout, "timeout")
        if wait:
            self._command(_wire.set_angles_command(*values), seconds)
        else:
            self._command(_wire.track_angles_command(*values), seconds)

    def set_acceleration(self, acceleration: float) -> None:
        """Sets the acceleration (sent unscaled, truncated to a whole number); 0.01 to 5000000,
        any other value raises ValueError, nothing sent."""
        value = _acceleration_value(acceleration)
        self._command(_wire.set_acceleration_command(value), self._timeout)

    def angles(self) -> Tuple[float, float]:
        """The current azimuth and elevation in degrees, as the device read them back. An answer
        without them (an acknowledgement, a result shorter than four bytes) raises VantorError
        with status 255 ("Other Error"): a reading is never made up."""
        # The lock is held until the answer's payload is read: another thread's transaction
        # cannot replace it in between.
        if not self._lock.acquire(False):
            raise VantorBusy()
        try:
            return self._matcher.angles(self._transact(_GET_ANGLES, self._timeout))
        finally:
            self._lock.release()

    def _command(self, command: bytes, timeout: float) -> None:
        if not self._lock.acquire(False):
            raise VantorBusy()
        try:
            status = self._transact(command, timeout)
        finally:
            self._lock.release()
        if status != 0:
            raise DeviceError(status)

    def _transaction(self) -> "_Transaction":
        """Holds the client's lock for one raw transaction (tests send any command with it)."""
        if not self._lock.acquire(blocking=False):
            raise VantorBusy()
        return _Transaction(self._lock)

    def _drain(self) -> None:
        """Drops what came while no request was outstanding: a late reply must not end the next
        transaction."""
        sock = self._sock
        while True:
            try:
                sock.recv(_wire.MAX_DATAGRAM)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                pass  # a report of an earlier datagram (Windows: connection reset), not a reply

    def _wait(self, seconds: float) -> bool:
        """True when the socket has a datagram to read within seconds."""
        if self._poll is not None:
            # Milliseconds, rounded up: the wait is never shorter than asked.
            return bool(self._poll.poll(seconds * 1000.0))
        readable, _, _ = select.select([self._sock], [], [], seconds)
        return bool(readable)

    def _transact(self, command: bytes, timeout: float) -> int:
        if self._closing:
            raise ValueError("the Vantor client is closed")
        sock = self._sock
        if self._poll is None or self._poll.poll(0):
            self._drain()
        matcher = self._matcher
        matcher.begin()
        sock.sendto(command, self._device)
        # A monotonic clock: a step of the wall clock neither cuts the wait short nor stretches it.
        deadline = _monotonic() + timeout
        failures = 0
        while True:
            # Checked before every wait: close() sets the flag before it sends its wake-up, so a
            # wake-up taken by the drain or the receive below cannot leave this wait unended.
            if self._closing:
                raise VantorTimeout()
            remaining = deadline - _monotonic()
            if remaining <= 0.0:
                matcher.status = _wire.TIMEOUT
                raise VantorTimeout()
            if not self._wait(remaining):
                continue
            try:
                datagram = sock.recv(_wire.MAX_DATAGRAM)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                # A receive that keeps failing must not spin; a single failure is retried at once.
                failures += 1
                if failures > 1:
                    time.sleep(min(0.1, max(0.0, deadline - _monotonic())))
                continue
            failures = 0
            if matcher.match(command, datagram):
                return matcher.status


class _Transaction:
    """Holds the client's lock for one transaction and the reading of its answer."""

    __slots__ = ("_lock",)

    def __init__(self, lock: threading.Lock) -> None:
        self._lock = lock

    def __enter__(self) -> None:
        return None

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self._lock.release()
