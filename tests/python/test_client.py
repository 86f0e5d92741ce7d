"""Vantor, the blocking client, against the real simulator and a scripted peer."""

from __future__ import annotations

import ctypes
import re
import select
import sys
import threading
import time
from decimal import Decimal
from fractions import Fraction
from types import SimpleNamespace
from typing import Callable, List, Optional, Tuple

import pytest

from conftest import ScriptedPeer, Simulator
from halvik_vantor import AsyncVantor, DeviceError, Vantor, VantorBusy, VantorError, VantorTimeout, move_timeout
from halvik_vantor import _link


def test_every_operation_sends_its_exact_bytes(sim: Simulator) -> None:
    with Vantor(sim.address, sim.port) as vantor:
        vantor.set_acceleration(50000.7)
        vantor.home()
        vantor.point(0.29, 10.5, 10, wait=True)
        assert vantor.angles() == (0.28, 10.5)  # 0.29 travels as 28 hundredths
        vantor.point(359.99, 35, 0.01)
    sent = [r.datagram for r in sim.requests(sim.address)]
    assert sent == [
        b"VNPPPP",
        b"VNSEAC" + bytes.fromhex("0000C350"),
        b"VNHOME",
        b"VNSEAA" + bytes.fromhex("001C041A0E10"),
        b"VNGEAA",
        b"VNTRAA" + bytes.fromhex("8C9F0DAC0003"),
    ]


def test_wait_answers_once_the_device_is_there(sim: Simulator) -> None:
    with Vantor(sim.address, sim.port) as vantor:
        vantor.set_acceleration(1000)
        vantor.point(90, 0, 1, wait=True)  # 1 on the wire is 100 deg/s: about a second
        assert vantor.angles() == (90.0, 0.0)
        vantor.point(0, 0, 0.1)  # answered at once, the device still near 90 (10 deg/s)
        azimuth, _ = vantor.angles()
        assert azimuth > 45


def test_device_refusal_raises_device_error_with_code_and_text(start_sim: Callable[..., Simulator]) -> None:
    sim = start_sim("--require-home")
    with Vantor(sim.address, sim.port) as vantor:
        with pytest.raises(DeviceError) as refused:
            vantor.point(10, 10)
        assert refused.value.code == 4
        assert str(refused.value) == "Error 0x04: Not Homed"
        assert isinstance(refused.value, VantorError)
        vantor.home()
        vantor.point(10, 10)


TIMEOUTS = [
    ("home", lambda v: v.home(), 2.5),
    ("point wait", lambda v: v.point(1, 2, 3, wait=True), 2.5),
    ("point", lambda v: v.point(1, 2, 3), 0.5),
    ("set_acceleration", lambda v: v.set_acceleration(1), 0.5),
    ("angles", lambda v: v.angles(), 0.5),
]


@pytest.mark.parametrize("name,operation,seconds", TIMEOUTS, ids=[t[0] for t in TIMEOUTS])
def test_no_answer_times_out_never_early(
    start_sim: Callable[..., Simulator], name: str, operation: Callable[[Vantor], object], seconds: float
) -> None:
    sim = start_sim("--silent")
    with Vantor(sim.address, sim.port) as vantor:
        started = time.monotonic()
        with pytest.raises(VantorTimeout) as timed_out:
            operation(vantor)
        elapsed = time.monotonic() - started
        assert timed_out.value.code == 254
        assert str(timed_out.value) == "Error 0xfe: Timeout when attempting to communicate with vantor."
        assert isinstance(timed_out.value, TimeoutError)
        assert seconds <= elapsed < seconds + 1.5
        # Idle again: the next request goes out.
        with pytest.raises(VantorTimeout):
            vantor.angles()
    assert [r.header for r in sim.requests()][-1] == "VNGEAA"


def test_time_outs_can_be_chosen(start_sim: Callable[..., Simulator]) -> None:
    sim = start_sim("--silent")
    with Vantor(sim.address, sim.port, timeout=0.2, motion_timeout=0.3) as vantor:
        for operation, seconds in ((vantor.angles, 0.2), (vantor.home, 0.3)):
            started = time.monotonic()
            with pytest.raises(VantorTimeout):
                operation()
            assert seconds <= time.monotonic() - started < seconds + 1.0


def test_second_thread_is_turned_away_busy_and_nothing_sent(start_sim: Callable[..., Simulator]) -> None:
    sim = start_sim("--delay-ms", "600", "--noise", "0")
    with Vantor(sim.address, sim.port, timeout=3) as vantor:
        results: list = []
        reader = threading.Thread(target=lambda: results.append(vantor.angles()))
        reader.start()
        deadline = time.monotonic() + 5
        while len(sim.requests(settle=0.01)) < 2:
            assert time.monotonic() < deadline, "the simulator never logged the request"
        started = time.monotonic()
        for operation in (vantor.home, vantor.angles, lambda: vantor.point(1, 1), lambda: vantor.set_acceleration(5)):
            with pytest.raises(VantorBusy) as busy:
                operation()
            assert busy.value.code == 253
            assert str(busy.value) == "Error 0xfd: Vantor driver busy"
        assert time.monotonic() - started < 0.5
        reader.join()
        assert results == [(0.0, 0.0)]
        vantor.home()  # idle again
    assert [r.header for r in sim.requests()] == ["VNPPPP", "VNGEAA", "VNHOME"]


def test_two_threads_each_get_their_own_answer(peer: ScriptedPeer) -> None:
    # A thread calling while the other's answer is being read must be turned away, never take
    # the answer over.
    peer.answer(b"GEAA", b"ERGEAA" + bytes([0, 100, 0, 10]))
    peer.answer(b"HOME", b"EEHOME\x05")
    wrong = []

    def calls(call: Callable[[], None], expected: Callable[[Exception], bool]) -> None:
        answered = 0
        for _ in range(100000):
            if answered == 300:
                return
            try:
                call()
                answered += 1
            except VantorBusy:
                pass
            except VantorTimeout:
                pass  # a stalled thread on a loaded machine is no wrong answer
            except Exception as error:
                if expected(error):
                    answered += 1
                else:
                    wrong.append(error)

    with Vantor("127.0.0.1", peer.port) as vantor:
        def read() -> None:
            if vantor.angles() != (1.0, 0.1):
                wrong.append("another caller's angles")
        reader = threading.Thread(target=calls, args=(read, lambda e: False))
        reader.start()
        calls(lambda: (vantor.home(), wrong.append("home succeeded"))[0],
              lambda e: isinstance(e, DeviceError) and e.code == 5)
        reader.join()
    assert wrong == []


def test_reply_while_idle_answers_nothing(peer: ScriptedPeer) -> None:
    with Vantor("127.0.0.1", peer.port) as vantor:
        with pytest.raises(VantorTimeout):
            vantor.angles()
        # The first request's answer, late: no request is outstanding, it must not be taken
        # for the next one's.
        peer.send_to_last_sender(b"ERGEAA" + bytes([0x11, 0x11, 0x11, 0x11]))
        time.sleep(0.05)
        peer.queue(b"ERGEAA" + bytes([0, 100, 0, 10]))
        assert vantor.angles() == (1.0, 0.1)


def test_reply_from_any_sender_ends_the_transaction(peer: ScriptedPeer) -> None:
    stranger = ScriptedPeer("127.0.0.2")
    try:
        with Vantor("127.0.0.1", peer.port) as vantor:
            result: list = []
            waiter = threading.Thread(target=lambda: result.append(vantor.angles()))
            waiter.start()
            assert peer.wait_for_count(2)
            assert peer.last_sender is not None
            stranger.sock.sendto(b"ERGEAA" + bytes([0, 100, 0, 10]), ("127.0.0.1", peer.last_sender[1]))
            waiter.join()
            assert result == [(1.0, 0.1)]
    finally:
        stranger.close()


def test_close_ends_a_wait_of_another_thread(peer: ScriptedPeer) -> None:
    vantor = Vantor("127.0.0.1", peer.port, motion_timeout=30)
    failures: list = []

    def wait() -> None:
        try:
            vantor.home()
        except VantorTimeout as error:
            failures.append(error)

    waiter = threading.Thread(target=wait)
    waiter.start()
    assert peer.wait_for_count(2)
    started = time.monotonic()
    vantor.close()
    waiter.join(5)
    assert not waiter.is_alive() and len(failures) == 1
    assert time.monotonic() - started < 5
    with pytest.raises(ValueError):
        vantor.angles()
    vantor.close()


@pytest.mark.parametrize("address", ["not an address", "127.0.0", "127.0.0.256", "127.0.0.1 ", "::1"])
def test_address_that_is_not_dotted_ipv4_is_refused(address: str) -> None:
    with pytest.raises(ValueError, match="not a dotted IPv4 address"):
        Vantor(address)


@pytest.mark.parametrize("timeout", [0, -1, float("nan"), float("inf")])
def test_time_out_must_be_positive_and_finite(timeout: float) -> None:
    with pytest.raises(ValueError):
        Vantor("127.0.0.1", timeout=timeout)


def test_failed_send_raises_and_leaves_the_client_usable(peer: ScriptedPeer) -> None:
    with Vantor("127.0.0.1", peer.port) as vantor:
        with vantor._transaction():
            with pytest.raises(OSError):
                vantor._transact(b"VNHOME" + b"x" * 70000, 0.5)  # larger than any datagram
        peer.queue(b"EAHOME")
        vantor.home()


def test_point_wait_takes_a_time_out_of_its_own(start_sim: Callable[..., Simulator]) -> None:
    # A long move at a low speed outlasts the motion time-out: the call's own one serves.
    sim = start_sim("--silent")
    with Vantor(sim.address, sim.port, motion_timeout=0.2) as vantor:
        started = time.monotonic()
        with pytest.raises(VantorTimeout):
            vantor.point(1, 2, 3, wait=True, timeout=0.8)
        assert time.monotonic() - started >= 0.8
        for refused in (0, -1, float("nan"), 3600.5, "soon"):
            with pytest.raises(ValueError, match="timeout"):
                vantor.point(1, 2, 3, wait=True, timeout=refused)
    assert [r.header for r in sim.requests()] == ["VNPPPP", "VNSEAA"]


@pytest.mark.parametrize(
    "distance,speed,acceleration,seconds",
    [(1, 10, None, 2.5), (10, 10, None, 2.65), (100, 1, 1000, (100 + 0.001) * 1.5 + 1), (-100, 1, 1000, (100 + 0.001) * 1.5 + 1),
     (30, 0.5, None, (60 + 0.005) * 1.5 + 1), (350, 0.01, None, 3600.0)],
)
def test_move_timeout_follows_the_rule_step_set_waits_by(
    distance: float, speed: float, acceleration: Optional[float], seconds: float
) -> None:
    assert move_timeout(distance, speed, acceleration) == pytest.approx(seconds)


@pytest.mark.parametrize("value", ["12.5", " 12.5\n", Decimal("12.5"), Fraction(25, 2), 12.5], ids=repr)
def test_every_value_float_takes_is_sent_as_that_float(peer: ScriptedPeer, value: object) -> None:
    peer.answer(b"TRAA", b"EATRAA")
    peer.answer(b"SEAC", b"EASEAC")
    with Vantor("127.0.0.1", peer.port) as vantor:
        vantor.point(value, value, value)  # type: ignore[arg-type]
        vantor.set_acceleration(value)  # type: ignore[arg-type]
    assert peer.wait_for_count(3)
    assert peer.received == [b"VNPPPP", b"VNTRAA" + bytes.fromhex("04E2 04E2 1194"), b"VNSEAC" + bytes.fromhex("0000000C")]


@pytest.mark.parametrize(
    "azimuth,problem",
    [
        (10**400, "azimuth 1000000000000000000000000000000000000... is too large to be a number"),
        (None, "azimuth None is not a number"),
        ("north", "azimuth 'north' is not a number"),
        ([1], "azimuth [1] is not a number"),
        (1j, "azimuth 1j is not a number"),
        ("1e400", "azimuth is not a finite number"),
        (Decimal("-1"), "azimuth -1 is outside 0 to 655.35"),
    ],
    ids=repr,
)
def test_every_unsendable_value_is_a_value_error_naming_it(peer: ScriptedPeer, azimuth: object, problem: str) -> None:
    with Vantor("127.0.0.1", peer.port) as vantor:
        for call, what in ((lambda: vantor.point(azimuth, 0, 1, wait=True), "azimuth"),  # type: ignore[arg-type]
                           (lambda: vantor.point(1, 0, azimuth), "speed"),  # type: ignore[arg-type]
                           (lambda: vantor.set_acceleration(azimuth), "acceleration")):  # type: ignore[arg-type]
            expected = problem.replace("azimuth", what)
            if what != "azimuth":
                expected = expected.split(" is outside")[0]
            with pytest.raises(ValueError) as refused:
                call()
            assert str(refused.value).startswith(expected)
    time.sleep(0.05)
    assert peer.received == [b"VNPPPP"]


def test_close_ends_a_wait_whose_wake_up_the_waiter_read_itself(peer: ScriptedPeer) -> None:
    # close() comes while the waiter is about to drain what came before its request, and the
    # drain takes close()'s wake-up datagram: the waiter must still see the close at once.
    vantor = Vantor("127.0.0.1", peer.port, motion_timeout=20)
    real = vantor._poll
    assert real is not None
    closer = threading.Thread(target=vantor.close)

    class CloseOnFirstPoll:
        first = True

        def poll(self, timeout: Optional[float] = None) -> List[Tuple[int, int]]:
            if self.first:
                self.first = False
                closer.start()
                # Until the wake-up has arrived (5 s at most: then the drain finds nothing).
                for _ in range(500):
                    if real.poll(10):
                        break
            return real.poll(timeout)

    vantor._poll = CloseOnFirstPoll()  # type: ignore[assignment]
    failures: list = []

    def wait() -> None:
        try:
            vantor.home()
        except VantorTimeout as error:
            failures.append(error)

    waiter = threading.Thread(target=wait)
    waiter.start()
    waiter.join(10)
    closer.join(10)
    assert not waiter.is_alive() and len(failures) == 1, "the waiter waited out its time-out"


def test_a_windows_link_turns_off_the_connection_reset_reports(peer: ScriptedPeer, monkeypatch: pytest.MonkeyPatch) -> None:
    # The Windows branch, with the platform patched: WSAIoctl(SIO_UDP_CONNRESET, FALSE) on the
    # socket before the greeting.
    calls: list = []

    def wsa_ioctl(sock: ctypes.c_size_t, code: ctypes.c_uint32, value: object, size: int, *rest: object) -> int:
        calls.append((sock.value, code.value, value._obj.value, size, peer.received[:]))  # type: ignore[attr-defined]
        return 0

    monkeypatch.setattr(ctypes, "windll", SimpleNamespace(ws2_32=SimpleNamespace(WSAIoctl=wsa_ioctl)), raising=False)
    monkeypatch.setattr(sys, "platform", "win32")
    sock = _link.open_link("127.0.0.1", peer.port)
    monkeypatch.undo()
    try:
        assert calls == [(sock.fileno(), 0x9800000C, 0, 4, [])]
    finally:
        sock.close()


def test_clients_show_where_they_point(peer: ScriptedPeer) -> None:
    vantor = Vantor("127.0.0.1", peer.port, timeout=0.25)
    assert repr(vantor) == "Vantor('127.0.0.1', %d, timeout=0.25, motion_timeout=2.5)" % peer.port
    vantor.close()
    assert repr(vantor).endswith(" (closed)")
    assert repr(AsyncVantor("127.0.0.2")) == "AsyncVantor('127.0.0.2', 4365, timeout=0.5, motion_timeout=2.5)"
