"""Reading the test station's record (the SQLite file `vantorctl test` writes) as plain objects.

The record is read only, never written: `vantorctl test` alone writes it. Its schema is described
in the tool set's docs/RECORDS.md.
"""

from __future__ import annotations

import os
import pathlib
import socket
import sqlite3
from contextlib import closing
from dataclasses import dataclass
from typing import List, Optional, Sequence, Tuple, Union

PathLike = Union[str, "os.PathLike[str]"]


@dataclass(frozen=True)
class Run:
    """One run of a plan on one device."""

    id: int
    #: Asked of the device itself; '' when it gave none.
    serial: str
    address: str
    station: str
    operator: str
    plan_name: str
    plan_version: str
    #: SHA-256 of the plan file's bytes, lower-case hex.
    plan_sha256: str
    software_version: str
    #: ISO 8601 UTC with milliseconds.
    started_utc: str
    #: None while running, and for a run whose process died.
    ended_utc: Optional[str]
    #: RUNNING, PASS, FAIL, ERROR or ABORTED.
    outcome: str
    #: Why ERROR or ABORTED; '' otherwise.
    reason: str


@dataclass(frozen=True)
class Measurement:
    """One figure of one test of a run, with its limits and verdict."""

    run_id: int
    #: The test's name in the plan.
    test: str
    #: The figure, as in the commands' JSON (reversal, settlingTimeMs, ...).
    name: str
    #: None: not measured.
    value: Optional[float]
    unit: str
    low: Optional[float]
    high: Optional[float]
    marginal_low: Optional[float]
    marginal_high: Optional[float]
    #: PASS, MARGINAL, FAIL, UNSET or INFO.
    outcome: str


def _connect(path: PathLike) -> sqlite3.Connection:
    if not os.path.exists(path):
        raise FileNotFoundError("no record at %s" % os.fspath(path))
    # A URI built from the path's parts: "#", "?" and "%" in a folder name are text, not syntax.
    uri = pathlib.Path(os.path.abspath(path)).as_uri() + "?mode=ro"
    connection = sqlite3.connect(uri, uri=True, timeout=30.0)
    return connection


def _process_gone(host: str, process_id: int) -> bool:
    """True for a process of this host that no longer runs (what can be told from here)."""
    if host != socket.gethostname() or process_id <= 0 or os.name != "posix":
        return False
    try:
        os.kill(process_id, 0)
    except ProcessLookupError:
        return True
    except PermissionError:
        return False
    return False


def _run(row: Sequence[object], gone: bool) -> Run:
    (run_id, serial, address, station, operator, plan_name, plan_version, plan_sha256,
     software_version, started_utc, ended_utc, outcome, reason) = row
    if outcome == "RUNNING" and gone:
        # As vantorctl reads it: the process running it ended before the run did.
        outcome, reason = "ABORTED", "the process running it ended before the run did"
    return Run(int(str(run_id)), str(serial), str(address), str(station), str(operator),
               str(plan_name), str(plan_version), str(plan_sha256), str(software_version),
               str(started_utc), None if ended_utc is None else str(ended_utc), str(outcome),
               str(reason))


def read_runs(path: PathLike, serial: Optional[str] = None,
              plan_name: Optional[str] = None) -> List[Run]:
    """The runs of a record, newest first; only a device's (serial) or a plan's when given. A
    run still marked RUNNING whose process on this host has ended reads as ABORTED, as
    vantorctl reads it. Raises FileNotFoundError when there is no record, sqlite3.Error when it
    is not one."""
    conditions: List[str] = []
    parameters: List[str] = []
    if serial is not None:
        conditions.append("r.serial = ?")
        parameters.append(serial)
    if plan_name is not None:
        conditions.append("r.plan_name = ?")
        parameters.append(plan_name)
    where = (" WHERE " + " AND ".join(conditions)) if conditions else ""
    with closing(_connect(path)) as connection:
        rows: List[Tuple[object, ...]] = connection.execute(
            "SELECT r.id, r.serial, r.address, r.station, r.operator, r.plan_name, "
            "r.plan_version, r.plan_sha256, r.software_version, r.started_utc, r.ended_utc, "
            "r.outcome, r.reason, p.host, p.process_id FROM runs r "
            "LEFT JOIN run_processes p ON p.run_id = r.id" + where +
            " ORDER BY r.started_utc DESC, r.id DESC", parameters).fetchall()
    runs: List[Run] = []
    for row in rows:
        host, process_id = row[13], row[14]
        gone = host is not None and process_id is not None and _process_gone(
            str(host), int(str(process_id)))
        runs.append(_run(row[:13], gone))
    return runs


def _optional_float(value: object) -> Optional[float]:
    return None if value is None else float(str(value))


def read_measurements(path: PathLike, run_id: int) -> List[Measurement]:
    """The measurements of one run, in the order the run recorded them. Raises
    FileNotFoundError when there is no record, sqlite3.Error when it is not one."""
    with closing(_connect(path)) as connection:
        rows = connection.execute(
            "SELECT run_id, test, name, value, unit, low, high, marginal_low, marginal_high, "
            "outcome FROM measurements WHERE run_id = ? ORDER BY rowid", (run_id,)).fetchall()
    return [Measurement(int(str(r[0])), str(r[1]), str(r[2]), _optional_float(r[3]), str(r[4]),
                        _optional_float(r[5]), _optional_float(r[6]), _optional_float(r[7]),
                        _optional_float(r[8]), str(r[9])) for r in rows]
