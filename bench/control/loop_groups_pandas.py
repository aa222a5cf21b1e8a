#!/usr/bin/env python3
"""The pandas and Dask peers of the loop benchmarks: the per-group cost of a group loop node
(model/control/loop_node_bench.cpp, BM_LoopNodeGroups*) and the grouping by unique values
(model/control/loop_bench.cpp, BM_GroupByUnique*; DuckDB's peer: loop_groups_duckdb.mjs).

Per-group cost: a table of G groups of 10 rows (an integer and a float column), each group
handed to a function that returns its rows with the group's number appended (what one loop
iteration does with a 10-row table), by pandas groupby().apply() and by Dask's threaded
scheduler (dask.dataframe, 4 partitions); G = 10^3, 10^4 and 10^5 (pandas) and 10^3, 10^4
(Dask).

Grouping by unique values: the group number of every row of 10^6 and 10^7 rows, by an
integer key of 10^5 values and a string key of 1,000 values (groupby().ngroup()).

    /usr/bin/python3 bench/control/loop_groups_pandas.py     # Debian's python3-pandas, -dask

Prints one line per measurement: tool, question, size, median of the runs in ms, the cost per
group in microseconds (per-group questions) or rows per second (grouping).
"""
import statistics
import time

import numpy as np
import pandas as pd

try:
    import dask
    import dask.dataframe as dd
except ImportError:  # Dask is optional
    dask = None


def median_seconds(question, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        question()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def groups_frame(groups):
    i = np.arange(groups * 10, dtype=np.int64)
    return pd.DataFrame({"g": i // 10, "a": i % 10, "b": (i % 10) * 0.5})


def with_id(part):
    part = part[["a", "b"]].copy()
    part["IterationId"] = part.index[0] // 10 if len(part) else 0
    return part


def per_group_pandas(groups, runs):
    df = groups_frame(groups)
    seconds = median_seconds(lambda: df.groupby("g", group_keys=False).apply(with_id), runs)
    print(f"pandas {pd.__version__}\tapply\t{groups}\t{seconds * 1e3:.1f} ms\t"
          f"{seconds / groups * 1e6:.2f} us/group")


def per_group_dask(groups, runs):
    df = dd.from_pandas(groups_frame(groups), npartitions=4)
    meta = {"a": "i8", "b": "f8", "IterationId": "i8"}

    def question():
        df.groupby("g").apply(with_id, meta=meta).compute(scheduler="threads")

    seconds = median_seconds(question, runs)
    print(f"dask {dask.__version__}\tapply\t{groups}\t{seconds * 1e3:.1f} ms\t"
          f"{seconds / groups * 1e6:.2f} us/group")


def key_frame(rows):
    rng = np.random.default_rng(7)
    ints = rng.integers(0, 100000, rows, dtype=np.int64)
    names = np.array([f"key{10000 + k}" for k in range(1000)], dtype=object)
    strings = names[rng.integers(0, 1000, rows)]
    return pd.DataFrame({"i": ints, "s": strings})


def grouping(rows, runs):
    df = key_frame(rows)
    for column in ("i", "s"):
        seconds = median_seconds(lambda: df.groupby(column, sort=True).ngroup(), runs)
        print(f"pandas {pd.__version__}\tngroup {column}\t{rows}\t{seconds * 1e3:.1f} ms\t"
              f"{rows / seconds:.3e} rows/s")


for groups in (1000, 10000, 100000):
    per_group_pandas(groups, 3)
if dask is not None:
    for groups in (1000, 10000):
        per_group_dask(groups, 3)
for rows in (1000000, 10000000):
    grouping(rows, 3)
