#!/usr/bin/env python3
"""The pandas peer of the computed-column benchmark (model/engines/dataset_engine_bench.cpp):
an Integer column a = 0 ... 10^7 - 1 (int64), the computed column df.a + 1, and the same summed
(the C++ benchmark sums what its readers give).

    /usr/bin/python3 bench/engines/pandas_plus_one.py [rows]      # Debian's python3-pandas

Prints one line per measurement: what was timed, the rows, the median of the runs in ms and
the time per row in ns. One thread (pandas and numpy run these on one).
"""
import statistics
import sys
import time

import numpy as np
import pandas as pd

RUNS = 5


def median_seconds(work):
    work()  # warm-up: first touch of the result's memory
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    rows = int(float(sys.argv[1])) if len(sys.argv) > 1 else 10_000_000
    df = pd.DataFrame({"a": np.arange(rows, dtype=np.int64)})
    expected = rows * (rows + 1) // 2  # the sum of a + 1
    got = int((df.a + 1).sum())
    if got != expected:
        raise SystemExit(f"sum of a + 1 is {got}, expected {expected}")
    print(f"# pandas {pd.__version__}, numpy {np.__version__}, {rows} rows, median of {RUNS}")
    for name, work in (("df.a + 1", lambda: df.a + 1), ("(df.a + 1).sum()", lambda: (df.a + 1).sum())):
        s = median_seconds(work)
        print(f"{name}\t{rows}\t{s * 1e3:.1f} ms\t{s * 1e9 / rows:.2f} ns/row")


if __name__ == "__main__":
    main()
