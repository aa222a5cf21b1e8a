#!/usr/bin/env bash
# The bridge's insert benchmark: the G1 rows of the peer kit (/work/shared/bench, gen.py) into a
# MergeTree table through libchbridge.so's append API, 65,536 rows a block, without and with
# LZ4 (chbridge_insert_runner: the file is read into memory untimed, the seconds are those of
# the inserts; a block is sent from a thread of its own while the next is filled, as the
# connector's asynchronous INSERT does, and, beside it, each block before the next is filled),
# beside clickhouse-client INSERT … FORMAT CSVWithNames from the kit's file and FORMAT Native
# from the same rows in the Native form (written once, untimed), each without and with
# compression (the client's whole run, its parsing included), and through the connector's INSERT
# command (connector_insert_runner: "INSERT INTO g1 VALUES (:id1, …)", the nine parameters set
# and the command executed a row at a time, batches of 65,536 rows sent asynchronously, Flush at
# the end; the rows read into memory untimed), and the same command with the rows bound by type
# (connector_insert_runner … async typed: ExecuteRows, a batch of 65,536 rows a call, the
# batch's arrays filled from the rows in the timed part). One scratch server on loopback;
# the table is made anew before each insert (untimed) and checked after it (row count and
# sums). Each run times every contender once, in turn (every other run in the reverse order);
# best of RUNS (default 3).
#   bench/clickhouse/insert.sh [rows: 1e7]
# BASELINE=<folder> adds an earlier build of the library (its libchbridge.so, copied there),
# loaded by the same runner, to the same runs, and, when the folder holds one, an earlier
# connector_insert_runner with that library.
# The data file: $BENCH_CACHE/data/G1_<rows>_1e2_0_0.csv (BENCH_CACHE: ~/.cache/tavrelo-bench,
# the kit's), generated when missing with the kit's gen.py (python3 with numpy).
# Needs the bench build: scripts/build.sh bench chbridge_insert_runner connector_insert_runner
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rows="${1:-1e7}"
runs="${RUNS:-3}"
baseline="${BASELINE:-}"
cache="${BENCH_CACHE:-$HOME/.cache/tavrelo-bench}"
kit="${BENCH_KIT:-/work/shared/bench}"
runner="$root/build/bench/bench/clickhouse/chbridge_insert_runner"
command="$root/build/bench/bench/clickhouse/connector_insert_runner"
library="$root/build/bench/desktop/libchbridge.so"
csv="$cache/data/G1_${rows}_1e2_0_0.csv"
if [[ ! -f "$csv" ]]; then
  mkdir -p "$cache/data"
  /usr/bin/python3 "$kit/gen.py" --out "$cache/data" --g1 "$rows" --j1 "" --wide "" >&2
fi
folder="$(mktemp -d /tmp/chbridge_bench.XXXXXX)"
trap '"$root/scripts/test_servers.sh" stop clickhouse "$folder"; rm -rf "$folder"' EXIT
"$root/scripts/test_servers.sh" start clickhouse "$folder" >/dev/null
# shellcheck disable=SC1091
. "$folder/server.env"

client() { clickhouse-client --port "$CLICKHOUSE_PORT" "$@"; }
columns="id1 String, id2 String, id3 String, id4 Int32, id5 Int32, id6 Int32, v1 Int32, \
v2 Int32, v3 Float64"
fresh() {
  client --query "DROP TABLE IF EXISTS g1"
  client --query "CREATE TABLE g1 ($columns) ENGINE = MergeTree ORDER BY tuple() SETTINGS old_parts_lifetime = 10"
}
# What every insert must leave: the row count, integer sums, the ids' hashes and sum(v3) to
# 6 digits (clickhouse-client's CSV parser rounds some of the file's decimals to a neighbouring
# double, the bridge's runner reads the nearest one).
check() {
  client --query "SELECT count(), sum(id4), sum(id5), sum(id6), sum(v1), sum(v2), \
    sum(cityHash64(id1, id2, id3)), round(sum(v3), 3) FROM g1"
}

fresh
client --query "INSERT INTO g1 FORMAT CSVWithNames" <"$csv"
expected="$(check)"
native="$folder/g1.native"
client --query "SELECT * FROM g1 FORMAT Native" >"$native"

# shellcheck disable=SC1091
. "$(dirname "${BASH_SOURCE[0]}")/timing.sh"
verify() {
  local got
  got="$(check)"
  if [[ "$got" != "$expected" ]]; then
    echo "insert.sh: $1 left $got, expected $expected" >&2
    exit 1
  fi
}

declare -A best
contenders=(csv:0 csv:1 native:0 native:1 bridge:-1 bridge:1 sync:-1 sync:1 command:-1 command:1
  typed:-1 typed:1)
[[ -z "$baseline" ]] || contenders+=(baseline:-1 baseline:1)
[[ -z "$baseline" || ! -x "$baseline/connector_insert_runner" ]] ||
  contenders+=(basecommand:-1 basecommand:1)
# Every other run takes the contenders in the reverse order, so that a load that changes during
# a run favours none of them.
reversed=()
for ((i = ${#contenders[@]} - 1; i >= 0; i--)); do reversed+=("${contenders[i]}"); done
for run in $(seq 1 "$runs"); do
  order=("${contenders[@]}")
  ((run % 2 == 1)) || order=("${reversed[@]}")
  for c in "${order[@]}"; do
    kind="${c%%:*}"
    flag="${c#*:}"
    fresh
    case "$kind" in
      csv) t=$(seconds client --compression "$flag" --query "INSERT INTO g1 FORMAT CSVWithNames" \
        <"$csv") ;;
      native) t=$(seconds client --compression "$flag" --query "INSERT INTO g1 FORMAT Native" \
        <"$native") ;;
      bridge) t=$("$runner" "$CLICKHOUSE_PORT" "$csv" g1 "$flag" | cut -f1 | cut -d' ' -f1) ;;
      sync) t=$("$runner" "$CLICKHOUSE_PORT" "$csv" g1 "$flag" sync | cut -f1 | cut -d' ' -f1) ;;
      baseline) t=$(LD_LIBRARY_PATH="$baseline" "$runner" "$CLICKHOUSE_PORT" "$csv" g1 "$flag" |
        cut -f1 | cut -d' ' -f1) ;;
      command) t=$(CHBRIDGE_LIBRARY="$library" "$command" "$CLICKHOUSE_PORT" "$csv" g1 \
        "$((flag == 1 ? 1 : 0))" | cut -f1 | cut -d' ' -f1) ;;
      typed) t=$(CHBRIDGE_LIBRARY="$library" "$command" "$CLICKHOUSE_PORT" "$csv" g1 \
        "$((flag == 1 ? 1 : 0))" async typed | cut -f1 | cut -d' ' -f1) ;;
      basecommand) t=$(CHBRIDGE_LIBRARY="$baseline/libchbridge.so" \
        "$baseline/connector_insert_runner" "$CLICKHOUSE_PORT" "$csv" g1 \
        "$((flag == 1 ? 1 : 0))" | cut -f1 | cut -d' ' -f1) ;;
    esac
    verify "$c"
    best[$c]=$(lower "${best[$c]:-}" "$t")
  done
done

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
printf 'what\tcompression\tseconds\tratio to FORMAT Native\tratio to CSV\n'
for flag in 0 1; do
  name=none
  bflag=-1
  if [[ $flag == 1 ]]; then
    name=lz4
    bflag=1
  fi
  n=${best[native:$flag]}
  c=${best[csv:$flag]}
  b=${best[bridge:$bflag]}
  printf 'clickhouse-client FORMAT Native\t%s\t%.3f\t1.00\t%s\n' "$name" "$n" "$(ratio "$n" "$c")"
  printf 'clickhouse-client FORMAT CSVWithNames\t%s\t%.3f\t%s\t1.00\n' "$name" "$c" "$(ratio "$c" "$n")"
  if [[ -n "$baseline" ]]; then
    e=${best[baseline:$bflag]}
    printf 'chbridge append API (baseline)\t%s\t%.3f\t%s\t%s\n' "$name" "$e" "$(ratio "$e" "$n")" \
      "$(ratio "$e" "$c")"
  fi
  printf 'chbridge append API\t%s\t%.3f\t%s\t%s\n' "$name" "$b" "$(ratio "$b" "$n")" "$(ratio "$b" "$c")"
  y=${best[sync:$bflag]}
  printf 'chbridge append API, one block at a time\t%s\t%.3f\t%s\t%s\n' "$name" "$y" "$(ratio "$y" "$n")" \
    "$(ratio "$y" "$c")"
  if [[ -n "${best[basecommand:$bflag]:-}" ]]; then
    e=${best[basecommand:$bflag]}
    printf 'INSERT command (baseline)\t%s\t%.3f\t%s\t%s\n' "$name" "$e" "$(ratio "$e" "$n")" \
      "$(ratio "$e" "$c")"
  fi
  m=${best[command:$bflag]}
  printf 'INSERT command\t%s\t%.3f\t%s\t%s\n' "$name" "$m" "$(ratio "$m" "$n")" "$(ratio "$m" "$c")"
  m=${best[typed:$bflag]}
  printf 'INSERT command, rows bound by type\t%s\t%.3f\t%s\t%s\n' "$name" "$m" "$(ratio "$m" "$n")" \
    "$(ratio "$m" "$c")"
done
