#!/usr/bin/env python3
"""The pandas peer of the table view's HTML export benchmark (views/table/browse_view_bench.cpp,
ExportGridToHTML): 1e6 rows of the same five columns as the program's test rows (row number,
an integer below 1,000,000, a double in [0, 1), "t" and a number below 1,000, a Boolean) built
in memory, then DataFrame.to_html(index=False) into one string.

    /usr/bin/python3 bench/views/export_html_pandas.py     # Debian's python3-pandas

Prints the median of 3 runs in seconds, the document's bytes (UTF-8), and the peak resident
size of the process and its growth over the runs in MiB.
"""
import resource
import statistics
import time

import numpy as np
import pandas as pd

N = 1_000_000
RUNS = 3


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


rng = np.random.default_rng(42)
df = pd.DataFrame({
    "Row": np.arange(N, dtype=np.int64),
    "Integer": rng.integers(0, 1_000_000, N, dtype=np.int64),
    "Float": rng.random(N),
    "Text": ["t" + str(k) for k in rng.integers(0, 1000, N)],
    "Flag": rng.integers(0, 2, N).astype(bool),
})
before = peak_mib()
times = []
size = 0
for _ in range(RUNS):
    start = time.perf_counter()
    html = df.to_html(index=False)
    times.append(time.perf_counter() - start)
    size = len(html.encode("utf-8"))
    del html
print(f"pandas {pd.__version__} to_html: {statistics.median(times):.2f} s (median of {RUNS}), "
      f"{size} bytes, peak {peak_mib():.0f} MiB, growth {peak_mib() - before:.0f} MiB")
