#!/usr/bin/env bash
# The group-by questions (q1-q7, q10 on the kit's G1 files): tables_runner --only group (the
# release benchmark build: the group node's run with its output's opening, "tavrelo-node", and
# the grouping alone on every core, "tavrelo-par") beside DuckDB (BENCH_THREADS, default 16)
# and Polars, the kit's own runners (bench_duckdb.mjs, bench_polars.mjs: their import of the
# file and q8, q9 run too, and are not compared); one TSV on stdout, the table of warm times with
# the ratio to the best peer, and the answers compared, on stderr.
#   bench/tables/group_run.sh        BENCH_G1=1e5,1e6,1e7 BENCH_REPS=5 BENCH_THREADS=16
# BENCH_BASE: another tables_runner build (the one before a change), run right after the first in
# each round, its tools renamed base-node and base-par; BENCH_ROUNDS (default 1): the runners
# and the peers run that many times, one after the other. Each round's start and the load are
# written as a comment line into the TSV. BENCH_DATA: the folder of the G1 files (default the
# kit's); the shapes of group_shapes.py are such folders:
#   python3 bench/tables/group_shapes.py ~/.cache/tavrelo-bench/data /tmp/g1-shapes 1e6
#   BENCH_DATA=/tmp/g1-shapes/sorted BENCH_G1=1e6 bench/tables/group_run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../peer_env.sh
. "$(dirname "${BASH_SOURCE[0]}")/../peer_env.sh"
data="${BENCH_DATA:-$cache/data}"
g1="${BENCH_G1:-1e5,1e6,1e7}"
reps="${BENCH_REPS:-5}"
threads="${BENCH_THREADS:-16}"
bench_out group-bench
bench_runner tables tables_runner
args=(--data "$data" --g1 "$g1" --reps "$reps" --only group --import off
      --tools tavrelo-par,tavrelo-node)
peer_args=(--data "$data" --g1 "$g1" --j1 "" --wide "" --sort "" --reps "$reps" --strings cat)
for round in $(seq "${BENCH_ROUNDS:-1}"); do
  echo "# round $round $(date +%T) load $(cut -d' ' -f1 /proc/loadavg)" >> "$out"
  "$runner" "${args[@]}" | tee -a "$out"
  if [ -n "${BENCH_BASE:-}" ]; then
    "$BENCH_BASE" "${args[@]}" | sed -u 's/^tavrelo-node\t/base-node\t/; s/^tavrelo-par\t/base-par\t/' |
      tee -a "$out"
  fi
  node --expose-gc "$kit/bench_duckdb.mjs" "${peer_args[@]}" --threads "$threads" | tee -a "$out"
  POLARS_MAX_THREADS="${POLARS_MAX_THREADS:-$threads}" node --expose-gc "$kit/bench_polars.mjs" \
    "${peer_args[@]}" | tee -a "$out"
done
"$python" "$root/bench/tables/sort_report.py" "$out" \
  --tools tavrelo-node,base-node,tavrelo-par,base-par --ratios tavrelo-node,base-node >&2
