"""Discovery and the IP change through every interface, on a lab PC made of network namespaces
that this test creates (never the host network):

    pc: lab1 10.1.0.1/24 ---- dev1 10.1.0.2   vantor_sim, serial LABA0001
        lab2 10.2.0.1/24 ---- dev2 10.2.0.2   vantor_sim, serial LABB0001 (spare 10.2.0.50)
        wlan 10.9.0.1/24 ---- office 10.9.0.254, the default route (no device there)

255.255.255.255 follows the default route, so only a discovery through every interface finds
both devices, each with the interface it answered on."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from typing import Iterator, List

import pytest

from conftest import SOURCE_DIR

pytestmark = pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0,
                                reason="network namespaces need root")

RUN = "hp%d" % os.getpid()
NAMESPACES = ["pc", "dev1", "dev2", "office"]


def ip(*args: str) -> None:
    subprocess.run(["ip", *args], check=True, capture_output=True, text=True)


def ns(name: str) -> str:
    return "%s-%s" % (RUN, name)


@pytest.fixture
def lab(sim_program: str) -> Iterator[None]:
    created: List[str] = []
    sims: List["subprocess.Popen[str]"] = []
    try:
        for name in NAMESPACES:
            ip("netns", "add", ns(name))
            created.append(name)
            ip("-n", ns(name), "link", "set", "lo", "up")
        for here, there, address, peer_address in (
            ("lab1", "dev1", "10.1.0.1/24", "10.1.0.2/24"),
            ("lab2", "dev2", "10.2.0.1/24", "10.2.0.2/24"),
            ("wlan", "office", "10.9.0.1/24", "10.9.0.254/24"),
        ):
            ip("-n", ns("pc"), "link", "add", here, "type", "veth", "peer", "name", "eth0", "netns", ns(there))
            ip("-n", ns("pc"), "addr", "add", address, "dev", here)
            ip("-n", ns("pc"), "link", "set", here, "up")
            ip("-n", ns(there), "addr", "add", peer_address, "dev", "eth0")
            ip("-n", ns(there), "link", "set", "eth0", "up")
            if there != "office":
                ip("-n", ns(there), "route", "add", "default", "dev", "eth0")
        ip("-n", ns("dev2"), "addr", "add", "10.2.0.50/24", "dev", "eth0")
        ip("-n", ns("pc"), "route", "add", "default", "via", "10.9.0.254", "dev", "wlan")
        for device, address, prefix in (("dev1", "10.1.0.2", "LABA"), ("dev2", "10.2.0.2", "LABB")):
            process = subprocess.Popen(
                ["ip", "netns", "exec", ns(device), sim_program, "--first-address", address,
                 "--serial-prefix", prefix, "--noise", "0"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            sims.append(process)
            assert process.stdout is not None
            for line in process.stdout:
                if "ready" in line:
                    break
        yield
    finally:
        for process in sims:
            process.terminate()
            process.wait(5)
        for name in created:
            subprocess.run(["ip", "netns", "del", ns(name)], capture_output=True)


def in_pc(script: str) -> object:
    """Runs a Python script inside the PC's namespace; its last line of output, as JSON."""
    done = subprocess.run(
        ["ip", "netns", "exec", ns("pc"), sys.executable, "-c", script],
        capture_output=True, text=True, timeout=60,
        env={**os.environ, "PYTHONPATH": str(SOURCE_DIR / "python" / "src")},
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


DISCOVER = """
import json, sys, halvik_vantor as h
found = h.discover(timeout=1.5%s)
print(json.dumps([[d.serial, d.address, str(d.interface) if d.interface else None] for d in found]))
"""


def test_discovery_and_ip_change_through_every_interface(lab: None) -> None:
    assert in_pc(DISCOVER % "") == [
        ["LABA0001", "10.1.0.2", "lab1 10.1.0.1/24"],
        ["LABB0001", "10.2.0.2", "lab2 10.2.0.1/24"],
    ]
    # One broadcast address: only what lies behind it.
    assert in_pc(DISCOVER % ", broadcast='10.2.0.255'") == [["LABB0001", "10.2.0.2", None]]
    # The IP change goes out through every interface and reaches the device behind lab2.
    assert in_pc("""
import halvik_vantor as h
h.set_ip('LABB0001', '10.2.0.50')
print('true')
""") is True
    assert in_pc(DISCOVER % "") == [
        ["LABA0001", "10.1.0.2", "lab1 10.1.0.1/24"],
        ["LABB0001", "10.2.0.50", "lab2 10.2.0.1/24"],
    ]


def test_async_discovery_through_every_interface(lab: None) -> None:
    assert in_pc("""
import asyncio, json, halvik_vantor as h
found = asyncio.run(h.discover_async(timeout=1.5))
print(json.dumps([[d.serial, str(d.interface)] for d in found]))
""") == [["LABA0001", "lab1 10.1.0.1/24"], ["LABB0001", "lab2 10.2.0.1/24"]]
