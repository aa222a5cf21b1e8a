# shellcheck shell=bash disable=SC2034
# Sourced by the benchmark scripts that run a runner of the release benchmark build beside the
# peer kit (bench/tables' join_run.sh, join_shapes_run.sh and aggregate_run.sh, bench/filter's
# run.sh). After it:
#   root    the repository
#   kit     the peer kit: BENCH_KIT, else the shared/bench beside the repository, else
#           /work/shared/bench
#   cache   the kit's cache: BENCH_CACHE, default ~/.cache/tavrelo-bench; its data/ holds the
#           kit's files, its node/ the kit's npm packages
#   python  Debian's python3, else the first on PATH
# and BENCH_KIT, BENCH_CACHE and NODE_PATH (the kit's packages) are exported for the peers.
#   bench_runner FOLDER TARGET [PATH]   runner=PATH, default the release benchmark build's
#                                       bench/FOLDER/TARGET, built first when it is not there
#   bench_out NAME                      out=BENCH_OUT, else a new /tmp/NAME.XXXXXX.tsv; emptied
#   bench_runners ARGS...               runs $runner, then each build named in BENCH_RUNNERS
#                                       (before/after), with ARGS; their TSV on stdout and
#                                       appended to $out
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kit="${BENCH_KIT:-$(cd "$root/../shared/bench" 2>/dev/null && pwd || echo /work/shared/bench)}"
cache="${BENCH_CACHE:-$HOME/.cache/tavrelo-bench}"
python="$(command -v /usr/bin/python3 || command -v python3)"
export BENCH_KIT="$kit" BENCH_CACHE="$cache" NODE_PATH="$cache/node/node_modules"

bench_runner() {
  runner="${3:-$root/build/bench/bench/$1/$2}"
  # The build's lines go to stderr: stdout is the TSV.
  [ -x "$runner" ] || "$root/scripts/build.sh" bench -j5 "$2" >&2
}

bench_out() {
  out="${BENCH_OUT:-$(mktemp "/tmp/$1.XXXXXX.tsv")}"
  : > "$out"
}

bench_runners() {
  local r
  for r in "$runner" ${BENCH_RUNNERS:-}; do
    "$r" "$@" | tee -a "$out"
  done
}
