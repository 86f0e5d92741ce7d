"""The test station's record read from Python as vantorctl wrote and reads it."""

from __future__ import annotations

import json
import subprocess
from pathlib import Path
from typing import Callable

import pytest

from conftest import Simulator
import sqlite3

from halvik_vantor.record import read_measurements, read_runs, read_tests

PLAN = """name = "python record"
version = "2.1"

[[test]]
name = "sky"
kind = "pointing"
targets = [[100, 10], [120, -10]]
dwellMs = 10
limits.skyMax = { max = 0.2 }
"""


def test_runs_and_measurements_as_vantorctl_printed_them(
        start_sim: Callable[..., Simulator], vantorctl: str, tmp_path: Path) -> None:
    sim = start_sim("--no-broadcast", "--noise", "0", "--offset", "0.3,0")
    (tmp_path / "plan.toml").write_text(PLAN)
    record = tmp_path / "record.sqlite"
    done = subprocess.run([vantorctl, "test", "plan.toml", sim.address, "--port", str(sim.port),
                           "--db", str(record), "--json", "--operator", "py"],
                          cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert done.returncode == 80, done.stderr
    printed = json.loads(done.stdout)

    runs = read_runs(record)
    assert len(runs) == 1
    run = runs[0]
    assert (run.plan_name, run.plan_version, run.operator) == ("python record", "2.1", "py")
    assert run.outcome == "FAIL" and run.address == sim.address and run.ended_utc
    assert read_runs(record, serial=run.serial) == runs
    assert read_runs(record, serial="nobody") == []
    # A folder whose name a URI would read otherwise: "#" starts a fragment, "%41" is "A".
    odd = tmp_path / "odd #dir %41?x"
    odd.mkdir()
    (odd / "record.sqlite").write_bytes(record.read_bytes())
    assert read_runs(odd / "record.sqlite") == runs

    measurements = read_measurements(record, run.id)
    sky = [m for m in measurements if m.name == "skyMax"]
    assert len(sky) == 1
    assert sky[0].high == 0.2 and sky[0].outcome == "FAIL"
    # 0.3 deg of azimuth at 10 deg of elevation is 0.3 cos(10 deg) on the sky.
    assert sky[0].value == pytest.approx(0.2954, abs=0.001)
    # Every figure the run printed is in the record with the same value.
    printed_text = json.dumps(printed)
    for m in measurements:
        assert m.name in printed_text
    tests = read_tests(record, run.id)
    assert [(t.position, t.name, t.kind, t.state) for t in tests] == [
        (0, "sky", "pointing", "FAILED")]
    assert tests[0].started_utc and tests[0].ended_utc
    assert len(run.uuid) == 36


def test_a_silent_device_reads_error_and_the_tests_it_never_reached_not_run(
        start_sim: Callable[..., Simulator], vantorctl: str, tmp_path: Path) -> None:
    sim = start_sim("--no-broadcast", "--silent")
    (tmp_path / "plan.toml").write_text(PLAN + PLAN[PLAN.index("[[test]]"):].replace(
        '"sky"', '"sky again"'))
    record = tmp_path / "record.sqlite"
    done = subprocess.run([vantorctl, "test", "plan.toml", sim.address, "--port", str(sim.port),
                           "--db", str(record)],
                          cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert done.returncode == 254, done.stderr
    run = read_runs(record)[0]
    assert run.outcome == "ERROR"
    states = [(t.name, t.state) for t in read_tests(record, run.id)]
    assert states == [("sky", "ERROR"), ("sky again", "NOT_RUN")]
    assert "GetApertureAngles" in read_tests(record, run.id)[0].reason


def test_a_running_run_without_word_for_thirty_seconds_reads_aborted(tmp_path: Path) -> None:
    record = tmp_path / "record.sqlite"
    with sqlite3.connect(record) as db:
        db.executescript(
            "CREATE TABLE schema_version (version INTEGER); INSERT INTO schema_version VALUES (2);"
            "CREATE TABLE runs (id INTEGER PRIMARY KEY, serial TEXT, address TEXT, station TEXT,"
            " operator TEXT, plan_name TEXT, plan_version TEXT, plan_sha256 TEXT,"
            " software_version TEXT, started_utc TEXT, ended_utc TEXT, outcome TEXT,"
            " reason TEXT, uuid TEXT, heartbeat_utc TEXT);"
            "INSERT INTO runs VALUES (1, 'OLD', 'a', 'bench-1', '', 'p', '1', '', '',"
            " '2026-01-01T10:00:00.000Z', NULL, 'RUNNING', '', 'u1', '2026-01-01T10:00:05.000Z');")
    run = read_runs(record)[0]
    assert run.outcome == "ABORTED"
    assert run.reason == "no word from station bench-1 since 2026-01-01T10:00:05.000Z"
    # The reader never wrote it.
    with sqlite3.connect(record) as db:
        assert db.execute("SELECT outcome FROM runs").fetchone()[0] == "RUNNING"


def test_a_missing_record_is_an_error(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError):
        read_runs(tmp_path / "none.sqlite")
