#include "storage/random_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/exceptions.h"

namespace qz {
namespace {

bool FailingGenerator(void*, int32_t) noexcept { return false; }

class RandomBytes : public ::testing::Test {
 protected:
  void TearDown() override { QZ_CryptoRandom::SetSystemRandomProc(nullptr); }
};

TEST_F(RandomBytes, FillsEveryByteAndDiffersBetweenCalls) {
  std::vector<uint8_t> a(37, 0), b(37, 0);
  QZ_CryptoRandom::GetRandomBytes(a.data(), 37);
  QZ_CryptoRandom::GetRandomBytes(b.data(), 37);
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<uint8_t>(37, 0));

  uint8_t untouched[4] = {9, 9, 9, 9};
  QZ_CryptoRandom::GetRandomBytes(untouched, 0);
  EXPECT_EQ(untouched[0], 9);
}

TEST_F(RandomBytes, AFailingGeneratorRaisesInsteadOfLeavingTheBufferAsItWas) {
  QZ_CryptoRandom::SetSystemRandomProc(&FailingGenerator);
  TQZRandomSource source;
  QZ_CryptoRandom::InitRandomSource(source, false);  // everything from the system generator
  uint8_t salt[16] = {};
  try {
    QZ_CryptoRandom::FillRandom(source, salt, sizeof salt);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Failed to generate random bytes");
  }
  EXPECT_FALSE(QZ_CryptoRandom::SystemRandomBytes(salt, 16));
}

TEST_F(RandomBytes, HardwareGeneratorFollowsTheDetection) {
  const bool usable = QZ_CryptoRandom::DetectRdRand();
  EXPECT_EQ(QZ_CryptoRandom::DetectRdRand(), usable);  // tested once, then fixed
  uint64_t v = 0x1234;
  uint32_t w = 0x1234;
  uint8_t buf[13] = {};
  if (!usable) {
    EXPECT_FALSE(QZ_CryptoRandom::RdRand64(v));
    EXPECT_FALSE(QZ_CryptoRandom::RdRand32(w));
    EXPECT_EQ(v, 0x1234u);
    EXPECT_EQ(QZ_CryptoRandom::HardwareRandomBytes(buf, 13), 0);
  } else {
    EXPECT_LE(QZ_CryptoRandom::HardwareRandomBytes(buf, 13), 13);
  }
  char vendor[13];
  QZ_CryptoRandom::GetCPUVendor(vendor);
  if (std::strcmp(vendor, "GenuineIntel") != 0) {
    EXPECT_FALSE(usable);
  }
}

}  // namespace
}  // namespace qz
