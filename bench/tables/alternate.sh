# shellcheck shell=bash disable=SC2034
# Sourced by the scripts that alternate builds of tables_runner with their peers
# (export_alternate.sh, import_alternate.sh): their arguments OUT ROUNDS LABEL=PATH...
#   alternate_args "$@"   out, rounds, builds (the LABEL=PATH list), here (bench/tables), data
#                         (BENCH_DATA, else the kit cache's data) and BENCH_CACHE exported
#   alternate_round R     writes "# round R TIME load L" to OUT
#   tagged R              copies its input, each line after a comment line "# rR load L": its
#                         round and the 1-minute load average when the line came (its run's end);
#                         the TSV lines stay as they are (bench/runner_tsv.py reads them)
#   as_build LABEL TOOL   copies its input line by line, the lines of TOOL renamed LABEL
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export BENCH_CACHE="${BENCH_CACHE:-$HOME/.cache/tavrelo-bench}"
data="${BENCH_DATA:-$BENCH_CACHE/data}"

load() { cut -d' ' -f1 /proc/loadavg; }

alternate_args() {
  out=$1
  rounds=$2
  shift 2
  builds=("$@")
}

alternate_round() { echo "# round $1 $(date +%T) load $(load)" >> "$out"; }

tagged() {
  while IFS= read -r line; do
    printf '# r%s load %s\n%s\n' "$1" "$(load)" "$line"
  done
}

as_build() { sed -u "s/^$2\t/$1\t/"; }
