"""Discovery by broadcast, through every interface that can broadcast or to one address, and
the IP change of a device found by its serial."""

from __future__ import annotations

import logging
import selectors
import socket
import time
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence, Tuple, Union

from . import _wire
from ._interfaces import InterfaceAddress, system_interface_addresses
from ._link import check_address, open_link
from .client import _check_timeout
from .errors import DeviceError, VantorTimeout

_log = logging.getLogger(__name__.rpartition(".")[0])

LIMITED_BROADCAST = "255.255.255.255"
QUERY = b"VNCQRE"
QUERY_ANSWER = b"ERCQRE"
#: The query is repeated at this interval while a discovery runs, seconds.
REQUERY_INTERVAL = 1.0
#: How long an IP change waits for the device's deciding answer, seconds.
SET_IP_TIMEOUT = 1.0


def _ipv4(text: str) -> Optional[int]:
    if not _wire.is_dotted_ipv4(text):
        return None
    return int.from_bytes(socket.inet_aton(text), "big")


def _mask(prefix_length: int) -> int:
    return 0 if prefix_length <= 0 else (0xFFFFFFFF << (32 - prefix_length)) & 0xFFFFFFFF


@dataclass(frozen=True)
class Interface:
    """An IPv4 address of an interface that a discovery broadcasts through."""

    #: The interface's name ("eth0").
    name: str
    #: The interface's own address, dotted; the discovery's socket is bound to it.
    address: str
    prefix_length: int
    #: The subnet's directed broadcast, dotted: used where the limited one is refused.
    broadcast: str

    def targets(self) -> List[str]:
        """Where the link sends: 255.255.255.255, then the directed broadcast where the limited
        one is refused; a loopback address only the directed one."""
        own = _ipv4(self.address)
        if own is not None and own >> 24 == 127:
            return [self.broadcast]
        return [LIMITED_BROADCAST, self.broadcast]

    def contains(self, address: str) -> bool:
        """True when address (dotted IPv4) lies in this interface's subnet."""
        own = _ipv4(self.address)
        other = _ipv4(address)
        return own is not None and other is not None and ((own ^ other) & _mask(self.prefix_length)) == 0

    def __str__(self) -> str:
        """ "eth0 10.1.0.1/24"."""
        return "%s %s/%d" % (self.name, self.address, self.prefix_length)


def broadcast_interfaces(addresses: Optional[Sequence[InterfaceAddress]] = None) -> List[Interface]:
    """The interfaces a discovery without a broadcast address uses: one per IPv4 address of
    every interface that is up, can broadcast and is not loopback or point-to-point, /31 and
    /32 left out, and a further address of a subnet already served on the same interface left
    out; in the order the system lists them (``addresses``, default this machine's). A labelled
    address ("eth0:1") belongs to its interface ("eth0"), under that interface's name."""
    if addresses is None:
        addresses = system_interface_addresses()
    links: List[Interface] = []
    for a in addresses:
        # Linux lists an address with a label under the label; it is the interface's all the
        # same, and vantorctl names the interface.
        name = a.name.partition(":")[0]
        address = _ipv4(a.address)
        if (
            not a.up
            or a.loopback
            or a.point_to_point
            or not a.can_broadcast
            or address is None
            or not 1 <= a.prefix_length <= 30
        ):
            continue
        # A second address of the same subnet on the same interface reaches the same devices.
        if any(
            link.name == name and link.prefix_length == a.prefix_length and link.contains(a.address)
            for link in links
        ):
            continue
        broadcast = address | (~_mask(a.prefix_length) & 0xFFFFFFFF)
        links.append(Interface(name, a.address, a.prefix_length, socket.inet_ntoa(broadcast.to_bytes(4, "big"))))
    return links


@dataclass(frozen=True)
class Device:
    """A device that answered a discovery."""

    #: The serial, the answer's payload byte for byte (each byte one character, as Latin-1).
    serial: str
    #: The dotted IPv4 address it answered from.
    address: str
    #: The interface it answered on; None for a discovery to one broadcast address.
    interface: Optional[Interface] = None

    @property
    def in_subnet(self) -> bool:
        """False when the device's address lies outside the subnet of the interface it answered
        on (it needs a new IP to be reached); True without an interface."""
        return self.interface is None or self.interface.contains(self.address)


class _Links:
    """The sockets of one discovery client: one to a broadcast address, or one per interface,
    each bound to its address (one that cannot be opened is reported and left out)."""

    def __init__(self, broadcast: Optional[str], port: int, interfaces: Optional[Sequence[Interface]]) -> None:
        self.port = port
        # selectors, not select(): a process with more than FD_SETSIZE files open has socket
        # numbers that select() refuses.
        self._selector = selectors.DefaultSelector()
        self.sockets: List[socket.socket] = []
        self.remotes: List[str] = []
        self.interfaces: List[Interface] = []
        if broadcast is not None:
            check_address(broadcast, "broadcast address")
            self._add(open_link(broadcast, port), broadcast, None)
            return
        if interfaces is None:
            interfaces = broadcast_interfaces()
        if not interfaces:
            self._add(open_link(LIMITED_BROADCAST, port), LIMITED_BROADCAST, None)
            return
        failures: List[str] = []
        for interface in interfaces:
            failure = ""
            for remote in interface.targets():
                try:
                    # Some systems refuse the limited broadcast; the subnet's own then serves.
                    self._add(open_link(remote, port, interface.address), remote, interface)
                    failure = ""
                    break
                except OSError as error:
                    failure = "%s to %s: %s" % (interface, remote, error)
            if failure:
                failures.append(failure)
                _log.warning("cannot broadcast through %s", failure)
        if not self.sockets:
            self.close()
            raise OSError("no interface can broadcast: " + "; ".join(failures))

    def _add(self, sock: socket.socket, remote: str, interface: Optional[Interface]) -> None:
        self._selector.register(sock, selectors.EVENT_READ, len(self.sockets))
        self.sockets.append(sock)
        self.remotes.append(remote)
        if interface is not None:
            self.interfaces.append(interface)

    def interface(self, link: int) -> Optional[Interface]:
        return self.interfaces[link] if self.interfaces else None

    def send(self, datagram: bytes, only: Optional[int] = None) -> None:
        """Sends on every link (or link ``only``); raises the first failure only when no link
        took the datagram: one interface going down must not silence the others."""
        first: Optional[OSError] = None
        sent = False
        for link, sock in enumerate(self.sockets):
            if only is not None and link != only:
                continue
            try:
                sock.sendto(datagram, (self.remotes[link], self.port))
                sent = True
            except OSError as error:
                first = first or error
                if self.interfaces:
                    _log.warning("cannot send through %s: %s", self.interfaces[link], error)
        if not sent and first is not None:
            raise first

    def receive(self, deadline: float) -> List[Tuple[int, bytes, str]]:
        """Datagrams that arrive before the deadline (at least one unless it passed): link, bytes,
        sender."""
        remaining = deadline - time.monotonic()
        if remaining <= 0.0:
            return []
        got: List[Tuple[int, bytes, str]] = []
        for key, _ in self._selector.select(remaining):
            link: int = key.data
            sock = self.sockets[link]
            while True:
                try:
                    datagram, sender = sock.recvfrom(_wire.MAX_DATAGRAM)
                except (BlockingIOError, InterruptedError):
                    break
                except OSError:
                    break  # an earlier datagram's report (Windows: connection reset)
                got.append((link, datagram, sender[0]))
        return got

    def close(self) -> None:
        self._selector.close()
        for sock in self.sockets:
            sock.close()


class _Discovery:
    """One discovery's course, the same for the blocking and the asyncio loop: the query at
    once and every REQUERY_INTERVAL until the time-out, and what was heard (serial to address
    and link, a later answer replacing an earlier one)."""

    def __init__(self, seconds: float) -> None:
        self._seconds = seconds
        self._links: Optional[_Links] = None
        self.heard: Dict[bytes, Tuple[str, int]] = {}
        self._deadline = 0.0
        self._requery = 0.0

    def start(self, links: _Links) -> None:
        """Sends the first query through links; the time-out runs from here."""
        self._links = links
        links.send(QUERY)
        now = time.monotonic()
        self._deadline = now + self._seconds
        self._requery = now + REQUERY_INTERVAL

    def next_wake(self) -> Optional[float]:
        """The monotonic time to wait until for answers, after repeating the query when it is
        due; None once the time-out has passed."""
        now = time.monotonic()
        if self._links is None or now >= self._deadline:
            return None
        if now >= self._requery:
            try:
                self._links.send(QUERY)
            except OSError as error:
                # One lost query is not the end of the discovery: the next one tries again.
                _log.warning("cannot repeat the query: %s", error)
            self._requery += REQUERY_INTERVAL
        return min(self._deadline, self._requery)

    def take(self, link: int, datagram: bytes, sender: str) -> None:
        """Records a discovery answer (any other datagram is ignored)."""
        if datagram[:6] == QUERY_ANSWER:
            self.heard[datagram[6:]] = (sender, link)

    def devices(self) -> List[Device]:
        """The devices heard, ordered by the serials' bytes, each with its link's interface."""
        links = self._links
        return [
            Device(serial.decode("latin-1"), address, links.interface(link) if links else None)
            for serial, (address, link) in sorted(self.heard.items())
        ]


def _set_ip_status(datagram: bytes) -> Optional[int]:
    """The status an answer to an IP change decides, or None when it decides nothing (not an
    SIPC answer, or an acknowledgement)."""
    if len(datagram) < _wire.HEADER_LENGTH or datagram[2:6] != b"SIPC":
        return None
    if datagram[1:2] == b"E":
        return datagram[6] if len(datagram) > 6 else 0
    if datagram[1:2] == b"R":
        return 0
    return None


def _serial_bytes(serial: Union[str, bytes]) -> bytes:
    """A serial's bytes: bytes as they are, text as Latin-1 (as discovery decodes them)."""
    if isinstance(serial, bytes):
        return serial
    try:
        return serial.encode("latin-1")
    except UnicodeEncodeError:
        raise ValueError("serial %r holds characters that are not single bytes" % serial) from None


class _SetIp:
    """One IP change, the same for the blocking and the asyncio loop: the checked request, the
    links it goes out on, the first deciding answer and what it means."""

    def __init__(
        self,
        serial: Union[str, bytes],
        new_address: str,
        broadcast: Optional[str],
        interface: Optional[Interface],
    ) -> None:
        if not _wire.is_dotted_ipv4(new_address):
            raise ValueError("new address %r is not a dotted IPv4 address" % (new_address,))
        self.request = _wire.set_ip_request(_serial_bytes(serial), new_address)
        #: The interfaces to send through: the one given, unless a broadcast address is.
        self.interfaces = [interface] if interface is not None and broadcast is None else None
        self.decided: Optional[int] = None

    def take(self, link: int, datagram: bytes, sender: str) -> None:
        """Keeps the status of the first answer that decides the change."""
        if self.decided is None:
            self.decided = _set_ip_status(datagram)

    def result(self) -> None:
        """Returns when the device took the address; raises DeviceError when it refused,
        VantorTimeout when nothing decided."""
        if self.decided is None:
            raise VantorTimeout()
        if self.decided != 0:
            raise DeviceError(self.decided)


def discover(
    timeout: float = 1.5,
    broadcast: Optional[str] = None,
    port: int = _wire.DEVICE_PORT,
    interfaces: Optional[Sequence[Interface]] = None,
) -> List[Device]:
    """The devices that answer a discovery query within ``timeout`` seconds, ordered by serial.

    Without ``broadcast`` the query goes through every interface that can broadcast (see
    ``broadcast_interfaces``; ``interfaces`` chooses others), each device listed with the
    interface it answered on; with it, to that address only (``"127.255.255.255"`` for
    simulated devices on this machine, a lab subnet's ``"10.1.2.255"``). The query is repeated
    every second. Raises OSError when no link can be opened or the query cannot be sent."""
    seconds = _check_timeout(timeout, "timeout")
    links = _Links(broadcast, port, interfaces)
    try:
        run = _Discovery(seconds)
        run.start(links)
        wake = run.next_wake()
        while wake is not None:
            for link, datagram, sender in links.receive(wake):
                run.take(link, datagram, sender)
            wake = run.next_wake()
        return run.devices()
    finally:
        links.close()


def set_ip(
    serial: Union[str, bytes],
    new_address: str,
    broadcast: Optional[str] = None,
    port: int = _wire.DEVICE_PORT,
    interface: Optional[Interface] = None,
) -> None:
    """Asks the device with this serial to take ``new_address`` (dotted IPv4), and waits up to
    one second for its answer.

    The request is broadcast through every interface that can broadcast, through ``interface``
    only (a discovered ``Device.interface``, which reaches the device wherever its address
    lies), or to ``broadcast``. Raises ValueError for an address that is not dotted IPv4
    (nothing sent), DeviceError with the device's status when it refuses, VantorTimeout when no
    answer came: a device that took the new address may answer from it or not at all, so
    discover again to see where it is."""
    change = _SetIp(serial, new_address, broadcast, interface)
    links = _Links(broadcast, port, change.interfaces)
    try:
        links.send(change.request)
        deadline = time.monotonic() + SET_IP_TIMEOUT
        while change.decided is None and time.monotonic() < deadline:
            for link, datagram, sender in links.receive(deadline):
                change.take(link, datagram, sender)
        change.result()
    finally:
        links.close()
