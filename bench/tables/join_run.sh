#!/usr/bin/env bash
# The join questions j1 and j2 (the kit's inner joins of J1 x with small on id1 and with medium
# on id2): tables_runner (the release benchmark build: "tavrelo-join" the maps,
# "tavrelo-join-read" the maps and every output cell read) beside Polars and DuckDB
# (BENCH_THREADS, default 16) through the kit's own runners; one TSV on stdout, the table of
# warm times with the ratio to the best peer, and the answers compared, on stderr.
#   bench/tables/join_run.sh        BENCH_J1=1e5,1e6,1e7 BENCH_REPS=3 BENCH_THREADS=16
# BENCH_DATA: the folder of the J1 files (default the kit's cache). BENCH_RUNNER: the first
# tables_runner build (default this tree's release benchmark build); BENCH_RUNNERS: more
# tables_runner builds. Each of BENCH_ROUNDS rounds (default 2) runs every build in turn, then
# the peers; the times are listed in the order run, each tavrelo time over the best peer time
# of the whole run.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../peer_env.sh
. "$(dirname "${BASH_SOURCE[0]}")/../peer_env.sh"
data="${BENCH_DATA:-$cache/data}"
j1="${BENCH_J1:-1e5,1e6,1e7}"
reps="${BENCH_REPS:-3}"
threads="${BENCH_THREADS:-16}"
rounds="${BENCH_ROUNDS:-2}"
bench_out join-bench
bench_runner tables tables_runner "${BENCH_RUNNER:-}"
report="${BENCH_REPORT:-$root/bench/tables/join_report.py}"
uptime >&2
for ((i = 0; i < rounds; ++i)); do
  bench_runners --data "$data" --g1 "" --j1 "$j1" --reps "$reps" --import off
  uptime >&2
  (cd "$kit" && BENCH_CACHE="$cache" node --expose-gc bench_polars.mjs --data "$data" --g1 "" \
    --j1 "$j1" --wide "" --sort "" --reps "$reps") | grep -P '\tj[12]\t' | tee -a "$out"
  (cd "$kit" && BENCH_CACHE="$cache" node --expose-gc bench_duckdb.mjs --threads "$threads" \
    --data "$data" --g1 "" --j1 "$j1" --wide "" --sort "" --reps "$reps") | grep -P '\tj[12]\t' |
    tee -a "$out"
  uptime >&2
done
"$python" "$report" "$out" >&2
