#!/usr/bin/env python3
"""The row filter's and the replacement's table: per data set, question and thread count, each
tool's warm seconds and answer, with the ratio of Tavrelo's time to the best peer at the same
thread count and to the best peer at any thread count; the answers (row counts and checksums)
of all tools must agree."""
import os
import sys
from collections import defaultdict

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import runner_tsv  # noqa: E402

rows = [(r["data"], r["question"], int(r["threads"]), r["tool"], float(r["seconds"]), r["peak"],
         r["chk"]) for r in runner_tsv.warm(sys.argv[1])]

def size(data):
    return float(data.split("_")[1])

best_at = defaultdict(lambda: float("inf"))
best_any = defaultdict(lambda: float("inf"))
answers = defaultdict(set)
for data, q, threads, tool, sec, _, chk in rows:
    answers[(data, q)].add(chk)
    if tool != "tavrelo":
        best_at[(data, q, threads)] = min(best_at[(data, q, threads)], sec)
        best_any[(data, q)] = min(best_any[(data, q)], sec)

print("| data | question | threads | tool | s | peak MiB | answer | ratio to best peer (same threads) | ratio to best peer (any) |")
print("|---|---|---|---|---|---|---|---|---|")
for data, q, threads, tool, sec, peak, chk in sorted(rows, key=lambda r: (size(r[0]), r[1], r[2], r[3])):
    same = any_ = ""
    if tool == "tavrelo":
        if best_at[(data, q, threads)] != float("inf"):
            same = f"{sec / best_at[(data, q, threads)]:.2f}"
        if best_any[(data, q)] != float("inf"):
            any_ = f"{sec / best_any[(data, q)]:.2f}"
    print(f"| {data} | {q} | {threads} | {tool} | {sec:.4f} | {peak} | {chk} | {same} | {any_} |")

def same_answer(answers):
    vals = [runner_tsv.values(v) for v in answers]
    return all(runner_tsv.same_items(vals[0], v) for v in vals)

bad = [k for k, v in answers.items() if not same_answer(v)]
print()
print("answers agree" if not bad else "answers differ: " + ", ".join(f"{d} {q}: {sorted(answers[(d, q)])}" for d, q in bad))
sys.exit(1 if bad else 0)
