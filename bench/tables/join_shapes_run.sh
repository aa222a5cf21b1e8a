#!/usr/bin/env bash
# The join questions j1 and j2 on J1 x as the kit makes it and in two shapes (5 % null keys,
# one key on half the rows: join_shapes.py, into BENCH_SHAPES_DATA), and the union of 3 x J1 x
# with a full scan, at 1, 2 and 16 threads: tables_runner --threads N (the process on N
# processors) beside Polars (POLARS_MAX_THREADS N) and DuckDB (threads N) through
# join_peers.mjs; one TSV on stdout, the table with the ratio to the best peer at the same
# threads and over all threads, and the answers compared, on stderr.
# BENCH_ENRICH (J1 sizes, none unless set) adds the Enrich questions e1 and e2 (a left join of x
# with one guide) beside the peers' left joins.
# BENCH_BEFORE (a tables_runner build to compare with, unset by default): at each thread count
# that build and then this one run in turn (BENCH_ORDER=after,before the other way round), their
# tools named tavrelo-...-before and tavrelo-...-after.
#   bench/tables/join_shapes_run.sh   BENCH_J1=1e7 BENCH_REPS=3 BENCH_THREADS=1,2,16
#                                     BENCH_UNION_REPS=1 (a union run of the node is long)
#                                     BENCH_ENRICH=1e6,1e7
#                                     BENCH_BEFORE=/path/to/tables_runner BENCH_ORDER=before,after
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../peer_env.sh
. "$(dirname "${BASH_SOURCE[0]}")/../peer_env.sh"
data="${BENCH_SHAPES_DATA:-$cache/join-shapes}"
j1="${BENCH_J1:-1e7}"
reps="${BENCH_REPS:-3}"
ureps="${BENCH_UNION_REPS:-1}"
threads="${BENCH_THREADS:-1,2,16}"
enrich="${BENCH_ENRICH:-}"
bench_out join-shapes
bench_runner tables tables_runner "${BENCH_RUNNER:-}"
python3 "$root/bench/tables/join_shapes.py" "$cache/data" "$data" "$j1"
peers=(node --expose-gc "$root/bench/tables/join_peers.mjs" --data "$data" --j1 "$j1"
  --shapes ",nulls5,half" --union "$j1" --enrich "$enrich")
before="${BENCH_BEFORE:-}"
order="${BENCH_ORDER:-before,after}"
[ -n "$before" ] || order=this
# The questions of one build (run, name: this, before or after) at t threads.
run_build() {
  local run="$1" name="$2" t="$3" rename=(-e "")
  [ "$name" = this ] || rename=(-e "s/^\(tavrelo-[a-z-]*\)\t/\1-$name\t/")
  {
    "$run" --data "$data" --g1 "" --j1 "$j1" --j1-shapes ",nulls5,half" --reps "$reps" \
      --import off --threads "$t"
    "$run" --data "$data" --g1 "" --union "$j1" --reps "$ureps" --import off --threads "$t"
    if [ -n "$enrich" ]; then
      "$run" --data "$data" --g1 "" --enrich "$enrich" --reps "$reps" --import off --threads "$t"
    fi
  } | sed "${rename[@]}" | tee -a "$out"
}
uptime >&2
for t in ${threads//,/ }; do
  for name in ${order//,/ }; do
    run_build "$([ "$name" = before ] && echo "$before" || echo "$runner")" "$name" "$t"
    uptime >&2
  done
  (cd "$kit" && BENCH_CACHE="$cache" POLARS_MAX_THREADS="$t" BENCH_KIT="$kit" \
    "${peers[@]}" --reps "$reps" --peers polars) | tee -a "$out"
  uptime >&2
done
(cd "$kit" && BENCH_CACHE="$cache" BENCH_KIT="$kit" "${peers[@]}" --reps "$reps" --peers duckdb \
  --threads "$threads") | tee -a "$out"
uptime >&2
python3 "$root/bench/tables/join_report.py" --by-threads "$out" >&2
