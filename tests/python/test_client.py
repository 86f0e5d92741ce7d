"""Vantor, the blocking client, against the real simulator and a scripted peer."""

from __future__ import annotations

import threading
import time
from typing import Callable

import pytest

from conftest import ScriptedPeer, Simulator
from halvik_vantor import DeviceError, Vantor, VantorBusy, VantorError, VantorTimeout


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
