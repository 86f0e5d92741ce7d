"""The table of cases the C++ command client's tests read too (tests/control/cases.json): the
same bytes, the same refusals, the same statuses from the same replies."""

from __future__ import annotations

import asyncio
import json
import math
from typing import Any, Callable, Dict, List, Tuple

import pytest

from conftest import SOURCE_DIR, ScriptedPeer, datagram
from halvik_vantor import AsyncVantor, DeviceError, Vantor, VantorError, status_text
from halvik_vantor import _wire

CASES: Dict[str, Any] = json.loads((SOURCE_DIR / "tests" / "control" / "cases.json").read_text())
COMMANDS: List[Dict[str, Any]] = CASES["commands"]

ENCODERS: Dict[str, Callable[..., bytes]] = {
    "home": _wire.home_command,
    "get_angles": _wire.get_angles_command,
    "set_angles": _wire.set_angles_command,
    "track_angles": _wire.track_angles_command,
    "set_acceleration": _wire.set_acceleration_command,
}


def args_of(case: Dict[str, Any]) -> List[float]:
    return [float(a) for a in case["args"]]


def name_of(case: Dict[str, Any]) -> str:
    return "%s(%s)" % (case["command"], ", ".join(str(a) for a in case["args"]))


def call(vantor: Vantor, case: Dict[str, Any]) -> object:
    args = args_of(case)
    command = case["command"]
    if command == "home":
        return vantor.home()
    if command == "get_angles":
        return vantor.angles()
    if command == "set_angles":
        return vantor.point(*args, wait=True)
    if command == "track_angles":
        return vantor.point(*args)
    return vantor.set_acceleration(*args)


@pytest.mark.parametrize("case", COMMANDS, ids=[name_of(c) for c in COMMANDS])
def test_encoder_makes_the_bytes_and_the_checks_agree(case: Dict[str, Any]) -> None:
    args = args_of(case)
    assert ENCODERS[case["command"]](*args) == datagram(case["bytes"])
    if case["command"] == "set_acceleration":
        assert _wire.acceleration_problem(args[0]) == case["refused"]
    elif len(args) == 3:
        assert _wire.pointing_problem(*args) == case["refused"]


def test_client_sends_what_it_may_and_refuses_the_rest_unsent(peer: ScriptedPeer) -> None:
    for code in (b"HOME", b"SEAA", b"TRAA", b"SEAC"):
        peer.answer(code, b"EA" + code)
    peer.answer(b"GEAA", b"ERGEAA\x00\x00\x00\x00")
    expected = [b"VNPPPP"]
    with Vantor("127.0.0.1", peer.port) as vantor:
        for case in COMMANDS:
            if case["refused"]:
                with pytest.raises(ValueError) as refused:
                    call(vantor, case)
                assert str(refused.value) == case["refused"]
            else:
                call(vantor, case)
                expected.append(datagram(case["bytes"]))
    assert peer.wait_for_count(len(expected))
    assert peer.received == expected


def test_reply_kinds_end_the_transaction(peer: ScriptedPeer) -> None:
    with Vantor("127.0.0.1", peer.port) as vantor:
        for case in CASES["replies"]:
            peer.queue(*(datagram(r) for r in case["replies"]))
            # The raw transaction, as the C++ test sends any command.
            with vantor._transaction():
                assert vantor._transact(datagram(case["request"]), 2.0) == case["status"], case
    assert len(peer.received) == 1 + len(CASES["replies"])


def check_angles(case: Dict[str, Any], read: Callable[[], Tuple[float, float]]) -> None:
    if case["status"] == 0:
        azimuth, elevation = read()
        assert math.isclose(azimuth, case["azimuth"]) and math.isclose(elevation, case["elevation"]), case
        return
    # A refusal is the device's DeviceError; an answer without angles is no reading.
    expected = VantorError if case["status"] == 255 else DeviceError
    with pytest.raises(expected) as refused:
        read()
    assert refused.value.code == case["status"], case


def test_angle_replies_in_turn(peer: ScriptedPeer) -> None:
    # One client through every case in turn: nothing one answer held is read as the next one's.
    with Vantor("127.0.0.1", peer.port) as vantor:
        for case in CASES["angle_replies"]:
            peer.queue(*(datagram(r) for r in case["replies"]))
            check_angles(case, vantor.angles)


def test_angle_replies_in_turn_async(peer: ScriptedPeer) -> None:
    async def run() -> None:
        async with AsyncVantor("127.0.0.1", peer.port) as vantor:
            for case in CASES["angle_replies"]:
                peer.queue(*(datagram(r) for r in case["replies"]))
                try:
                    reading: Tuple[float, float] = await vantor.angles()
                except VantorError as error:
                    failure = error
                    check_angles(case, lambda: _raise(failure))
                else:
                    check_angles(case, lambda: reading)

    asyncio.run(run())


def _raise(error: Exception) -> Tuple[float, float]:
    raise error


@pytest.mark.parametrize("case", CASES["status_texts"], ids=lambda c: str(c["code"]))
def test_status_texts(case: Dict[str, Any]) -> None:
    assert status_text(case["code"]) == case["text"]
    assert str(VantorError(case["code"])) == case["text"]
