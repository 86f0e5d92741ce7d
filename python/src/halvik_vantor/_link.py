"""The UDP socket of a link, opened as the C++ link opens it."""

from __future__ import annotations

import socket
import sys
from typing import Optional

from ._wire import GREETING, is_dotted_ipv4

# A burst of discovery answers overflows the default receive buffer.
_RECEIVE_BUFFER_BYTES = 1 << 20


# WSAIoctl's code that turns off the reports of "port unreachable" as failed receives; the socket
# module's ioctl() takes only a few codes, and not this one.
_SIO_UDP_CONNRESET = 0x9800000C


def _ignore_connection_resets(sock: socket.socket) -> None:
    """On Windows, stops the socket reporting an ICMP "port unreachable" (for a datagram sent
    earlier) as a failed receive: on the default (proactor) event loop one such report ends the
    transport's receiving for good, and every later call times out. The C++ link does the same.
    Raises OSError when the system refuses."""
    if sys.platform != "win32":
        return
    import ctypes

    ws2_32 = ctypes.windll.ws2_32
    off = ctypes.c_uint32(0)  # a BOOL: FALSE
    returned = ctypes.c_uint32(0)
    if ws2_32.WSAIoctl(ctypes.c_size_t(sock.fileno()), ctypes.c_uint32(_SIO_UDP_CONNRESET), ctypes.byref(off),
                       ctypes.sizeof(off), None, 0, ctypes.byref(returned), None, None) != 0:
        raise OSError(ws2_32.WSAGetLastError(), "cannot turn off the connection-reset reports")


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
        _ignore_connection_resets(sock)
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
