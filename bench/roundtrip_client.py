#!/usr/bin/env python3
"""GetApertureAngles the way a lab script would do it: the standard socket module, a time-out,
the reply checked and decoded.

Usage: roundtrip_client.py HOST PORT0 PORT1 CPUFILE. Reads "COUNT WHICH" per line from standard
input and runs COUNT round trips against HOST:PORT<WHICH>. Answers with one line: the loop's
elapsed nanoseconds, the process CPU nanoseconds it used, the placement samples taken and how
many of them found this process on the CPU the responder last answered from (its CPU number is
the WHICH-th 32-bit integer of CPUFILE), then each round trip's time in nanoseconds. Ends at end
of input."""
import ctypes
import mmap
import socket
import struct
import sys
import time

# One placement sample in this many round trips, as the benchmark's other clients take them.
SAMPLE_EVERY = 16


def get_aperture_angles(sock, device):
    sock.sendto(b"VNGEAA", device)
    data, _ = sock.recvfrom(1024)
    if data[:6] != b"ERGEAA" or len(data) < 10:
        raise SystemExit("unexpected reply %r" % data)
    azimuth, elevation = struct.unpack(">Hh", data[6:10])
    return azimuth / 100.0, elevation / 100.0


def main():
    host = sys.argv[1]
    devices = [(host, int(sys.argv[2])), (host, int(sys.argv[3]))]
    with open(sys.argv[4], "rb") as f:
        cpus = mmap.mmap(f.fileno(), 4096, prot=mmap.PROT_READ)
    sched_getcpu = ctypes.CDLL(None).sched_getcpu
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(0.5)
    for line in sys.stdin:
        count, which = (int(v) for v in line.split())
        device = devices[which]
        times = [0] * count
        samples = 0
        same = 0
        cpu0 = time.process_time_ns()
        started = time.perf_counter_ns()
        for i in range(count):
            t0 = time.perf_counter_ns()
            get_aperture_angles(sock, device)
            times[i] = time.perf_counter_ns() - t0
            if i % SAMPLE_EVERY == 0:
                samples += 1
                same += sched_getcpu() == struct.unpack_from("<i", cpus, 4 * which)[0]
        elapsed = time.perf_counter_ns() - started
        cpu = time.process_time_ns() - cpu0
        sys.stdout.write(" ".join(str(v) for v in [elapsed, cpu, samples, same] + times) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
