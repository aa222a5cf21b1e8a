#!/usr/bin/env bash
# The text import question, builds of tables_runner alternating with Polars: each of ROUNDS
# rounds runs Polars' readCSV (import_polars.mjs) and then every build given as LABEL=PATH
# (`--only import --import chunks`, G1 1e7 and W1 1e6, a cold and 3 warm runs each); the kit's
# TSV lines, each behind its round (r1, r2, ...) and with the build's label as its tool, go
# to OUT.
#   bench/tables/import_alternate.sh OUT ROUNDS before=/tmp/runner-a after=/tmp/runner-b
# Our cold run is the first in its process with the file in the page cache; Polars' cold run
# reads the file dropped from the page cache first, as the kit's does.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out=$1
rounds=$2
shift 2
data="${BENCH_DATA:-${BENCH_CACHE:-$HOME/.cache/tavrelo-bench}/data}"
export BENCH_CACHE="${BENCH_CACHE:-$HOME/.cache/tavrelo-bench}"
for r in $(seq 1 "$rounds"); do
  echo "# round $r $(date +%T) load $(cut -d' ' -f1 /proc/loadavg)" >> "$out"
  POLARS_MAX_THREADS="${POLARS_MAX_THREADS:-16}" node --expose-gc "$here/import_polars.mjs" \
    "$data" 3 G1_1e7_1e2_0_0.csv W1_1e6_mixed.csv 2>/dev/null | sed "s/^/r$r\t/" >> "$out"
  for build in "$@"; do
    label=${build%%=*}
    runner=${build#*=}
    "$runner" --data "$data" --g1 1e7 --wide 1e6 --only import --import chunks --reps 3 \
      2>/dev/null | sed "s/^tavrelo-import-par/$label/; s/^/r$r\t/" >> "$out"
  done
done
