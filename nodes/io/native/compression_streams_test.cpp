#include "nodes/io/native/compression_streams.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <lzo1x.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "core/testing/error_of.h"
#include "nodes/io/native/lzo1x.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(g());
  return v;
}

// Text-like bytes with many repeats near and far.
std::vector<uint8_t> Texty(size_t n, uint32_t seed) {
  static const char* words[] = {"alpha", "beta",  "gamma", "delta",    "epsilon",    "zeta", "eta",
                                "theta", "iota ", "kappa", "lambda\n", "0123456789", "    "};
  std::mt19937 g(seed);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    const char* w = words[g() % 13];
    v.insert(v.end(), w, w + std::strlen(w));
    if (g() % 50 == 0) v.insert(v.end(), 300 + g() % 2000, static_cast<uint8_t>('a' + g() % 3));
    if (g() % 40 == 0 && v.size() > 20000) {
      // A copy from far back (beyond 16 KB).
      const size_t from = g() % (v.size() - 17000);
      const std::vector<uint8_t> piece(v.begin() + from, v.begin() + from + 40 + g() % 200);
      v.insert(v.end(), piece.begin(), piece.end());
    }
  }
  v.resize(n);
  return v;
}

std::vector<std::vector<uint8_t>> Corpus() {
  std::vector<std::vector<uint8_t>> c;
  for (size_t n : {0, 1, 2, 3, 4, 5, 12, 13, 14, 15, 17, 18, 19, 20, 100, 238, 239, 300, 4097})
    c.push_back(Texty(n, static_cast<uint32_t>(n)));
  c.push_back(Random(50000, 1));
  c.push_back(Texty(131072, 2));
  c.push_back(std::vector<uint8_t>(131072, 'x'));
  auto mixed = Texty(131072, 3);
  std::memcpy(mixed.data() + 60000, Random(20000, 4).data(), 20000);
  c.push_back(mixed);
  return c;
}

TEST(XXHash32, AgreesWithTheReferenceInOneCallAndInPieces) {
  const auto data = Random(5000, 7);
  for (size_t n : {0, 1, 3, 4, 15, 16, 17, 31, 32, 33, 100, 1000, 4999, 5000}) {
    EXPECT_EQ(XXHash32(data.data(), n), XXH32(data.data(), n, 0)) << n;
    EXPECT_EQ(XXHash32(data.data(), n, 12345), XXH32(data.data(), n, 12345)) << n;
    TQZXXHash32 h;
    size_t pos = 0, step = 1;
    while (pos < n) {
      const size_t k = std::min(step, n - pos);
      h.Update(data.data() + pos, k);
      pos += k;
      step = step * 2 % 37 + 1;
    }
    EXPECT_EQ(h.Digest(), XXH32(data.data(), n, 0)) << n;
  }
}

TEST(Lzo1x, TheReferenceDecoderReadsEveryBlockOnceTheEndInstructionEndsIt) {
  ASSERT_EQ(lzo_init(), LZO_E_OK);
  for (const auto& in : Corpus()) {
    std::vector<uint8_t> packed(Lzo1xCompressBound(in.size()) + 3);
    size_t n = Lzo1xCompress(in.data(), in.size(), packed.data());
    // Ours reads it as it is.
    std::vector<uint8_t> out(in.size() + 1);
    EXPECT_EQ(Lzo1xDecompress(packed.data(), n, out.data(), in.size()),
              static_cast<int64_t>(in.size()));
    out.resize(in.size());
    EXPECT_EQ(out, in) << in.size();
    EXPECT_LE(n, Lzo1xCompressBound(in.size()));
    if (in.empty()) continue;
    // liblzo2 reads it after 11 00 00.
    packed[n++] = 0x11;
    packed[n++] = 0;
    packed[n++] = 0;
    std::vector<uint8_t> ref(in.size() + 16);
    lzo_uint refLen = ref.size();
    ASSERT_EQ(lzo1x_decompress_safe(packed.data(), n, ref.data(), &refLen, nullptr), LZO_E_OK)
        << in.size();
    ref.resize(refLen);
    EXPECT_EQ(ref, in) << in.size();
  }
}

TEST(Lzo1x, ReadsTheReferenceCompressorsOutput) {
  ASSERT_EQ(lzo_init(), LZO_E_OK);
  std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
  for (const auto& in : Corpus()) {
    if (in.empty()) continue;
    std::vector<uint8_t> packed(in.size() + in.size() / 16 + 64 + 3);
    lzo_uint n = packed.size();
    ASSERT_EQ(lzo1x_1_compress(in.data(), in.size(), packed.data(), &n, work.data()), LZO_E_OK);
    std::vector<uint8_t> out(in.size());
    EXPECT_EQ(Lzo1xDecompress(packed.data(), n, out.data(), out.size()),
              static_cast<int64_t>(in.size()));
    EXPECT_EQ(out, in);
  }
}

// Runs repeating with every period from 1 to 40 bytes (matches closer than their length) among
// random and text-like bytes.
std::vector<uint8_t> Periodic(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    const size_t period = 1 + g() % 40;
    const auto base = Random(period, static_cast<uint32_t>(g()));
    for (size_t k = 0, len = period * (1 + g() % 12) + g() % period; k < len; ++k)
      v.push_back(base[k % period]);
    const auto mixed =
        g() % 2 ? Random(g() % 30, static_cast<uint32_t>(g())) : Texty(g() % 200, g());
    v.insert(v.end(), mixed.begin(), mixed.end());
  }
  v.resize(n);
  return v;
}

TEST(Lzo1x, DecodesAsTheByteRunReaderWholeDamagedAndIntoShortBuffers) {
  auto inputs = Corpus();
  for (size_t n : {40, 1000, 65536, 131072})
    inputs.push_back(Periodic(n, static_cast<uint32_t>(n)));
  std::mt19937 g(11);
  for (const auto& in : inputs) {
    std::vector<uint8_t> packed(Lzo1xCompressBound(in.size()));
    packed.resize(Lzo1xCompress(in.data(), in.size(), packed.data()));
    for (int round = 0; round < 40; ++round) {
      std::vector<uint8_t> data = packed;
      if (round > 0 && !data.empty()) {
        for (int k = 0; k < 1 + round % 3; ++k) data[g() % data.size()] = static_cast<uint8_t>(g());
        if (round % 5 == 0) data.resize(data.size() - g() % std::min<size_t>(data.size(), 20));
      }
      // The whole output, one byte short, about half, and room to spare; exact-size buffers.
      for (const size_t cap :
           {in.size(), in.size() - (in.empty() ? 0 : 1), in.size() / 2, in.size() + 100}) {
        auto src = std::make_unique<uint8_t[]>(data.size());
        if (!data.empty()) std::memcpy(src.get(), data.data(), data.size());
        auto got = std::make_unique<uint8_t[]>(cap);
        std::vector<uint8_t> want(cap + 1);
        const int64_t n = Lzo1xDecompress(src.get(), data.size(), got.get(), cap);
        const int64_t m =
            Lzo1xDecompressRunByRunForTesting(src.get(), data.size(), want.data(), cap);
        ASSERT_EQ(n, m) << in.size() << " round " << round << " capacity " << cap;
        if (n > 0) {
          ASSERT_EQ(0, std::memcmp(got.get(), want.data(), static_cast<size_t>(n)))
              << in.size() << " round " << round << " capacity " << cap;
        }
        if (round == 0 && cap >= in.size()) {
          EXPECT_EQ(n, static_cast<int64_t>(in.size()));
        }
      }
    }
  }
}

TEST(Lzo1x, DamagedDataNeverLeavesItsBuffers) {
  const auto in = Texty(20000, 9);
  std::vector<uint8_t> packed(Lzo1xCompressBound(in.size()));
  packed.resize(Lzo1xCompress(in.data(), in.size(), packed.data()));
  std::mt19937 g(5);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bad = packed;
    for (int k = 0; k < 1 + round % 4; ++k) bad[g() % bad.size()] = static_cast<uint8_t>(g());
    bad.resize(bad.size() - g() % 50);
    // Exact-size heap buffers: the sanitizer sees any access outside them.
    auto src = std::make_unique<uint8_t[]>(bad.size());
    std::memcpy(src.get(), bad.data(), bad.size());
    const size_t cap = round % 2 ? in.size() : in.size() / 3;
    auto dst = std::make_unique<uint8_t[]>(cap);
    const int64_t n = Lzo1xDecompress(src.get(), bad.size(), dst.get(), cap);
    EXPECT_LE(n, static_cast<int64_t>(cap));
  }
}

// ---------------------------------------------------------------------------------------
// Streams

std::vector<uint8_t> Compress(bool lz4, const std::vector<uint8_t>& header,
                              const std::vector<uint8_t>& body, bool blockCrc = true,
                              bool contentCrc = true, size_t piece = 1000) {
  TQZMemoryStream out;
  {
    std::unique_ptr<TQZCompressionStream> s;
    if (lz4)
      s = std::make_unique<TQZLZ4CompressStream>(out, static_cast<int32_t>(header.size()), blockCrc,
                                                 contentCrc);
    else
      s = std::make_unique<TQZLZOCompressStream>(out, static_cast<int32_t>(header.size()));
    if (!header.empty()) s->Write(header.data(), static_cast<int32_t>(header.size()));
    size_t pos = 0;
    while (pos < body.size()) {
      const size_t k = std::min(piece, body.size() - pos);
      EXPECT_EQ(s->Write(body.data() + pos, static_cast<int32_t>(k)), static_cast<int32_t>(k));
      pos += k;
      piece = piece * 7 % 150001 + 1;
    }
    EXPECT_EQ(s->TotalWritten(), static_cast<int64_t>(header.size() + body.size()));
    s->Commit();
  }
  return out.Data();
}

std::unique_ptr<TQZDecompressStream> Decompressor(bool lz4, TQZMemoryStream& in,
                                                  int32_t headerSize = 0, bool verify = true) {
  if (lz4) return std::make_unique<TQZLZ4DecompressStream>(in, headerSize, verify);
  return std::make_unique<TQZLZODecompressStream>(in, headerSize);
}

std::vector<uint8_t> Decompress(bool lz4, const std::vector<uint8_t>& data, int32_t headerSize = 0,
                                bool verify = true) {
  TQZMemoryStream in(data);
  const auto s = Decompressor(lz4, in, headerSize, verify);
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(77777);
  for (int32_t step = 1;; step = step * 5 % 77777 + 1) {
    const int32_t n = s->Read(buf.data(), step);
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (n < step) break;
  }
  return out;
}

std::vector<uint8_t> Concat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint8_t> v = a;
  v.insert(v.end(), b.begin(), b.end());
  return v;
}

uint32_t U32At(const std::vector<uint8_t>& v, size_t at) {
  uint32_t x;
  std::memcpy(&x, v.data() + at, 4);
  return x;
}

TEST(CompressionStreams, RoundTripThroughLzoAndLz4) {
  const std::vector<uint8_t> header = {'Q', 'Z', 'D', 'A', 'T', 'A', 3, 0, 2, 0, 1, 0, 0, 0, 0, 0};
  for (bool lz4 : {false, true}) {
    for (const auto& body :
         {std::vector<uint8_t>{1}, Texty(65536, 1), Texty(65537, 2), Texty(1000000, 3),
          Random(300000, 4), Concat(Texty(200000, 5), Random(100000, 6))}) {
      const auto file = Compress(lz4, header, body);
      ASSERT_GE(file.size(), 16u);
      EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 16), header);
      // As the import reads it: the header itself first, then the body.
      const std::vector<uint8_t> rest(file.begin() + 16, file.end());
      EXPECT_EQ(Decompress(lz4, rest), body) << lz4 << " " << body.size();
      // With the header passed through on reading too.
      EXPECT_EQ(Decompress(lz4, file, 16), Concat(header, body)) << lz4;
    }
  }
}

TEST(CompressionStreams, LzoHeaderAndOneBlockThenAStoredFiveByteBlock) {
  const std::vector<uint8_t> header(16, 0xAB);
  const auto body = Texty(131072, 8);
  auto file = Compress(false, header, body);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 16), header);
  uint32_t c = 0, u = 0;
  const int32_t k = ReadPackedLength(file.data() + 16, 4, c);
  ASSERT_GT(k, 0);
  EXPECT_EQ(file.size(), 16u + k + c);  // exactly one block
  const int32_t k2 = ReadPackedLength(file.data() + 16 + k, 4, u);
  EXPECT_EQ(k2, 4);
  EXPECT_EQ(u, 131072u);
  // The reference decoder reads the block's LZO1X data once 11 00 00 ends it.
  ASSERT_EQ(lzo_init(), LZO_E_OK);
  std::vector<uint8_t> lzo(file.begin() + 16 + k + k2, file.end());
  lzo.insert(lzo.end(), {0x11, 0, 0});
  std::vector<uint8_t> ref(131072);
  lzo_uint refLen = ref.size();
  ASSERT_EQ(lzo1x_decompress_safe(lzo.data(), lzo.size(), ref.data(), &refLen, nullptr), LZO_E_OK);
  EXPECT_EQ(ref, body);

  const std::vector<uint8_t> five = {'a', 'a', 'a', 'a', 'a'};
  EXPECT_EQ(Compress(false, {}, five), (std::vector<uint8_t>{5, 0, 0, 0, 'a', 'a', 'a', 'a', 'a'}));
  const auto random = Random(131072, 3);
  const auto stored = Compress(false, {}, random);
  EXPECT_EQ(stored.size(), 4u + 2 + 131072);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 6),
            (std::vector<uint8_t>{0x00, 0x80, 0x04, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Decompress(false, stored), random);
}

// The LZO framing one block at a time, as the format describes it.
std::vector<uint8_t> LzoBlockByBlock(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> packed(Lzo1xCompressBound(LzoBlockSize) + 8);
  for (size_t at = 0; at < body.size(); at += LzoBlockSize) {
    const auto size = static_cast<uint32_t>(std::min<size_t>(LzoBlockSize, body.size() - at));
    const int32_t k = WritePackedLength(packed.data(), size);
    const size_t c = k + Lzo1xCompress(body.data() + at, size, packed.data() + k);
    uint8_t head[6];
    if (c < size) {
      out.insert(out.end(), head, head + WritePackedLength(head, static_cast<uint32_t>(c)));
      out.insert(out.end(), packed.begin(), packed.begin() + static_cast<ptrdiff_t>(c));
    } else {
      const int32_t h = WritePackedLength(head, size);
      head[h] = head[h + 1] = 0;
      out.insert(out.end(), head, head + h + 2);
      out.insert(out.end(), body.begin() + static_cast<ptrdiff_t>(at),
                 body.begin() + static_cast<ptrdiff_t>(at + size));
    }
  }
  return out;
}

TEST(CompressionStreams, LzoBlocksCompressedTogetherGiveTheBytesOfOneByOne) {
  // Fewer blocks than are compressed together, exactly that many, and more with a partial
  // last block, or whole batches only; compressible and stored blocks mixed.
  const int64_t group = TQZLZOCompressStream::ParallelBlocks;
  for (const int64_t blocks : {int64_t{3}, group, 2 * group + 5, 3 * group}) {
    std::vector<uint8_t> body;
    for (int64_t b = 0; b < blocks; ++b)
      body = Concat(body, b % 3 == 1 ? Random(LzoBlockSize, static_cast<uint32_t>(b))
                                     : Texty(LzoBlockSize, static_cast<uint32_t>(b)));
    if (blocks > group) body = Concat(body, Texty(777, 99));
    SCOPED_TRACE(body.size());
    const std::vector<uint8_t> header(16, 0xAB);
    EXPECT_EQ(Compress(false, header, body), Concat(header, LzoBlockByBlock(body)));
    EXPECT_EQ(Compress(false, {}, body, true, true, 131072), LzoBlockByBlock(body));
  }
}

// Records of a table: small numbers, a few repeated names and, now and then, a copy of an
// earlier record near or far (some beyond the 64 KB an LZ4 block may reach back).
std::vector<uint8_t> Rowlike(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    uint8_t row[48] = {};
    for (int k = 0; k < 5; ++k) row[k * 8] = static_cast<uint8_t>(g() % (k == 4 ? 250 : 100));
    std::snprintf(reinterpret_cast<char*>(row + 40), 8, "id%03u", static_cast<unsigned>(g() % 120));
    v.insert(v.end(), row, row + sizeof row);
    if (g() % 64 == 0 && v.size() > 200000) {
      const size_t back = 1000 + g() % 150000;
      v.insert(v.end(), v.end() - static_cast<ptrdiff_t>(back),
               v.end() - static_cast<ptrdiff_t>(back) + 30 + g() % 900);
    }
  }
  v.resize(n);
  return v;
}

struct TLz4Result {
  std::vector<uint8_t> Bytes;
  int64_t Kept = 0;
};

// The LZ4 frame of body written in pieces (a FlushBlock after the byte at flushAt, if any),
// block by block or side by side.
TLz4Result Lz4Frame(const std::vector<uint8_t>& header, const std::vector<uint8_t>& body,
                    bool sideBySide, bool blockCrc, bool contentCrc, size_t flushAt = SIZE_MAX) {
  TQZMemoryStream out;
  TLz4Result r;
  TQZLZ4CompressStream s(out, static_cast<int32_t>(header.size()), blockCrc, contentCrc);
  s.SetSideBySide(sideBySide);
  EXPECT_EQ(s.SideBySide(), sideBySide);
  if (!header.empty()) s.Write(header.data(), static_cast<int32_t>(header.size()));
  size_t piece = 70000;
  for (size_t pos = 0; pos < body.size();) {
    size_t k = std::min(piece, body.size() - pos);
    if (pos < flushAt && pos + k > flushAt) k = flushAt - pos;
    EXPECT_EQ(s.Write(body.data() + pos, static_cast<int32_t>(k)), static_cast<int32_t>(k));
    pos += k;
    if (pos == flushAt) s.FlushBlock();
    piece = piece * 7 % 200001 + 1;
  }
  s.Commit();
  r.Bytes = out.Data();
  r.Kept = s.BlocksKept();
  return r;
}

TEST(CompressionStreams, Lz4BlocksCompressedSideBySideGiveTheBytesOfBlockByBlock) {
  // Table records, text, random (stored) blocks and runs; fewer blocks than a batch, exactly a
  // batch and several with a partial last block; a block cut short in the middle of the data.
  const int64_t batch = TQZLZ4CompressStream::ParallelBlocks;
  const std::vector<uint8_t> header(16, 0xCD);
  struct TCase {
    std::vector<uint8_t> Body;
    size_t FlushAt = SIZE_MAX;
  };
  std::vector<TCase> cases;
  cases.push_back({Rowlike(3 * Lz4BlockSize, 1)});
  cases.push_back({Rowlike(static_cast<size_t>(batch) * Lz4BlockSize, 2)});
  cases.push_back({Rowlike(static_cast<size_t>(batch + 5) * Lz4BlockSize + 4321, 3)});
  cases.push_back(
      {Concat(Concat(Texty(40 * Lz4BlockSize, 4), Random(3 * Lz4BlockSize + 7, 5)),
              Concat(std::vector<uint8_t>(5 * Lz4BlockSize, 'z'), Rowlike(30 * Lz4BlockSize, 6)))});
  cases.push_back({Rowlike(50 * Lz4BlockSize, 7), 20 * Lz4BlockSize + 999});
  cases.push_back({Rowlike(1000, 8)});
  cases.push_back({{}});
  // Batches compressed while the one before is written: three with a partial last block, and
  // flushes inside a later batch and right at a batch's end.
  cases.push_back({Rowlike(static_cast<size_t>(2 * batch + 3) * Lz4BlockSize + 17, 9)});
  cases.push_back({Rowlike(static_cast<size_t>(3 * batch) * Lz4BlockSize, 10),
                   static_cast<size_t>(batch + batch / 2) * Lz4BlockSize + 5});
  cases.push_back({Concat(Rowlike(static_cast<size_t>(2 * batch) * Lz4BlockSize, 11),
                          Texty(static_cast<size_t>(batch) * Lz4BlockSize, 12)),
                   static_cast<size_t>(2 * batch) * Lz4BlockSize});
  int64_t kept = 0, blocks = 0;
  for (size_t c = 0; c < cases.size(); ++c) {
    for (const auto& [blockCrc, contentCrc] :
         {std::pair{true, false}, std::pair{true, true}, std::pair{false, false}}) {
      SCOPED_TRACE(::testing::Message() << "case " << c << " " << blockCrc << contentCrc);
      const auto& [body, flushAt] = cases[c];
      const TLz4Result one = Lz4Frame(header, body, false, blockCrc, contentCrc, flushAt);
      const TLz4Result side = Lz4Frame(header, body, true, blockCrc, contentCrc, flushAt);
      EXPECT_EQ(one.Kept, 0);
      EXPECT_TRUE(side.Bytes == one.Bytes);
      if (c < 2) {
        EXPECT_EQ(Decompress(true, side.Bytes, 16), Concat(header, body));
      }
      kept += side.Kept;
      blocks += static_cast<int64_t>(body.size() + Lz4BlockSize - 1) / Lz4BlockSize;
    }
  }
  // Most blocks keep the bytes compressed side by side.
  EXPECT_GT(kept * 4, blocks * 3);
}

// While alive, the buffers of 64 KB lie one right after the other (as ThreadSanitizer's
// allocator lays them out).
class TTouchingBlockBuffers {
 public:
  static constexpr size_t Slots = 16;
  TTouchingBlockBuffers() : fArena(AllocAligned(Slots * Lz4BlockSize)) {
    SetAlignedArenaForTesting(fArena.get(), Slots, Lz4BlockSize);
  }
  ~TTouchingBlockBuffers() { SetAlignedArenaForTesting(nullptr, 0, 0); }
  TTouchingBlockBuffers(const TTouchingBlockBuffers&) = delete;
  TTouchingBlockBuffers& operator=(const TTouchingBlockBuffers&) = delete;

 private:
  TQZAlignedBuffer fArena;
};

TEST(CompressionStreams, Lz4BlockByBlockBytesDoNotDependOnWhereItsBuffersLie) {
  // A block whose buffer follows the one holding its history in memory: own blocks after own
  // blocks, blocks from the writer's bytes between them, a block cut short in the middle, stored
  // blocks.
  const std::vector<uint8_t> header(16, 0xCD);
  struct TCase {
    std::vector<uint8_t> Body;
    size_t FlushAt = SIZE_MAX;
  };
  const std::vector<TCase> cases = {
      {Rowlike(12 * Lz4BlockSize, 21)},
      {Texty(9 * Lz4BlockSize + 777, 22), 4 * Lz4BlockSize + 100},
      {Concat(Random(3 * Lz4BlockSize, 23), Texty(4 * Lz4BlockSize, 24))},
      {Rowlike(2 * Lz4BlockSize + 5, 25), 2 * Lz4BlockSize + 2},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    const auto& [body, flushAt] = cases[c];
    const TLz4Result side = Lz4Frame(header, body, true, true, true, flushAt);
    const TLz4Result apart = Lz4Frame(header, body, false, true, true, flushAt);
    TLz4Result touching;
    {
      TTouchingBlockBuffers layout;
      touching = Lz4Frame(header, body, false, true, true, flushAt);
    }
    EXPECT_TRUE(touching.Bytes == apart.Bytes);
    EXPECT_TRUE(touching.Bytes == side.Bytes);
    EXPECT_EQ(Decompress(true, touching.Bytes, 16), Concat(header, body));
  }
}

// The bytes a decompressing stream gives before it fails, and its error (read 4,096 bytes at a
// time: a block is a whole number of reads).
std::pair<size_t, std::string> DecodedBeforeError(bool lz4, const std::vector<uint8_t>& data) {
  TQZMemoryStream in(data);
  const auto s = Decompressor(lz4, in);
  size_t got = 0;
  std::vector<uint8_t> buf(4096);
  const std::string error = testing::ErrorOf([&] {
    for (int32_t n = 4096; n == 4096; got += static_cast<size_t>(n)) n = s->Read(buf.data(), 4096);
  });
  return {got, error};
}

TEST(CompressionStreams, TheBytesBeforeAFailedBlockAreReadBeforeItsError) {
  // More blocks than a fill decodes at once; the block that fails lies in the second fill and
  // fails at its turn: the reads give the bytes of the blocks before it (the read that empties
  // the buffer before the failed block raises, as a read of a fill a block did).
  for (bool lz4 : {false, true}) {
    SCOPED_TRACE(lz4);
    const size_t block = lz4 ? Lz4BlockSize : LzoBlockSize;
    const size_t fill = lz4 ? Lz4DecodeFillBlocks : DecodeFillBlocks;
    const size_t blocks = fill + 8;
    const auto file = Compress(lz4, {}, Texty(block * blocks, 11), true, false);
    std::vector<size_t> starts;
    for (size_t at = lz4 ? 7 : 0; starts.size() < blocks;) {
      starts.push_back(at);
      if (lz4) {
        at += 4 + (U32At(file, at) & 0x7FFFFFFF) + 4;  // the size word, the data, the checksum
      } else {
        uint32_t c = 0;
        const int32_t k = ReadPackedLength(file.data() + at, 4, c);
        ASSERT_GT(k, 0);
        at += static_cast<size_t>(k) + c;  // compressed: the data begin with the raw size
      }
    }
    const size_t k = fill + 3;
    const std::vector<uint8_t> cut(file.begin(),
                                   file.begin() + static_cast<ptrdiff_t>(starts[k] + 20));
    const auto cutRead = DecodedBeforeError(lz4, cut);
    EXPECT_EQ(cutRead.second, "Stream read error");
    EXPECT_GT(cutRead.first, (k - 1) * block);
    EXPECT_LE(cutRead.first, k * block);
    std::vector<uint8_t> damaged = file;
    if (lz4) {
      damaged[starts[k] + 10] ^= 0x01;
    } else {
      // A raw size one byte short: the data do not fit it.
      uint32_t c = 0, u = 0;
      const int32_t k1 = ReadPackedLength(file.data() + starts[k], 4, c);
      const int32_t k2 = ReadPackedLength(file.data() + starts[k] + k1, 4, u);
      ASSERT_EQ(u, block);
      ASSERT_EQ(WritePackedLength(damaged.data() + starts[k] + k1, u - 1), k2);
    }
    const auto damagedRead = DecodedBeforeError(lz4, damaged);
    EXPECT_EQ(damagedRead.second, lz4 ? "Checksum error" : "LZO-block error");
    EXPECT_EQ(damagedRead.first, cutRead.first);
    EXPECT_EQ(DecodedBeforeError(lz4, file),
              std::make_pair(block * blocks, std::string(testing::kNoError)));
  }
}

TEST(CompressionStreams, LzoReadsGoOnAfterAFailedBlockWithTheBlocksAfterIt) {
  // The blocks are independent: after a failed block's error the reads give the blocks after
  // it, also those decoded beside it in the same group.
  const size_t blocks = 2 * DecodeFillBlocks + 7;
  const auto body = Texty(LzoBlockSize * blocks, 17);
  const auto file = LzoBlockByBlock(body);
  std::vector<size_t> starts;
  for (size_t at = 0; starts.size() < blocks;) {
    starts.push_back(at);
    uint32_t c = 0;
    const int32_t k = ReadPackedLength(file.data() + at, 4, c);
    ASSERT_GT(k, 0);
    at += static_cast<size_t>(k) + c;
  }
  for (const std::vector<size_t>& failed : std::vector<std::vector<size_t>>{
           {0}, {3}, {DecodeFillBlocks - 1, DecodeFillBlocks}, {5, 6, 20}, {blocks - 1}}) {
    std::vector<uint8_t> damaged = file;
    std::vector<uint8_t> expected;
    for (size_t b = 0; b < blocks; ++b) {
      if (std::find(failed.begin(), failed.end(), b) != failed.end()) {
        // A raw size one byte short: the data do not fit it.
        uint32_t c = 0, u = 0;
        const int32_t k1 = ReadPackedLength(file.data() + starts[b], 4, c);
        const int32_t k2 = ReadPackedLength(file.data() + starts[b] + k1, 4, u);
        ASSERT_EQ(WritePackedLength(damaged.data() + starts[b] + k1, u - 1), k2);
      } else {
        expected.insert(expected.end(), body.begin() + static_cast<ptrdiff_t>(b * LzoBlockSize),
                        body.begin() + static_cast<ptrdiff_t>((b + 1) * LzoBlockSize));
      }
    }
    TQZMemoryStream in(damaged);
    TQZLZODecompressStream s(in, 0);
    std::vector<uint8_t> got, buf(4096);
    size_t errors = 0;
    for (int round = 0; round < 100000; ++round) {
      int32_t n = 0;
      const std::string error = ErrorOf([&] { n = s.Read(buf.data(), 4096); });
      if (error != testing::kNoError) {
        EXPECT_EQ(error, "LZO-block error");
        ++errors;
        continue;
      }
      got.insert(got.end(), buf.begin(), buf.begin() + n);
      if (n == 0) break;
    }
    EXPECT_EQ(errors, failed.size());
    EXPECT_TRUE(got == expected) << failed[0] << ": " << got.size() << " of " << expected.size();
  }
}

TEST(CompressionStreams, LzoRefusesDeclaredSizesAboveTheBlockAndShortBlocks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    std::string error;
  } cases[] = {
      // Packed 131073 stored.
      {"stored too large", {0x01, 0x80, 0x04, 0x00, 0x00, 0x00, 1, 2}, "LZO-block error"},
      // Compressed, raw size 200000 declared.
      {"raw size too large", {0x10, 0x00, 0x40, 0x8D, 0x06, 0x00, 1, 2}, "LZO-block error"},
      {"short stored block", {0x10, 0x00, 0x00, 0x00, 1, 2, 3}, "Stream read error"},
      {"damaged data", {0x06, 0x00, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44}, "LZO-block error"},
      // The data ends inside the length words.
      {"lone byte", {0x10}, "Stream read error"},
      {"inside the second length", {0x10, 0x00, 0x05}, "Stream read error"},
      {"inside a four-byte length", {0x01, 0x80, 0x04}, "Stream read error"},
      // A stored block's raw size given in four bytes.
      {"stored with a long zero", {0x04, 0x00, 0x00, 0x80, 0x00, 0x00, 1, 2}, "LZO-block error"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf([&] { Decompress(false, c.data); }), c.error) << c.name;
}

TEST(CompressionStreams, Lz4FrameFlagsAndTrailer) {
  const auto body = Texty(100000, 4);
  const auto both = Compress(true, {}, body, true, true);
  EXPECT_EQ(U32At(both, 0), Lz4FrameMagic);
  EXPECT_EQ(both[4], 0x54);
  EXPECT_EQ(both[5], 0x40);
  EXPECT_EQ(both[6], (XXH32(both.data() + 4, 2, 0) >> 8) & 0xFF);
  EXPECT_EQ(U32At(both, both.size() - 8), 0u);
  EXPECT_EQ(U32At(both, both.size() - 4), XXH32(body.data(), body.size(), 0));
  const auto blocks = Compress(true, {}, body, true, false);
  EXPECT_EQ(blocks[4], 0x50);
  EXPECT_EQ(U32At(blocks, blocks.size() - 4), 0u);
  EXPECT_EQ(Decompress(true, blocks), body);
  const auto none = Compress(true, {}, body, false, false);
  EXPECT_EQ(none[4], 0x40);
  EXPECT_EQ(Decompress(true, none), body);
  // A random 64 KB block is stored.
  const auto random = Compress(true, {}, Random(65536, 1), false, false);
  EXPECT_EQ(U32At(random, 7), 0x80010000u);
  EXPECT_EQ(random.size(), 7u + 4 + 65536 + 4);
  // Nothing after the header: no frame at all.
  EXPECT_EQ(Compress(true, std::vector<uint8_t>(16, 1), {}).size(), 16u);
}

TEST(CompressionStreams, TheLz4ToolDecodesTheFrame) {
  testing::TTempFolder dir;
  const auto body = Concat(Texty(500000, 6), Random(70000, 2));
  const auto frame = Compress(true, {}, body, true, true);
  {
    TQZFileStream f(dir / "body.lz4", TQZFileStreamMode::Create);
    f.Write(frame.data(), static_cast<int32_t>(frame.size()));
    f.Commit();
  }
  const std::string cmd = "lz4 -d -q -c '" + (dir / "body.lz4") + "' > '" + (dir / "body") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string got = dir.Read("body");
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), body);
}

TEST(CompressionStreams, ReadsTheFramesOfTheLz4Tool) {
  testing::TTempFolder dir;
  const auto body = Concat(Texty(300000, 13), Random(70000, 5));
  dir.Write("body", std::string(body.begin(), body.end()));
  // 64 KB blocks: independent, linked, with block checksums, without the content checksum.
  for (const char* flags : {"-B4", "-B4 -BD", "-B4 -BD -BX", "-B4 -BD --no-frame-crc"}) {
    const std::string cmd = std::string("lz4 -q -f ") + flags + " '" + (dir / "body") + "' '" +
                            (dir / "body.lz4") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << flags;
    const std::string frame = dir.Read("body.lz4");
    EXPECT_EQ(Decompress(true, std::vector<uint8_t>(frame.begin(), frame.end())), body) << flags;
  }
}

TEST(CompressionStreams, Lz4ChecksumsAreVerifiedOnlyWhenAsked) {
  const auto body = Texty(200000, 11);
  auto frame = Compress(true, {}, body, true, true);
  // A literal byte of the second block (its first bytes after the size word are literals).
  const uint32_t first = U32At(frame, 7) & 0x7FFFFFFF;
  const size_t second = 7 + 4 + first + 4;
  auto bad = frame;
  bad[second + 4 + 1] ^= 0x01;
  EXPECT_EQ(ErrorOf([&] { Decompress(true, bad, 0, true); }), "Checksum error");
  const auto read = Decompress(true, bad, 0, false);
  EXPECT_EQ(read.size(), body.size());
  EXPECT_NE(read, body);
  // The content digest alone.
  auto content = Compress(true, {}, body, false, true);
  content[content.size() - 1] ^= 0x40;
  EXPECT_EQ(ErrorOf([&] { Decompress(true, content, 0, true); }), "Checksum error");
  EXPECT_EQ(Decompress(true, content, 0, false), body);
}

std::vector<uint8_t> FrameHeader(uint8_t flg, uint8_t bd) {
  std::vector<uint8_t> h = {0x04, 0x22, 0x4D, 0x18, flg, bd, 0};
  h[6] = static_cast<uint8_t>((XXH32(h.data() + 4, 2, 0) >> 8) & 0xFF);
  return h;
}

TEST(CompressionStreams, Lz4RefusesBadFramesAndBlocksAboveTheBuffer) {
  // BD of 256 KB is a valid descriptor; a block of 70,000 bytes is not read.
  auto big = FrameHeader(0x40, 0x50);
  const uint32_t word = 0x80000000u | 70000;
  big.insert(big.end(), reinterpret_cast<const uint8_t*>(&word),
             reinterpret_cast<const uint8_t*>(&word) + 4);
  big.resize(big.size() + 70000, 'z');
  big.insert(big.end(), {0, 0, 0, 0});
  auto small = FrameHeader(0x40, 0x50);
  const uint32_t w2 = 0x80000000u | 3;
  small.insert(small.end(), reinterpret_cast<const uint8_t*>(&w2),
               reinterpret_cast<const uint8_t*>(&w2) + 4);
  small.insert(small.end(), {'a', 'b', 'c', 0, 0, 0, 0});
  EXPECT_EQ(Decompress(true, small), (std::vector<uint8_t>{'a', 'b', 'c'}));
  auto badHc = FrameHeader(0x40, 0x40);
  badHc[6] ^= 1;
  badHc.insert(badHc.end(), {0, 0, 0, 0});
  auto badBd = FrameHeader(0x40, 0x30);
  badBd.insert(badBd.end(), {0, 0, 0, 0});
  auto contentSize = FrameHeader(0x48, 0x40);
  contentSize.insert(contentSize.end(), {0, 0, 0, 0});
  auto garbage = FrameHeader(0x40, 0x40);
  garbage.insert(garbage.end(), {0x20, 0, 0, 0});
  garbage.resize(garbage.size() + 32, 0xFF);
  garbage.insert(garbage.end(), {0, 0, 0, 0});
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"block above 64 KB", big},     {"header check", badHc},
      {"block maximum", badBd},       {"content size flag", contentSize},
      {"short header", {0x04, 0x22}}, {"short size word", FrameHeader(0x40, 0x40)},
      {"damaged block", garbage},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf([&] { Decompress(true, c.data); }), "LZ4-block error") << c.name;
}

TEST(CompressionStreams, Lz4ReadsTheOlderBlockFraming) {
  const auto body = Concat(Texty(150000, 12), Random(1000, 3));
  // Linked blocks of 64 KB: packed compressed size, packed raw size, data; raw size 0 for raw
  // bytes.
  std::vector<uint8_t> data;
  LZ4_stream_t* st = LZ4_createStream();
  std::vector<char> dict(65536);
  std::vector<uint8_t> copy = body;
  for (size_t pos = 0; pos < body.size(); pos += 65536) {
    const int n = static_cast<int>(std::min<size_t>(65536, body.size() - pos));
    std::vector<char> out(LZ4_compressBound(n));
    const int c = LZ4_compress_fast_continue(st, reinterpret_cast<const char*>(copy.data() + pos),
                                             out.data(), n, static_cast<int>(out.size()), 1);
    uint8_t p[8];
    const bool raw = pos == 131072;  // the last block as raw bytes
    int k = WritePackedLength(p, static_cast<uint32_t>(raw ? n : c));
    k += WritePackedLength(p + k, raw ? 0 : static_cast<uint32_t>(n));
    data.insert(data.end(), p, p + k);
    if (raw)
      data.insert(data.end(), copy.begin() + static_cast<long>(pos),
                  copy.begin() + static_cast<long>(pos) + n);
    else
      data.insert(data.end(), out.begin(), out.begin() + c);
  }
  LZ4_freeStream(st);
  EXPECT_EQ(Decompress(true, data), body);
}

// A body cut into blocks of the given sizes (cycled), framed as kind says: "lzo", "frame" (an
// LZ4 frame of linked blocks with block checksums) or "older" (the older LZ4 block framing).
// Blocks that do not compress, and every `stored`-th block, are stored as they are.
std::vector<uint8_t> Framed(const std::string& kind, const std::vector<uint8_t>& body,
                            const std::vector<size_t>& sizes, size_t stored) {
  std::vector<uint8_t> out = kind == "frame" ? FrameHeader(0x50, 0x40) : std::vector<uint8_t>();
  LZ4_stream_t* st = LZ4_createStream();
  std::vector<uint8_t> packed(Lzo1xCompressBound(LzoBlockSize) + 8);
  auto put = [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); };
  auto put32 = [&](uint32_t v) { put(reinterpret_cast<const uint8_t*>(&v), 4); };
  size_t at = 0;
  for (size_t b = 0; at < body.size(); ++b) {
    const size_t n = std::min(sizes[b % sizes.size()], body.size() - at);
    const uint8_t* in = body.data() + at;
    const bool store = stored > 0 && b % stored == stored - 1;
    uint8_t head[8];
    if (kind == "lzo") {
      const int32_t k = WritePackedLength(packed.data(), static_cast<uint32_t>(n));
      const size_t c = k + Lzo1xCompress(in, n, packed.data() + k);
      if (c < n && !store) {
        put(head, static_cast<size_t>(WritePackedLength(head, static_cast<uint32_t>(c))));
        put(packed.data(), c);
      } else {
        const int32_t h = WritePackedLength(head, static_cast<uint32_t>(n));
        head[h] = head[h + 1] = 0;
        put(head, static_cast<size_t>(h) + 2);
        put(in, n);
      }
    } else {
      // Compressed in place, so that each block's matches reach into the body before it.
      std::vector<char> z(static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))));
      const int c = LZ4_compress_fast_continue(st, reinterpret_cast<const char*>(in), z.data(),
                                               static_cast<int>(n), static_cast<int>(z.size()), 1);
      const bool raw = store || c >= static_cast<int>(n);
      const auto* data = raw ? in : reinterpret_cast<const uint8_t*>(z.data());
      const size_t length = raw ? n : static_cast<size_t>(c);
      if (kind == "frame") {
        put32(static_cast<uint32_t>(length) | (raw ? 0x80000000u : 0));
        put(data, length);
        put32(XXH32(data, length, 0));
      } else {
        int32_t k = WritePackedLength(head, static_cast<uint32_t>(length));
        k += WritePackedLength(head + k, raw ? 0 : static_cast<uint32_t>(n));
        put(head, static_cast<size_t>(k));
        put(data, length);
      }
    }
    at += n;
  }
  if (kind == "frame") put32(0);
  LZ4_freeStream(st);
  return out;
}

TEST(CompressionStreams, BlocksOfEverySizeReadBackWhereverTheyAreDecoded) {
  // LZO blocks are decoded straight into the read-ahead buffer when they fit there, else through
  // the stream's own buffers; LZ4 blocks into the stream's ring, their dictionary the ring's
  // history (moved to its start as the ring fills). Whatever the block sizes, stored blocks,
  // header bytes before the body and reads, the bytes read are the body.
  const size_t full64 = Lz4BlockSize, full128 = LzoBlockSize;
  struct Case {
    const char* kind;
    std::vector<size_t> sizes;
    size_t stored;
  };
  const std::vector<Case> cases = {
      {"lzo", {full128}, 0},
      {"lzo", {full128}, 5},
      {"lzo", {full128, 5, full128 - 1, 70000, 1}, 4},
      {"lzo", {3000, 17, 40000}, 0},
      {"frame", {full64}, 0},
      {"frame", {full64}, 9},
      {"frame", {full64, 1, full64 - 3, 30000, full64, 2}, 7},
      {"frame", {9000, 123, 50000}, 3},
      {"older", {full64}, 11},
      {"older", {full64 - 1, 5, full64, 20000}, 6},
  };
  // Body lengths over several read-ahead fills, with a partial last block.
  const auto body = Concat(Rowlike(9 * 1048576 + 12345, 21), Texty(300000, 22));
  for (const Case& c : cases) {
    const auto framed = Framed(c.kind, body, c.sizes, c.stored);
    const bool lz4 = std::string(c.kind) != "lzo";
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.sizes.size()) + " sizes, stored " +
                 std::to_string(c.stored));
    EXPECT_EQ(Decompress(lz4, framed), body);
    const std::vector<uint8_t> header(16, 0x5A);
    EXPECT_EQ(Decompress(lz4, Concat(header, framed), 16), Concat(header, body));
  }
}

TEST(CompressionStreams, Lz4MatchesReachingTheFarEndOfTheHistoryReadBack) {
  // Random bytes repeated with a period at or near the longest match offset (a byte changed now
  // and then): nearly every match of a block reaches back into the oldest bytes of the 64 KB
  // before it, across the ends of blocks, fills and the decoder's ring.
  for (const size_t period : {size_t{65535}, size_t{65534}, size_t{65000}}) {
    std::vector<uint8_t> body = Random(period, 31);
    std::mt19937 g(32);
    while (body.size() < 40 * Lz4BlockSize + 999) {
      body.push_back(body[body.size() - period]);
      if (g() % 5000 == 0) body.back() ^= 0x5A;
    }
    for (const auto& sizes : {std::vector<size_t>{Lz4BlockSize}, {Lz4BlockSize, 333, 60000}}) {
      for (const char* kind : {"frame", "older"}) {
        SCOPED_TRACE(std::string(kind) + " " + std::to_string(period) + " " +
                     std::to_string(sizes.size()));
        EXPECT_EQ(Decompress(true, Framed(kind, body, sizes, 0)), body);
      }
    }
  }
}

TEST(CompressionStreams, ADecompressorDroppedPartWayEndsItsReadsAhead) {
  // Its next fill and (LZ4) the reading of its next blocks run on the thread pool: a stream
  // destroyed after any number of bytes waits for them before its buffers go.
  const auto body = Rowlike(3 * 1048576 + 777, 23);
  for (bool lz4 : {false, true}) {
    const auto file = Compress(lz4, {}, body);
    for (int32_t taken : {0, 1, 65536, 1048576, 2 * 1048576 + 5}) {
      SCOPED_TRACE(std::to_string(lz4) + " " + std::to_string(taken));
      TQZMemoryStream in(file);
      auto s = Decompressor(lz4, in);
      std::vector<uint8_t> got(static_cast<size_t>(taken));
      if (taken > 0) {
        EXPECT_EQ(s->Read(got.data(), taken), taken);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), body.begin()));
      }
      s.reset();
    }
  }
}

TEST(CompressionStreams, Lz4OlderFramingRefusesABlockOfAnotherSizeThanItDeclares) {
  const auto body = Texty(1000, 5);
  std::vector<char> out(static_cast<size_t>(LZ4_compressBound(1000)));
  const int c = LZ4_compress_default(reinterpret_cast<const char*>(body.data()), out.data(), 1000,
                                     static_cast<int>(out.size()));
  ASSERT_GT(c, 0);
  for (uint32_t declared : {1000u, 999u, 1001u, 65536u}) {
    SCOPED_TRACE(declared);
    std::vector<uint8_t> data(8);
    int k = WritePackedLength(data.data(), static_cast<uint32_t>(c));
    k += WritePackedLength(data.data() + k, declared);
    data.resize(static_cast<size_t>(k));
    data.insert(data.end(), out.begin(), out.begin() + c);
    if (declared == 1000)
      EXPECT_EQ(Decompress(true, data), body);
    else
      EXPECT_EQ(ErrorOf([&] { Decompress(true, data); }), "LZ4-block error");
  }
}

TEST(CompressionStreams, AbstractDirectionsRaise) {
  TQZMemoryStream m;
  TQZLZ4CompressStream c(m, 0, false, false);
  uint8_t b[4] = {};
  EXPECT_EQ(ErrorOf([&] { c.Read(b, 1); }), "Abstract method calling TQZLZ4CompressStream.Read");
  TQZMemoryStream in(Compress(false, {}, Texty(100, 1)));
  TQZLZODecompressStream d(in, 0);
  EXPECT_EQ(ErrorOf([&] { d.Write(b, 1); }),
            "Abstract method calling TQZLZODecompressStream.Write");
}

TEST(CompressionStreams, ACompressorDestroyedWithoutCommitWritesNoPartialBlock) {
  TQZMemoryStream out;
  {
    TQZLZ4CompressStream s(out, 0, true, true);
    const auto body = Texty(1000, 1);
    s.Write(body.data(), 1000);
  }
  EXPECT_TRUE(out.Data().empty());
}

TEST(CompressionStreams, ACompressorDestroyedWhileItsBatchesAreCompressedWritesOnlyWholeBlocks) {
  // Freed with a batch compressed on the pool and another collected: what it wrote is the start
  // of the complete frame, up to a block's end (nothing written after the end either).
  const size_t batch = TQZLZ4CompressStream::ParallelBlocks;
  const std::vector<uint8_t> body = Rowlike((2 * batch + batch / 2) * Lz4BlockSize + 300, 13);
  const std::vector<uint8_t> whole = Lz4Frame({}, body, true, true, false).Bytes;
  for (size_t written : {batch * Lz4BlockSize + 1, (2 * batch + 5) * Lz4BlockSize, body.size()}) {
    SCOPED_TRACE(written);
    TQZMemoryStream out;
    {
      TQZLZ4CompressStream s(out, 0, true, false);
      for (size_t pos = 0; pos < written;) {
        const auto k = static_cast<int32_t>(std::min<size_t>(100000, written - pos));
        s.Write(body.data() + pos, k);
        pos += static_cast<size_t>(k);
      }
    }
    const std::vector<uint8_t>& got = out.Data();
    ASSERT_LT(got.size(), whole.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin()));
    // The frame header and whole blocks (size word, bytes, checksum) after it.
    size_t at = 7;
    while (at < got.size()) {
      uint32_t w;
      std::memcpy(&w, got.data() + at, 4);
      at += 4 + (w & 0x7FFFFFFFu) + 4;
    }
    EXPECT_EQ(at, got.size());
  }
}

}  // namespace
}  // namespace qz
