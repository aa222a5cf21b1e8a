#!/usr/bin/env python3
"""Times a plain lxml parse of one XML file: the peer of the workflow load benchmark.

    TAVRELO_BENCH_WORKFLOW_XML=/tmp/workflow.xml build/bench/model/model_bench \
        --benchmark_filter=Workflow
    /usr/bin/python3 bench/workflow/lxml_parse.py /tmp/workflow.xml

Prints the median, minimum and maximum of the parse (lxml.etree.parse of the bytes in memory,
so no disk time), in milliseconds, and the number of elements (a check that it read them all).
"""
import io
import statistics
import sys
import time

from lxml import etree


def main():
    path = sys.argv[1]
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    data = open(path, "rb").read()
    times = []
    elements = 0
    for _ in range(reps):
        start = time.perf_counter()
        tree = etree.parse(io.BytesIO(data))
        times.append((time.perf_counter() - start) * 1000)
        elements = sum(1 for _ in tree.iter())
    print(f"lxml {etree.__version__}: {len(data)} bytes, {elements} elements, "
          f"median {statistics.median(times):.2f} ms, min {min(times):.2f} ms, "
          f"max {max(times):.2f} ms over {reps} parses")


if __name__ == "__main__":
    main()
