#!/usr/bin/env bash
# The ODBC connector's benchmark on a scratch ODBC configuration (ODBCSYSINI in a scratch folder,
# never /etc): a table of N rows (int8, float8, text(16), timestamp, numeric(12,2)) in a SQLite
# file (the SQLite3 ODBC driver) and on the scratch PostgreSQL of scripts/test_servers.sh
# (psqlODBC), read cell by cell and written (batch 1,000, one transaction) through the ODBC
# connector (odbc_runner), beside the native connector's read and write of the same table,
# pyodbc (fetchmany walk; executemany with parameter arrays) on the same data sources, and the
# floor (odbc_floor: unixODBC called directly, a block cursor of 1,000 rows bound with
# SQLBindCol, every cell read; parameter arrays of 1,000 rows for the write).
#   bench/db/odbc_run.sh      BENCH_ROWS=1e6 BENCH_REPS=3 TAVRELO_POSTGRESQL_SERVER=<folder>
#                             BENCH_PG_OPTIONS=<items> (psqlODBC's own, added to both sides'
#                             connection string: Protocol=7.4-1 rolls back the transaction on
#                             an error instead of a savepoint around every statement)
#                             BENCH_SQLITE=0 (PostgreSQL only)
# Needs the release benchmark build (scripts/build.sh bench odbc_runner odbc_floor) and
# python3-pyodbc.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rows="$(python3 -c "print(int(float('${BENCH_ROWS:-1e6}')))")"
reps="${BENCH_REPS:-3}"
runner="$root/build/bench/bench/db/odbc_runner"
floor="$root/build/bench/bench/db/odbc_floor"
[ -x "$runner" ] && [ -x "$floor" ] || "$root/scripts/build.sh" bench -j2 odbc_runner odbc_floor
scratch="$(mktemp -d /tmp/odbc-bench.XXXXXX)"
folder="${TAVRELO_POSTGRESQL_SERVER:-}"
own=0
if [[ -z "$folder" ]]; then
  folder="$(mktemp -d /tmp/pg-bench.XXXXXX)"
  rm -rf "$folder"
  "$root/scripts/test_servers.sh" start postgresql "$folder" >&2
  own=1
fi
cleanup() {
  rm -rf "$scratch"
  if [[ "$own" == 1 ]]; then
    "$root/scripts/test_servers.sh" stop postgresql "$folder" >&2 || true
    rm -rf "$folder"
  fi
}
trap cleanup EXIT
drivers=/usr/lib/x86_64-linux-gnu/odbc
printf '[SQLite3 ODBC Driver]\nDriver=%s/libsqlite3odbc.so\n\n[PostgreSQL Unicode]\nDriver=%s/psqlodbcw.so\n' "$drivers" "$drivers" >"$scratch/odbcinst.ini"
printf '[BenchSQLite]\nDriver=SQLite3 ODBC Driver\nDatabase=%s/bench.db\n' "$scratch" >"$scratch/odbc.ini"
export ODBCSYSINI="$scratch" ODBCINI="$scratch/odbc.ini"
# shellcheck disable=SC1091
source "$folder/server.env"
export PGPASSWORD="$POSTGRESQL_PASSWORD"

# SQLite: the table made by Python's sqlite3 (untimed).
if [[ "${BENCH_SQLITE:-1}" != 0 ]]; then
/usr/bin/python3 - "$scratch/bench.db" "$rows" <<'PY'
import datetime, sqlite3, sys
c = sqlite3.connect(sys.argv[1]); n = int(sys.argv[2]); base = datetime.datetime(2023, 3, 15)
c.execute("CREATE TABLE odbc_bench_read (i INTEGER, f DOUBLE, t VARCHAR(16), ts TIMESTAMP, n NUMERIC(12,2))")
c.executemany("INSERT INTO odbc_bench_read VALUES (?, ?, ?, ?, ?)",
              ((g, g * 0.25, "t%015d" % (g % 1000000), (base + datetime.timedelta(seconds=g % 86400)).strftime("%Y-%m-%d %H:%M:%S"), (g % 100000) / 100.0) for g in range(1, n + 1)))
c.commit()
PY
echo "# sqlite"
"$runner" --odbc BenchSQLite --native "sqlite:$scratch/bench.db" --rows "$rows" --reps "$reps"
/usr/bin/python3 "$root/bench/db/odbc_peer.py" --connect "DSN=BenchSQLite" --arrays 0 --rows "$rows" --reps "$reps"
"$floor" --connect "DSN=BenchSQLite;" --rows "$rows" --reps "$reps"
fi

# PostgreSQL through psqlODBC.
psql_=(psql -X -q -v ON_ERROR_STOP=1 -h "$POSTGRESQL_HOST" -p "$POSTGRESQL_PORT" -U "$POSTGRESQL_USER" -d "$POSTGRESQL_DATABASE")
"${psql_[@]}" -c "DROP TABLE IF EXISTS odbc_bench_read" -c "CREATE TABLE odbc_bench_read AS SELECT g::int8 AS i, g * 0.25::float8 AS f, ('t' || lpad((g % 1000000)::text, 15, '0'))::varchar(16) AS t, timestamp '2023-03-15' + (g % 86400) * interval '1 second' AS ts, ((g % 100000) / 100.0)::numeric(12,2) AS n FROM generate_series(1, $rows) g" -c "VACUUM ANALYZE odbc_bench_read"
pg="Driver={PostgreSQL Unicode};Server=$POSTGRESQL_HOST;Port=$POSTGRESQL_PORT;Database=$POSTGRESQL_DATABASE;SSLmode=disable${BENCH_PG_OPTIONS:+;$BENCH_PG_OPTIONS}"
echo "# postgresql"
"$runner" --odbc "$pg" --user "$POSTGRESQL_USER" --password "$POSTGRESQL_PASSWORD" \
  --native "postgresql:$POSTGRESQL_HOST:$POSTGRESQL_PORT:$POSTGRESQL_DATABASE" --rows "$rows" --reps "$reps"
/usr/bin/python3 "$root/bench/db/odbc_peer.py" --connect "$pg;UID=$POSTGRESQL_USER;PWD=$POSTGRESQL_PASSWORD" --rows "$rows" --reps "$reps"
"$floor" --connect "$pg;UID=$POSTGRESQL_USER;PWD=$POSTGRESQL_PASSWORD" --rows "$rows" --reps "$reps"
"${psql_[@]}" -c "DROP TABLE IF EXISTS odbc_bench_read" -c "DROP TABLE IF EXISTS odbc_bench_write"
