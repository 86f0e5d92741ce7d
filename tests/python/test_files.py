"""The file readers against files the real vantorctl writes (a path run and a step test against
the simulator), and the malformed files the C++ readers refuse."""

from __future__ import annotations

import json
import re
import subprocess
from pathlib import Path
from typing import Callable, List

import pytest

from conftest import Simulator
from halvik_vantor.record import read_measurements, read_runs
from halvik_vantor import FileFormatError
from halvik_vantor.files import (
    PathRow,
    error_totals,
    read_path_file,
    read_results_file,
    read_trace_file,
    trace_tolerance,
)


def run(*args: str, cwd: Path, status: int = 0) -> str:
    done = subprocess.run(list(args), cwd=cwd, capture_output=True, text=True, timeout=120)
    assert done.returncode == status, done.stderr
    return done.stdout


def test_path_run_results_read_as_stats_reads_them(
    start_sim: Callable[..., Simulator], vantorctl: str, tmp_path: Path
) -> None:
    sim = start_sim("--no-broadcast", "--offset", "0.5,-0.2")
    path = tmp_path / "path.csv"
    path.write_text(
        "10,5\n"
        "20.1234567,-5,30\n"
        "abc,1,20,15\n"  # an angle that is not a number: the row is kept, never sent
        "30,2,20,1500000\n"
        "just one field\n"
        "700,1,20,5,extra\n"  # outside the azimuth field: refused by the run, read all the same
    )
    assert read_path_file(path) == [
        PathRow(1, 10.0, 5.0, None, None),
        PathRow(2, 20.1235, -5.0, 30.0, None),
        PathRow(3, None, 1.0, 20.0, 15),
        PathRow(4, 30.0, 2.0, 20.0, 0),
        PathRow(6, 700.0, 1.0, 20.0, 5),
    ]
    log = run(vantorctl, "run-path", sim.address, str(path), "--port", str(sim.port), "--delay", "30",
              "--speed", "50", "--accel", "100000", cwd=tmp_path, status=65)  # 65: rows refused
    results = tmp_path / "a100000_s50_d30ms.csv"
    rows = read_results_file(results)
    assert len(rows) == 5
    # The results file keeps what the table showed: 0 for the text that was not a number.
    assert [(r.target_azimuth, r.target_elevation) for r in rows] == [
        (10.0, 5.0), (20.1235, -5.0), (0.0, 1.0), (30.0, 2.0), (None, 1.0)]
    assert rows[4].texts[0] == "700" and rows[3].texts[3] == "1.5e+06" and rows[3].dwell_ms is None
    assert [r.read_back for r in rows] == [True, True, False, True, False]
    stats = json.loads(run(vantorctl, "stats", str(results), "--json", cwd=tmp_path))
    assert stats["rowsReadBack"] == sum(r.read_back for r in rows)
    totals = error_totals(rows)
    assert totals.azimuth == stats["azimuth"]["sum"]
    assert totals.elevation == stats["elevation"]["sum"]
    current = re.search(r"Current error: (\S+)", log)
    assert current is not None and float(current.group(1)) == pytest.approx(totals.sum, abs=1e-3)


def test_step_trace(start_sim: Callable[..., Simulator], vantorctl: str, tmp_path: Path) -> None:
    sim = start_sim("--no-broadcast", "--noise", "0")
    run(vantorctl, "step", sim.address, "--port", str(sim.port), "--axis", "az", "--from", "100",
        "--to", "110", "--hold", "10", "--duration", "300", "--tolerance", "0.07", "-o", "step.csv",
        cwd=tmp_path)
    samples = read_trace_file(tmp_path / "step.csv")
    assert trace_tolerance(tmp_path / "step.csv") == 0.07
    assert len(samples) > 10
    assert all(a.time_ms <= b.time_ms for a, b in zip(samples, samples[1:]))
    assert samples[0].time_ms < 0 and samples[0].target_azimuth == 100.0
    assert samples[-1].target_azimuth == 110.0 and samples[-1].azimuth == pytest.approx(110.0, abs=0.05)
    assert all(s.elevation == pytest.approx(10.0, abs=0.05) for s in samples)


def test_an_answer_without_angles_is_recorded_nowhere(
    start_sim: Callable[..., Simulator], vantorctl: str, tmp_path: Path
) -> None:
    # A device that acknowledges every GEAA without angles: each program reports status 255
    # and writes no reading into its results file, trace or record.
    sim = start_sim("--no-broadcast", "--noise", "0", "--ack-readings", "1")
    device = [sim.address, "--port", str(sim.port)]
    assert run(vantorctl, "get", *device, cwd=tmp_path, status=255) == "Error 0xff: Other Error\n"

    (tmp_path / "path.csv").write_text("10,5\n20,-5\n")
    run(vantorctl, "run-path", sim.address, "path.csv", "--port", str(sim.port), "--delay", "20",
        cwd=tmp_path, status=255)
    rows = read_results_file(tmp_path / "a10000_s10_d20ms.csv")
    assert [(r.target_azimuth, r.texts[4], r.texts[5]) for r in rows] == [(10.0, "", ""), (20.0, "", "")]

    run(vantorctl, "step", *device, "--axis", "az", "--from", "10", "--to", "20", "-o", "step.csv",
        cwd=tmp_path, status=255)
    assert read_trace_file(tmp_path / "step.csv") == []

    (tmp_path / "plan.toml").write_text(
        'name = "readings"\nversion = "1"\n\n[[test]]\nname = "sky"\nkind = "pointing"\n'
        "targets = [[100, 10]]\ndwellMs = 10\nlimits.skyMax = { max = 0.2 }\n")
    run(vantorctl, "test", "plan.toml", *device, "--db", "record.sqlite", cwd=tmp_path, status=255)
    runs = read_runs(tmp_path / "record.sqlite")
    assert [(r.outcome, r.reason) for r in runs] == [
        ("ERROR", 'test "sky": GetApertureAngles: Error 0xff: Other Error')]
    assert read_measurements(tmp_path / "record.sqlite", runs[0].id) == []


HEADER = '"SetPointAz","SetPointEl","SetPointSpeed","SetDwellTime(ms)","ActualAz","ActualEl"'
TRACE = "time_ms,azimuth,elevation,target_azimuth,target_elevation"


@pytest.mark.parametrize(
    "reader,text,message",
    [
        (read_results_file, "", "the first line is not the header"),
        (read_results_file, HEADER.replace("ActualEl", "Other") + "\n", "the first line is not the header"),
        (read_results_file, HEADER + '\n"1","2","3","4","5"\n', "line 2 is not six quoted fields"),
        (read_results_file, HEADER + '\n\n"1","2","3","4","5","6"\n1,2,3,4,5,6\n', "line 4 is not six"),
        (read_results_file, HEADER + '\n"1","2","3","4","5","6" \n', "line 2 is not six"),
        (read_trace_file, "time,azimuth\n", "the first line is not"),
        (read_trace_file, TRACE + "\n1,2,3,4\n", "line 2 is not five numbers"),
        (read_trace_file, TRACE + "\n1,2,3,4,5,6\n", "line 2 is not five numbers"),
        (read_trace_file, TRACE + "\n1,2,3,4,inf\n", "line 2 is not five numbers"),
        (read_trace_file, TRACE + "\r\n5,2,3,4,5\r\n\r\n4,2,3,4,5\r\n", "line 4 goes back in time"),
        (read_path_file, "1,2\n\0\n", "not a text file"),
    ],
)
def test_malformed_files_are_refused(tmp_path: Path, reader: Callable[[Path], List[object]], text: str,
                                     message: str) -> None:
    path = tmp_path / "file.csv"
    path.write_bytes(text.encode())
    with pytest.raises(FileFormatError, match=re.escape(message)):
        reader(path)


def test_results_fields_are_quoted_and_checked_against_their_fields(tmp_path: Path) -> None:
    path = tmp_path / "results.csv"
    path.write_text(HEADER + "\r\n"
                    '"1e2","-327.68","0.01","250","655.35"," 12 "\r\n'
                    '"655.36","+-1","","x","nan","1,5"\r\n'
                    '"""quoted""","","182.05","-1","0x10","+3"\r\n')
    rows = read_results_file(path)
    assert [(r.target_azimuth, r.target_elevation, r.speed, r.dwell_ms, r.actual_azimuth, r.actual_elevation)
            for r in rows] == [
        (100.0, -327.68, 0.01, 250, 655.35, 12.0),
        (None, None, None, None, None, None),
        (None, None, None, None, None, 3.0),
    ]
    assert rows[2].texts[0] == '"quoted"'
    assert [r.read_back for r in rows] == [True, False, False]


BOM = "\ufeff"


@pytest.mark.parametrize(
    "reader,text,first",
    [
        (read_path_file, BOM + "120.5,-10,25,300\r\n", lambda row: row.azimuth),
        (read_results_file, BOM + HEADER + '\r\n"120.5","-10","25","300","120.51","-9.99"\r\n',
         lambda row: row.target_azimuth),
        (read_trace_file, BOM + TRACE + "\n120.5,1,-10,2,-10\n", lambda row: row.time_ms),
    ],
    ids=["path", "results", "trace"],
)
def test_a_byte_order_mark_is_no_part_of_the_first_field(
    tmp_path: Path, reader: Callable[[Path], List[object]], text: str, first: Callable[[object], float]
) -> None:
    # As a spreadsheet saves "CSV UTF-8".
    path = tmp_path / "file.csv"
    path.write_bytes(text.encode())
    rows = reader(path)
    assert len(rows) == 1 and first(rows[0]) == 120.5
