#!/usr/bin/env python3
"""The peer of the activation benchmark (model/workflow/node_activation_bench.cpp): the same
layered DAG (100 layers of 100 nodes, each node of a layer fed by nodes j and j + 1 of the layer
before, wrapping) as a Dask task graph, run by Dask's threaded scheduler with a fixed number of
workers. Two kinds of task: one that does nothing (the scheduler's cost per task) and one that
sleeps 100 µs (how far independent tasks spread over the workers).

    /usr/bin/python3 bench/workflow/dask_dag.py            # Debian's python3-dask

Prints one line per measurement: workers, work per task in µs, the median of the runs in ms and
the time per task in µs.
"""
import statistics
import sys
import time

import dask
from dask.threaded import get

LAYERS = 100
WIDTH = 100
RUNS = 3


def noop(*_inputs):
    return None


def sleeper(*_inputs):
    time.sleep(100e-6)
    return None


def layered_dag(work):
    graph = {}
    for layer in range(LAYERS):
        for j in range(WIDTH):
            key = f"n{layer}_{j}"
            if layer == 0:
                graph[key] = (work,)
            else:
                graph[key] = (work, f"n{layer - 1}_{j}", f"n{layer - 1}_{(j + 1) % WIDTH}")
    return graph


def main():
    keys = [f"n{LAYERS - 1}_{j}" for j in range(WIDTH)]
    print(f"# dask {dask.__version__}, {LAYERS * WIDTH} tasks, median of {RUNS} runs")
    print("workers\twork_us\tms\tus_per_task")
    for work_us, work in ((0, noop), (100, sleeper)):
        graph = layered_dag(work)
        for workers in (1, 4, 16):
            times = []
            for _ in range(RUNS):
                start = time.perf_counter()
                get(graph, keys, num_workers=workers)
                times.append(time.perf_counter() - start)
            median = statistics.median(times)
            print(f"{workers}\t{work_us}\t{median * 1e3:.1f}\t{median * 1e6 / (LAYERS * WIDTH):.2f}")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
