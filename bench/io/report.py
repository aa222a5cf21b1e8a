#!/usr/bin/env python3
"""The native data file benchmark's table: per data set and direction, each tool's warm seconds,
MB/s, file size and peak RSS, with the ratio to the best peer of the same compression class
(none: uncompressed .tvd, Arrow IPC, parquet; lz4/lzo: LZ4 IPC and LZ4 parquet); for a .tvd
write also the seconds of its commit (the flush to disk, which the peers do not do)."""
import os
import sys
from collections import defaultdict

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import runner_tsv  # noqa: E402

rows = []
for r in runner_tsv.warm(sys.argv[1]):
    tool, q, sec, peak, data, mbs, chk = (r["tool"], r["question"], float(r["seconds"]), r["peak"],
                                          r["data"], r["mbs"], r["chk"])
    size = chk.split("size=")[1].split(";")[0] if "size=" in chk else ""
    commit = chk.split("commit=")[1].split(";")[0] if "commit=" in chk else ""
    rows.append((data, q, tool, sec, mbs, size, peak, commit))

best = defaultdict(lambda: float("inf"))
for data, q, tool, sec, *_ in rows:
    if tool in ("polars", "duckdb"):
        direction, comp = q.split("-")
        best[(data, direction, comp)] = min(best[(data, direction, comp)], sec)

print("| data | question | tool | s | of it commit s | MB/s | file bytes | peak MiB | ratio to best peer |")
print("|---|---|---|---|---|---|---|---|---|")
for data, q, tool, sec, mbs, size, peak, commit in sorted(rows):
    ratio = ""
    if "-" in q and tool not in ("lz4-cli",):
        direction, comp = q.split("-")
        peer = best.get((data, direction, "lz4" if comp in ("lz4", "lzo") else "none"))
        if peer and peer != float("inf"):
            ratio = f"{sec / peer:.2f}"
    print(f"| {data} | {q} | {tool} | {sec:.3f} | {commit} | {mbs} | {size} | {peak} | {ratio} |")
