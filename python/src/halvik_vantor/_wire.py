"""The datagrams of the device protocol: command encodings, reply decoding, status texts and
the field ranges of the values a command can carry."""

from __future__ import annotations

import decimal
import math
import socket
import struct
from typing import Optional, Tuple

DEVICE_PORT = 4365
GREETING = b"VNPPPP"
HEADER_LENGTH = 6
#: Datagrams are read up to this length; the rest of a longer one is lost, as in the C++ link.
MAX_DATAGRAM = 1023

#: Default time-out of a transaction, seconds.
DEFAULT_TIMEOUT = 0.5
#: Time-out of Home and SetApertureAngles, which are answered once the device is there.
MOTION_TIMEOUT = 2.5

NO_ERROR = 0
INVALID_ARGUMENT = 5
BUSY = 253
TIMEOUT = 254
OTHER_ERROR = 255

_FIXED_TEXTS = {
    0: "No Error.",
    1: "Invalid Argument Length",
    2: "Argument Out Of Range",
    3: "Not Ready",
    4: "Not Homed",
    5: "Invalid Argument",
    6: "Unknown Command",
    7: "Invalid Command",
    8: "Scan Too Sparse",
    252: "Invalid Callback",
    253: "Vantor driver busy",
    254: "Timeout when attempting to communicate with vantor.",
    255: "Other Error",
}


def status_text(code: int) -> str:
    """The text programs show for a status code: ``"Error 0x04: Not Homed"``."""
    fixed = _FIXED_TEXTS.get(code, "Unknown Error Code")
    return "Error 0x%02x: %s" % (code & 0xFFFFFFFF, fixed)


# The ranges a pointing command's fields hold without wrapping: azimuth as unsigned hundredths
# of a degree in 16 bits, elevation as signed ones, speed times 360 in 16 bits; the
# acceleration range is the one the tool set's forms offer.
AZIMUTH_FIELD = (0.0, 655.35)
ELEVATION_FIELD = (-327.68, 327.67)
SPEED_FIELD = (0.01, 182.04)
ACCELERATION_FIELD = (0.01, 5000000.0)


def _shortest_parts(value: float) -> Tuple[str, str, int]:
    """Sign, significant digits and exponent of the shortest text that reads back as value."""
    sign, digits, exponent = decimal.Decimal(repr(value)).as_tuple()
    text = "".join(str(d) for d in digits)
    assert isinstance(exponent, int)
    stripped = text.rstrip("0")
    exponent += len(text) - len(stripped)
    return ("-" if sign else ""), stripped, exponent


def _fixed_from_parts(digits: str, exponent: int) -> str:
    if not digits:
        return "0"
    if exponent >= 0:
        return digits + "0" * exponent
    point = len(digits) + exponent
    if point > 0:
        return digits[:point] + "." + digits[point:]
    return "0." + "0" * -point + digits


def fixed_text(value: float) -> str:
    """The shortest text in fixed notation that reads back as value ("655.35", "5000000")."""
    sign, digits, exponent = _shortest_parts(value)
    return sign + _fixed_from_parts(digits, exponent)


def number_text(value: float) -> str:
    """The shortest text that reads back as value, fixed or exponent form, whichever is shorter
    (fixed on a tie), as the C library's shortest conversion writes it ("12.5", "1e+300")."""
    if math.isnan(value):
        return "-nan" if math.copysign(1.0, value) < 0 else "nan"
    if math.isinf(value):
        return "-inf" if value < 0 else "inf"
    sign, digits, exponent = _shortest_parts(value)
    fixed = _fixed_from_parts(digits, exponent)
    if not digits:
        return sign + fixed
    power = exponent + len(digits) - 1
    mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    scientific = "%se%s%02d" % (mantissa, "-" if power < 0 else "+", abs(power))
    return sign + (fixed if len(fixed) <= len(scientific) else scientific)


def range_text(field: Tuple[float, float]) -> str:
    """ "0 to 655.35": a range as messages show it."""
    return "%s to %s" % (fixed_text(field[0]), fixed_text(field[1]))


def range_problem(what: str, value: float, field: Tuple[float, float]) -> str:
    """Why value cannot go into the field, named by what; empty when it can."""
    if field[0] <= value <= field[1]:
        return ""
    if not math.isfinite(value):
        return what + " is not a finite number"
    return "%s %s is outside %s" % (what, number_text(value), range_text(field))


def pointing_problem(azimuth: float, elevation: float, speed: float) -> str:
    """Why a pointing command with these values cannot be sent; empty when it can."""
    for problem in (
        range_problem("azimuth", azimuth, AZIMUTH_FIELD),
        range_problem("elevation", elevation, ELEVATION_FIELD),
        range_problem("speed", speed, SPEED_FIELD),
    ):
        if problem:
            return problem
    return ""


def acceleration_problem(acceleration: float) -> str:
    """Why an acceleration cannot be sent; empty when it can."""
    return range_problem("acceleration", acceleration, ACCELERATION_FIELD)


def _truncate_saturating(value: float, low: int, high: int) -> int:
    # Products beyond the integer range saturate; NaN reads as 0.
    if math.isnan(value):
        return 0
    if value <= low:
        return low
    if value >= high:
        return high
    return math.trunc(value)


def scaled_field16(value: float, scale: float) -> int:
    """Low 16 bits of value * scale truncated toward zero to a signed 32-bit integer."""
    return _truncate_saturating(value * scale, -(2**31), 2**31 - 1) & 0xFFFF


def truncated_field32(value: float) -> int:
    """Low 32 bits of value truncated toward zero to a signed 64-bit integer."""
    return _truncate_saturating(value, -(2**63), 2**63 - 1) & 0xFFFFFFFF


def _pointing(prefix: bytes, azimuth: float, elevation: float, speed: float) -> bytes:
    return prefix + struct.pack(
        ">HHH",
        scaled_field16(azimuth, 100.0),
        scaled_field16(elevation, 100.0),
        scaled_field16(speed, 360.0),
    )


def home_command() -> bytes:
    return b"VNHOME"


def get_angles_command() -> bytes:
    return b"VNGEAA"


def set_angles_command(azimuth: float, elevation: float, speed: float) -> bytes:
    return _pointing(b"VNSEAA", azimuth, elevation, speed)


def track_angles_command(azimuth: float, elevation: float, speed: float) -> bytes:
    return _pointing(b"VNTRAA", azimuth, elevation, speed)


def set_acceleration_command(acceleration: float) -> bytes:
    return b"VNSEAC" + struct.pack(">I", truncated_field32(acceleration))


_ANGLES = struct.Struct(">Hh")


def decode_angles(payload: bytes) -> Optional[Tuple[float, float]]:
    """Azimuth (unsigned) and elevation (signed) in degrees from the hundredths in the first four
    bytes of payload (later bytes are ignored); None when it holds fewer: a reading is never
    made up from missing bytes."""
    if len(payload) < _ANGLES.size:
        return None
    azimuth, elevation = _ANGLES.unpack_from(payload)
    return azimuth / 100.0, elevation / 100.0


def is_dotted_ipv4(text: str) -> bool:
    """True for four-part dotted IPv4 text, digits and dots only."""
    if not isinstance(text, str) or text.count(".") != 3:
        return False
    if any(c not in "0123456789." for c in text):
        return False
    try:
        socket.inet_pton(socket.AF_INET, text)
    except OSError:
        return False
    return True


def set_ip_request(serial: bytes, new_address: str) -> bytes:
    """ "VNSIPC", the serial byte for byte, then the address's four bytes, first part first."""
    return b"VNSIPC" + serial + socket.inet_aton(new_address)
