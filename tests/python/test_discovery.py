"""discover and set_ip against the simulator on loopback, and a scripted peer for the answers
a simulator does not give."""

from __future__ import annotations

import logging
import os
import resource
import socket
import time
from typing import Callable, Iterator, List

import pytest

from conftest import ScriptedPeer, Simulator
from halvik_vantor import Device, DeviceError, Interface, VantorTimeout, broadcast_interfaces, discover, set_ip
from halvik_vantor._interfaces import InterfaceAddress


def test_discover_lists_every_device_by_serial(start_sim: Callable[..., Simulator]) -> None:
    sim = start_sim("--devices", "3")
    started = time.monotonic()
    found = discover(timeout=0.3, broadcast=sim.broadcast, port=sim.port)
    assert time.monotonic() - started >= 0.3
    assert found == [Device(serial, address) for address, _, serial in sim.devices]
    assert all(d.interface is None and d.in_subnet for d in found)


def test_discover_repeats_the_query_every_second(start_sim: Callable[..., Simulator]) -> None:
    sim = start_sim()
    discover(timeout=2.5, broadcast=sim.broadcast, port=sim.port)  # queries at 0, 1 and 2 s
    sent = [r.datagram for r in sim.requests()]
    assert sent == [b"VNPPPP", b"VNCQRE", b"VNCQRE", b"VNCQRE"]


def test_set_ip_moves_the_device(start_sim: Callable[..., Simulator]) -> None:
    sim = start_sim("--devices", "2")
    serial = sim.devices[1][2]
    new_address = sim.first.rsplit(".", 1)[0] + ".40"
    set_ip(serial, new_address, broadcast=sim.broadcast, port=sim.port)
    # The simulator logs the request under the address it moved the device to.
    assert [r.datagram for r in sim.requests(new_address) if r.header == "VNSIPC"] == [
        b"VNSIPC" + serial.encode() + bytes(int(p) for p in new_address.split("."))
    ]
    found = discover(timeout=0.3, broadcast=sim.broadcast, port=sim.port)
    assert [(d.serial, d.address) for d in found] == [
        (sim.devices[0][2], sim.devices[0][0]), (serial, new_address)]


def test_set_ip_without_answer_times_out_after_a_second(start_sim: Callable[..., Simulator]) -> None:
    sim = start_sim()
    started = time.monotonic()
    with pytest.raises(VantorTimeout):
        set_ip("NOSUCH", "127.0.0.9", broadcast=sim.broadcast, port=sim.port)
    assert 1.0 <= time.monotonic() - started < 2.5


@pytest.mark.parametrize(
    "replies,code",
    [((b"EESIPC\x05",), 5), ((b"EASIPC", b"ERGEAA", b"EESIPC\x02"), 2), ((b"ERSIPC",), 0), ((b"EESIPC",), 0)],
    ids=["refused", "acknowledgement decides nothing", "taken", "refusal without status"],
)
def test_set_ip_answers(peer: ScriptedPeer, replies: tuple, code: int) -> None:
    peer.queue(*replies)
    if code == 0:
        set_ip(b"VNT\xff1", "10.1.2.3", broadcast="127.0.0.1", port=peer.port)
    else:
        with pytest.raises(DeviceError) as refused:
            set_ip(b"VNT\xff1", "10.1.2.3", broadcast="127.0.0.1", port=peer.port)
        assert refused.value.code == code
    assert peer.received == [b"VNPPPP", b"VNSIPCVNT\xff1\x0a\x01\x02\x03"]


@pytest.mark.parametrize("address", ["10.1.2", "10.1.2.256", "host", ""])
def test_set_ip_refuses_an_invalid_address_unsent(peer: ScriptedPeer, address: str) -> None:
    with pytest.raises(ValueError, match="not a dotted IPv4"):
        set_ip("VNT0001", address, broadcast="127.0.0.1", port=peer.port)
    time.sleep(0.05)
    assert peer.received == []


def test_serials_are_bytes_as_latin1(peer: ScriptedPeer) -> None:
    peer.queue(b"ERCQRE\xe9\x00Z")
    found = discover(timeout=0.2, broadcast="127.0.0.1", port=peer.port)
    assert found == [Device("\xe9\x00Z", "127.0.0.1")]


def test_broadcast_interfaces_are_chosen_as_the_cpp_library_chooses() -> None:
    def a(name: str, address: str, prefix: int, up: bool = True, loopback: bool = False,
          p2p: bool = False, broadcast: bool = True) -> InterfaceAddress:
        return InterfaceAddress(name, up, loopback, p2p, broadcast, address, prefix)

    chosen = broadcast_interfaces([
        a("lo", "127.0.0.1", 8, loopback=True),
        a("eth0", "10.1.0.1", 24),
        a("eth0", "10.1.0.7", 24),  # same subnet, same interface: left out
        a("eth1", "10.1.0.8", 24),  # same subnet, another interface: kept
        a("eth0", "10.3.0.1", 16),
        a("down", "10.4.0.1", 24, up=False),
        a("tun0", "10.5.0.1", 24, p2p=True),
        a("nobc", "10.6.0.1", 24, broadcast=False),
        a("host", "10.7.0.1", 32),
        a("pair", "10.8.0.1", 31),
        a("wide", "10.9.0.1", 0),
        a("v6", "fe80::1", 64),
    ])
    assert chosen == [
        Interface("eth0", "10.1.0.1", 24, "10.1.0.255"),
        Interface("eth1", "10.1.0.8", 24, "10.1.0.255"),
        Interface("eth0", "10.3.0.1", 16, "10.3.255.255"),
    ]
    assert str(chosen[0]) == "eth0 10.1.0.1/24"
    assert chosen[0].targets() == ["255.255.255.255", "10.1.0.255"]
    assert Interface("lo", "127.0.0.1", 8, "127.255.255.255").targets() == ["127.255.255.255"]
    assert chosen[0].contains("10.1.0.200") and not chosen[0].contains("10.1.1.2")
    assert not Device("X", "172.16.9.9", chosen[0]).in_subnet


def test_discover_through_a_chosen_interface_binds_to_its_address(start_sim: Callable[..., Simulator]) -> None:
    # A loopback "interface" sends to its subnet's broadcast only, from its own address.
    sim = start_sim("--devices", "2")
    local = sim.first.rsplit(".", 1)[0] + ".1"
    interface = Interface("lo", local, 8, "127.255.255.255")
    found = discover(timeout=0.3, port=sim.port, interfaces=[interface])
    assert [(d.serial, d.interface) for d in found] == [(s, interface) for _, _, s in sim.devices]
    sim.requests()  # lets the log catch up
    assert {line for line in sim._log if "VNCQRE" in line and "<-" in line and local + ":" in line}
    # The IP change through the interface a device answered on goes out from its address too.
    new_address = sim.first.rsplit(".", 1)[0] + ".42"
    set_ip(found[1].serial, new_address, port=sim.port, interface=found[1].interface)
    sim.requests()  # lets the log catch up
    assert [line for line in sim._log if "VNSIPC" in line and local + ":" in line]
    assert [(d.serial, d.address) for d in discover(timeout=0.3, port=sim.port, interfaces=[interface])][1] == (
        found[1].serial, new_address)


@pytest.mark.parametrize("timeout", [0, -1.0, float("nan")])
def test_discover_time_out_must_be_positive(timeout: float) -> None:
    with pytest.raises(ValueError):
        discover(timeout=timeout, broadcast="127.255.255.255", port=9)


def test_a_labelled_address_belongs_to_its_interface() -> None:
    # "v0:1" is v0's: one link for its subnet, named as vantorctl discover names it.
    def a(name: str, address: str) -> InterfaceAddress:
        return InterfaceAddress(name, True, False, False, True, address, 24)

    assert broadcast_interfaces([a("v0", "10.1.0.1"), a("v0:1", "10.1.0.7"), a("v0:2", "10.2.0.1")]) == [
        Interface("v0", "10.1.0.1", 24, "10.1.0.255"),
        Interface("v0", "10.2.0.1", 24, "10.2.0.255"),
    ]


@pytest.fixture
def many_open_files() -> Iterator[None]:
    """More than 1024 files open, so that the next sockets' numbers are beyond select()'s."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 1200:
        pytest.skip("this process may not open 1200 files")
    resource.setrlimit(resource.RLIMIT_NOFILE, (1200 if hard == resource.RLIM_INFINITY else hard, hard))
    files: List[int] = []
    try:
        while len(files) < 1100:
            files.append(os.open(os.devnull, os.O_RDONLY))
        yield
    finally:
        for f in files:
            os.close(f)
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def test_discovery_with_more_than_1024_files_open(peer: ScriptedPeer, many_open_files: None) -> None:
    peer.answer(b"CQRE", b"ERCQREVNT0001")
    with socket.socket() as probe:
        assert probe.fileno() > 1024
    assert discover(timeout=0.2, broadcast="127.0.0.1", port=peer.port) == [Device("VNT0001", "127.0.0.1")]
    peer.queue(b"ERSIPC")
    set_ip("VNT0001", "127.0.0.9", broadcast="127.0.0.1", port=peer.port)


def test_an_interface_that_cannot_broadcast_is_a_logged_warning(
    start_sim: Callable[..., Simulator], caplog: pytest.LogCaptureFixture, capsys: pytest.CaptureFixture[str]
) -> None:
    # An address this machine does not have cannot be bound: that interface is left out, said
    # through logging, and the others serve.
    sim = start_sim()
    here = Interface("lo", sim.first.rsplit(".", 1)[0] + ".1", 8, "127.255.255.255")
    gone = Interface("gone0", "10.255.255.254", 24, "10.255.255.255")
    with caplog.at_level(logging.WARNING, logger="halvik_vantor"):
        found = discover(timeout=0.2, port=sim.port, interfaces=[gone, here])
    assert [d.serial for d in found] == [s for _, _, s in sim.devices]
    assert [r.name for r in caplog.records] == ["halvik_vantor"]
    assert "cannot broadcast through gone0 10.255.255.254/24" in caplog.records[0].getMessage()
    assert capsys.readouterr().err == ""
