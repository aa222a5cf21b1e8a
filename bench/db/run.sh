#!/usr/bin/env bash
# The SQLite connector's benchmark: G1 into a new SQLite file through a prepared modify command
# (batch 1,000, one transaction) and every cell read back through the typed getters (db_runner),
# beside Python's sqlite3 (executemany in one transaction; a cursor walk) on the same schema.
#   bench/db/run.sh            BENCH_G1=1e5,1e6,1e7 BENCH_REPS=3 BENCH_UNIQUE=1
# Needs the release benchmark build (scripts/build.sh bench db_runner) and the kit's G1 data.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
data="${BENCH_DATA:-$HOME/.cache/tavrelo-bench/data}"
dir="${BENCH_DIR:-$(mktemp -d /tmp/db-bench.XXXXXX)}"
g1="${BENCH_G1:-1e6}"
reps="${BENCH_REPS:-3}"
unique=()
[ "${BENCH_UNIQUE:-0}" = 1 ] && unique=(--unique)
runner="$root/build/bench/bench/db/db_runner"
[ -x "$runner" ] || "$root/scripts/build.sh" bench -j5 db_runner
"$runner" --data "$data" --g1 "$g1" --reps "$reps" --dir "$dir" "${unique[@]}"
python3 "$root/bench/db/py_peer.py" --data "$data" --g1 "$g1" --reps "$reps" --dir "$dir" "${unique[@]}"
