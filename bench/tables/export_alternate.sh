#!/usr/bin/env bash
# The text export question, builds of tables_runner alternating with their peers: each of
# ROUNDS rounds runs Polars writeCSV and DuckDB COPY TO on THREADS threads (export_peers.mjs)
# and then every build given as LABEL=PATH (`--only export`), on the G1 sizes of SIZES (default
# 1e5,1e6,1e7), a cold and 3 warm runs each; the kit's TSV lines, each behind its round (r1,
# r2, ...) and the load average of its minute, with the build's label as its tool, go to OUT.
#   bench/tables/export_alternate.sh OUT ROUNDS before=/tmp/runner-a after=/tmp/runner-b
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out=$1
rounds=$2
shift 2
data="${BENCH_DATA:-${BENCH_CACHE:-$HOME/.cache/tavrelo-bench}/data}"
sizes="${SIZES:-1e5,1e6,1e7}"
threads="${THREADS:-16}"
load() { cut -d' ' -f1 /proc/loadavg; }
for r in $(seq 1 "$rounds"); do
  echo "# round $r $(date +%T) load $(load)" >> "$out"
  node --expose-gc "$here/export_peers.mjs" "$data" 3 "$threads" ${sizes//,/ } 2>/dev/null |
    sed "s/^/r$r\tload $(load)\t/" >> "$out"
  for build in "$@"; do
    label=${build%%=*}
    runner=${build#*=}
    "$runner" --data "$data" --g1 "$sizes" --only export --reps 3 2>/dev/null |
      grep -P '^tavrelo\texport\t' | sed "s/^tavrelo/$label/; s/^/r$r\tload $(load)\t/" >> "$out"
  done
done
