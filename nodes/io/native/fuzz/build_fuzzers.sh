#!/usr/bin/env bash
# Builds the fuzz targets of the native data file with clang's libFuzzer (by hand; CI replays the
# seeds and fixed mutations of them through the same entry points: fuzz_replay_* in the test build):
#   fuzz_native_file  the .tvd reader: opening, the layout, the row converters, previews
#   fuzz_lzo_blocks   the LZO block framing and the LZO1X decoder
#   fuzz_lz4_frames   LZ4 frames and the older LZ4 block framing
# The native file's own sources and the targets are built by clang with the fuzzer's coverage,
# AddressSanitizer and UBSan; the layers below (core, storage, data) come uninstrumented from the
# benchmark build (scripts/build.sh bench), since clang 14 does not compile the whole tree.
#   nodes/io/native/fuzz/build_fuzzers.sh
#   build/fuzz/fuzz_native_file -max_total_time=300 build/fuzz/corpus build/fuzz/seeds/native
# (the seeds of make_seeds.py, written from the format's byte tables: build/fuzz/seeds/{native,
# lz4,lzo}).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
rel="$root/build/bench"
out="$root/build/fuzz"
[ -f "$rel/nodes/io/libtavrelo_nodes_io.a" ] || "$root/scripts/build.sh" bench -j5 tavrelo_nodes_io
mkdir -p "$out/obj"
native="$root/nodes/io/native"
flags=(-std=c++20 -g -O1 -fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer
       "-I$root" "-I$rel/generated" -isystem /usr/include/libxml2)
objs=()
for f in streams compression_streams lzo1x xxhash32 native_format native_rows native_reader \
         native_reader_table; do
  clang++ "${flags[@]}" -c "$native/$f.cpp" -o "$out/obj/$f.o"
  objs+=("$out/obj/$f.o")
done
mapfile -t libs < <(find "$rel" -name 'libtavrelo_*.a' ! -name 'libtavrelo_nodes_io.a' | sort)
syslibs=($(pkg-config --libs libcurl openssl icu-uc icu-i18n libxml-2.0 liblz4 zlib libpcre2-8) -lpthread -ldl)
for t in native_file lzo_blocks lz4_frames; do
  clang++ "${flags[@]}" -fsanitize=fuzzer "$native/fuzz/fuzz_$t.cc" "${objs[@]}" \
    -Wl,--start-group "${libs[@]}" -Wl,--end-group "${syslibs[@]}" -o "$out/fuzz_$t"
  echo "built $out/fuzz_$t"
done
/usr/bin/python3 "$native/fuzz/make_seeds.py" "$out/seeds"
mkdir -p "$out/corpus"
