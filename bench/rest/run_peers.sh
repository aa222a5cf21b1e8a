#!/bin/sh
# The REST node's 10,000 keep-alive GETs against its peers, all three on one outside server
# (bench/rest/peer_server.py): the node (nodes_io_bench, BM_RESTNodeKeepAliveGets with
# TAVRELO_BENCH_REST_URL), Python's requests.Session, and wrk with one connection and one
# thread (apt-get install wrk). Build the benchmark first: scripts/build.sh bench benchmarks.
set -eu
cd "$(dirname "$0")/../.."
PORT=${PORT:-8089}
URL="http://127.0.0.1:$PORT/get"
python3 bench/rest/peer_server.py "$PORT" &
SERVER=$!
trap 'kill $SERVER' EXIT INT TERM
sleep 1
TAVRELO_BENCH_REST_URL="$URL" build/bench/nodes/io/nodes_io_bench \
  --benchmark_filter=BM_RESTNodeKeepAliveGets
python3 bench/rest/requests_session.py "$URL" 10000
wrk -c1 -t1 -d10s "$URL?row=1"
