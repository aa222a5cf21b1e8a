#!/usr/bin/env bash
# The Firebird connector's benchmark on the scratch server of scripts/test_servers.sh: a table of
# N rows (BIGINT, DOUBLE PRECISION, VARCHAR(16), TIMESTAMP, NUMERIC(12,2)) read cell by cell
# through the connector's select command (fb_runner), and N rows written through its modify
# command (batch 1,000, one transaction), beside isql-fb (Debian has no Python driver for
# Firebird): the same select with its output to /dev/null, and a script of the same INSERTs in
# one transaction.
#   bench/db/fb_run.sh        BENCH_ROWS=1e6 BENCH_REPS=3 TAVRELO_FIREBIRD_SERVER=<folder>
#                             BENCH_CHARSETS="UTF8 WIN1251" (the connector's runs, one a set)
#                             BENCH_SESSIONS=200 (sessions taken with the pool and without, in
#                             the first set's run)
# Needs the release benchmark build (scripts/build.sh bench fb_runner).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rows="$(python3 -c "print(int(float('${BENCH_ROWS:-1e6}')))")"
reps="${BENCH_REPS:-3}"
runner="$root/build/bench/bench/db/fb_runner"
[ -x "$runner" ] || "$root/scripts/build.sh" bench -j2 fb_runner
folder="${TAVRELO_FIREBIRD_SERVER:-}"
scratch="$(mktemp -d /tmp/fb-bench.XXXXXX)"
chmod 755 "$scratch"  # the server runs as the firebird user
if [[ -z "$folder" ]]; then
  folder="$scratch/server"
  trap '"$root/scripts/test_servers.sh" stop firebird "$folder"; rm -rf "$scratch"' EXIT
  "$root/scripts/test_servers.sh" start firebird "$folder" >&2
else
  trap 'rm -rf "$scratch"' EXIT
fi
# shellcheck disable=SC1091
source "$folder/server.env"
address="$FIREBIRD_HOST/$FIREBIRD_PORT:$FIREBIRD_DATABASE"
isql_() { isql-fb -q -user "$FIREBIRD_USER" -password "$FIREBIRD_PASSWORD" "$@" "$address"; }
cat > "$scratch/setup.sql" <<SQL
SET TERM ^ ;
EXECUTE BLOCK AS BEGIN
  IF (EXISTS (SELECT 1 FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'FB_BENCH_READ')) THEN
    EXECUTE STATEMENT 'DROP TABLE FB_BENCH_READ';
  IF (EXISTS (SELECT 1 FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'FB_BENCH_WRITE')) THEN
    EXECUTE STATEMENT 'DROP TABLE FB_BENCH_WRITE';
END^
SET TERM ; ^
COMMIT;
CREATE TABLE FB_BENCH_READ (I BIGINT, F DOUBLE PRECISION, T VARCHAR(16), TS TIMESTAMP,
  N NUMERIC(12,2));
CREATE TABLE FB_BENCH_WRITE (I BIGINT, F DOUBLE PRECISION, T VARCHAR(16), TS TIMESTAMP,
  N NUMERIC(12,2));
COMMIT;
SET TERM ^ ;
EXECUTE BLOCK AS DECLARE G BIGINT = 1; BEGIN
  WHILE (G <= $rows) DO BEGIN
    INSERT INTO FB_BENCH_READ VALUES (:G, :G * 0.25, 't' || LPAD(MOD(:G, 1000000), 15, '0'),
      TIMESTAMP '2023-03-15 00:00:00' + MOD(:G, 86400) / 86400.0, MOD(:G, 100000) / 100.0);
    G = G + 1;
  END
END^
SET TERM ; ^
COMMIT;
SQL
isql_ -i "$scratch/setup.sql"
sessions="${BENCH_SESSIONS:-200}"
for charset in ${BENCH_CHARSETS:-UTF8 WIN1251}; do
  "$runner" --address "$address" --user "$FIREBIRD_USER" --password "$FIREBIRD_PASSWORD" \
    --rows "$rows" --reps "$reps" --charset "$charset" --sessions "$sessions"
  sessions=0
done
# The peer: isql-fb reading the same cells (its formatted output to /dev/null) and running a
# script of the same rows' INSERTs in one transaction.
best() { sort -g | head -n 1; }
printf 'SET HEADING OFF;\nSELECT I, F, T, TS, N FROM FB_BENCH_READ;\n' > "$scratch/read.sql"
python3 - "$rows" > "$scratch/write.sql" <<'PY'
import sys
n = int(sys.argv[1])
out = sys.stdout
out.write("SET AUTODDL OFF;\n")
for r in range(n):
    out.write("INSERT INTO FB_BENCH_WRITE VALUES (%d, %r, 'row-%d', DATEADD(%d SECOND TO TIMESTAMP '2023-03-15 00:00:00'), %.2f);\n"
              % (r, r * 0.5, r % 100000000, r % 86400, (r % 100000) / 100.0))
out.write("COMMIT;\n")
PY
read_sec="$(for _ in $(seq "$reps"); do s=$(date +%s.%N); isql_ -i "$scratch/read.sql" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; done | best)"
write_sec="$(for _ in $(seq "$reps"); do printf 'DELETE FROM FB_BENCH_WRITE;\nCOMMIT;\n' > "$scratch/clear.sql"; isql_ -i "$scratch/clear.sql"; s=$(date +%s.%N); isql_ -i "$scratch/write.sql" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; done | best)"
printf 'isql-fb\tread\t%s\t%.4f\t%.0f\n' "$rows" "$read_sec" "$(echo "$rows / $read_sec" | bc -l)"
printf 'isql-fb\twrite\t%s\t%.4f\t%.0f\n' "$rows" "$write_sec" "$(echo "$rows / $write_sec" | bc -l)"
printf 'DROP TABLE FB_BENCH_READ;\nDROP TABLE FB_BENCH_WRITE;\nCOMMIT;\n' > "$scratch/drop.sql"
isql_ -i "$scratch/drop.sql"
