#!/usr/bin/env python3
"""GetApertureAngles through the halvik_vantor package: Vantor.angles(), one client per device,
with everything the package does per call (the busy check, the time-out, the answer matched by
its command code, the angles decoded).

Usage: roundtrip_package_client.py PACKAGE_DIR HOST PORT0 PORT1 CPUFILE. Imports halvik_vantor
from PACKAGE_DIR; otherwise the protocol of roundtrip_client.py: reads "COUNT WHICH" per line,
answers with the loop's elapsed and CPU nanoseconds, the placement samples, then each round
trip's time in nanoseconds."""
import ctypes
import mmap
import struct
import sys
import time

sys.path.insert(0, sys.argv[1])
from halvik_vantor import Vantor  # noqa: E402

# One placement sample in this many round trips, as the benchmark's other clients take them.
SAMPLE_EVERY = 16


def main():
    host = sys.argv[2]
    devices = [Vantor(host, int(sys.argv[3])), Vantor(host, int(sys.argv[4]))]
    with open(sys.argv[5], "rb") as f:
        cpus = mmap.mmap(f.fileno(), 4096, prot=mmap.PROT_READ)
    sched_getcpu = ctypes.CDLL(None).sched_getcpu
    for line in sys.stdin:
        count, which = (int(v) for v in line.split())
        angles = devices[which].angles
        times = [0] * count
        samples = 0
        same = 0
        cpu0 = time.process_time_ns()
        started = time.perf_counter_ns()
        for i in range(count):
            t0 = time.perf_counter_ns()
            angles()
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
