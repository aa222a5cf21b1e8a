#!/usr/bin/env bash
# The bridge's read benchmark: 1e8 rows of system.numbers, read cell by cell through
# libchbridge.so (chbridge_read_runner), beside clickhouse-client --format Null and
# python3-clickhouse-driver (driver_read.py, cell by cell; without compression only, see there),
# against one scratch server on loopback, without and with LZ4. Each run times every contender
# once, in turn, so that the load of a shared machine falls on all of them alike; best of RUNS
# (default 5) each, the Python driver best of DRIVER_RUNS (default 1; DRIVER_RUNS=0 leaves it
# out). The machine's load averages (uptime) before and after each compression's runs close its
# lines; each contender's sum of the rows is checked.
#   bench/clickhouse/run.sh [rows]
# BASELINE=<folder> adds an earlier build of the runner (its chbridge_read_runner and
# libchbridge.so, copied there) to the same runs.
# Needs the bench build: scripts/build.sh bench chbridge_read_runner; python3-clickhouse-driver.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rows="${1:-100000000}"
runs="${RUNS:-5}"
driver_runs="${DRIVER_RUNS:-1}"
baseline="${BASELINE:-}"
runner="$root/build/bench/bench/clickhouse/chbridge_read_runner"
folder="$(mktemp -d /tmp/chbridge_bench.XXXXXX)"
trap '"$root/scripts/test_servers.sh" stop clickhouse "$folder"; rm -rf "$folder"' EXIT
"$root/scripts/test_servers.sh" start clickhouse "$folder" >/dev/null
# shellcheck disable=SC1091
. "$folder/server.env"

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck disable=SC1091
. "$here/timing.sh"

query="SELECT number FROM system.numbers LIMIT $rows"
sum="$(echo "$rows * ($rows - 1) / 2" | bc)"
load() { uptime | sed 's/.*load average: //'; }
# Wall-clock seconds of a runner whose output must end in the rows' sum.
checked() {
  local s e out
  s=$(date +%s.%N)
  out="$("$@")"
  e=$(date +%s.%N)
  if [[ "$out" != *"sum $sum" ]]; then
    echo "run.sh: $* printed $out, expected the sum $sum" >&2
    exit 1
  fi
  echo "$e - $s" | bc
}
printf 'what\tcompression\tseconds\tratio\tload before / after\n'
for c in none lz4; do
  flag=-1
  client_flags=(--compression 0)
  if [[ $c == lz4 ]]; then
    flag=1
    client_flags=(--compression 1)
  fi
  reference="" bridge="" earlier="" driver=""
  before="$(load)"
  for i in $(seq 1 "$runs"); do
    reference=$(lower "$reference" "$(seconds clickhouse-client --port "$CLICKHOUSE_PORT" \
      "${client_flags[@]}" --query "$query" --format Null </dev/null)")
    # (A failed check ends the script: each time is taken in an assignment of its own.)
    t=$(checked "$runner" "$CLICKHOUSE_PORT" "$rows" "$flag")
    bridge=$(lower "$bridge" "$t")
    if [[ -n "$baseline" ]]; then
      t=$(checked env LD_LIBRARY_PATH="$baseline" "$baseline/chbridge_read_runner" \
        "$CLICKHOUSE_PORT" "$rows" "$flag")
      earlier=$(lower "$earlier" "$t")
    fi
    if [[ $c == none ]] && ((i <= driver_runs)); then
      t=$(checked /usr/bin/python3 "$here/driver_read.py" "$CLICKHOUSE_PORT" "$rows")
      driver=$(lower "$driver" "$t")
    fi
  done
  after="$(load)"
  printf 'clickhouse-client --format Null\t%s\t%.3f\t1.00\t%s / %s\n' "$c" "$reference" \
    "$before" "$after"
  if [[ -n "$driver" ]]; then
    printf 'python3-clickhouse-driver cell by cell\t%s\t%.3f\t%.2f\n' "$c" "$driver" \
      "$(echo "$driver / $reference" | bc -l)"
  fi
  if [[ -n "$baseline" ]]; then
    printf 'chbridge cell by cell (baseline)\t%s\t%.3f\t%.2f\n' "$c" "$earlier" \
      "$(echo "$earlier / $reference" | bc -l)"
  fi
  printf 'chbridge cell by cell\t%s\t%.3f\t%.2f\n' "$c" "$bridge" "$(echo "$bridge / $reference" | bc -l)"
done
