#!/usr/bin/env python3
"""The sort questions' TSV (sort_run.sh) as a table: warm seconds per tool (every run of a
tool listed in the order run), the sort node's run with its read-out ("tavrelo-par") over the
best peer's median, and the answers compared (the rows and the first, middle and last value).

    bench/tables/sort_report.py RESULTS.tsv
"""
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


def main():
    rows = runner_tsv.warm(sys.argv[1])
    cell = runner_tsv.cells(rows, "data", "question", "tool")
    keys = sorted({(r["data"], r["question"]) for r in rows}, key=lambda k: (len(k[0]), k))
    tools = [t for t in TOOLS if any(r["tool"] == t for r in rows)]
    ratios = [t for t in RATIOS if t in tools]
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
        answers = {answer(r) for t in tools for r in cell.get((data, q, t), [])}
        if len(answers) > 1:
            bad.append(f"{data} {q}: {sorted(answers)}")
    print("answers: " + ("MISMATCH " + "; ".join(bad) if bad else "the same"))


if __name__ == "__main__":
    main()
