#!/usr/bin/env bash
# The sort questions (sort: G1's v3 ascending; sort-sorted, sort-reversed, sort-equal, sort-half
# over v3 ascending, descending, a constant and v3 with every second row null): tables_runner
# --only sort (the release benchmark build: the sort node's run with the sorted column read out
# in batches through its row mapping, "tavrelo-par"; the table view's sort, "tavrelo-view") beside
# Polars and DuckDB (BENCH_THREADS, default 16) on the kit's G1 files (sort_peers.mjs, the kit's
# pinned packages); one TSV on stdout, the table of warm times with the ratio to the best peer,
# and the answers compared, on stderr.
#   bench/tables/sort_run.sh        BENCH_G1=1e5,1e6,1e7 BENCH_REPS=5 BENCH_THREADS=16
# BENCH_SORT_FILES=on: also sort-sorted and sort-equal over the shapes written to a native data
# file and read back as the import reads one ("tavrelo-file", "tavrelo-view-file").
# BENCH_RUNNERS: more tables_runner builds run after the first, their times listed in the order
# run (before/after); BENCH_ROUNDS (default 1): the runners and the peers run that many times,
# one after the other.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../peer_env.sh
. "$(dirname "${BASH_SOURCE[0]}")/../peer_env.sh"
data="$cache/data"
g1="${BENCH_G1:-1e5,1e6,1e7}"
reps="${BENCH_REPS:-5}"
threads="${BENCH_THREADS:-16}"
bench_out sort-bench
bench_runner tables tables_runner
for _ in $(seq "${BENCH_ROUNDS:-1}"); do
  bench_runners --data "$data" --g1 "$g1" --reps "$reps" --only sort --import off \
    --sort-files "${BENCH_SORT_FILES:-off}"
  node --expose-gc "$root/bench/tables/sort_peers.mjs" --data "$data" --g1 "$g1" \
    --reps "$reps" --threads "$threads" | tee -a "$out"
done
"$python" "$root/bench/tables/sort_report.py" "$out" >&2
