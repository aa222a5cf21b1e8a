#!/usr/bin/env bash
# The table view's pages and sort on the server, with the peer kit's Polars sort of the same
# G1 size in the same run: the load before and after, Polars' sort of G1 1e7's v3 (the kit's
# bench_polars.mjs, its TSV lines), then views_bench's pages (PageOfCells, G1PageOfCells) and
# the view's sort run (SortedView, G1PrepareSortedView, G1PrepareViewData: the table view's own PrepareViewData) with their p50 and p99.
#   scripts/build.sh bench views_bench && bench/views/pages_run.sh [out-folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${1:-$root/build/bench/views-pages}"
kit="${BENCH_KIT:-$root/../../shared/bench}"
cache="${BENCH_CACHE:-$HOME/.cache/tavrelo-bench}"
mkdir -p "$out"
uptime > "$out/uptime-before.txt"
if NODE_PATH="$cache/node/node_modules" node -e "require('nodejs-polars')" 2>/dev/null; then
  NODE_PATH="$cache/node/node_modules" POLARS_MAX_THREADS="$(nproc)" node --expose-gc \
    "$kit/bench_polars.mjs" --data "$cache/data" --g1 1e7 --j1 "" --wide "" --sort 1e7 --reps 3 \
    --strings cat > "$out/polars.tsv"
fi
uptime > "$out/uptime-middle.txt"
"$root/build/bench/views/views_bench" \
  --benchmark_filter='PageOfCells|G1PageOfCells|SortedView|G1PrepareSortedView|G1PrepareViewData' \
  --benchmark_out="$out/views_bench.json" --benchmark_out_format=json | tee "$out/views_bench.txt"
uptime > "$out/uptime-after.txt"
