#!/usr/bin/env python3
"""The sort questions' TSV (sort_run.sh) as a table: warm seconds per tool (every run of a
tool listed in the order run), the sort node's run with its read-out ("tavrelo-par") over the
best peer's median, and the answers compared (the rows and the first, middle and last value;
numbers within a millionth, as the kit compares them). --tools and --ratios name other tools
listed and divided by the best peer (group_run.sh's: the group node and the grouping alone).

    bench/tables/sort_report.py RESULTS.tsv [--tools a,b,...] [--ratios a,b,...]
"""
import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import runner_tsv  # noqa: E402

TOOLS = ["tavrelo-par", "tavrelo-view", "tavrelo-file", "tavrelo-view-file", "polars", "duckdb",
         "duckdb-t1"]
# The runs whose ratio to the best peer is listed (each in a column of its own when it ran).
RATIOS = ["tavrelo-par", "tavrelo-file"]
PEERS = ["polars", "duckdb", "duckdb-t1"]


def answer(r):
    """The rows and the values, numbers compared as numbers (the kit writes 0.000002, the runner
    2e-06)."""
    return (r["out_rows"], tuple(runner_tsv.values(r["chk"])))


def same(a, b):
    return a[0] == b[0] and runner_tsv.same_items(a[1], b[1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tsv")
    parser.add_argument("--tools", default=",".join(TOOLS))
    parser.add_argument("--ratios", default=",".join(RATIOS))
    args = parser.parse_args()
    rows = runner_tsv.warm(args.tsv)
    cell = runner_tsv.cells(rows, "data", "question", "tool")
    keys = sorted({(r["data"], r["question"]) for r in rows},
                  key=lambda k: (len(k[0]), k[0], len(k[1]), k[1]))
    listed = args.tools.split(",")
    tools = [t for t in listed + [p for p in PEERS if p not in listed]
             if any(r["tool"] == t for r in rows)]
    ratios = [t for t in args.ratios.split(",") if t in tools]
    print("| data | question | " + " | ".join(f"{t} s" for t in tools) +
          "".join(f" | {t} / best peer" for t in ratios) + " |")
    print("|---|---|" + "---|" * (len(tools) + len(ratios)))
    bad = []
    for data, q in keys:
        med = {t: statistics.median(float(r["seconds"]) for r in cell[(data, q, t)])
               for t in tools if (data, q, t) in cell}
        peers = [med[t] for t in PEERS if t in med]
        best = min(peers) if peers else float("nan")
        ratio = "".join(" | " + " / ".join(f"{float(r['seconds']) / best:.2f}"
                                            for r in cell.get((data, q, t), []))
                        for t in ratios)
        print(f"| {data} | {q} | " + " | ".join(
            " / ".join(f"{float(r['seconds']):.4f}" for r in cell[(data, q, t)])
            if (data, q, t) in cell else "" for t in tools) + f"{ratio} |")
        answers = [answer(r) for t in tools for r in cell.get((data, q, t), [])]
        if any(not same(answers[0], x) for x in answers[1:]):
            bad.append(f"{data} {q}: {sorted(set(answers), key=str)}")
    print("answers: " + ("MISMATCH " + "; ".join(bad) if bad else "the same"))


if __name__ == "__main__":
    main()
