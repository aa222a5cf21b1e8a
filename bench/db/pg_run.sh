#!/usr/bin/env bash
# The PostgreSQL connector's benchmark on the scratch server of scripts/test_servers.sh: a table
# of N rows (int8, float8, text(16), timestamp, numeric(12,2)) read cell by cell through the
# connector's select command (pg_runner), and N rows written through its modify command (batch
# 1,000, one transaction), beside psycopg2 (a cursor walk; execute_values) and psql's \copy
# (to /dev/null; from a CSV file), the floors.
#   bench/db/pg_run.sh        BENCH_ROWS=1e6 BENCH_REPS=3 TAVRELO_POSTGRESQL_SERVER=<folder>
#                             BENCH_ASYNC=1 (the write again with the background send)
#                             BENCH_SESSIONS=200 (sessions opened with the pool and without)
# Needs the release benchmark build (scripts/build.sh bench pg_runner) and python3-psycopg2.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rows="$(python3 -c "print(int(float('${BENCH_ROWS:-1e6}')))")"
reps="${BENCH_REPS:-3}"
runner="$root/build/bench/bench/db/pg_runner"
[ -x "$runner" ] || "$root/scripts/build.sh" bench -j2 pg_runner
folder="${TAVRELO_POSTGRESQL_SERVER:-}"
if [[ -z "$folder" ]]; then
  folder="$(mktemp -d /tmp/pg-bench.XXXXXX)"
  "$root/scripts/test_servers.sh" start postgresql "$folder" >&2
  trap '"$root/scripts/test_servers.sh" stop postgresql "$folder"; rm -rf "$folder"' EXIT
fi
# shellcheck disable=SC1091
source "$folder/server.env"
export PGPASSWORD="$POSTGRESQL_PASSWORD"
psql_=(psql -X -q -v ON_ERROR_STOP=1 -h "$POSTGRESQL_HOST" -p "$POSTGRESQL_PORT" -U "$POSTGRESQL_USER" -d "$POSTGRESQL_DATABASE")
"${psql_[@]}" -c "DROP TABLE IF EXISTS pg_bench_read" -c "CREATE TABLE pg_bench_read AS SELECT g::int8 AS i, g * 0.25::float8 AS f, ('t' || lpad((g % 1000000)::text, 15, '0'))::text AS t, timestamp '2023-03-15' + (g % 86400) * interval '1 second' AS ts, ((g % 100000) / 100.0)::numeric(12,2) AS n FROM generate_series(1, $rows) g" -c "VACUUM ANALYZE pg_bench_read"
"$runner" --address "$POSTGRESQL_HOST:$POSTGRESQL_PORT:$POSTGRESQL_DATABASE" --user "$POSTGRESQL_USER" \
  --password "$POSTGRESQL_PASSWORD" --rows "$rows" --reps "$reps" --async "${BENCH_ASYNC:-0}" \
  --sessions "${BENCH_SESSIONS:-200}"
# Debian's Python, where python3-psycopg2 installs.
/usr/bin/python3 "$root/bench/db/pg_peer.py" --dsn "host=$POSTGRESQL_HOST port=$POSTGRESQL_PORT dbname=$POSTGRESQL_DATABASE user=$POSTGRESQL_USER password=$POSTGRESQL_PASSWORD" --rows "$rows" --reps "$reps" --sessions "${BENCH_SESSIONS:-200}"
# The floors: psql's \copy out to /dev/null and in from a CSV file of the same rows.
best() { sort -g | head -n 1; }
csv="$(mktemp /tmp/pg-bench-csv.XXXXXX)"
"${psql_[@]}" -c "\\copy pg_bench_read to '$csv' csv"
"${psql_[@]}" -c "DROP TABLE IF EXISTS pg_bench_write" -c "CREATE TABLE pg_bench_write (LIKE pg_bench_read)"
read_sec="$(for _ in $(seq "$reps"); do s=$(date +%s.%N); "${psql_[@]}" -c "\\copy (SELECT i, f, t, ts, n FROM pg_bench_read) to /dev/null"; e=$(date +%s.%N); echo "$e - $s" | bc; done | best)"
write_sec="$(for _ in $(seq "$reps"); do "${psql_[@]}" -c "TRUNCATE pg_bench_write"; s=$(date +%s.%N); "${psql_[@]}" -c "\\copy pg_bench_write from '$csv' csv"; e=$(date +%s.%N); echo "$e - $s" | bc; done | best)"
rm -f "$csv"
printf 'psql-copy\tread\t%s\t%.4f\t%.0f\n' "$rows" "$read_sec" "$(echo "$rows / $read_sec" | bc -l)"
printf 'psql-copy\twrite\t%s\t%.4f\t%.0f\n' "$rows" "$write_sec" "$(echo "$rows / $write_sec" | bc -l)"
"${psql_[@]}" -c "DROP TABLE IF EXISTS pg_bench_write" -c "DROP TABLE IF EXISTS pg_bench_read"
