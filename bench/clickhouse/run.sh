#!/usr/bin/env bash
# The bridge's read benchmark: 1e8 rows of system.numbers, read cell by cell through
# libchbridge.so (chbridge_read_runner), beside clickhouse-client --format Null, against one
# scratch server on loopback, without and with LZ4. Each run times every contender once, in
# turn, so that the load of a shared machine falls on all of them alike; best of RUNS (default
# 5) each.
#   bench/clickhouse/run.sh [rows]
# BASELINE=<folder> adds an earlier build of the runner (its chbridge_read_runner and
# libchbridge.so, copied there) to the same runs.
# Needs the bench build: scripts/build.sh bench chbridge_read_runner
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rows="${1:-100000000}"
runs="${RUNS:-5}"
baseline="${BASELINE:-}"
runner="$root/build/bench/bench/clickhouse/chbridge_read_runner"
folder="$(mktemp -d /tmp/chbridge_bench.XXXXXX)"
trap '"$root/scripts/test_servers.sh" stop clickhouse "$folder"; rm -rf "$folder"' EXIT
"$root/scripts/test_servers.sh" start clickhouse "$folder" >/dev/null
# shellcheck disable=SC1091
. "$folder/server.env"

# shellcheck disable=SC1091
. "$(dirname "${BASH_SOURCE[0]}")/timing.sh"

query="SELECT number FROM system.numbers LIMIT $rows"
printf 'what\tcompression\tseconds\tratio\n'
for c in none lz4; do
  flag=-1
  client_flags=(--compression 0)
  if [[ $c == lz4 ]]; then
    flag=1
    client_flags=(--compression 1)
  fi
  reference="" bridge="" earlier=""
  for _ in $(seq 1 "$runs"); do
    reference=$(lower "$reference" "$(seconds clickhouse-client --port "$CLICKHOUSE_PORT" \
      "${client_flags[@]}" --query "$query" --format Null </dev/null)")
    bridge=$(lower "$bridge" "$(seconds "$runner" "$CLICKHOUSE_PORT" "$rows" "$flag")")
    if [[ -n "$baseline" ]]; then
      earlier=$(lower "$earlier" "$(seconds env LD_LIBRARY_PATH="$baseline" \
        "$baseline/chbridge_read_runner" "$CLICKHOUSE_PORT" "$rows" "$flag")")
    fi
  done
  printf 'clickhouse-client --format Null\t%s\t%.3f\t1.00\n' "$c" "$reference"
  if [[ -n "$baseline" ]]; then
    printf 'chbridge cell by cell (baseline)\t%s\t%.3f\t%.2f\n' "$c" "$earlier" \
      "$(echo "$earlier / $reference" | bc -l)"
  fi
  printf 'chbridge cell by cell\t%s\t%.3f\t%.2f\n' "$c" "$bridge" "$(echo "$bridge / $reference" | bc -l)"
done
