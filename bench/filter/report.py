#!/usr/bin/env python3
"""The row filter's and the replacement's table: per data set, question and thread count, each
tool's warm seconds and answer, with the ratio of Tavrelo's time to the best peer at the same
thread count and to the best peer at any thread count; the answers (row counts and checksums)
of all tools must agree."""
import sys
from collections import defaultdict

rows = []
for line in open(sys.argv[1]):
    f = line.rstrip("\n").split("\t")
    if len(f) < 13 or f[5] != "warm":
        continue
    tool, q, sec, peak, data, threads, chk = f[0], f[1], float(f[3]), f[4], f[7], int(f[8]), f[12]
    rows.append((data, q, threads, tool, sec, peak, chk))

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

def same_answer(values):
    def parse(v):
        return [float(x) for x in v.split(";")]
    vals = [parse(v) for v in values]
    return all(len(v) == len(vals[0]) and all(abs(a - b) <= 1e-6 * max(1, abs(b)) for a, b in zip(v, vals[0]))
               for v in vals)

bad = [k for k, v in answers.items() if not same_answer(v)]
print()
print("answers agree" if not bad else "answers differ: " + ", ".join(f"{d} {q}: {sorted(answers[(d, q)])}" for d, q in bad))
sys.exit(1 if bad else 0)
