"""This machine's IPv4 interface addresses, from the system's own list (getifaddrs)."""

from __future__ import annotations

import ctypes
import ctypes.util
import logging
import os
import socket
import sys
from dataclasses import dataclass
from typing import List, Optional

_IFF_UP = 0x1
_IFF_BROADCAST = 0x2
_IFF_LOOPBACK = 0x8
_IFF_POINTOPOINT = 0x10


@dataclass(frozen=True)
class InterfaceAddress:
    """One address of a network interface, as the system lists it."""

    #: The name a user knows the interface by ("eth0").
    name: str
    up: bool
    loopback: bool
    point_to_point: bool
    can_broadcast: bool
    #: Dotted IPv4.
    address: str
    #: Length of the network prefix; -1 when unknown.
    prefix_length: int


class _SockAddr(ctypes.Structure):
    _fields_ = [("head", ctypes.c_uint8 * 2), ("port", ctypes.c_uint8 * 2), ("addr", ctypes.c_uint8 * 4)]


class _IfAddrs(ctypes.Structure):
    pass


_IfAddrs._fields_ = [
    ("ifa_next", ctypes.POINTER(_IfAddrs)),
    ("ifa_name", ctypes.c_char_p),
    ("ifa_flags", ctypes.c_uint),
    ("ifa_addr", ctypes.POINTER(_SockAddr)),
    ("ifa_netmask", ctypes.POINTER(_SockAddr)),
    ("ifa_broadaddr", ctypes.POINTER(_SockAddr)),
    ("ifa_data", ctypes.c_void_p),
]


def _family(address: "ctypes._Pointer[_SockAddr]") -> int:
    head = address.contents.head
    # BSD systems (macOS) lead with a length byte and a one-byte family; Linux has two bytes.
    if sys.platform.startswith("linux"):
        return int(head[0] | (head[1] << 8))
    return int(head[1])


def _prefix_length(mask: Optional[bytes]) -> int:
    if mask is None:
        return -1
    bits = int.from_bytes(mask, "big")
    length = bin(bits).count("1")
    # Only a contiguous mask has a prefix length.
    return length if bits == ((0xFFFFFFFF << (32 - length)) & 0xFFFFFFFF) else -1


def system_interface_addresses() -> List[InterfaceAddress]:
    """Every IPv4 address of every interface, in the order the system lists them: getifaddrs,
    or GetAdaptersAddresses on Windows (each adapter by its friendly name, "Ethernet 2")."""
    if sys.platform == "win32":
        try:
            return _windows_interface_addresses()
        except (OSError, AttributeError, ValueError) as error:
            # Discovery then falls back to the limited broadcast, as without interfaces.
            logging.getLogger("halvik_vantor").warning("cannot list the interfaces: %s", error)
            return []
    library = ctypes.util.find_library("c")
    if library is None:
        return []
    libc = ctypes.CDLL(library, use_errno=True)
    getifaddrs = libc.getifaddrs
    getifaddrs.argtypes = [ctypes.POINTER(ctypes.POINTER(_IfAddrs))]
    getifaddrs.restype = ctypes.c_int
    freeifaddrs = libc.freeifaddrs
    freeifaddrs.argtypes = [ctypes.POINTER(_IfAddrs)]
    freeifaddrs.restype = None
    head = ctypes.POINTER(_IfAddrs)()
    if getifaddrs(ctypes.byref(head)) != 0:
        error = ctypes.get_errno()
        raise OSError(error, "getifaddrs: " + os.strerror(error))
    addresses: List[InterfaceAddress] = []
    try:
        entry = head
        while entry:
            item = entry.contents
            entry = item.ifa_next
            if not item.ifa_addr or _family(item.ifa_addr) != socket.AF_INET:
                continue
            mask = bytes(item.ifa_netmask.contents.addr) if item.ifa_netmask else None
            flags = int(item.ifa_flags)
            addresses.append(
                InterfaceAddress(
                    name=(item.ifa_name or b"").decode("utf-8", "replace"),
                    up=bool(flags & _IFF_UP),
                    loopback=bool(flags & _IFF_LOOPBACK),
                    point_to_point=bool(flags & _IFF_POINTOPOINT),
                    can_broadcast=bool(flags & _IFF_BROADCAST),
                    address=socket.inet_ntoa(bytes(item.ifa_addr.contents.addr)),
                    prefix_length=_prefix_length(mask),
                )
            )
    finally:
        freeifaddrs(head)
    return addresses


if sys.platform == "win32":

    class _SocketAddress(ctypes.Structure):
        _fields_ = [("lpSockaddr", ctypes.POINTER(_SockAddr)), ("iSockaddrLength", ctypes.c_int)]

    class _UnicastAddress(ctypes.Structure):
        pass

    _UnicastAddress._fields_ = [
        ("Length", ctypes.c_ulong),
        ("Flags", ctypes.c_ulong),
        ("Next", ctypes.POINTER(_UnicastAddress)),
        ("Address", _SocketAddress),
        ("PrefixOrigin", ctypes.c_int),
        ("SuffixOrigin", ctypes.c_int),
        ("DadState", ctypes.c_int),
        ("ValidLifetime", ctypes.c_ulong),
        ("PreferredLifetime", ctypes.c_ulong),
        ("LeaseLifetime", ctypes.c_ulong),
        ("OnLinkPrefixLength", ctypes.c_uint8),
    ]

    class _AdapterAddresses(ctypes.Structure):
        pass

    _AdapterAddresses._fields_ = [
        ("Length", ctypes.c_ulong),
        ("IfIndex", ctypes.c_ulong),
        ("Next", ctypes.POINTER(_AdapterAddresses)),
        ("AdapterName", ctypes.c_char_p),
        ("FirstUnicastAddress", ctypes.POINTER(_UnicastAddress)),
        ("FirstAnycastAddress", ctypes.c_void_p),
        ("FirstMulticastAddress", ctypes.c_void_p),
        ("FirstDnsServerAddress", ctypes.c_void_p),
        ("DnsSuffix", ctypes.c_wchar_p),
        ("Description", ctypes.c_wchar_p),
        ("FriendlyName", ctypes.c_wchar_p),
        ("PhysicalAddress", ctypes.c_uint8 * 8),
        ("PhysicalAddressLength", ctypes.c_ulong),
        ("Flags", ctypes.c_ulong),
        ("Mtu", ctypes.c_ulong),
        ("IfType", ctypes.c_ulong),
        ("OperStatus", ctypes.c_int),
    ]

    _IF_TYPE_PPP = 23
    _IF_TYPE_SOFTWARE_LOOPBACK = 24
    _IF_OPER_STATUS_UP = 1
    _ERROR_BUFFER_OVERFLOW = 111
    _GAA_FLAGS = 0x2 | 0x4 | 0x8  # skip anycast, multicast and DNS server addresses

    def _windows_interface_addresses() -> List[InterfaceAddress]:
        get_adapters = ctypes.windll.iphlpapi.GetAdaptersAddresses
        size = ctypes.c_ulong(16 * 1024)
        for _ in range(4):
            buffer = ctypes.create_string_buffer(size.value)
            result = get_adapters(socket.AF_INET, _GAA_FLAGS, None, buffer, ctypes.byref(size))
            if result != _ERROR_BUFFER_OVERFLOW:
                break
        if result != 0:
            raise OSError(result, "GetAdaptersAddresses failed")
        addresses: List[InterfaceAddress] = []
        adapter = ctypes.cast(buffer, ctypes.POINTER(_AdapterAddresses))
        while adapter:
            item = adapter.contents
            adapter = item.Next
            # As Qt flags them: PPP adapters are point-to-point, every other one can broadcast.
            point_to_point = item.IfType == _IF_TYPE_PPP
            unicast = item.FirstUnicastAddress
            while unicast:
                entry = unicast.contents
                unicast = entry.Next
                sockaddr = entry.Address.lpSockaddr
                if not sockaddr:
                    continue
                head = sockaddr.contents.head
                if int(head[0] | (head[1] << 8)) != socket.AF_INET:
                    continue
                addresses.append(
                    InterfaceAddress(
                        name=item.FriendlyName or (item.AdapterName or b"").decode("ascii", "replace"),
                        up=item.OperStatus == _IF_OPER_STATUS_UP,
                        loopback=item.IfType == _IF_TYPE_SOFTWARE_LOOPBACK,
                        point_to_point=point_to_point,
                        can_broadcast=not point_to_point,
                        address=socket.inet_ntoa(bytes(sockaddr.contents.addr)),
                        prefix_length=int(entry.OnLinkPrefixLength),
                    )
                )
        return addresses
