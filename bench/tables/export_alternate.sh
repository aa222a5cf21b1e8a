#!/usr/bin/env bash
# The text export questions (export, export-dates, export-qualified), builds of tables_runner
# alternating with their peers: each of ROUNDS rounds runs Polars writeCSV and DuckDB COPY TO on
# THREADS threads (export_peers.mjs) and then every build given as LABEL=PATH (`--only export`),
# on the G1 sizes of SIZES (default 1e5,1e6,1e7), a cold and 3 warm runs each; the kit's TSV
# lines, with the build's label as its tool, go to OUT as they are (bench/runner_tsv.py reads
# them), each after a comment line "# rN load L": its round and the 1-minute load average when
# the line came (its run's end).
#   bench/tables/export_alternate.sh OUT ROUNDS before=/tmp/runner-a after=/tmp/runner-b
set -u
# shellcheck source-path=SCRIPTDIR source=alternate.sh
. "$(dirname "${BASH_SOURCE[0]}")/alternate.sh"
alternate_args "$@"
sizes="${SIZES:-1e5,1e6,1e7}"
threads="${THREADS:-16}"
for r in $(seq 1 "$rounds"); do
  alternate_round "$r"
  # shellcheck disable=SC2086  # the sizes one argument each
  node --expose-gc "$here/export_peers.mjs" "$data" 3 "$threads" ${sizes//,/ } 2>/dev/null |
    tagged "$r" >> "$out"
  for build in "${builds[@]}"; do
    "${build#*=}" --data "$data" --g1 "$sizes" --only export --reps 3 2>/dev/null |
      grep --line-buffered -P '^tavrelo\texport(-dates|-qualified)?\t' |
      as_build "${build%%=*}" tavrelo | tagged "$r" >> "$out"
  done
done
