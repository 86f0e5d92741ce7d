"""Reading the test station's record (the SQLite file `vantorctl test` writes) as plain objects.

The record is read only, never written: `vantorctl test` alone writes it. Its schema is described
in the tool set's docs/RECORDS.md.
"""

from __future__ import annotations

import datetime
import os
import pathlib
import sqlite3
from contextlib import closing
from dataclasses import dataclass
from typing import List, Optional, Sequence, Tuple, Union

PathLike = Union[str, "os.PathLike[str]"]

#: The schema version this reader knows (vantorctl upgrades older records when it opens them).
SCHEMA_VERSION = 2
#: A RUNNING run whose station has not renewed its lease for longer than this reads ABORTED.
LEASE_GRACE_SECONDS = 30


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
    #: Names the run wherever it is written.
    uuid: str
    #: The last renewal of the running station's lease; None when it never renewed it.
    heartbeat_utc: Optional[str]


@dataclass(frozen=True)
class Test:
    """One test of a run's plan, with the state the record keeps for it."""

    run_id: int
    #: The plan's order, from 0.
    position: int
    name: str
    #: accuracy, pointing, step or track.
    kind: str
    #: NOT_RUN, PASSED, FAILED, ERROR or ABORTED.
    state: str
    #: Why ERROR or ABORTED; '' otherwise.
    reason: str
    #: None until the test began.
    started_utc: Optional[str]
    #: None until the test ended.
    ended_utc: Optional[str]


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
    row = connection.execute("SELECT version FROM schema_version").fetchone()
    version = None if row is None else int(str(row[0]))
    if version != SCHEMA_VERSION:
        connection.close()
        raise sqlite3.DatabaseError(
            "the record %s has schema version %s; this reader knows %d (vantorctl history "
            "--db FILE upgrades an older one)" % (os.fspath(path), version, SCHEMA_VERSION))
    return connection


def _utc(text: str) -> Optional[datetime.datetime]:
    try:
        return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
            tzinfo=datetime.timezone.utc)
    except ValueError:
        return None


def _text(value: object) -> Optional[str]:
    return None if value is None else str(value)


def _run(row: Sequence[object], now: datetime.datetime) -> Run:
    (run_id, serial, address, station, operator, plan_name, plan_version, plan_sha256,
     software_version, started_utc, ended_utc, outcome, reason, uuid, heartbeat_utc) = row
    outcome, reason = str(outcome), str(reason)
    if outcome == "RUNNING":
        # As vantorctl reads it: a station not heard of within the grace is gone; the row
        # itself is left as it is.
        last_word = str(heartbeat_utc if heartbeat_utc is not None else started_utc)
        last = _utc(last_word)
        if last is None or (now - last).total_seconds() > LEASE_GRACE_SECONDS:
            outcome = "ABORTED"
            reason = "no word from station %s since %s" % (station, last_word)
    return Run(int(str(run_id)), str(serial), str(address), str(station), str(operator),
               str(plan_name), str(plan_version), str(plan_sha256), str(software_version),
               str(started_utc), _text(ended_utc), outcome, reason, str(uuid),
               _text(heartbeat_utc))


def read_runs(path: PathLike, serial: Optional[str] = None,
              plan_name: Optional[str] = None) -> List[Run]:
    """The runs of a record, newest first; only a device's (serial) or a plan's when given. A
    run still marked RUNNING whose station has not renewed its lease for 30 s reads as ABORTED,
    as vantorctl reads it. Raises FileNotFoundError when there is no record, sqlite3.Error when
    it is not one (or one of another schema version)."""
    conditions: List[str] = []
    parameters: List[str] = []
    if serial is not None:
        conditions.append("serial = ?")
        parameters.append(serial)
    if plan_name is not None:
        conditions.append("plan_name = ?")
        parameters.append(plan_name)
    where = (" WHERE " + " AND ".join(conditions)) if conditions else ""
    with closing(_connect(path)) as connection:
        rows: List[Tuple[object, ...]] = connection.execute(
            "SELECT id, serial, address, station, operator, plan_name, plan_version, "
            "plan_sha256, software_version, started_utc, ended_utc, outcome, reason, uuid, "
            "heartbeat_utc FROM runs" + where + " ORDER BY started_utc DESC, id DESC",
            parameters).fetchall()
    now = datetime.datetime.now(datetime.timezone.utc)
    return [_run(row, now) for row in rows]


def read_tests(path: PathLike, run_id: int) -> List[Test]:
    """Every test of a run's plan in the plan's order, with its state as the record keeps it.
    Raises FileNotFoundError when there is no record, sqlite3.Error when it is not one."""
    with closing(_connect(path)) as connection:
        rows = connection.execute(
            "SELECT run_id, position, name, kind, state, reason, started_utc, ended_utc "
            "FROM tests WHERE run_id = ? ORDER BY position", (run_id,)).fetchall()
    return [Test(int(str(r[0])), int(str(r[1])), str(r[2]), str(r[3]), str(r[4]), str(r[5]),
                 _text(r[6]), _text(r[7])) for r in rows]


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
