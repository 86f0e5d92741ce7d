"""Pure-Python client of the Halvik Vantor pointing device: commands, discovery, the IP change,
and readers of the files the tool set writes. Standard library only.

>>> from halvik_vantor import Vantor, discover
>>> for device in discover(broadcast="127.255.255.255"):
...     with Vantor(device.address) as vantor:
...         print(device.serial, vantor.angles())


The library reports what it carries on past (an interface it cannot broadcast through, a lost
repeat of a query) as warnings of the ``halvik_vantor`` logger; it prints nothing.
"""

from ._wire import DEVICE_PORT, status_text
from .aio import AsyncVantor, discover_async, set_ip_async
from .client import LONGEST_TIMEOUT, Vantor, move_timeout
from .discovery import Device, Interface, broadcast_interfaces, discover, set_ip
from .errors import DeviceError, VantorBusy, VantorError, VantorTimeout
from .files import FileFormatError

__all__ = [
    "DEVICE_PORT",
    "AsyncVantor",
    "Device",
    "DeviceError",
    "FileFormatError",
    "Interface",
    "LONGEST_TIMEOUT",
    "Vantor",
    "VantorBusy",
    "VantorError",
    "VantorTimeout",
    "broadcast_interfaces",
    "discover",
    "discover_async",
    "move_timeout",
    "set_ip",
    "set_ip_async",
    "status_text",
]

__version__ = "0.1.0"
