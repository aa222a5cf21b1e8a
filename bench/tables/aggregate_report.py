#!/usr/bin/env python3
"""The aggregation questions' TSV (aggregate_run.sh) as a table: warm seconds per tool, the
runner's time (the node's engine run, "tavrelo") over the best peer's, beside the aggregation
alone ("tavrelo-pass") and its one-thread pass ("tavrelo-one") where measured, and the answers
compared with the runner's (numbers within
a relative 1e-6, texts exactly; DuckDB's Mode may pick any of equally frequent values, so the
last item of agg-v1, agg-v3, agg-sorted and agg-half is not compared for it; the node's Count
counts every row, null or not, the peers' count the values, so agg-half's Count is not compared).

    bench/tables/aggregate_report.py RESULTS.tsv
"""
import csv
import math
import sys

PEERS = ["pandas", "polars", "duckdb", "duckdb-t1"]
OWN = ["tavrelo-pass", "tavrelo-one"]


def values(chk):
    out = []
    for v in chk.split(";"):
        try:
            out.append(float(v))
        except ValueError:
            out.append(v)
    return out


def same(a, b):
    if isinstance(a, str) or isinstance(b, str):
        return a == b
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return abs(a - b) <= 1e-6 * max(1.0, abs(a))


def main():
    rows = [r for r in csv.DictReader(open(sys.argv[1]), delimiter="\t",
                                      fieldnames=["tool", "question", "rows", "seconds", "peak",
                                                  "run", "n", "data", "threads", "rps", "mbs",
                                                  "out_rows", "chk", "version"])
            if r["run"] == "warm"]
    cell = {}
    for r in rows:
        cell.setdefault((r["data"], r["question"], r["tool"]), []).append(r)
    keys = sorted({(r["data"], r["question"]) for r in rows}, key=lambda k: (len(k[0]), k))
    tools = [t for t in PEERS if any(r["tool"] == t for r in rows)]
    own = [t for t in OWN if any(r["tool"] == t for r in rows)]
    print("| data | question | tavrelo s | " + "".join(f"{t} s | " for t in own) +
          " | ".join(f"{t} s" for t in tools) + " | tavrelo / best peer |")
    print("|---|---|---|" + "---|" * (len(own) + len(tools)) + "---|")
    bad = []
    for data, q in keys:
        mine = cell.get((data, q, "tavrelo"), [])
        times = " / ".join(f"{float(r['seconds']):.4f}" for r in mine)
        peers = {t: float(cell[(data, q, t)][0]["seconds"]) for t in tools if (data, q, t) in cell}
        best = min(peers.values()) if peers else float("nan")
        ratio = " / ".join(f"{float(r['seconds']) / best:.2f}" for r in mine)
        owned = "".join(" / ".join(f"{float(r['seconds']):.4f}" for r in cell.get((data, q, t), []))
                        + " | " for t in own)
        print(f"| {data} | {q} | {times} | " + owned +
              " | ".join(f"{peers[t]:.4f}" if t in peers else "" for t in tools) + f" | {ratio} |")
        for r in mine[1:] + [r for t in own for r in cell.get((data, q, t), [])]:
            if r["chk"] != mine[0]["chk"]:
                bad.append(f"{data} {q}: the runs differ ({r['tool']})")
        for t in tools:
            if not mine or (data, q, t) not in cell:
                continue
            a, b = values(mine[0]["chk"]), values(cell[(data, q, t)][0]["chk"])
            if t.startswith("duckdb") and q in ("agg-v1", "agg-v3", "agg-sorted", "agg-half"):
                a, b = a[:-1], b[:-1]
            if q == "agg-half" and len(a) > 1 and len(b) > 1:
                a, b = a[:1] + a[2:], b[:1] + b[2:]
            if len(a) != len(b) or not all(same(x, y) for x, y in zip(a, b)):
                bad.append(f"{data} {q}: {t} {cell[(data, q, t)][0]['chk']}")
    print("answers: " + ("MISMATCH " + "; ".join(bad) if bad else "the same"))


if __name__ == "__main__":
    main()
