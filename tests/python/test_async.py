"""AsyncVantor, discover_async and set_ip_async: the blocking client's behaviour under asyncio."""

from __future__ import annotations

import asyncio
import time
from typing import Callable

import pytest

from conftest import ScriptedPeer, Simulator
from halvik_vantor import AsyncVantor, Device, DeviceError, VantorBusy, VantorTimeout, discover_async, set_ip_async


def test_every_operation_sends_its_exact_bytes(sim: Simulator) -> None:
    async def run() -> None:
        async with AsyncVantor(sim.address, sim.port) as vantor:
            await vantor.set_acceleration(50000.7)
            await vantor.home()
            await vantor.point(0.29, 10.5, 10, wait=True)
            assert await vantor.angles() == (0.28, 10.5)
            await vantor.point(359.99, 35, 0.01)
            with pytest.raises(ValueError, match="speed 0 is outside"):
                await vantor.point(1, 1, 0)

    asyncio.run(run())
    assert [r.datagram for r in sim.requests(sim.address)] == [
        b"VNPPPP",
        b"VNSEAC" + bytes.fromhex("0000C350"),
        b"VNHOME",
        b"VNSEAA" + bytes.fromhex("001C041A0E10"),
        b"VNGEAA",
        b"VNTRAA" + bytes.fromhex("8C9F0DAC0003"),
    ]


def test_device_refusal_and_time_out(start_sim: Callable[..., Simulator]) -> None:
    refusing = start_sim("--require-home")
    silent = start_sim("--silent")

    async def run() -> None:
        async with AsyncVantor(refusing.address, refusing.port) as vantor:
            with pytest.raises(DeviceError) as refused:
                await vantor.point(1, 1)
            assert refused.value.code == 4 and str(refused.value) == "Error 0x04: Not Homed"
        async with AsyncVantor(silent.address, silent.port) as vantor:
            for operation, seconds in ((vantor.angles, 0.5), (vantor.home, 2.5),
                                       (lambda: vantor.point(1, 2, 3, wait=True, timeout=0.8), 0.8)):
                started = time.monotonic()
                with pytest.raises(VantorTimeout):
                    await operation()
                assert seconds <= time.monotonic() - started < seconds + 1.5

    asyncio.run(run())


def test_second_task_is_turned_away_busy_and_nothing_sent(start_sim: Callable[..., Simulator]) -> None:
    sim = start_sim("--delay-ms", "300", "--noise", "0")

    async def run() -> None:
        async with AsyncVantor(sim.address, sim.port, timeout=3) as vantor:
            reading = asyncio.ensure_future(vantor.angles())
            await asyncio.sleep(0.05)
            for operation in (vantor.home(), vantor.angles(), vantor.point(1, 1), vantor.set_acceleration(5)):
                with pytest.raises(VantorBusy):
                    await operation
            assert await reading == (0.0, 0.0)
            await vantor.home()

    asyncio.run(run())
    assert [r.header for r in sim.requests()] == ["VNPPPP", "VNGEAA", "VNHOME"]


def test_late_reply_answers_nothing_and_close_ends_a_wait(peer: ScriptedPeer) -> None:
    async def run() -> None:
        vantor = await AsyncVantor("127.0.0.1", peer.port, motion_timeout=30).open()
        with pytest.raises(VantorTimeout):
            await vantor.angles()
        peer.send_to_last_sender(b"ERGEAA" + bytes([0x11, 0x11, 0x11, 0x11]))
        await asyncio.sleep(0.05)
        peer.queue(b"ERGEAA" + bytes([0, 100, 0, 10]))
        assert await vantor.angles() == (1.0, 0.1)
        homing = asyncio.ensure_future(vantor.home())
        await asyncio.sleep(0.05)
        vantor.close()
        with pytest.raises(VantorTimeout):
            await asyncio.wait_for(homing, 5)

    asyncio.run(run())


def test_discover_and_set_ip(start_sim: Callable[..., Simulator]) -> None:
    sim = start_sim("--devices", "2")
    new_address = sim.first.rsplit(".", 1)[0] + ".41"

    async def run() -> None:
        started = time.monotonic()
        found = await discover_async(timeout=0.3, broadcast=sim.broadcast, port=sim.port)
        assert time.monotonic() - started >= 0.3
        assert found == [Device(s, a) for a, _, s in sim.devices]
        await set_ip_async(sim.devices[0][2], new_address, broadcast=sim.broadcast, port=sim.port)
        with pytest.raises(VantorTimeout):
            await set_ip_async("NOSUCH", "127.0.0.9", broadcast=sim.broadcast, port=sim.port)
        with pytest.raises(ValueError):
            await set_ip_async("NOSUCH", "127.0.0", broadcast=sim.broadcast, port=sim.port)
        found = await discover_async(timeout=0.3, broadcast=sim.broadcast, port=sim.port)
        assert [d.address for d in found] == [new_address, sim.devices[1][0]]

    asyncio.run(run())


def test_failed_send_raises_and_leaves_the_client_usable(peer: ScriptedPeer) -> None:
    async def run() -> None:
        async with AsyncVantor("127.0.0.1", peer.port) as vantor:
            with pytest.raises(OSError):
                await vantor._transact(b"VNHOME" + b"x" * 70000, 0.5)  # larger than any datagram
            peer.queue(b"EAHOME")
            await vantor.home()

    asyncio.run(run())


def test_tasks_that_open_at_once_share_one_socket(peer: ScriptedPeer) -> None:
    # Two tasks calling before the client is open: one socket, one greeting, nothing leaked.
    peer.answer(b"GEAA", b"ERGEAA" + bytes([0, 100, 0, 10]))

    async def run() -> None:
        vantor = AsyncVantor("127.0.0.1", peer.port)
        opened = await asyncio.gather(vantor.open(), vantor.open(), vantor.angles(), return_exceptions=True)
        assert opened[:2] == [vantor, vantor] and opened[2] == (1.0, 0.1)
        vantor.close()

    asyncio.run(run())
    assert peer.wait_for_count(2)
    time.sleep(0.05)
    assert peer.received == [b"VNPPPP", b"VNGEAA"]
