#!/usr/bin/env python3
"""The pandas peer of the condition scan benchmark (model/control/condition_bench.cpp): the
same 10^7 rows (a, b, c, d int64; e float64 with a null every 97th row) built in memory, then
sum(a), min(b), max(c), mean(d) and the null count of e with df.agg.

    /usr/bin/python3 bench/control/condition_scan_pandas.py     # Debian's python3-pandas

Prints the median of 5 runs in ms, the rows per second and the five answers.
"""
import statistics
import time

import numpy as np
import pandas as pd

N = 10_000_000
RUNS = 5

i = np.arange(N, dtype=np.int64)
e = (i % 10007).astype(np.float64) / 8.0
e[i % 97 == 0] = np.nan
df = pd.DataFrame({"a": i % 1000, "b": (i * 7919) % 100003, "c": (i * 104729) % 1000003,
                   "d": i % 9973, "e": e})


def question():
    agg = df.agg({"a": "sum", "b": "min", "c": "max", "d": "mean"})
    return agg["a"], agg["b"], agg["c"], agg["d"], int(df["e"].isna().sum())


times = []
for _ in range(RUNS):
    start = time.perf_counter()
    answer = question()
    times.append(time.perf_counter() - start)
median = statistics.median(times)
print(f"pandas {pd.__version__}\t{median * 1e3:.1f} ms\t{N / median:.3e} rows/s\t{answer}")
