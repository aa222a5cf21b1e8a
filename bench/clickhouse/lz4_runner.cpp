// The bridge's LZ4 unpacking (DecompressLZ4) beside Debian's LZ4_decompress_safe, on blocks of
// the shapes a result's columns have, compressed as the server compresses them
// (LZ4_compress_default): the bytes unpacked per second by each, the best of the rounds, after
// checking that both give the block's bytes.
//   chbridge_lz4_runner [megabytes per shape: 800] [rounds: 3]
#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "chbridge/compression.h"

namespace {
using TBytes = std::vector<uint8_t>;

// 512 KiB, a block of 65,536 eight-byte values.
constexpr size_t BlockSize = size_t{1} << 19;

// Writes the bytes of v at byte offset at, not at element number at, so callers scale the index
// themselves. The type named in the call fixes the width: Put<int32_t> narrows a 64-bit random
// number to four bytes. The caller keeps at + sizeof v within d.
template <class T>
void Put(TBytes& d, size_t at, T v) {
  std::memcpy(d.data() + at, &v, sizeof v);
}

// One kind of column data. Make returns exactly BlockSize bytes, which the compression and both
// checks below count on. The block number matters to the ascending shape alone.
struct TShape {
  const char* Name;
  std::function<TBytes(size_t block)> Make;
};

double Seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 800;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // The fixed seed gives every run the same data. The shapes share this generator by reference, so
  // changing the order or number of the draws in one changes the data of those after it.
  std::mt19937_64 random(9);
  const TShape shapes[] = {
      {"UInt64 ascending (system.numbers)",
       [](size_t block) {
         TBytes d(BlockSize);
         // A block holds 524,288 / 8 = 65,536 values, so block 1 starts at 65,536, right where
         // block 0 ended.
         for (size_t i = 0; i < BlockSize / 8; ++i) Put<uint64_t>(d, i * 8, block * 65536 + i);
         return d;
       }},
      {"Int32 0..99",
       [&](size_t) {
         TBytes d(BlockSize);
         for (size_t i = 0; i < BlockSize / 4; ++i) Put<int32_t>(d, i * 4, random() % 100);
         return d;
       }},
      {"Float64 of two decimals",
       [&](size_t) {
         TBytes d(BlockSize);
         // Draws from 0.00 to 99.99, so at most 10,000 different eight-byte patterns occur among
         // the 65,536 values of a block.
         for (size_t i = 0; i < BlockSize / 8; ++i)
           Put<double>(d, i * 8, (random() % 10000) / 100.0);
         return d;
       }},
      {"Float64 random",
       [&](size_t) {
         TBytes d(BlockSize);
         std::uniform_real_distribution<double> u(0, 100);
         for (size_t i = 0; i < BlockSize / 8; ++i) Put<double>(d, i * 8, u(random));
         return d;
       }},
      {"String id1..id1000",
       [&](size_t) {
         TBytes d;
         while (d.size() < BlockSize) {
           const std::string s = "id" + std::to_string(1 + random() % 1000);
           // A length byte goes before each text, as in 3, 'i', 'd', '7'. The longest text,
           // "id1000", has six bytes, so one byte is enough for the length.
           d.push_back(static_cast<uint8_t>(s.size()));
           d.insert(d.end(), s.begin(), s.end());
         }
         // The last string may run up to six bytes past BlockSize; cutting it keeps all blocks the
         // same size.
         d.resize(BlockSize);
         return d;
       }},
      {"null map, one in eight",
       [&](size_t) {
         TBytes d(BlockSize);
         for (auto& b : d) b = random() % 8 == 0;
         return d;
       }},
      {"zeros", [](size_t) { return TBytes(BlockSize, 0); }},
  };
  // With the default 800 megabytes this is 800,000,000 / 524,288 = 1,525 blocks, rounded down; the
  // minimum of one keeps a small argument from leaving nothing to time.
  const size_t blocks = std::max<size_t>(1, megabytes * 1000000 / BlockSize);
  std::printf("shape\tcompressed / raw\tliblz4 GB/s\tchbridge GB/s\ttime, chbridge / liblz4\n");
  for (const TShape& shape : shapes) {
    // Up to 64 different blocks, unpacked in turn.
    std::vector<TBytes> raw;
    std::vector<TBytes> packed;
    size_t packedBytes = 0;
    for (size_t b = 0; b < std::min<size_t>(blocks, 64); ++b) {
      raw.push_back(shape.Make(b));
      // Room for the worst case, so data that does not shrink, such as random floats, still fits;
      // the buffer is then cut to the n bytes written.
      TBytes p(static_cast<size_t>(LZ4_compressBound(static_cast<int>(BlockSize))));
      const int n = LZ4_compress_default(reinterpret_cast<const char*>(raw.back().data()),
                                         reinterpret_cast<char*>(p.data()), BlockSize,
                                         static_cast<int>(p.size()));
      p.resize(static_cast<size_t>(n));
      packedBytes += p.size();
      packed.push_back(std::move(p));
    }
    TBytes out(BlockSize);
    // Both decoders are checked here, outside the timing, so the timed loops can ignore what the
    // calls return.
    for (size_t b = 0; b < raw.size(); ++b) {
      const int n =
          qz::chbridge::DecompressLZ4(packed[b].data(), packed[b].size(), out.data(), BlockSize);
      if (n != static_cast<int>(BlockSize) || out != raw[b]) {
        std::fprintf(stderr, "%s: block %zu unpacked wrong\n", shape.Name, b);
        return 1;
      }
      // Cleared so that liblz4 is not judged on the bytes the bridge's decoder has just left in
      // out.
      std::fill(out.begin(), out.end(), uint8_t{0});
      const int m = LZ4_decompress_safe(
          reinterpret_cast<const char*>(packed[b].data()), reinterpret_cast<char*>(out.data()),
          static_cast<int>(packed[b].size()), static_cast<int>(BlockSize));
      if (m != static_cast<int>(BlockSize) || out != raw[b]) {
        std::fprintf(stderr, "%s: block %zu unpacked wrong by liblz4\n", shape.Name, b);
        return 1;
      }
    }
    double liblz4 = 1e30;
    double ours = 1e30;
    for (int r = 0; r < rounds; ++r) {
      // Both decoders go through the same sequence of blocks in a round, and each keeps its own
      // fastest round.
      liblz4 = std::min(liblz4, Seconds([&] {
                          for (size_t b = 0; b < blocks; ++b) {
                            // Goes round the prepared blocks: 1,525 timed blocks over 64 prepared
                            // ones unpack each 23 or 24 times.
                            const TBytes& p = packed[b % packed.size()];
                            LZ4_decompress_safe(reinterpret_cast<const char*>(p.data()),
                                                reinterpret_cast<char*>(out.data()),
                                                static_cast<int>(p.size()), BlockSize);
                          }
                        }));
      ours = std::min(ours, Seconds([&] {
                        for (size_t b = 0; b < blocks; ++b) {
                          const TBytes& p = packed[b % packed.size()];
                          qz::chbridge::DecompressLZ4(p.data(), p.size(), out.data(), BlockSize);
                        }
                      }));
    }
    // Speeds count unpacked bytes, in units of 1e9. The compression ratio instead comes from the
    // prepared blocks, as packedBytes counts each of those once. A last column below 1 means the
    // bridge was faster.
    const double bytes = static_cast<double>(blocks * BlockSize);
    std::printf("%s\t%.3f\t%.2f\t%.2f\t%.2f\n", shape.Name,
                static_cast<double>(packedBytes) / static_cast<double>(raw.size() * BlockSize),
                bytes / liblz4 / 1e9, bytes / ours / 1e9, ours / liblz4);
  }
  return 0;
}
