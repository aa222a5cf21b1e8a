#!/usr/bin/env bash
# The row filter's and the replacement's benchmark: filter_runner (the release benchmark build)
# at 1 and 16 threads beside Polars (POLARS_MAX_THREADS 1 and 16) and DuckDB (threads 1 and 16)
# on the kit's G1 rows (filter_peers.mjs, the kit's pinned packages); one TSV on stdout, the
# table with the ratios to the best peer on stderr.
#   bench/filter/run.sh                  BENCH_G1=1e5,1e6,1e7 BENCH_REPS=3 BENCH_THREADS=1,16
# Needs the kit's data and packages (../shared/bench/setup.sh --npm-only; run_all.sh generates
# the data once).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../peer_env.sh
. "$(dirname "${BASH_SOURCE[0]}")/../peer_env.sh"
data="$cache/data"
g1="${BENCH_G1:-1e5,1e6,1e7}"
reps="${BENCH_REPS:-3}"
threads="${BENCH_THREADS:-1,16}"
bench_out filter-bench
bench_runner filter filter_runner
"$runner" --data "$data" --g1 "$g1" --reps "$reps" --threads "$threads" | tee -a "$out"
for t in ${threads//,/ }; do
  POLARS_MAX_THREADS="$t" node --expose-gc "$root/bench/filter/filter_peers.mjs" --data "$data" \
    --g1 "$g1" --reps "$reps" --peers polars | tee -a "$out"
  node --expose-gc "$root/bench/filter/filter_peers.mjs" --data "$data" --g1 "$g1" \
    --reps "$reps" --peers duckdb --threads "$t" | tee -a "$out"
done
python3 "$root/bench/filter/report.py" "$out" >&2
