#!/usr/bin/env bash
# The bridge's read benchmark: 1e8 rows of system.numbers, read cell by cell through
# libchbridge.so (chbridge_read_runner), beside clickhouse-client --format Null, against one
# scratch server on loopback, without and with LZ4. Best of RUNS (default 3) each.
#   bench/clickhouse/run.sh [rows]
# Needs the bench build: scripts/build.sh bench chbridge_read_runner
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rows="${1:-100000000}"
runs="${RUNS:-3}"
runner="$root/build/bench/bench/clickhouse/chbridge_read_runner"
folder="$(mktemp -d /tmp/chbridge_bench.XXXXXX)"
trap '"$root/scripts/test_servers.sh" stop clickhouse "$folder"; rm -rf "$folder"' EXIT
"$root/scripts/test_servers.sh" start clickhouse "$folder" >/dev/null
# shellcheck disable=SC1091
. "$folder/server.env"

best() {  # best wall-clock seconds of "$@" over $runs runs
  local best=""
  for _ in $(seq 1 "$runs"); do
    local s e t
    s=$(date +%s.%N)
    "$@" >/dev/null
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [[ -z "$best" ]] || (($(echo "$t < $best" | bc))); then best=$t; fi
  done
  echo "$best"
}

query="SELECT number FROM system.numbers LIMIT $rows"
printf 'what\tcompression\tseconds\tratio\n'
for c in none lz4; do
  flag=-1
  client_flags=()
  if [[ $c == lz4 ]]; then
    flag=1
    client_flags=(--compression 1)
  else
    client_flags=(--compression 0)
  fi
  reference=$(best clickhouse-client --port "$CLICKHOUSE_PORT" "${client_flags[@]}" \
    --query "$query" --format Null </dev/null)
  bridge=$(best "$runner" "$CLICKHOUSE_PORT" "$rows" "$flag")
  printf 'clickhouse-client --format Null\t%s\t%.3f\t1.00\n' "$c" "$reference"
  printf 'chbridge cell by cell\t%s\t%.3f\t%.2f\n' "$c" "$bridge" "$(echo "$bridge / $reference" | bc -l)"
done
