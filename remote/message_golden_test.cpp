// Golden messages: the request and reply of every method of the wire test description
// (tools/idlgen/testdata/wire.idl: every value kind in every direction), written from the
// generator's layouts with deterministic sample values, compared byte for byte with the
// committed files in remote/testdata/golden/ (the web client's codec is held to the same
// files). TAVRELO_UPDATE_GOLDENS=1 rewrites them. Then the same messages, cut short and
// damaged at random, must be refused cleanly: no crash, no large allocation, an error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "core/testing/error_of.h"
#include "core/testing/source_dir.h"
#include "remote/message_layout.h"
#include "remote/testing/wire_samples.h"
#include "tools/idlgen/testdata/sample_intf_ids.h"
#include "tools/idlgen/testdata/wire_intf_ids.h"

namespace qz {

// Generated from the wire description (its header is not included: the test description's
// stand-in IQZWorkItem would meet core's).
void RegisterWireRemoteInterfaces();

namespace {

using testing::DecodeMessage;
using testing::SampleReply;
using testing::SampleRequest;
using testing::SampleValues;
using testing::TStandInResolver;
using testing::TWireValue;

std::filesystem::path GoldenDir() { return testing::SourceDir() / "remote/testdata/golden"; }

std::string Bytes(const TQZMessageDynamicData& m) {
  return std::string(reinterpret_cast<const char*>(m.Data()), static_cast<size_t>(m.DataSize()));
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Compares with the committed golden file (or rewrites it).
void ExpectGolden(const std::string& name, const std::string& bytes) {
  const auto path = GoldenDir() / (name + ".bin");
  if (std::getenv("TAVRELO_UPDATE_GOLDENS")) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " missing";
  EXPECT_EQ(ReadFile(path), bytes) << name << " differs from its golden file";
}

// The methods of the wire description, in id order.
std::vector<const TQZMethodLayout*> WireMethods() {
  RegisterWireRemoteInterfaces();
  std::vector<const TQZMethodLayout*> out;
  for (int32_t id = IQZWireKinds_Integers_MethodID;
       id <= IQZWireCalcFuncDescs_GetFuncDescs_MethodID; ++id) {
    if (const TQZMethodLayout* l = FindMethodLayout(id)) out.push_back(l);
  }
  return out;
}

std::string FileName(const TQZMethodLayout& l) {
  std::string s = l.Name;
  for (char& c : s)
    if (c == '.' || c == '~') c = '_';
  return s;
}

TEST(WireGolden, LayoutsComeFromTheGenerator) {
  RegisterWireRemoteInterfaces();
  const TQZMethodLayout* funcs = FindMethodLayout(IQZWireCalcFuncDescs_GetFuncDescs_MethodID);
  ASSERT_NE(funcs, nullptr);
  EXPECT_EQ(funcs->Request.StaticDataSize, 33);
  EXPECT_EQ(funcs->Reply.StaticDataSize, 24);
  EXPECT_EQ(funcs->Reply.Slots[0].Type->Element->FieldCount, 7);
  const TQZMethodLayout* info = FindMethodLayout(IQZWireKinds_GetItemInfo_MethodID);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Reply.StaticDataSize, 59);
  std::vector<int32_t> offsets;
  for (const TQZWireSlot& s : info->Reply.SlotSpan()) offsets.push_back(s.Offset);
  EXPECT_EQ(offsets, (std::vector<int32_t>{20, 24, 28, 29, 30, 31, 35, 43, 51}));
  EXPECT_EQ(IQZWireKinds_GetItemInfo_ReplySize, 59);
  // A record without described fields gives its methods no layout.
  EXPECT_EQ(FindMethodLayout(IQZWireKinds_Opaque_MethodID), nullptr);
  // The twin answers a work item.
  const TQZMethodLayout* twin = FindMethodLayout(IQZWireKinds_ComputeAsync_MethodID);
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(twin->Reply.StaticDataSize, 28);
  EXPECT_EQ(twin->Reply.Slots[0].Type->InterfaceID, IQZWorkItem_InterfaceID);
  EXPECT_TRUE(FindMethodLayout(IQZWireKinds_Notify_MethodID)->OneWay);
}

TEST(WireGolden, EveryMethodMatchesItsGoldenMessages) {
  const auto methods = WireMethods();
  ASSERT_EQ(methods.size(), 17u);
  for (const TQZMethodLayout* l : methods) {
    SCOPED_TRACE(l->Name);
    TStandInResolver r;
    ExpectGolden(FileName(*l) + ".request", Bytes(*SampleRequest(*l, r)));
    if (!l->OneWay) ExpectGolden(FileName(*l) + ".reply", Bytes(*SampleReply(*l, r)));
  }
}

TEST(WireGolden, GoldenMessagesReadBackToTheirSampleValues) {
  for (const TQZMethodLayout* l : WireMethods()) {
    SCOPED_TRACE(l->Name);
    for (bool reply : {false, true}) {
      if (reply && l->OneWay) continue;
      const TQZMessageLayout& layout = reply ? l->Reply : l->Request;
      const std::string bytes =
          ReadFile(GoldenDir() / (FileName(*l) + (reply ? ".reply.bin" : ".request.bin")));
      Ref<TQZMessageDynamicData> m = NewMessageData();
      m->AssignReceived(bytes.data(), static_cast<int32_t>(bytes.size()));
      m->CheckReceivedHeader();
      EXPECT_EQ(m->get_MessageType(),
                reply ? mtResponse : (l->OneWay ? mtNotification : mtRequest));
      TStandInResolver r;
      EXPECT_TRUE(DecodeMessage(*m, layout, &r) == SampleValues(layout, r));
      if (!reply) {
        EXPECT_EQ(m->MethodID(), l->MethodID);
      }
    }
  }
}

// Decodes damaged bytes: either the values or a clean error; what was decoded never holds
// more text than the message had bytes.
void DecodeDamaged(const std::string& bytes, const TQZMessageLayout& layout) {
  Ref<TQZMessageDynamicData> m = NewMessageData();
  try {
    m->AssignReceived(bytes.data(), static_cast<int32_t>(bytes.size()));
    m->CheckReceivedHeader();
    TStandInResolver r;
    const std::vector<TWireValue> values = DecodeMessage(*m, layout, &r);
    EXPECT_LE(testing::TextBytes(values), 3 * bytes.size());
  } catch (const Exception&) {
  }
}

TEST(WireRobustness, TruncatedMessagesRaiseCleanly) {
  for (const TQZMethodLayout* l : WireMethods()) {
    TStandInResolver r;
    const std::string request = Bytes(*SampleRequest(*l, r));
    for (size_t n = 0; n < request.size(); ++n) {
      Ref<TQZMessageDynamicData> m = NewMessageData();
      m->AssignReceived(request.data(), static_cast<int32_t>(n));
      // A cut message never decodes as if whole: the header check, the parameter area or a
      // value behind it fails.
      EXPECT_NE(testing::ErrorOf<Exception>([&] {
                  m->CheckReceivedHeader();
                  DecodeMessage(*m, l->Request, &r);
                }),
                testing::kNoError)
          << l->Name << " cut at " << n;
    }
  }
}

TEST(WireRobustness, RandomDamageNeverCrashes) {
  std::mt19937 rng(20240611);
  for (const TQZMethodLayout* l : WireMethods()) {
    TStandInResolver r;
    for (bool reply : {false, true}) {
      if (reply && l->OneWay) continue;
      const std::string good = Bytes(*(reply ? SampleReply(*l, r) : SampleRequest(*l, r)));
      const TQZMessageLayout& layout = reply ? l->Reply : l->Request;
      for (int round = 0; round < 300; ++round) {
        std::string bad = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) {
          const size_t at = rng() % bad.size();
          // Large lengths and counts are the interesting damage: set whole words too.
          if (rng() % 3 == 0 && at + 4 <= bad.size()) {
            const uint32_t word = rng() % 2 ? 0x7FFFFFFFu : rng();
            std::memcpy(bad.data() + at, &word, 4);
          } else {
            bad[at] = static_cast<char>(rng());
          }
        }
        DecodeDamaged(bad, layout);
      }
      // Random bytes behind a valid header.
      for (int round = 0; round < 100; ++round) {
        std::string noise = good.substr(0, reply ? CommonHeaderSize : RequestHeaderSize);
        const size_t extra = rng() % 200;
        for (size_t i = 0; i < extra; ++i) noise.push_back(static_cast<char>(rng()));
        DecodeDamaged(noise, layout);
      }
    }
  }
}

}  // namespace
}  // namespace qz
