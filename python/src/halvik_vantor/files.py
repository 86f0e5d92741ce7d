"""Readers of the files the tool set writes: path files (Quorvel's Load Path, ``vantorctl
run-path``), results files (what a path run writes, as ``vantorctl stats`` reads them) and trace
files (``vantorctl step``/``track``, Quorvel's step test). Rows come back as plain objects."""

from __future__ import annotations

import math
import os
import re
from dataclasses import dataclass
from typing import Iterable, List, Optional, Tuple, Union

from . import _wire

PathLike = Union[str, "os.PathLike[str]"]

#: The results file's column labels, in order.
RESULTS_HEADER = ("SetPointAz", "SetPointEl", "SetPointSpeed", "SetDwellTime(ms)", "ActualAz", "ActualEl")
#: The first line of a trace file.
TRACE_HEADER = "time_ms,azimuth,elevation,target_azimuth,target_elevation"

_DWELL_FIELD = (0.0, 3600000.0)
_NUMBER = re.compile(r"-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?")
_INTEGER = re.compile(r"[-+]?[0-9]+")


class FileFormatError(ValueError):
    """The file is not a file of that kind; the message names the line where it is known."""


def _parse_number(text: str) -> Optional[float]:
    """The number a text holds, as the tool set reads numbers: blanks around it, an optional
    sign, digits with an optional decimal point and exponent, never the locale; None for any
    other text and for infinities and NaN."""
    text = text.strip(" \t\r\n")
    if text.startswith("+"):
        text = text[1:]
        if text.startswith("-"):
            return None
    if not _NUMBER.fullmatch(text):
        return None
    value = float(text)
    return value if math.isfinite(value) else None


def _whole_number(text: str) -> Optional[int]:
    text = text.strip(" \t\r\n")
    if not _INTEGER.fullmatch(text):
        return None
    value = int(text)
    return value if -(2**31) <= value < 2**31 else None


def _usable(text: str, field: Tuple[float, float]) -> Optional[float]:
    value = _parse_number(text)
    return value if value is not None and field[0] <= value <= field[1] else None


def _lines(path: PathLike) -> List[str]:
    # utf-8-sig: a spreadsheet's "CSV UTF-8" starts with a byte-order mark, which is no part of
    # the first field.
    with open(path, "r", encoding="utf-8-sig", errors="replace", newline="") as f:
        text = f.read()
    if "\0" in text:
        raise FileFormatError("%s: not a text file" % os.fspath(path))
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]


@dataclass(frozen=True)
class PathRow:
    """One row of a path file, as a path run takes it."""

    #: The file's line number (from 1).
    line: int
    #: Target azimuth and elevation in degrees, as the table holds them (6 significant digits);
    #: None where the file's text is not a number (no run sends it).
    azimuth: Optional[float]
    elevation: Optional[float]
    #: The row's speed; None where the line has no third field (the run's default speed serves)
    #: or it is not a number.
    speed: Optional[float]
    #: The row's dwell time in milliseconds; None where the line has no fourth field.
    dwell_ms: Optional[int]


def _table_number(text: str) -> Optional[float]:
    value = _parse_number(text)
    # The table keeps 6 significant digits, and a run sends what the table holds.
    return None if value is None else float("%.6g" % value)


def read_path_file(path: PathLike) -> List[PathRow]:
    """The rows of a path file: azimuth, elevation[, speed[, dwell ms]] per line, separated by
    commas, without quoting; lines of fewer than two fields are left out, fields after the
    fourth ignored. Raises OSError when it cannot be read, FileFormatError when it is not text."""
    rows: List[PathRow] = []
    for number, line in enumerate(_lines(path), start=1):
        parts = line.split(",")
        if len(parts) < 2:
            continue
        dwell: Optional[int] = None
        if len(parts) > 3:
            whole = _whole_number(parts[3])
            dwell = 0 if whole is None else whole
            # The table writes it in 6 significant digits: a dwell of 1500000 becomes 1.5e+06,
            # which a run reads as 0.
            if "e" in "%.6g" % dwell:
                dwell = 0
        rows.append(
            PathRow(
                line=number,
                azimuth=_table_number(parts[0]),
                elevation=_table_number(parts[1]),
                speed=_table_number(parts[2]) if len(parts) > 2 else None,
                dwell_ms=dwell,
            )
        )
    return rows


@dataclass(frozen=True)
class ResultsRow:
    """One row of a results file: each value where it is usable (a number inside its field),
    None where the cell is empty, not a number or outside the field; ``texts`` holds the six
    cells as written."""

    target_azimuth: Optional[float]
    target_elevation: Optional[float]
    speed: Optional[float]
    dwell_ms: Optional[int]
    actual_azimuth: Optional[float]
    actual_elevation: Optional[float]
    texts: Tuple[str, str, str, str, str, str]

    @property
    def read_back(self) -> bool:
        """True when the row has a target and an actual position on both axes."""
        return None not in (self.target_azimuth, self.target_elevation, self.actual_azimuth, self.actual_elevation)


def _split_results_line(line: str) -> Optional[List[str]]:
    """The fields of a results file line (double-quoted texts separated by commas, a doubled
    quote standing for one); None when the line is not of that form."""
    fields: List[str] = []
    i, n = 0, len(line)
    while True:
        if i >= n or line[i] != '"':
            return None
        i += 1
        field = []
        while True:
            if i >= n:
                return None
            if line[i] == '"':
                if i + 1 < n and line[i + 1] == '"':
                    field.append('"')
                    i += 2
                    continue
                i += 1
                break
            field.append(line[i])
            i += 1
        fields.append("".join(field))
        if i == n:
            return fields
        if line[i] != ",":
            return None
        i += 1


def read_results_file(path: PathLike) -> List[ResultsRow]:
    """The rows of a results file as Quorvel and ``vantorctl run-path`` write it: the header
    line, then six quoted fields per row; empty lines are skipped. Raises OSError when it cannot
    be read, FileFormatError when it is not a results file."""
    lines = _lines(path)
    if not lines or _split_results_line(lines[0]) != list(RESULTS_HEADER):
        raise FileFormatError("%s: not a results file: the first line is not the header" % os.fspath(path))
    rows: List[ResultsRow] = []
    for number, line in enumerate(lines[1:], start=2):
        if not line:
            continue
        fields = _split_results_line(line)
        if fields is None or len(fields) != len(RESULTS_HEADER):
            raise FileFormatError(
                "%s: not a results file: line %d is not six quoted fields" % (os.fspath(path), number)
            )
        dwell = _whole_number(fields[3])
        rows.append(
            ResultsRow(
                target_azimuth=_usable(fields[0], _wire.AZIMUTH_FIELD),
                target_elevation=_usable(fields[1], _wire.ELEVATION_FIELD),
                speed=_usable(fields[2], _wire.SPEED_FIELD),
                dwell_ms=dwell if dwell is not None and _DWELL_FIELD[0] <= dwell <= _DWELL_FIELD[1] else None,
                actual_azimuth=_usable(fields[4], _wire.AZIMUTH_FIELD),
                actual_elevation=_usable(fields[5], _wire.ELEVATION_FIELD),
                texts=(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]),
            )
        )
    return rows


@dataclass(frozen=True)
class ErrorTotals:
    """The summed pointing errors of a run (Quorvel's and run-path's "Current error")."""

    azimuth: float
    elevation: float

    @property
    def sum(self) -> float:
        """Both axes' sums: the figure of the "Current error: " line."""
        return self.azimuth + self.elevation


def _term(target: Optional[float], actual: Optional[float]) -> float:
    return abs(abs(actual) - abs(target)) if target is not None and actual is not None else 0.0


def error_totals(rows: Iterable[ResultsRow]) -> ErrorTotals:
    """Sum of | |actual| - |target| | per axis over the rows where both values are usable."""
    azimuth = 0.0
    elevation = 0.0
    for row in rows:
        azimuth += _term(row.target_azimuth, row.actual_azimuth)
        elevation += _term(row.target_elevation, row.actual_elevation)
    return ErrorTotals(azimuth, elevation)


@dataclass(frozen=True)
class TraceSample:
    """One reading of a step or tracking test."""

    #: Milliseconds since the step or the first track command; negative before it.
    time_ms: float
    azimuth: float
    elevation: float
    #: The target at that moment.
    target_azimuth: float
    target_elevation: float


def read_trace_file(path: PathLike) -> List[TraceSample]:
    """The samples of a trace file: its header, then five numbers per line, in time order
    (comment lines, such as the run's tolerance, are skipped: see trace_tolerance).
    Raises OSError when it cannot be read, FileFormatError (naming the line) when it is not a
    trace file."""
    lines = _lines(path)
    name = os.fspath(path)
    if not lines or lines[0] != TRACE_HEADER:
        raise FileFormatError('%s: not a trace file: the first line is not "%s"' % (name, TRACE_HEADER))
    samples: List[TraceSample] = []
    for number, line in enumerate(lines[1:], start=2):
        if not line or line.startswith("#"):
            continue
        values = [_parse_number(part) for part in line.split(",")]
        if len(values) != 5 or None in values:
            raise FileFormatError("%s: line %d is not five numbers" % (name, number))
        numbers = [v for v in values if v is not None]
        if samples and numbers[0] < samples[-1].time_ms:
            raise FileFormatError("%s: line %d goes back in time" % (name, number))
        samples.append(TraceSample(*numbers))
    return samples


TRACE_TOLERANCE_COMMENT = "# tolerance_deg="


def trace_tolerance(path: PathLike) -> Optional[float]:
    """The tolerance (degrees) the run of a trace file settled with, from its comment line;
    None for a file that does not say (files written before it did). Raises OSError when it
    cannot be read."""
    for line in _lines(path)[1:]:
        if line.startswith(TRACE_TOLERANCE_COMMENT):
            value = _parse_number(line[len(TRACE_TOLERANCE_COMMENT):])
            return value if value is not None and value > 0 else None
        if line and not line.startswith("#"):
            break
    return None
