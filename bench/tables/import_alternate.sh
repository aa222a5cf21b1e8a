#!/usr/bin/env bash
# The text import question, builds of tables_runner alternating with Polars: each of ROUNDS
# rounds runs Polars' readCSV (import_polars.mjs) and then every build given as LABEL=PATH
# (`--only import --import chunks`, G1 1e7 and W1 1e6, a cold and 3 warm runs each); the kit's
# TSV lines, with the build's label as its tool, go to OUT as they are (bench/runner_tsv.py
# reads them), each after a comment line "# rN load L": its round and the 1-minute load
# average when the line came.
#   bench/tables/import_alternate.sh OUT ROUNDS before=/tmp/runner-a after=/tmp/runner-b
# Our cold run is the first in its process with the file in the page cache; Polars' cold run
# reads the file dropped from the page cache first, as the kit's does.
set -u
# shellcheck source-path=SCRIPTDIR source=alternate.sh
. "$(dirname "${BASH_SOURCE[0]}")/alternate.sh"
alternate_args "$@"
for r in $(seq 1 "$rounds"); do
  alternate_round "$r"
  POLARS_MAX_THREADS="${POLARS_MAX_THREADS:-16}" node --expose-gc "$here/import_polars.mjs" \
    "$data" 3 G1_1e7_1e2_0_0.csv W1_1e6_mixed.csv 2>/dev/null | tagged "$r" >> "$out"
  for build in "${builds[@]}"; do
    "${build#*=}" --data "$data" --g1 1e7 --wide 1e6 --only import --import chunks --reps 3 \
      2>/dev/null | as_build "${build%%=*}" tavrelo-import-par | tagged "$r" >> "$out"
  done
done
