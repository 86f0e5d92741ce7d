"""The command client, discovery and IP change for asyncio: the same behaviour as the blocking
ones, without a thread."""

from __future__ import annotations

import asyncio
import socket
import time
from types import TracebackType
from typing import Any, Callable, List, Optional, Sequence, Tuple, Type, Union

from . import _wire
from ._link import check_address, open_link
from .client import _acceleration_value, _check_timeout, _pointing_values, _ReplyMatcher
from .discovery import SET_IP_TIMEOUT, Device, Interface, _Discovery, _Links, _SetIp
from .errors import VantorBusy, VantorTimeout, _raise_for_status


class _Protocol(asyncio.DatagramProtocol):
    """Hands every datagram of one socket to a receiver, with the link's index."""

    def __init__(self, receiver: Callable[[int, bytes, str], None], link: int) -> None:
        self._receiver = receiver
        self._link = link

    def datagram_received(self, data: bytes, addr: Tuple[str, int]) -> None:
        self._receiver(self._link, data, addr[0])

    def error_received(self, exc: Exception) -> None:
        # A report of an earlier datagram (ICMP unreachable, Windows' connection reset) is no
        # answer and ends nothing.
        pass


async def _wait_until(future: "asyncio.Future[Any]", deadline: float) -> bool:
    """Waits for future until the monotonic deadline, never less; True when it is done."""
    while not future.done():
        remaining = deadline - time.monotonic()
        if remaining <= 0.0:
            return False
        # The loop may wake a timer up to its clock's resolution early: the loop above checks.
        await asyncio.wait([future], timeout=remaining)
    return True


async def _endpoints(
    sockets: Sequence[socket.socket], receiver: Callable[[int, bytes, str], None]
) -> List[asyncio.DatagramTransport]:
    loop = asyncio.get_running_loop()
    transports: List[asyncio.DatagramTransport] = []
    try:
        for link, sock in enumerate(sockets):
            transport, _ = await loop.create_datagram_endpoint(
                lambda link=link: _Protocol(receiver, link), sock=sock  # type: ignore[misc]
            )
            transports.append(transport)
    except BaseException:
        for transport in transports:
            transport.close()
        raise
    return transports


class AsyncVantor:
    """``Vantor`` for asyncio: the same operations as coroutines, the same time-outs, status
    handling and exceptions. A second operation while one is outstanding raises ``VantorBusy``.
    ::

        async with AsyncVantor("127.0.0.2") as vantor:
            await vantor.point(120.0, 15.0, wait=True)
            print(await vantor.angles())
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
        self._transport: Optional[asyncio.DatagramTransport] = None
        self._sock: Optional[socket.socket] = None
        self._matcher = _ReplyMatcher()
        # The opening under way: a second task that needs the socket meanwhile waits for it.
        self._opening: Optional["asyncio.Future[None]"] = None
        # From the send until the caller has taken its answer.
        self._open_transaction = False
        # The command awaiting its answer and the future its answer completes.
        self._awaiting: Optional[Tuple[bytes, "asyncio.Future[int]"]] = None
        self._closed = False

    @property
    def address(self) -> Tuple[str, int]:
        """The device's address and port."""
        return self._device

    def __repr__(self) -> str:
        return "%s(%r, %d, timeout=%r, motion_timeout=%r)%s" % (
            type(self).__name__, self._device[0], self._device[1], self._timeout,
            self._motion_timeout, " (closed)" if self._closed else "")

    async def open(self) -> "AsyncVantor":
        """Opens the socket and sends the greeting; ``async with`` calls it. Tasks that call it
        (or an operation) at once share the one socket."""
        if self._opening is None:
            self._opening = asyncio.ensure_future(self._open())
        # Shielded: a task cancelled while it waits must not cancel the opening of the others.
        await asyncio.shield(self._opening)
        return self

    async def _open(self) -> None:
        sock = open_link(*self._device)
        try:
            self._transport = (await _endpoints([sock], self._received))[0]
        except BaseException:
            sock.close()
            self._opening = None  # the next call tries again
            raise
        self._sock = sock

    async def __aenter__(self) -> "AsyncVantor":
        return await self.open()

    async def __aexit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    def close(self) -> None:
        """Closes the socket; an outstanding operation ends with ``VantorTimeout`` at once."""
        self._closed = True
        if self._awaiting is not None and not self._awaiting[1].done():
            self._awaiting[1].set_exception(VantorTimeout())
        if self._transport is not None:
            self._transport.close()

    async def home(self) -> None:
        """Moves to the home position; answered when there (waits up to ``motion_timeout``)."""
        status = await self._transact(_wire.home_command(), self._motion_timeout)
        self._open_transaction = False
        _raise_for_status(status)

    async def point(
        self,
        azimuth: float,
        elevation: float,
        speed: float = 10.0,
        wait: bool = False,
        timeout: Optional[float] = None,
    ) -> None:
        """As ``Vantor.point``: TrackApertureAngles, or SetApertureAngles with ``wait=True``;
        ``timeout`` is this call's wait for the answer."""
        values = _pointing_values(azimuth, elevation, speed)
        default = self._motion_timeout if wait else self._timeout
        seconds = default if timeout is None else _check_timeout(timeout, "timeout")
        if wait:
            status = await self._transact(_wire.set_angles_command(*values), seconds)
        else:
            status = await self._transact(_wire.track_angles_command(*values), seconds)
        self._open_transaction = False
        _raise_for_status(status)

    async def set_acceleration(self, acceleration: float) -> None:
        """As ``Vantor.set_acceleration``."""
        value = _acceleration_value(acceleration)
        status = await self._transact(_wire.set_acceleration_command(value), self._timeout)
        self._open_transaction = False
        _raise_for_status(status)

    async def angles(self) -> Tuple[float, float]:
        """As ``Vantor.angles``: an answer without angles raises VantorError with status 255."""
        status = await self._transact(_wire.get_angles_command(), self._timeout)
        try:
            return self._matcher.angles(status)
        finally:
            self._open_transaction = False

    def _received(self, link: int, datagram: bytes, sender: str) -> None:
        awaiting = self._awaiting
        if awaiting is None or awaiting[1].done():
            return  # no request outstanding: a late reply answers nothing
        if self._matcher.match(awaiting[0], datagram):
            self._awaiting = None
            awaiting[1].set_result(self._matcher.status)

    async def _transact(self, command: bytes, timeout: float) -> int:
        """Sends command and returns the answer's status with the transaction still open: the
        caller reads the payload, then closes it."""
        if self._open_transaction:
            raise VantorBusy()
        if self._closed:
            raise ValueError("the Vantor client is closed")
        if self._sock is None:
            await self.open()
            if self._open_transaction:
                raise VantorBusy()
            if self._closed:
                raise ValueError("the Vantor client is closed")
        assert self._sock is not None
        self._open_transaction = True
        try:
            future: "asyncio.Future[int]" = asyncio.get_running_loop().create_future()
            self._matcher.begin()
            self._awaiting = (command, future)
            # On the socket itself: the transport would report a failed send to the protocol
            # only, and the caller would wait out its time-out instead of seeing the error.
            self._sock.sendto(command, self._device)
            if not await _wait_until(future, time.monotonic() + timeout):
                self._awaiting = None
                self._matcher.status = _wire.TIMEOUT
                raise VantorTimeout()
            return future.result()
        except BaseException:
            self._awaiting = None
            self._open_transaction = False
            raise


async def _open_links(
    broadcast: Optional[str], port: int, interfaces: Optional[Sequence[Interface]],
    receiver: Callable[[int, bytes, str], None],
) -> Tuple[_Links, List[asyncio.DatagramTransport]]:
    links = _Links(broadcast, port, interfaces)
    try:
        return links, await _endpoints(links.sockets, receiver)
    except BaseException:
        links.close()
        raise


async def discover_async(
    timeout: float = 1.5,
    broadcast: Optional[str] = None,
    port: int = _wire.DEVICE_PORT,
    interfaces: Optional[Sequence[Interface]] = None,
) -> List[Device]:
    """``discover`` for asyncio: the same links, query, repetition and result."""
    seconds = _check_timeout(timeout, "timeout")
    run = _Discovery(seconds)
    links, transports = await _open_links(broadcast, port, interfaces, run.take)
    try:
        run.start(links)
        never: "asyncio.Future[None]" = asyncio.get_running_loop().create_future()
        wake = run.next_wake()
        while wake is not None:
            await _wait_until(never, wake)
            wake = run.next_wake()
        return run.devices()
    finally:
        for transport in transports:
            transport.close()


async def set_ip_async(
    serial: Union[str, bytes],
    new_address: str,
    broadcast: Optional[str] = None,
    port: int = _wire.DEVICE_PORT,
    interface: Optional[Interface] = None,
) -> None:
    """``set_ip`` for asyncio: the same request, wait and exceptions."""
    change = _SetIp(serial, new_address, broadcast, interface)
    decided: "asyncio.Future[None]" = asyncio.get_running_loop().create_future()

    def receive(link: int, datagram: bytes, sender: str) -> None:
        change.take(link, datagram, sender)
        if change.decided is not None and not decided.done():
            decided.set_result(None)

    links, transports = await _open_links(broadcast, port, change.interfaces, receive)
    try:
        links.send(change.request)
        await _wait_until(decided, time.monotonic() + SET_IP_TIMEOUT)
        change.result()
    finally:
        for transport in transports:
            transport.close()
