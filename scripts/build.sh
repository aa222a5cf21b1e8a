#!/usr/bin/env bash
# Configures and builds one build configuration with CMake + Ninja + ccache.
#   scripts/build.sh [release|test|testrel|bench|tsan] [ninja targets...]
#     release  RelWithDebInfo, no tests          -> build/release
#     test     Debug, ASan+UBSan, -Werror, tests -> build/test
#     testrel  RelWithDebInfo's -O2 without debug information, no sanitizer, -Werror, tests
#              -> build/testrel (the tests without the sanitizers' allocator and checks)
#     bench    Release, benchmarks only          -> build/bench
#     tsan     Debug, ThreadSanitizer, tests     -> build/tsan (by hand, not in CI: slow)
# Does not install packages; scripts/setup.sh does that.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
config="${1:-release}"
shift || true

case "$config" in
  release)
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRELO_TESTS=OFF) ;;
  test)
    flags=(-DCMAKE_BUILD_TYPE=Debug -DTAVRELO_SANITIZE=ON -DTAVRELO_WERROR=ON -DTAVRELO_TESTS=ON -DTAVRELO_SHARED_LIBS=ON) ;;
  testrel)
    # The program's optimisation; no debug information keeps the folder small.
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" -DTAVRELO_WERROR=ON -DTAVRELO_TESTS=ON -DTAVRELO_SHARED_LIBS=ON) ;;
  bench)
    flags=(-DCMAKE_BUILD_TYPE=Release -DTAVRELO_TESTS=OFF -DTAVRELO_BENCH=ON) ;;
  tsan)
    flags=(-DCMAKE_BUILD_TYPE=Debug -DTAVRELO_TSAN=ON -DTAVRELO_WERROR=ON -DTAVRELO_TESTS=ON -DTAVRELO_SHARED_LIBS=ON) ;;
  *)
    echo "usage: $0 [release|test|testrel|bench|tsan] [ninja targets...]" >&2
    exit 2 ;;
esac

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths are hashed relative to the checkout, so another clone of the tree
# (a second work tree, CI's fresh clone) reuses the cached objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
mkdir -p "$CCACHE_DIR"

build="$root/build/$config"
cmake -S "$root" -B "$build" -G Ninja "${flags[@]}" >/dev/null
ninja -C "$build" "$@"
