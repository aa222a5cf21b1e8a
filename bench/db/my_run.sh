#!/usr/bin/env bash
# The MariaDB connector's benchmark on the scratch server of scripts/test_servers.sh: a table
# of N rows (BIGINT, DOUBLE, VARCHAR(16), DATETIME, DECIMAL(12,2)) read cell by cell through
# the connector's select command (my_runner), and N rows written through its modify command
# (batch 1,000 as arrays, one transaction; and BENCH_SINGLE_ROWS rows one execution each),
# beside the mariadb client (--quick to /dev/null) and LOAD DATA LOCAL INFILE of a file of the
# same rows, the floors.
#   bench/db/my_run.sh        BENCH_ROWS=1e6 BENCH_SINGLE_ROWS=1e5 BENCH_REPS=3
#                             TAVRELO_MARIADB_SERVER=<folder>
#                             BENCH_SESSIONS=200 (sessions taken with the pool and without)
# Needs the release benchmark build (scripts/build.sh bench my_runner) and mariadb-client.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rows="$(python3 -c "print(int(float('${BENCH_ROWS:-1e6}')))")"
single="$(python3 -c "print(int(float('${BENCH_SINGLE_ROWS:-1e5}')))")"
reps="${BENCH_REPS:-3}"
runner="$root/build/bench/bench/db/my_runner"
[ -x "$runner" ] || "$root/scripts/build.sh" bench -j2 my_runner
folder="${TAVRELO_MARIADB_SERVER:-}"
if [[ -z "$folder" ]]; then
  folder="$(mktemp -d /tmp/my-bench.XXXXXX)"
  "$root/scripts/test_servers.sh" start mariadb "$folder" >&2
  trap '"$root/scripts/test_servers.sh" stop mariadb "$folder"; rm -rf "$folder"' EXIT
fi
# shellcheck disable=SC1091
source "$folder/server.env"
export MYSQL_PWD="$MARIADB_PASSWORD"
client=(mariadb --protocol=tcp -h "$MARIADB_HOST" -P "$MARIADB_PORT" -u "$MARIADB_USER" "$MARIADB_DATABASE")
"${client[@]}" -e "DROP TABLE IF EXISTS my_bench_read; CREATE TABLE my_bench_read (i BIGINT, f DOUBLE, t VARCHAR(16), ts DATETIME, n DECIMAL(12,2)); INSERT INTO my_bench_read SELECT seq, seq * 0.25, CONCAT('t', LPAD(seq % 1000000, 15, '0')), TIMESTAMP '2023-03-15 00:00:00' + INTERVAL (seq % 86400) SECOND, (seq % 100000) / 100.0 FROM seq_1_to_$rows; ANALYZE TABLE my_bench_read"
"$runner" --address "$MARIADB_HOST:$MARIADB_PORT:$MARIADB_DATABASE" --user "$MARIADB_USER" \
  --password "$MARIADB_PASSWORD" --rows "$rows" --single-rows "$single" --reps "$reps" \
  --sessions "${BENCH_SESSIONS:-200}"
best() { sort -g | head -n 1; }
data="$(mktemp /tmp/my-bench-data.XXXXXX)"
"${client[@]}" --quick -N -B -e "SELECT i, f, t, ts, n FROM my_bench_read" > "$data"
read_sec="$(for _ in $(seq "$reps"); do s=$(date +%s.%N); "${client[@]}" --quick -N -B -e "SELECT i, f, t, ts, n FROM my_bench_read" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; done | best)"
"${client[@]}" -e "DROP TABLE IF EXISTS my_bench_load; CREATE TABLE my_bench_load LIKE my_bench_read"
write_sec="$(for _ in $(seq "$reps"); do "${client[@]}" -e "TRUNCATE my_bench_load"; s=$(date +%s.%N); "${client[@]}" --local-infile=1 -e "LOAD DATA LOCAL INFILE '$data' INTO TABLE my_bench_load"; e=$(date +%s.%N); echo "$e - $s" | bc; done | best)"
rm -f "$data"
printf 'mariadb-quick\tread\t%s\t%.4f\t%.0f\n' "$rows" "$read_sec" "$(echo "$rows / $read_sec" | bc -l)"
printf 'load-data\twrite\t%s\t%.4f\t%.0f\n' "$rows" "$write_sec" "$(echo "$rows / $write_sec" | bc -l)"
"${client[@]}" -e "DROP TABLE IF EXISTS my_bench_load; DROP TABLE IF EXISTS my_bench_read"
