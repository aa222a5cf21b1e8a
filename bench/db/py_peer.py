#!/usr/bin/env python3
"""The Python peer of the SQLite benchmark: the same G1 rows (read untimed with the csv module)
written with sqlite3's executemany in one transaction, then read back with a cursor walk that
touches every cell. Prints the runner's TSV lines with the tool "python-sqlite3"."""
import argparse, csv, os, sqlite3, sys, time

def sci(n):
    e = 0
    while n >= 10 and n % 10 == 0:
        n //= 10; e += 1
    return f"{n}e{e}"

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data"); ap.add_argument("--dir", default="/tmp")
    ap.add_argument("--g1", default="1e6"); ap.add_argument("--reps", type=int, default=1)
    ap.add_argument("--unique", action="store_true")
    a = ap.parse_args()
    for size in a.g1.split(","):
        n = int(float(size))
        rows = []
        with open(os.path.join(a.data, f"G1_{sci(n)}_1e2_0_0.csv"), newline="") as f:
            r = csv.reader(f); next(r)
            for i, row in enumerate(r):
                t = (row[0], row[1], row[2], int(row[3]), int(row[4]), int(row[5]), int(row[6]),
                     int(row[7]), float(row[8]))
                rows.append(t + (f"u{i}",) if a.unique else t)
        path = os.path.join(a.dir, f"G1_{sci(n)}_py.sqlite")
        best_w = best_r = float("inf")
        for _ in range(a.reps):
            if os.path.exists(path): os.remove(path)
            con = sqlite3.connect(path, isolation_level=None)
            con.execute("CREATE TABLE g1 (id1 TEXT, id2 TEXT, id3 TEXT, id4 INTEGER, id5 INTEGER, "
                        "id6 INTEGER, v1 INTEGER, v2 INTEGER, v3 REAL" + (", u TEXT)" if a.unique else ")"))
            marks = ",".join("?" * (10 if a.unique else 9))
            t0 = time.perf_counter()
            con.execute("BEGIN")
            con.executemany(f"INSERT INTO g1 VALUES ({marks})", rows)
            con.execute("COMMIT")
            best_w = min(best_w, time.perf_counter() - t0)
            con.close()
            con = sqlite3.connect(path)
            t0 = time.perf_counter()
            total = 0; count = 0
            for row in con.execute("SELECT * FROM g1"):
                for v in row:
                    total += len(v) if isinstance(v, str) else 1
                count += 1
            best_r = min(best_r, time.perf_counter() - t0)
            con.close()
        q = "-unique" if a.unique else ""
        for name, sec in ((f"write{q}", best_w), (f"read{q}", best_r)):
            print(f"python-sqlite3\t{name}\t{len(rows)}\t{sec:.4f}\t{len(rows) / sec:.0f}", flush=True)
        os.remove(path)

if __name__ == "__main__":
    main()
