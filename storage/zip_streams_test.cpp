#include "storage/zip_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "core/testing/error_of.h"
#include "core/values/md5.h"
#include "storage/random_bytes.h"
#include "storage/zip_archive.h"
#include "storage/zip_crypto.h"

namespace qz {

using testing::ErrorOf;

// Reaches into a write stream to break its compressor the way a corrupted state would.
struct TQZZipStreamsTestPeer {
  static void BreakDeflate(TQZZipOutputStream& s) { s.fZ.next_out = nullptr; }
};

namespace {

uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  return v.at(at) | (v.at(at + 1) << 8) | (v.at(at + 2) << 16) |
         (static_cast<uint32_t>(v.at(at + 3)) << 24);
}

std::string Noise(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() % 7 + 'a');  // compressible, not trivial
  return s;
}

struct Fixture {
  TQZMemoryStream Stream;
  TQZZipArchive Zip;
  Fixture() { Zip.CreateNew(&Stream); }
  ~Fixture() { Zip.Deactivate(); }

  void Put(std::string_view name, const std::string& data, uint8_t level = 1, bool encrypt = false,
           std::string password = {}, int32_t chunk = 0) {
    TQZZipWriteOptions o;
    o.Encrypt = encrypt;
    o.Password = std::move(password);
    o.ComputeMD5 = true;
    auto s = Zip.CreateWriteStreamEx(name, level, o);
    int32_t step = chunk > 0 ? chunk : static_cast<int32_t>(std::max<size_t>(data.size(), 1));
    for (size_t at = 0; at < data.size(); at += static_cast<size_t>(step)) {
      int32_t n = static_cast<int32_t>(std::min(data.size() - at, static_cast<size_t>(step)));
      EXPECT_EQ(s->Write(data.data() + at, n), n);
    }
    s.reset();
  }
  std::unique_ptr<TQZZipInputStream> Open(std::string_view name, std::string_view password = {}) {
    std::unique_ptr<TQZZipInputStream> s;
    EXPECT_TRUE(Zip.OpenReadStream(name, s, password));
    return s;
  }
  std::string Get(std::string_view name, std::string_view password = {}, int32_t chunk = 4096) {
    auto s = Open(name, password);
    std::string out;
    std::string buf(static_cast<size_t>(chunk), '\0');
    for (int32_t n; (n = s->Read(buf.data(), chunk)) > 0;)
      out.append(buf.data(), static_cast<size_t>(n));
    return out;
  }
};

TEST(ZipStreams, LevelTable) {
  struct Row {
    uint8_t Level;
    int Zlib;
    int32_t Buffer;
  };
  const Row rows[] = {{0, 0, 1048576},  {1, 1, 524288},  {2, -1, 1048576}, {3, 9, 1572864},
                      {4, 1, 524288},   {6, 3, 524288},  {7, 4, 1048576},  {9, 6, 1048576},
                      {10, 7, 1572864}, {12, 9, 1572864}};
  for (const auto& r : rows) {
    EXPECT_EQ(ZipLevelOf(r.Level).ZlibLevel, r.Zlib) << int(r.Level);
    EXPECT_EQ(ZipLevelOf(r.Level).BufferSize, r.Buffer) << int(r.Level);
  }
  EXPECT_EQ(ZlibErrorMessage(-3), "Data error");
  EXPECT_EQ(ZlibErrorMessage(2), "Need dictionary");
  EXPECT_EQ(ZlibErrorMessage(-7), "");
}

TEST(ZipStreams, RoundTripsByLevelChunkAndEncryption) {
  struct Case {
    uint8_t Level;
    bool Encrypt;
    size_t Size;
    int32_t WriteChunk;
    int32_t ReadChunk;
  };
  const Case cases[] = {
      {1, false, 100000, 0, 4096},
      {9, false, 3000, 7, 1},
      {0, false, 5000, 1000, 333},
      {1, true, 100000, 17, 4096},
      {0, true, 1572864 + 5, 0, 65536},
      {0, true, 10, 1, 3},
      {2, true, 0, 0, 16},
      {3, false, 0, 0, 16},
  };
  Fixture f;
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "e" + std::to_string(i++);
    const std::string data = Noise(c.Size, static_cast<uint32_t>(i));
    f.Put(name, data, c.Level, c.Encrypt, "pässword", c.WriteChunk);
    EXPECT_EQ(f.Get(name, "pässword", c.ReadChunk), data) << name;
  }
}

TEST(ZipStreams, WriteStreamPositionAndRefusals) {
  for (uint8_t level : {0, 1}) {
    Fixture f;
    auto s = f.Zip.CreateWriteStreamEx("x", level);
    std::string data(100, 'd');
    s->Write(data.data(), 100);
    EXPECT_EQ(s->Seek(0, soCurrent), 100);
    EXPECT_EQ(s->Write(data.data(), 0), 0);
    EXPECT_EQ(ErrorOf([&] { s->Seek(1, soCurrent); }), "Failed to move along the data stream");
    EXPECT_EQ(ErrorOf([&] { s->GetSize(); }), "Failed to move along the data stream");
    char c;
    EXPECT_EQ(ErrorOf([&] { s->Read(&c, 1); }), "Stream read error");
    s->Commit();
    EXPECT_EQ(ErrorOf([&] { s->Write("x", 1); }), "Stream already completed");
  }
}

void* NoMemory(size_t) { return nullptr; }

TEST(ZipStreams, ZlibFailuresRaiseTheirMessages) {
  Fixture f;
  f.Put("packed", Noise(5000), 1);
  f.Put("stored", "plain", 0);
  {
    auto s = f.Zip.CreateWriteStreamEx("x", 1);
    QZ_ZipCrypt::SetZAllocProc(&NoMemory);
    EXPECT_EQ(ErrorOf([&] { s->Write("abc", 3); }), "Insufficient memory");
    QZ_ZipCrypt::SetZAllocProc(nullptr);
    s->Abort();
  }
  QZ_ZipCrypt::SetZAllocProc(&NoMemory);
  std::unique_ptr<TQZZipInputStream> r;
  EXPECT_EQ(ErrorOf([&] { f.Zip.OpenReadStream("packed", r); }), "Insufficient memory");
  EXPECT_EQ(f.Get("stored"), "plain");  // stored data needs no zlib
  QZ_ZipCrypt::SetZAllocProc(nullptr);
  EXPECT_EQ(f.Get("packed"), Noise(5000));

  auto s = f.Zip.CreateWriteStreamEx("broken", 1);
  s->Write("abc", 3);
  TQZZipStreamsTestPeer::BreakDeflate(*s);
  EXPECT_EQ(ErrorOf([&] { s->Write("def", 3); }), "Data compression error");
  s->Abort();
  s.reset();
  EXPECT_EQ(f.Zip.EntryCount(), 2);
}

TEST(ZipStreams, MD5OfTheUncompressedData) {
  Fixture f;
  const std::string data = Noise(5000);
  f.Put("m", data);
  const TQZDirItem* e = f.Zip.GetEntry(0);
  ASSERT_TRUE(e->HasMD5);
  TQZMD5Digest d;
  MD5Digest(d, data.data(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(e->MD5, d);
  f.Put("enc", data, 1, true, "pw");
  EXPECT_FALSE(f.Zip.GetEntry(1)->HasMD5);  // no digest of plain data beside encrypted data
}

TEST(ZipStreams, ReadStreamSeeksForwardOnly) {
  Fixture f;
  const std::string data = Noise(20000);
  f.Put("d", data);
  auto s = f.Open("d");
  EXPECT_EQ(s->GetSize(), 20000);
  char buf[100];
  ASSERT_EQ(s->Read(buf, 100), 100);
  EXPECT_EQ(s->Seek(0, soCurrent), 100);
  EXPECT_EQ(ErrorOf([&] { s->Seek(100, soBeginning); }),
            "It is possible to move only forward in the data stream");
  EXPECT_EQ(ErrorOf([&] { s->Seek(-1, soCurrent); }),
            "It is possible to move only forward in the data stream");
  EXPECT_EQ(s->Seek(1000, soBeginning), 1000);
  ASSERT_EQ(s->Read(buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(1000, 10));
  EXPECT_EQ(s->Seek(0, soEnd), 20000);
  EXPECT_EQ(s->Read(buf, 10), 0);
  EXPECT_EQ(s->Seek(0, soBeginning), 0);  // restart
  ASSERT_EQ(s->Read(buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(0, 10));
  EXPECT_EQ(ErrorOf([&] { s->Seek(30000, soBeginning); }), "Stream read error");
  EXPECT_EQ(ErrorOf([&] { s->Write(buf, 1); }), "Stream write error");
}

TEST(ZipStreams, RestartedEncryptedStreamDecryptsAgain) {
  for (uint8_t level : {0, 1}) {
    Fixture f;
    const std::string data = Noise(50000);
    f.Put("a", data, level, true, "secret");
    f.Put("b", Noise(100, 9), level, true, "other");
    auto s = f.Open("a", "secret");
    std::string part(1000, '\0');
    ASSERT_EQ(s->Read(part.data(), 1000), 1000);
    EXPECT_EQ(f.Get("b", "other"), Noise(100, 9));  // another entry in between
    ASSERT_EQ(s->Seek(0, soBeginning), 0);
    std::string all(data.size(), '\0');
    int32_t got = 0;
    for (int32_t n; (n = s->Read(all.data() + got, 4096)) > 0;) got += n;
    EXPECT_EQ(all, data) << int(level);
  }
}

// A wrong password that the 2-byte verifier lets through reads like damaged data: every
// inflate or authentication failure says so, and a stored entry delivers no byte before its
// authentication code is checked.
TEST(ZipStreams, WrongPasswordAndDamagedEncryptedData) {
  for (uint8_t level : {0, 1}) {
    Fixture f;
    f.Put("e", Noise(3000), level, true, "right");
    try {
      std::unique_ptr<TQZZipInputStream> s;
      f.Zip.OpenReadStream("e", s, "wrong");
      FAIL();
    } catch (const EStackLess& e) {
      EXPECT_EQ(e.Message(), "Wrong password");
    }
    f.Zip.Deactivate();
    // Flip bits of the data, near its start and its end, then of the authentication code.
    const std::vector<uint8_t> good = f.Stream.Data();
    const int64_t dataStart = 30 + 1 + 11 + 16 + 2;
    const int64_t macStart = 30 + 1 + 11 + int64_t{Get32(good, 18)} - 10;
    for (int64_t at : {dataStart, dataStart + 100, macStart - 1, macStart + 5}) {
      for (uint8_t bits : {0x10, 0xFF}) {
        auto bytes = good;
        bytes[static_cast<size_t>(at)] ^= bits;
        TQZMemoryStream ms(bytes);
        TQZZipArchive zip;
        zip.Open(&ms);
        std::unique_ptr<TQZZipInputStream> s;
        ASSERT_TRUE(zip.OpenReadStream("e", s, "right"));
        std::string buf(4000, '\0');
        int64_t delivered = 0;
        EXPECT_EQ(ErrorOf([&] {
                    for (int32_t n; (n = s->Read(buf.data(), 1000)) > 0;) delivered += n;
                  }),
                  "Wrong password or damaged data")
            << int(level) << " " << at;
        if (level == 0) {
          EXPECT_EQ(delivered, 0) << at;
        }
        s.reset();
        zip.Deactivate();
      }
    }
  }
}

// While alive, every salt is 16 bytes of 0x5A.
struct TFixedSalt {
  TFixedSalt() {
    QZ_CryptoRandom::SetHardwareStepProc(+[](uint64_t&) noexcept { return false; });
    QZ_CryptoRandom::SetSystemRandomProc(+[](void* buffer, int32_t count) noexcept {
      std::memset(buffer, 0x5A, static_cast<size_t>(count));
      return true;
    });
  }
  ~TFixedSalt() {
    QZ_CryptoRandom::SetHardwareStepProc(nullptr);
    QZ_CryptoRandom::SetSystemRandomProc(nullptr);
  }
};

// Under that salt "wrong-8829" has the 2-byte verifier of "right" (one password in 65,536
// does; this one was found by a search). It passes the verifier, and what it decrypts reads
// like damaged data: no zlib message, and no byte of a stored entry.
TEST(ZipStreams, WrongPasswordThatPassesTheVerifier) {
  TFixedSalt salt;
  for (uint8_t level : {0, 1}) {
    for (const std::string& data : {Noise(3000), std::string("x"), std::string()}) {
      Fixture f;
      f.Put("e", data, level, true, "right");
      EXPECT_EQ(f.Get("e", "right"), data);
      EXPECT_EQ(ErrorOf([&] { f.Get("e", "wrong"); }), "Wrong password");
      int64_t delivered = 0;
      EXPECT_EQ(ErrorOf([&] {
                  std::unique_ptr<TQZZipInputStream> s;
                  ASSERT_TRUE(f.Zip.OpenReadStream("e", s, "wrong-8829"));
                  char buf[1000];
                  for (int32_t n; (n = s->Read(buf, sizeof buf)) > 0;) delivered += n;
                }),
                "Wrong password or damaged data")
          << int(level) << " " << data.size();
      if (level == 0) {
        EXPECT_EQ(delivered, 0) << data.size();
      }
    }
  }
}

TEST(ZipStreams, DamagedDeflatedDataIsNoticedByTheEnd) {
  Fixture f;
  const std::string data = Noise(50000);
  f.Put("z", data, 1);
  f.Zip.Deactivate();
  auto bytes = f.Stream.Data();
  bytes[30 + 1 + 200] ^= 0x55;
  TQZMemoryStream ms(bytes);
  TQZZipArchive zip;
  zip.Open(&ms);
  std::unique_ptr<TQZZipInputStream> s;
  ASSERT_TRUE(zip.OpenReadStream("z", s));
  std::string buf(8192, '\0');
  const std::string error = ErrorOf([&] {
    while (s->Read(buf.data(), 8192) > 0) {
    }
  });
  EXPECT_TRUE(error == "Compressed data stream error" || error == "Data error") << error;
  s.reset();
  zip.Deactivate();
}

// The compressed input can run out while inflate still holds output of the bits it took in
// (the rest of a match, the symbols behind it): a read that fills its buffer then must not end
// the entry early. Whether that happens depends on where the last codes fall in the last byte,
// so short entries of a random prefix and its repeats cover many endings, each read back with
// every read size and skipped to its end from many positions.
TEST(ZipStreams, EveryReadSizeReadsTheWholeEntry) {
  std::mt19937 rng(5);
  for (size_t prefix = 1; prefix <= 24; ++prefix) {
    for (size_t repeat : {10, 100, 300}) {
      std::string unit(prefix, '\0');
      for (char& c : unit) c = static_cast<char>(rng());
      std::string data;
      while (data.size() < prefix + repeat) data += unit;
      data.resize(prefix + repeat);
      const uint8_t level = prefix % 3 == 0 ? 9 : 2;
      const bool encrypt = prefix % 4 == 0;
      SCOPED_TRACE("prefix " + std::to_string(prefix) + ", repeat " + std::to_string(repeat));
      Fixture f;
      f.Put("e", data, level, encrypt, "pässword");
      const int32_t size = static_cast<int32_t>(data.size());
      // One stream, read again from its start (a fresh key derivation per read would be slow).
      auto s = f.Open("e", "pässword");
      std::string buffer(static_cast<size_t>(size) + 1, '\0');
      for (int32_t chunk = 1; chunk <= size + 1; ++chunk) {
        std::string read;
        const std::string error = ErrorOf([&] {
          s->Seek(0, soBeginning);
          for (int32_t n; (n = s->Read(buffer.data(), chunk)) > 0;)
            read.append(buffer.data(), static_cast<size_t>(n));
        });
        ASSERT_EQ(error, testing::kNoError) << "read size " << chunk;
        ASSERT_EQ(read, data) << "read size " << chunk;
      }
      for (int32_t at = 0; at <= size; at += 7) {
        s->Seek(0, soBeginning);
        ASSERT_EQ(s->Read(buffer.data(), at), at);
        EXPECT_EQ(s->Seek(0, soEnd), size) << "from " << at;
      }
    }
  }
}

// Compressed data larger than one input block is read on across the refills.
TEST(ZipStreams, CompressedDataBeyondOneInputBlock) {
  Fixture f;
  std::mt19937 rng(11);
  std::string data(1200000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  f.Put("big", data, 1);
  ASSERT_GT(f.Zip.GetEntry(0)->CompressedSize(), 1048576);
  for (int32_t chunk : {4096, 65536, 1048576 + 3}) EXPECT_EQ(f.Get("big", {}, chunk), data);
}

}  // namespace
}  // namespace qz
