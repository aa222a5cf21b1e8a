/*
 * Checks how the hardware and system phases share a buffer, and what happens when either fails.
 * Scripted functions replace both generators, which makes the bytes, the number of steps and the
 * handover point exact on any processor. They are plain function pointers without a context
 * argument, so the script and its records live in globals that the fixture resets before each
 * test. The remaining tests use the real generators and assert only what holds whatever the
 * processor supports.
 */
#include "storage/random_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/errors/exceptions.h"

namespace qz {
namespace {

bool FailingGenerator(void*, int32_t) noexcept { return false; }

// A scripted processor generator: answers the queued values in order, then fails.
std::vector<uint64_t> gSteps;
int gStepCalls = 0;
bool ScriptedStep(uint64_t& value) noexcept {
  // Counted before the empty check, so failed steps show up in the total too.
  ++gStepCalls;
  if (gSteps.empty()) return false;
  value = gSteps.front();
  gSteps.erase(gSteps.begin());
  return true;
}

// A system generator that records where it was asked to fill and fills with 0xAA.
std::vector<std::pair<uintptr_t, int32_t>> gSystemCalls;
bool RecordingGenerator(void* buffer, int32_t count) noexcept {
  gSystemCalls.emplace_back(reinterpret_cast<uintptr_t>(buffer), count);
  std::memset(buffer, 0xAA, static_cast<size_t>(count));
  return true;
}

class RandomBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    gSteps.clear();
    gStepCalls = 0;
    gSystemCalls.clear();
  }
  // The installed functions are process-wide and would otherwise leak into later tests.
  void TearDown() override {
    QZ_CryptoRandom::SetSystemRandomProc(nullptr);
    QZ_CryptoRandom::SetHardwareStepProc(nullptr);
  }
};

TEST_F(RandomBytes, ThirteenBytesTakeTwoHardwareStepsLowByteFirst) {
  QZ_CryptoRandom::SetHardwareStepProc(&ScriptedStep);
  QZ_CryptoRandom::SetSystemRandomProc(&RecordingGenerator);
  gSteps = {0x0807060504030201ull, 0x11100F0E0D0C0B09ull};
  uint8_t buf[13] = {};
  QZ_CryptoRandom::GetRandomBytes(buf, 13);
  // The second value has no 0x0A byte, so 0x0B follows 0x09 here; its top bytes 0x0F, 0x10 and
  // 0x11 do not fit into 13 bytes and are dropped.
  const uint8_t expected[13] = {1, 2, 3, 4, 5, 6, 7, 8, 0x09, 0x0B, 0x0C, 0x0D, 0x0E};
  EXPECT_EQ(std::memcmp(buf, expected, 13), 0);
  EXPECT_EQ(gStepCalls, 2);
  EXPECT_TRUE(gSystemCalls.empty());  // the processor delivered everything
}

TEST_F(RandomBytes, AFailedSecondStepLeavesBytesEightToTwelveToTheProvider) {
  QZ_CryptoRandom::SetHardwareStepProc(&ScriptedStep);
  QZ_CryptoRandom::SetSystemRandomProc(&RecordingGenerator);
  gSteps = {0x0807060504030201ull};  // the second step fails
  uint8_t buf[13] = {};
  TQZRandomSource source;
  QZ_CryptoRandom::InitRandomSource(source, true);
  // Holds even on processors without RDRAND, because an installed step counts as usable.
  EXPECT_TRUE(source.UseHardware);
  QZ_CryptoRandom::FillRandom(source, buf, 13);
  QZ_CryptoRandom::ReleaseRandomSource(source);
  const uint8_t expected[13] = {1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(std::memcmp(buf, expected, 13), 0);
  EXPECT_EQ(gStepCalls, 2);  // the failed step is not repeated
  ASSERT_EQ(gSystemCalls.size(), 1u);
  // The system generator must start right behind the 8 hardware bytes and get only the missing 13
  // - 8 = 5, leaving the delivered ones alone.
  EXPECT_EQ(gSystemCalls[0].first, reinterpret_cast<uintptr_t>(buf + 8));
  EXPECT_EQ(gSystemCalls[0].second, 5);
}

TEST_F(RandomBytes, FailingHardwareAndProviderRaise) {
  // SetUp emptied the queue, so the first step already returns false and all 16 bytes fall to the
  // failing system generator.
  QZ_CryptoRandom::SetHardwareStepProc(&ScriptedStep);  // fails at once
  QZ_CryptoRandom::SetSystemRandomProc(&FailingGenerator);
  uint8_t buf[16] = {};
  try {
    QZ_CryptoRandom::GetRandomBytes(buf, 16);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Failed to generate random bytes");
  }
  // The 7s are markers: a failed step must leave the caller's value as it was.
  uint64_t v = 7;
  uint32_t w = 7;
  EXPECT_FALSE(QZ_CryptoRandom::RdRand64(v));
  EXPECT_FALSE(QZ_CryptoRandom::RdRand32(w));
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(w, 7u);
}

TEST_F(RandomBytes, FillsEveryByteAndDiffersBetweenCalls) {
  // 37 is not a multiple of 8, so a full hardware fill ends with a partial step of 5 bytes.
  std::vector<uint8_t> a(37, 0), b(37, 0);
  QZ_CryptoRandom::GetRandomBytes(a.data(), 37);
  QZ_CryptoRandom::GetRandomBytes(b.data(), 37);
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<uint8_t>(37, 0));

  // A count of zero succeeds without touching the buffer.
  uint8_t untouched[4] = {9, 9, 9, 9};
  QZ_CryptoRandom::GetRandomBytes(untouched, 0);
  EXPECT_EQ(untouched[0], 9);
}

TEST_F(RandomBytes, AFailingGeneratorRaisesInsteadOfLeavingTheBufferAsItWas) {
  QZ_CryptoRandom::SetSystemRandomProc(&FailingGenerator);
  TQZRandomSource source;
  // Were hardware allowed, a processor with RDRAND could fill all 16 bytes and the failing
  // generator would never be asked.
  QZ_CryptoRandom::InitRandomSource(source, false);  // everything from the system generator
  uint8_t salt[16] = {};
  try {
    QZ_CryptoRandom::FillRandom(source, salt, sizeof salt);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Failed to generate random bytes");
  }
  // The lower-level call reports the same failure by its result instead of raising.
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
    // Only the upper bound is certain, since a real step may fail at any point and cut the fill
    // short.
    EXPECT_LE(QZ_CryptoRandom::HardwareRandomBytes(buf, 13), 13);
  }
  char vendor[13];
  QZ_CryptoRandom::GetCPUVendor(vendor);
  // The check runs one way only: another vendor rules RDRAND out, but an Intel processor may still
  // lack it.
  if (std::strcmp(vendor, "GenuineIntel") != 0) {
    EXPECT_FALSE(usable);
  }
}

}  // namespace
}  // namespace qz
