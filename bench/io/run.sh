#!/usr/bin/env bash
# The native data file's benchmark: G1 written to and read from .tvd files (None, LZ4, LZO) by
# io_runner, beside Polars IPC and DuckDB parquet (io_peers.mjs, on the kit's pinned packages)
# and the lz4 tool on the raw body as a floor; one TSV on stdout, the table on stderr.
#   bench/io/run.sh                      BENCH_G1=1e5,1e6,1e7 BENCH_REPS=3 BENCH_UNIQUE=1
# Needs the release benchmark build (scripts/build.sh bench io_runner) and the kit's data and
# packages (../shared/bench/setup.sh --npm-only; run_all.sh generates the data once).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../peer_env.sh
. "$(dirname "${BASH_SOURCE[0]}")/../peer_env.sh"
data="$cache/data"
dir="${BENCH_DIR:-$(mktemp -d /tmp/tvd-bench.XXXXXX)}"
g1="${BENCH_G1:-1e7}"
reps="${BENCH_REPS:-3}"
out="${BENCH_OUT:-$dir/results.tsv}"
unique=()
[ "${BENCH_UNIQUE:-0}" = 1 ] && unique=(--unique)
bench_runner io io_runner
: > "$out"
"$runner" --data "$data" --g1 "$g1" --reps "$reps" --dir "$dir" "${unique[@]}" | tee -a "$out"
node --expose-gc "$root/bench/io/io_peers.mjs" \
  --data "$data" --g1 "$g1" --reps "$reps" --dir "$dir" | tee -a "$out"
# The floor: the lz4 tool on the raw body of the uncompressed file (64 KB linked blocks).
for n in ${g1//,/ }; do
  s=$("$python" -c "n=int(float('$n'));e=0
while n>=10 and n%10==0: n//=10;e+=1
print(f'{n}e{e}')")
  body="$dir/G1_${s}.body"
  [ -f "$dir/G1_${s}_none.tvd" ] || continue
  tail -c +17 "$dir/G1_${s}_none.tvd" > "$body"
  for op in compress decompress; do
    best=""
    for i in $(seq "$reps"); do
      t0=$(date +%s.%N)
      if [ $op = compress ]; then lz4 -1 -B4 -BD -q -f "$body" "$body.lz4"; else lz4 -d -q -f "$body.lz4" "$body.out"; fi
      t=$(echo "$(date +%s.%N) - $t0" | bc)
      best="$best $t"
    done
    med=$(echo $best | tr ' ' '\n' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    size=$(stat -c %s "$body.lz4")
    printf 'lz4-cli\t%s\t%s\t%s\t\twarm\t%s\tG1_%s\t1\t\t\t\tsize=%s\t\n' \
      "$op" "${n%%.*}" "$med" "$reps" "$s" "$size" | tee -a "$out"
  done
  rm -f "$body" "$body.lz4" "$body.out"
done
"$python" "$root/bench/io/report.py" "$out" >&2
