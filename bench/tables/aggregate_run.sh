#!/usr/bin/env bash
# The whole-table aggregation questions (agg-v1, agg-v3, agg-id1, agg-num; agg-sorted, agg-equal,
# agg-half over v1 sorted, a constant and v1 with every second row null): tables_runner (the
# release benchmark build: BENCH_TOOLS, default tavrelo,tavrelo-pass: the node's engine run as a
# user's run goes, the aggregation alone; tavrelo-one: its one-thread pass) beside pandas (aggregate_pandas.py, Debian's), Polars
# (its own thread pool) and DuckDB (BENCH_THREADS, default 16) on the kit's G1 files
# (aggregate_peers.mjs, the kit's pinned packages); one TSV on stdout, the table of warm times
# with the ratio to the best peer, and the answers compared, on stderr.
#   bench/tables/aggregate_run.sh        BENCH_G1=1e5,1e6,1e7 BENCH_REPS=3 BENCH_THREADS=16
# Needs the kit's data and packages (../shared/bench/setup.sh --npm-only; run_all.sh or gen.py
# makes the data once). BENCH_RUNNERS: more tables_runner builds run after the first, their
# times listed in the order run (before/after).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../peer_env.sh
. "$(dirname "${BASH_SOURCE[0]}")/../peer_env.sh"
data="$cache/data"
g1="${BENCH_G1:-1e5,1e6,1e7}"
reps="${BENCH_REPS:-3}"
threads="${BENCH_THREADS:-16}"
bench_out aggregate-bench
bench_runner tables tables_runner
bench_runners --data "$data" --g1 "$g1" --reps "$reps" --only aggregate --import off \
  --tools "${BENCH_TOOLS:-tavrelo,tavrelo-pass}"
"$python" "$root/bench/tables/aggregate_pandas.py" --data "$data" --g1 "$g1" \
  --reps "$reps" | tee -a "$out"
node --expose-gc "$root/bench/tables/aggregate_peers.mjs" --data "$data" --g1 "$g1" \
  --reps "$reps" --threads "$threads" | tee -a "$out"
"$python" "$root/bench/tables/aggregate_report.py" "$out" >&2
