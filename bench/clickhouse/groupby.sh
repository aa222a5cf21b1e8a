#!/usr/bin/env bash
# The pushed-down group-bys: the kit's q1 (sum(v1) by id1) and q3 (sum(v1), avg(v3) by id3) on
# its G1 rows, loaded untimed into a MergeTree table of one scratch server on loopback, run by
# the server and read back cell by cell through the ClickHouse connector's select command
# (connector_query_runner), beside clickhouse-client running the same query (its result as TSV,
# thrown away), without and with LZ4. Both are timed as whole processes; each run times every
# contender once, in turn; best of RUNS (default 5). The results must agree (rows and sums).
# Beside them, the same questions on the same rows answered by the group node's grouping over
# the rows loaded into the program's table (the tables runner, bench/tables: one thread and
# every core, the median of RUNS warm runs; the load untimed), the same number of groups.
#   bench/clickhouse/groupby.sh [rows: 1e7]
# The data file: $BENCH_CACHE/data/G1_<rows>_1e2_0_0.csv (the kit's; generated when missing).
# Needs the bench build: scripts/build.sh bench connector_query_runner tables_runner
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rows="${1:-1e7}"
runs="${RUNS:-5}"
cache="${BENCH_CACHE:-$HOME/.cache/tavrelo-bench}"
kit="${BENCH_KIT:-/work/shared/bench}"
bench="$root/build/bench"
export CHBRIDGE_LIBRARY="$bench/desktop/libchbridge.so"
runner="$bench/bench/clickhouse/connector_query_runner"
csv="$cache/data/G1_${rows}_1e2_0_0.csv"
if [[ ! -f "$csv" ]]; then
  mkdir -p "$cache/data"
  /usr/bin/python3 "$kit/gen.py" --out "$cache/data" --g1 "$rows" --j1 "" --wide "" >&2
fi
folder="$(mktemp -d /tmp/groupby_bench.XXXXXX)"
trap '"$root/scripts/test_servers.sh" stop clickhouse "$folder"; rm -rf "$folder"' EXIT
"$root/scripts/test_servers.sh" start clickhouse "$folder" >/dev/null
# shellcheck disable=SC1091
. "$folder/server.env"
client() {
  clickhouse-client --port "$CLICKHOUSE_PORT" --user "$CLICKHOUSE_USER" \
    --password "$CLICKHOUSE_PASSWORD" "$@"
}
client --query "CREATE TABLE g1 (id1 String, id2 String, id3 String, id4 Int32, id5 Int32, \
id6 Int32, v1 Int32, v2 Int32, v3 Float64) ENGINE = MergeTree ORDER BY tuple()"
client --query "INSERT INTO g1 FORMAT CSVWithNames" <"$csv"
client --query "OPTIMIZE TABLE g1 FINAL"

# shellcheck disable=SC1091
. "$(dirname "${BASH_SOURCE[0]}")/timing.sh"
declare -A queries=(
  [q1]="SELECT id1, sum(v1) AS v1 FROM g1 GROUP BY id1"
  [q3]="SELECT id3, sum(v1) AS v1, avg(v3) AS v3 FROM g1 GROUP BY id3"
)
# The sum of the numeric cells of each result.
declare -A sums=([q1]="sum(v1)" [q3]="sum(v1) + sum(v3)")
printf 'question\tcompression\tgroups\tclickhouse-client s\tconnector s\tratio\n'
declare -A pushed
for q in q1 q3; do
  query="${queries[$q]}"
  # The connector's rows and sums against the server's own.
  expected="$(client --query "SELECT count(), ${sums[$q]} FROM ($query)" |
    awk '{ printf "%d\t%.6g\n", $1, $2 }')"
  got="$("$runner" "$CLICKHOUSE_PORT" 0 "$query" "$CLICKHOUSE_USER" "$CLICKHOUSE_PASSWORD")"
  if [[ "$got" != "$expected" ]]; then
    echo "groupby.sh: $q read back $got, expected $expected" >&2
    exit 1
  fi
  for c in 0 1; do
    best_client="" best_connector=""
    for ((i = 0; i < runs; i++)); do
      best_client=$(lower "$best_client" "$(seconds client --compression "$c" --format TSV \
        --query "$query")")
      best_connector=$(lower "$best_connector" "$(seconds "$runner" "$CLICKHOUSE_PORT" "$c" \
        "$query" "$CLICKHOUSE_USER" "$CLICKHOUSE_PASSWORD")")
    done
    name=$([[ $c == 1 ]] && echo LZ4 || echo none)
    printf '%s\t%s\t%s\t%.3f\t%.3f\t%.2f\n' "$q" "$name" "${got%%$'\t'*}" "$best_client" \
      "$best_connector" "$(echo "$best_connector / $best_client" | bc -l)"
    pushed[$q:$name]=$best_connector
  done
  pushed[$q:groups]=${got%%$'\t'*}
done

# The group node on the same rows: the tables runner's warm medians (its TSV: tool, question,
# rows, seconds, peak, run, runs, data, threads, rate, -, groups, checksum, version).
grouped="$("$bench/bench/tables/tables_runner" --data "$cache/data" --g1 "$rows" --only group \
  --questions q1,q3 --tools tavrelo,tavrelo-par --reps "$runs" --export off --import off \
  2>/dev/null | awk -F'\t' '$6 == "warm"')"
printf '\nquestion\tgroups\tgroup node s\tgroup node, every core s\tpushed down (none) s\t'
printf 'pushed down (LZ4) s\tratio to the group node\tratio to every core\n'
for q in q1 q3; do
  one=$(awk -F'\t' -v q="$q" '$1 == "tavrelo" && $2 == q { print $4 }' <<<"$grouped")
  par=$(awk -F'\t' -v q="$q" '$1 == "tavrelo-par" && $2 == q { print $4 }' <<<"$grouped")
  groups=$(awk -F'\t' -v q="$q" '$1 == "tavrelo" && $2 == q { print $12 }' <<<"$grouped")
  if [[ "$groups" != "${pushed[$q:groups]}" ]]; then
    echo "groupby.sh: $q: the group node made $groups groups, the server ${pushed[$q:groups]}" >&2
    exit 1
  fi
  best=$(lower "${pushed[$q:none]}" "${pushed[$q:LZ4]}")
  printf '%s\t%s\t%.3f\t%.3f\t%.3f\t%.3f\t%.2f\t%.2f\n' "$q" "$groups" "$one" "$par" \
    "${pushed[$q:none]}" "${pushed[$q:LZ4]}" "$(echo "$best / $one" | bc -l)" \
    "$(echo "$best / $par" | bc -l)"
done
