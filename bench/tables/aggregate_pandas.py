#!/usr/bin/env python3
"""pandas as a peer of the tables runner's aggregation questions (a whole G1 table reduced to
single values; Polars' and DuckDB's: aggregate_peers.mjs), on the peer kit's timing harness and
answer format (bench_pandas.py of the kit, BENCH_KIT: default the shared/bench beside the
repository or a folder above it). The table is loaded untimed by read_csv, the ids as plain
strings (as the runner and the other peers hold them); one thread.

  agg-v1, agg-v3  sum, count, median, standard deviation, unique count and mode (the smallest
                  of equally frequent values) of v1 / v3;
  agg-id1         the sorted unique list of id1, as its length, first and last item;
  agg-num         sum, mean, minimum, maximum, count, median and standard deviation of each
                  number column (id4, id5, id6, v1, v2, v3);
  agg-sorted, agg-equal, agg-half  agg-v1's over v1 sorted, a constant 1 and v1 with every
                  second row (1, 3, 5...) null, made untimed.

    /usr/bin/python3 bench/tables/aggregate_pandas.py --data DIR --g1 1e6,1e7 --reps 3
"""
import argparse
import os
import sys
from pathlib import Path


def find_kit():
    here = Path(__file__).resolve().parent
    for folder in [here, *here.parents]:
        candidate = folder.parent / "shared" / "bench"
        if (candidate / "bench_pandas.py").exists():
            return candidate
    raise SystemExit("the peer kit is not found: set BENCH_KIT")


sys.path.insert(0, os.environ.get("BENCH_KIT") or str(find_kit()))
import pandas as pd  # noqa: E402
from bench_pandas import Bench, fmt_chk, log, sci  # noqa: E402

NUM_COLUMNS = ["id4", "id5", "id6", "v1", "v2", "v3"]


def list_chk(text):
    items = text.split(",")
    return f"{len(text)}:{items[0]}..{items[-1]}"


def one_column(s):
    return [s.sum(), s.count(), s.median(), s.std(), s.nunique(), s.mode().min()]


def number_columns(g):
    out = []
    for c in NUM_COLUMNS:
        s = g[c]
        out += [s.sum(), s.mean(), s.min(), s.max(), s.count(), s.median(), s.std()]
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--g1", default="1e7")
    ap.add_argument("--k", default="100")
    ap.add_argument("--reps", type=int, default=3)
    a, _ = ap.parse_known_args()
    b = Bench("pandas", pd.__version__, 1, a.reps)
    for size in [int(float(x)) for x in a.g1.split(",") if x]:
        name = f"G1_{sci(size)}_{sci(int(float(a.k)))}_0_0.csv"
        log(f"aggregate pandas: {name}")
        g = pd.read_csv(os.path.join(a.data, name))
        for c in ["v1", "v3"]:
            b.run(f"agg-{c}", name, size, lambda: one_column(g[c]), chk=lambda r: (1, fmt_chk(r)))
        b.run("agg-id1", name, size, lambda: ",".join(sorted(g["id1"].unique())),
              chk=lambda t: (1, list_chk(t)))
        b.run("agg-num", name, size, lambda: number_columns(g), chk=lambda r: (1, fmt_chk(r)))
        v1 = g["v1"]
        shapes = {
            "sorted": v1.sort_values().reset_index(drop=True),
            "equal": pd.Series(1, index=v1.index, dtype="int64"),
            "half": v1.astype("Int64").where(v1.index % 2 == 0),
        }
        del g
        for c, s in shapes.items():
            b.run(f"agg-{c}", name, size, lambda: one_column(s), chk=lambda r: (1, fmt_chk(r)))
        del shapes


if __name__ == "__main__":
    main()
