"""The UDP socket of a link, opened as the C++ link opens it."""

from __future__ import annotations

import socket
from typing import Optional

from ._wire import GREETING, is_dotted_ipv4

# A burst of discovery answers overflows the default receive buffer.
_RECEIVE_BUFFER_BYTES = 1 << 20


def check_address(address: str, what: str = "address") -> None:
    """Raises ValueError for text that is not a dotted IPv4 address."""
    if not is_dotted_ipv4(address):
        raise ValueError("%s %r is not a dotted IPv4 address" % (what, address))


def open_link(remote: str, port: int, local_address: Optional[str] = None) -> socket.socket:
    """A non-blocking UDP socket that may broadcast, bound to local_address (any port) when
    given, after the greeting went to remote:port. Raises OSError when it cannot be opened or
    the greeting cannot be sent (a refused broadcast, no route)."""
    check_address(remote)
    if not 0 <= port <= 0xFFFF:
        raise ValueError("port %d is outside 0 to 65535" % port)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, _RECEIVE_BUFFER_BYTES)
        except OSError:
            pass  # the system's default buffer serves too
        if local_address is not None:
            sock.bind((local_address, 0))
        sock.sendto(GREETING, (remote, port))
        sock.setblocking(False)
    except BaseException:
        sock.close()
        raise
    return sock
