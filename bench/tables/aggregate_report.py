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
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import runner_tsv  # noqa: E402

PEERS = ["pandas", "polars", "duckdb", "duckdb-t1"]
OWN = ["tavrelo-pass", "tavrelo-one"]



def main():
    rows = runner_tsv.warm(sys.argv[1])
    cell = runner_tsv.cells(rows, "data", "question", "tool")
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
            a, b = (runner_tsv.values(mine[0]["chk"]),
                    runner_tsv.values(cell[(data, q, t)][0]["chk"]))
            if t.startswith("duckdb") and q in ("agg-v1", "agg-v3", "agg-sorted", "agg-half"):
                a, b = a[:-1], b[:-1]
            if q == "agg-half" and len(a) > 1 and len(b) > 1:
                a, b = a[:1] + a[2:], b[:1] + b[2:]
            if not runner_tsv.same_items(a, b):
                bad.append(f"{data} {q}: {t} {cell[(data, q, t)][0]['chk']}")
    print("answers: " + ("MISMATCH " + "; ".join(bad) if bad else "the same"))


if __name__ == "__main__":
    main()
