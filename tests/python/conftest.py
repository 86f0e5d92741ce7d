"""Fixtures of the Python client's tests: the real simulator as a process on its own loopback
addresses, and a scripted peer that answers each request with the bytes a test chose."""

from __future__ import annotations

import os
import queue
import re
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Callable, Dict, Iterator, List, Optional, Sequence, Tuple

import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "python" / "src"))


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption("--vantor-sim", default=os.environ.get("HALVIK_VANTOR_SIM"),
                     help="path of the vantor_sim program")
    parser.addoption("--vantorctl", default=os.environ.get("HALVIK_VANTORCTL"),
                     help="path of the vantorctl program (the file readers' tests)")


@pytest.fixture(scope="session")
def sim_program(pytestconfig: pytest.Config) -> str:
    program = pytestconfig.getoption("--vantor-sim")
    if not program or not os.access(program, os.X_OK):
        pytest.fail("vantor_sim not given or not executable (--vantor-sim PATH): %r" % program)
    return str(program)


@pytest.fixture(scope="session")
def vantorctl(pytestconfig: pytest.Config) -> str:
    program = pytestconfig.getoption("--vantorctl")
    if not program or not os.access(program, os.X_OK):
        pytest.fail("vantorctl not given or not executable (--vantorctl PATH): %r" % program)
    return str(program)


_next_subnet = [0]


def loopback_subnet() -> str:
    """A 127.a.b prefix of this process alone, so that test processes can run side by side."""
    _next_subnet[0] += 1
    pid = os.getpid()
    return "127.%d.%d" % (100 + pid % 150, (pid // 150 + _next_subnet[0] * 7) % 250 + 1)


class Request:
    """One datagram the simulator logged as received."""

    def __init__(self, device: str, header: str, payload: bytes) -> None:
        self.device = device
        self.header = header
        self.payload = payload

    @property
    def datagram(self) -> bytes:
        return self.header.encode("latin-1") + self.payload

    def __repr__(self) -> str:
        return "Request(%s %r)" % (self.device, self.datagram)


_LOG_LINE = re.compile(r"^\S+ (\S+):\d+ <- \S+ (\S+) (\S+)")


class Simulator:
    """A running vantor_sim: its devices (address, port, serial) and its --verbose log."""

    def __init__(self, program: str, args: Sequence[str]) -> None:
        self.first = loopback_subnet() + ".2"
        self.process = subprocess.Popen(
            [program, "--port", "0", "--first-address", self.first, "--verbose", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        )
        self.devices: List[Tuple[str, int, str]] = []
        self._log: List[str] = []
        self._lock = threading.Lock()
        assert self.process.stdout is not None and self.process.stderr is not None
        for line in self.process.stdout:
            if line.startswith("device "):
                _, address, port, serial = line.split()
                self.devices.append((address, int(port), serial))
            if "ready" in line:
                break
        else:
            raise RuntimeError("vantor_sim did not start: " + self.process.stderr.read())
        self._reader = threading.Thread(target=self._read_log, daemon=True)
        self._reader.start()

    def _read_log(self) -> None:
        assert self.process.stderr is not None
        for line in self.process.stderr:
            with self._lock:
                self._log.append(line.rstrip("\n"))

    @property
    def address(self) -> str:
        return self.devices[0][0]

    @property
    def port(self) -> int:
        return self.devices[0][1]

    @property
    def broadcast(self) -> str:
        return "127.255.255.255"

    def requests(self, device: Optional[str] = None, settle: float = 0.1) -> List[Request]:
        """The requests logged so far (to one device), after a moment for the log to catch up."""
        time.sleep(settle)
        with self._lock:
            lines = list(self._log)
        found = []
        for line in lines:
            match = _LOG_LINE.match(line)
            if match and (device is None or match.group(1) == device):
                payload = b"" if match.group(3) == "-" else bytes.fromhex(match.group(3))
                found.append(Request(match.group(1), match.group(2), payload))
        return found

    def stop(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def start_sim(sim_program: str) -> Iterator[Callable[..., Simulator]]:
    """Starts vantor_sim with the given options (on a port and addresses of its own)."""
    started: List[Simulator] = []

    def start(*args: str) -> Simulator:
        sim = Simulator(sim_program, args)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def sim(start_sim: Callable[..., Simulator]) -> Simulator:
    """One simulated device without read-back noise."""
    return start_sim("--noise", "0")


class ScriptedPeer:
    """A UDP peer on loopback that records every datagram and answers each request with the
    replies queued for it (or those set for its command code)."""

    def __init__(self, address: str = "127.0.0.1") -> None:
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 0))
        self.sock.settimeout(0.05)
        self.address, self.port = self.sock.getsockname()
        self.received: List[bytes] = []
        self.last_sender: Optional[Tuple[str, int]] = None
        self.script: "queue.Queue[List[bytes]]" = queue.Queue()
        self.answers: Dict[bytes, List[bytes]] = {}
        self._arrived = threading.Condition()
        self._running = True
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def queue(self, *replies: bytes) -> None:
        self.script.put(list(replies))

    def answer(self, code: bytes, *replies: bytes) -> None:
        self.answers[code] = list(replies)

    def send_to_last_sender(self, datagram: bytes) -> None:
        assert self.last_sender is not None
        self.sock.sendto(datagram, self.last_sender)

    def wait_for_count(self, count: int, timeout: float = 2.0) -> bool:
        with self._arrived:
            return self._arrived.wait_for(lambda: len(self.received) >= count, timeout)

    def _serve(self) -> None:
        while self._running:
            try:
                datagram, sender = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            with self._arrived:
                self.received.append(datagram)
                self.last_sender = sender
                self._arrived.notify_all()
            if datagram == b"VNPPPP":
                continue
            replies = self.answers.get(datagram[2:6])
            if replies is None:
                try:
                    replies = self.script.get_nowait()
                except queue.Empty:
                    replies = []
            for reply in replies:
                self.sock.sendto(reply, sender)

    def close(self) -> None:
        self._running = False
        self._thread.join()
        self.sock.close()


@pytest.fixture
def peer() -> Iterator[ScriptedPeer]:
    p = ScriptedPeer()
    yield p
    p.close()


def datagram(text: str) -> bytes:
    """ "VNSEAA 00 1C": the six-character header, then payload bytes in hex."""
    header, _, payload = text.partition(" ")
    return header.encode("latin-1") + bytes.fromhex(payload)
