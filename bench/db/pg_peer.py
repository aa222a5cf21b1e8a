"""The PostgreSQL benchmark's peers: psycopg2 reads every cell of pg_bench_read and writes the
same rows as pg_runner through execute_values (page size 1,000, one transaction); opens
--sessions connections one after another, each asked "SELECT 1" and closed, and takes as many
from psycopg2's SimpleConnectionPool. Prints the
runner's TSV lines (tool, question, rows, seconds, rows per second)."""
import argparse
import datetime
import time

import psycopg2
import psycopg2.extras
import psycopg2.pool

p = argparse.ArgumentParser()
p.add_argument("--dsn", required=True)
p.add_argument("--rows", type=int, default=1000000)
p.add_argument("--reps", type=int, default=3)
p.add_argument("--sessions", type=int, default=200)
a = p.parse_args()

conn = psycopg2.connect(a.dsn)


def line(q, rows, sec):
    print(f"psycopg2\t{q}\t{rows}\t{sec:.4f}\t{rows / sec if sec else 0:.0f}", flush=True)


def read():
    t0 = time.perf_counter()
    cur = conn.cursor()
    cur.execute("SELECT i, f, t, ts, n FROM pg_bench_read")
    rows = 0
    check = 0.0
    for i, f, t, ts, n in cur:
        check += i + f + len(t) + ts.toordinal() + float(n)
        rows += 1
    cur.close()
    conn.commit()
    return time.perf_counter() - t0, rows


best = min(read() for _ in range(a.reps))
line("read", best[1], best[0])

base = datetime.datetime(2023, 3, 15)


def write():
    cur = conn.cursor()
    cur.execute("DROP TABLE IF EXISTS pg_bench_write")
    cur.execute("CREATE TABLE pg_bench_write (i int8, f float8, t varchar(16), ts timestamp, n numeric(12,2))")
    conn.commit()
    t0 = time.perf_counter()
    rows = ((r, r * 0.5, f"row-{r % 100000000}", base + datetime.timedelta(seconds=r % 86400), (r % 100000) / 100) for r in range(a.rows))
    psycopg2.extras.execute_values(cur, "INSERT INTO pg_bench_write VALUES %s", rows, page_size=1000)
    conn.commit()
    return time.perf_counter() - t0


line("write", a.rows, min(write() for _ in range(a.reps)))
cur = conn.cursor()
cur.execute("DROP TABLE IF EXISTS pg_bench_write")
conn.commit()


def sessions(pooled):
    pool = psycopg2.pool.SimpleConnectionPool(1, 100, a.dsn) if pooled else None
    t0 = time.perf_counter()
    for _ in range(a.sessions):
        c = pool.getconn() if pooled else psycopg2.connect(a.dsn)
        cur = c.cursor()
        cur.execute("SELECT 1")
        cur.fetchall()
        cur.close()
        c.rollback()
        if pooled:
            pool.putconn(c)
        else:
            c.close()
    sec = time.perf_counter() - t0
    if pooled:
        pool.closeall()
    return sec


line("sessions-pooled", a.sessions, min(sessions(True) for _ in range(a.reps)))
line("sessions-unpooled", a.sessions, min(sessions(False) for _ in range(a.reps)))
