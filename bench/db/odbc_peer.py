"""The ODBC benchmark's peer: pyodbc reads every cell of odbc_bench_read and writes the same rows
as odbc_runner through executemany (in pages of 1,000 rows, one transaction; with parameter
arrays, fast_executemany, where the driver takes them). Prints the runner's TSV lines (tool, question, rows, seconds, rows per
second)."""
import argparse
import datetime
import time

import pyodbc

p = argparse.ArgumentParser()
p.add_argument("--connect", required=True)
p.add_argument("--rows", type=int, default=1000000)
p.add_argument("--reps", type=int, default=3)
# Parameter arrays (fast_executemany); the SQLite3 ODBC driver does not take them.
p.add_argument("--arrays", type=int, default=1)
a = p.parse_args()

conn = pyodbc.connect(a.connect, autocommit=False)


def line(q, rows, sec):
    print(f"pyodbc\t{q}\t{rows}\t{sec:.4f}\t{rows / sec if sec else 0:.0f}", flush=True)


def read():
    t0 = time.perf_counter()
    cur = conn.cursor()
    cur.arraysize = 1000
    cur.execute("SELECT i, f, t, ts, n FROM odbc_bench_read")
    rows = 0
    check = 0.0
    while True:
        block = cur.fetchmany(1000)
        if not block:
            break
        for i, f, t, ts, n in block:
            check += i + f + len(t) + (ts.toordinal() if ts else 0) + float(n)
            rows += 1
    cur.close()
    conn.commit()
    return time.perf_counter() - t0, rows


best = min(read() for _ in range(a.reps))
line("read", best[1], best[0])

base = datetime.datetime(2023, 3, 15)


def write():
    cur = conn.cursor()
    cur.execute("DROP TABLE IF EXISTS odbc_bench_write")
    cur.execute(
        "CREATE TABLE odbc_bench_write (i bigint, f double precision, t varchar(16), ts timestamp, n numeric(12,2))"
    )
    conn.commit()
    t0 = time.perf_counter()
    cur.fast_executemany = bool(a.arrays)
    page = []
    for r in range(a.rows):
        page.append((r, r * 0.5, f"row-{r % 100000000}", base + datetime.timedelta(seconds=r % 86400), (r % 100000) / 100.0))
        if len(page) == 1000:
            cur.executemany("INSERT INTO odbc_bench_write VALUES (?, ?, ?, ?, ?)", page)
            page = []
    if page:
        cur.executemany("INSERT INTO odbc_bench_write VALUES (?, ?, ?, ?, ?)", page)
    conn.commit()
    sec = time.perf_counter() - t0
    cur.execute("DROP TABLE IF EXISTS odbc_bench_write")
    conn.commit()
    return sec


line("write", a.rows, min(write() for _ in range(a.reps)))
