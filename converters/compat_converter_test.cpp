/*
 * Checks how a converter registry picks the converters for a stored version, remembers the last
 * pick and keeps its linked records in order. The fixture links four records to fake converters
 * that do little but report a version, and the tests query the registry directly or through
 * Chosen, which reduces a pick to its version strings. The call counter is shared by the whole
 * process, so its readings are only compared with one another.
 */
#include "converters/compat_converter.h"

#include <gtest/gtest.h>

#include <atomic>

#include "converters/testing/converter_test_utils.h"
#include "converters/xml_converter.h"
#include "core/errors/exceptions.h"
#include "core/platform/versions.h"

namespace qz {
namespace {

std::atomic<int> gVersionCalls{0};

// A converter that only has a version (counts how often it is asked for it).
template <int N>
class TVersioned : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TVersioned, TQZXPathXmlStreamCompatConverter)

 public:
  // Each instantiation has its own string, so the four classes can report different versions.
  static inline std::string Version;
  std::string GetVersion() const override {
    ++gVersionCalls;
    return Version;
  }
  std::string GetXPath() const override { return "./Nothing"; }
  bool ConvertNodes(const IDOMNodeList&) const override { return true; }
};

struct RegistryFixture : ::testing::Test {
  TQZCustomCompatConverterRegistry registry;
  // Declared after the registry, so the records are destroyed before it.
  TQZCustomCompatConverterRegistrator r0, r1, r2, r3;
  void SetUp() override {
    // Registry order is not version order.
    TVersioned<0>::Version = "6.0.0";
    TVersioned<1>::Version = "6.0.0-beta.2";
    TVersioned<2>::Version = "6.0.0-beta.4";
    TVersioned<3>::Version = "6.1.0";
    r0.Init(registry, ConverterClass<TVersioned<0>>());
    r1.Init(registry, ConverterClass<TVersioned<1>>());
    r2.Init(registry, ConverterClass<TVersioned<2>>());
    r3.Init(registry, ConverterClass<TVersioned<3>>());
  }
  // Calls GetVersion on each chosen converter and so raises gVersionCalls itself; a test that
  // counts calls has to query the registry directly.
  std::vector<std::string> Chosen(std::string_view version) {
    TQZConverters choice;
    registry.GetConvertersForVersion(choice, version);
    std::vector<std::string> versions;
    for (auto* c : choice.Converters)
      versions.push_back(dynamic_cast<const TQZCustomCompatConverter*>(c)->GetVersion());
    return versions;
  }
};

TEST_F(RegistryFixture, ChoosesNewerVersionsInRegistryOrder) {
  using V = std::vector<std::string>;
  // A converter is chosen when its version is newer than the stored one. For "6.0.0-beta.3" that
  // drops only beta.2, and the release 6.0.0 counts as newer than its own betas. Build data does
  // not matter ("6.1.0+build.7" ranks as 6.1.0), and an empty version selects the same converters
  // as "0.0.0-0".
  const struct {
    const char* stored;
    V expected;
  } cases[] = {
      {"6.0.0-beta.3", {"6.0.0", "6.0.0-beta.4", "6.1.0"}},
      {"6.0.0", {"6.1.0"}},
      {"6.0.0-beta.4", {"6.0.0", "6.1.0"}},
      {"0.0.0-0", {"6.0.0", "6.0.0-beta.2", "6.0.0-beta.4", "6.1.0"}},
      {"", {"6.0.0", "6.0.0-beta.2", "6.0.0-beta.4", "6.1.0"}},
      {"6.1.0", {}},
      {"6.1.0+build.7", {}},
      {"7.0.0-alpha", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Chosen(c.stored), c.expected) << c.stored;
}

TEST_F(RegistryFixture, CachesTheLastChoice) {
  TQZConverters a, b, c;
  registry.GetConvertersForVersion(a, "6.0.0");
  const int afterFirst = gVersionCalls.load();
  registry.GetConvertersForVersion(b, "6.0.0");
  EXPECT_EQ(gVersionCalls.load(), afterFirst);  // no comparison again
  EXPECT_EQ(b.Converters, a.Converters);
  EXPECT_EQ(b.Version, "6.0.0");
  registry.GetConvertersForVersion(c, "6.0.0-beta.3");
  EXPECT_GT(gVersionCalls.load(), afterFirst);
  EXPECT_EQ(c.Converters.size(), 3u);
  const int afterThird = gVersionCalls.load();
  registry.GetConvertersForVersion(a, "6.0.0");  // the cache now holds the other version
  EXPECT_GT(gVersionCalls.load(), afterThird);
}

TEST_F(RegistryFixture, UnlinkingKeepsTheOrder) {
  // Takes a record out of the middle, then the first and the last, so that each kind of relinking
  // is covered and r2 ends up as both ends of the list.
  r1.Finalize();
  EXPECT_EQ(Chosen("0.0.0-0"), (std::vector<std::string>{"6.0.0", "6.0.0-beta.4", "6.1.0"}));
  r0.Finalize();
  r3.Finalize();
  EXPECT_EQ(registry.First, &r2);
  EXPECT_EQ(registry.Last, &r2);
  EXPECT_EQ(r0.Owner, nullptr);
  r2.Finalize();
  EXPECT_EQ(registry.First, nullptr);
  // The same version was queried above with three results, so a pick remembered from before the
  // unlinking would show up here.
  EXPECT_TRUE(Chosen("0.0.0-0").empty());
}

TEST_F(RegistryFixture, InvalidStoredVersionRaisesTheVersionError) {
  TQZConverters choice;
  try {
    registry.GetConvertersForVersion(choice, "6.x");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "\"6.x\" is not a valid version number");
  }
  // The failed call left no broken cache behind.
  EXPECT_EQ(Chosen("6.0.0"), std::vector<std::string>{"6.1.0"});
}

TEST(ConverterRegistry, EmptyOrMissingRegistryChoosesNothing) {
  // Starts with an entry and a version, so the checks prove that the call clears old contents.
  TQZConverters choice{{nullptr}, "x"};
  GetConvertersForVersion(nullptr, choice, "6.0.0");
  EXPECT_TRUE(choice.Converters.empty());
  EXPECT_EQ(choice.Version, "");
  TQZCustomCompatConverterRegistry empty;
  empty.GetConvertersForVersion(choice, "not a version");  // nothing to compare with
  EXPECT_TRUE(choice.Converters.empty());
}

TEST(ConverterRegistry, DestroyingTheRegistryUnlinksRecords) {
  // Outlives the registry on purpose: its Owner must be reset, or it would point to a destroyed
  // object.
  TQZCustomCompatConverterRegistrator record;
  {
    TQZCustomCompatConverterRegistry registry;
    record.Init(registry, ConverterClass<TVersioned<0>>());
    EXPECT_EQ(record.Owner, &registry);
  }
  EXPECT_EQ(record.Owner, nullptr);
}

TEST(ConverterRegistry, ProcessRegistryHoldsTheConvertersInAscendingVersions) {
  TQZCompatConverterRegistry* registry = GetConverters();
  ASSERT_NE(registry, nullptr);
  std::string previous = "0.0.0-0";
  for (auto* r = registry->First; r; r = r->Next) {
    auto* cls = dynamic_cast<const TQZCustomCompatConverter*>(r->ConverterClass);
    ASSERT_NE(cls, nullptr);
    // Compares neighbours only, which is enough for the whole list to be ascending.
    EXPECT_FALSE(IsNewerVersion(previous, cls->GetVersion(), false))
        << cls->ClassName() << " " << cls->GetVersion();
    previous = cls->GetVersion();
  }
}

}  // namespace
}  // namespace qz
