#!/usr/bin/env python3
"""What a user would write for one axis's figures: bias and RMS of the azimuth error (actual -
target) over a results file, with the standard csv module. Usage: results_stats.py RESULTS.csv"""
import csv
import math
import sys

n = total = squares = 0
with open(sys.argv[1], newline="") as f:
    rows = csv.reader(f)
    next(rows)
    for row in rows:
        try:
            error = float(row[4]) - float(row[0])
        except (ValueError, IndexError):
            continue
        n += 1
        total += error
        squares += error * error
print("azimuth bias %.6f, RMS %.6f over %d rows" % (total / n, math.sqrt(squares / n), n))
