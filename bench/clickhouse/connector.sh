#!/usr/bin/env bash
# The connector's read benchmark: rows of system.numbers read cell by cell through the
# ClickHouse connector's select command (connector_read_runner: blocks handed over from the
# query's thread, GetValueAsInteger per cell) beside the bridge alone (chbridge_read_runner) and
# clickhouse-client --format Null, against one scratch server on loopback, without and with LZ4.
# Each run times every contender once, in turn; best of RUNS (default 5) each, and the median
# of the RUNS beside it (the figures move with where the threads run). BASELINE=<folder>
# adds an earlier build of the connector (its connector_read_runner and libchbridge.so, copied
# there) to the same runs, timed right after the current one. The machine's load averages
# (uptime) before and after each compression's runs close its lines.
# KIND=float|datetime|string has the connector read the numbers as that column type through its
# getter instead of GetValueAsInteger (connector_read_runner's kind; the bridge and the client
# still read the numbers). Beside the cell by cell read, the connector reads the same result a
# block at a time (connector_read_runner … blocks: the column of each block in one call).
#   bench/clickhouse/connector.sh [rows]
# Needs the bench build: scripts/build.sh bench connector_read_runner chbridge_read_runner
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rows="${1:-100000000}"
runs="${RUNS:-5}"
baseline="${BASELINE:-}"
kind="${KIND:-integer}"
bench="$root/build/bench"
export CHBRIDGE_LIBRARY="$bench/desktop/libchbridge.so"
folder="$(mktemp -d /tmp/connector_bench.XXXXXX)"
trap '"$root/scripts/test_servers.sh" stop clickhouse "$folder"; rm -rf "$folder"' EXIT
"$root/scripts/test_servers.sh" start clickhouse "$folder" >/dev/null
# shellcheck disable=SC1091
. "$folder/server.env"

# shellcheck disable=SC1091
. "$(dirname "${BASH_SOURCE[0]}")/timing.sh"

query="SELECT number FROM system.numbers LIMIT $rows"
load() { uptime | sed 's/.*load average: //'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# A contender's line: best and median, each against the client's (of this compression).
line() {  # what, then its figures
  local what="$1" best middle
  shift
  best=$(printf '%s\n' "$@" | sort -g | head -1)
  middle=$(median "$@")
  printf '%s\t%s\t%.3f\t%.2f\t%.3f\t%.2f' "$what" "$name" "$best" \
    "$(echo "$best / $best_client" | bc -l)" "$middle" "$(echo "$middle / $median_client" | bc -l)"
}
printf 'what\tcompression\tseconds (best)\tratio to clickhouse-client\tmedian\tratio\tload before / after\n'
for c in 0 1; do
  t_client=() t_bridge=() t_connector=() t_blocks=() t_baseline=()
  before="$(load)"
  for ((i = 0; i < runs; i++)); do
    t_client+=("$(seconds clickhouse-client --port "$CLICKHOUSE_PORT" \
      --user "$CLICKHOUSE_USER" --password "$CLICKHOUSE_PASSWORD" --compression "$c" \
      --format Null -q "$query")")
    t_bridge+=("$(seconds "$bench/bench/clickhouse/chbridge_read_runner" \
      "$CLICKHOUSE_PORT" "$rows" "$([[ $c == 1 ]] && echo 1 || echo -1)" "$CLICKHOUSE_USER" \
      "$CLICKHOUSE_PASSWORD")")
    t_connector+=("$(seconds \
      "$bench/bench/clickhouse/connector_read_runner" "$CLICKHOUSE_PORT" "$rows" "$c" \
      "$CLICKHOUSE_USER" "$CLICKHOUSE_PASSWORD" "$kind")")
    t_blocks+=("$(seconds \
      "$bench/bench/clickhouse/connector_read_runner" "$CLICKHOUSE_PORT" "$rows" "$c" \
      "$CLICKHOUSE_USER" "$CLICKHOUSE_PASSWORD" "$kind" blocks)")
    if [[ -n $baseline ]]; then
      t_baseline+=("$(CHBRIDGE_LIBRARY="$baseline/libchbridge.so" \
        seconds "$baseline/connector_read_runner" "$CLICKHOUSE_PORT" "$rows" "$c" \
        "$CLICKHOUSE_USER" "$CLICKHOUSE_PASSWORD" "$kind")")
    fi
  done
  after="$(load)"
  name=$([[ $c == 1 ]] && echo LZ4 || echo none)
  best_client=$(printf '%s\n' "${t_client[@]}" | sort -g | head -1)
  median_client=$(median "${t_client[@]}")
  line 'clickhouse-client --format Null' "${t_client[@]}"
  printf '\t%s / %s\n' "$before" "$after"
  line 'chbridge (cell by cell)' "${t_bridge[@]}"
  echo
  line 'connector select command' "${t_connector[@]}"
  echo
  line 'connector select command, a block at a time' "${t_blocks[@]}"
  echo
  if [[ -n $baseline ]]; then
    line 'connector select command (baseline)' "${t_baseline[@]}"
    echo
  fi
done
