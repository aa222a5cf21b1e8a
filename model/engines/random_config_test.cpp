// The wyrand generator and wyhash against values computed independently, the seeds and their
// sources, and the random configurator: its settings, its runs, its stored form and its
// generator under concurrent runs.
#include "model/engines/random_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config_tree.h"
#include "config/config_xml.h"
#include "config/published_props.h"
#include "core/testing/error_of.h"
#include "model/model_module.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"
#include "storage/random_bytes.h"

namespace qz {
namespace {

using testing::ErrorOf;

// The reference values below were computed with a few lines of Python over plain integers:
//   M = 2**64 - 1
//   def next(s): s = (s + 0xA0761D6478BD642F) & M; r = s * (s ^ 0xE7037ED1A0B428DB)
//                return s, ((r >> 64) ^ r) & M
// NextDouble = (next >> 12) * 2.0**-52, NextBelow(n) = (next * n) >> 64.
constexpr uint64_t kState0[] = {0x111CB3A78F59A58Eull, 0xCEABD938FF4E856Dull, 0x61FB51318F47D2A4ull,
                                0x78BD03C491909760ull};
constexpr uint64_t kSeed12345[] = {0x3440F9F469810C7Bull, 0xC7949C1F48708594ull,
                                   0xDA980E922B5F67F8ull};
constexpr double kSeed12345Doubles[] = {0.20411646096318137, 0.7796113563894682,
                                        0.8538827044352479};
constexpr uint64_t kSeed12345Below10[] = {2, 7, 8, 7, 6, 8, 1, 3};
constexpr uint64_t kSeed12345BelowMax[] = {0x3440F9F469810C7Aull, 0xC7949C1F48708593ull};
// State 0xFFFFFFFF: the seed -1, zero-extended.
constexpr uint64_t kSeedMinus1[] = {0xDAE9D1DD872D9394ull, 0xF718D7C3F4FDA7A4ull};
// Polar method over the seed 12345 (Python's math.sqrt and math.log).
constexpr double kSeed12345Gaussian[] = {0.6227953715194663, 0.4054721752169009,
                                         0.8242992018777207};

// ---------------------------------------------------------------------------------------
// Replaced random sources.

// The processor step answers the values queued, then fails; the system generator fills with
// gSystemByte, or fails when gSystemFails.
std::vector<uint64_t> gSteps;
bool gSystemFails = false;
uint8_t gSystemByte = 0xAA;
int gSystemCalls = 0;

bool ScriptedStep(uint64_t& value) noexcept {
  if (gSteps.empty()) return false;
  value = gSteps.front();
  gSteps.erase(gSteps.begin());
  return true;
}
bool ScriptedSystem(void* buffer, int32_t count) noexcept {
  ++gSystemCalls;
  if (gSystemFails) return false;
  std::memset(buffer, gSystemByte, static_cast<size_t>(count));
  return true;
}

// Installs both replacements for one test and restores the real sources after it.
class ScriptedRandomSources {
 public:
  ScriptedRandomSources() {
    gSteps.clear();
    gSystemFails = false;
    gSystemByte = 0xAA;
    gSystemCalls = 0;
    QZ_CryptoRandom::SetHardwareStepProc(&ScriptedStep);
    QZ_CryptoRandom::SetSystemRandomProc(&ScriptedSystem);
  }
  ~ScriptedRandomSources() {
    QZ_CryptoRandom::SetHardwareStepProc(nullptr);
    QZ_CryptoRandom::SetSystemRandomProc(nullptr);
  }
  ScriptedRandomSources(const ScriptedRandomSources&) = delete;
  ScriptedRandomSources& operator=(const ScriptedRandomSources&) = delete;
};

constexpr const char* kNoRandomBytes = "Failed to generate random bytes";

// ---------------------------------------------------------------------------------------
// The generator.

TEST(RandomGenerator, SequencesMatchTheIndependentComputation) {
  // The first draw from state 0 is the mix of the increment itself.
  EXPECT_EQ(WyMix(kWyRandIncrement, kWyRandIncrement ^ kWyRandMixer), kState0[0]);
  uint64_t state = 0;
  for (uint64_t expected : kState0) EXPECT_EQ(RandomNextUInt64(state), expected);
  EXPECT_EQ(state, 4 * kWyRandIncrement);  // modulo 2^64

  SetRandomState(state, 12345);
  for (uint64_t expected : kSeed12345) EXPECT_EQ(RandomNextUInt64(state), expected);
  SetRandomState(state, 12345);
  for (double expected : kSeed12345Doubles) EXPECT_EQ(RandomNextDouble(state), expected);
  SetRandomState(state, 12345);
  for (uint64_t expected : kSeed12345Below10) EXPECT_EQ(RandomNextBelow(state, 10), expected);
  SetRandomState(state, 12345);
  for (uint64_t expected : kSeed12345BelowMax)
    EXPECT_EQ(RandomNextBelow(state, ~uint64_t{0}), expected);
  SetRandomState(state, 0xFFFFFFFFull);
  for (uint64_t expected : kSeedMinus1) EXPECT_EQ(RandomNextUInt64(state), expected);
}

// The owner-held and the reference-counted generators draw what the state routines draw.
TEST(RandomGenerator, ObjectsDrawTheStateSequence) {
  Owned<TQZIntfRandom> zero(New<TQZIntfRandom>());
  for (uint64_t expected : kState0) EXPECT_EQ(zero->NextUInt64(), expected);

  Owned<TQZIntfRandom> seeded(New<TQZIntfRandom>(false, uint64_t{12345}));
  EXPECT_EQ(seeded->State(), 12345u);
  EXPECT_EQ(seeded->NextUInt64(), kSeed12345[0]);
  EXPECT_EQ(seeded->NextDouble(), RandomBitsToDouble(kSeed12345[1]));
  EXPECT_EQ(seeded->NextBelow(~uint64_t{0}), kSeed12345[2] - 1);  // high half of x * (2^64 - 1)

  Ref<IQZRandom> counted = Make<TQZInterfacedRandom>(uint64_t{12345});
  std::vector<uint64_t> below;
  for (size_t i = 0; i < std::size(kSeed12345Below10); ++i) below.push_back(counted->NextBelow(10));
  EXPECT_EQ(below,
            std::vector<uint64_t>(std::begin(kSeed12345Below10), std::end(kSeed12345Below10)));
}

TEST(RandomGenerator, BoundsOfTheDraws) {
  // The largest 64-bit value maps below 1: 1 - 2^-52.
  EXPECT_EQ(RandomBitsToDouble(~uint64_t{0}), 1.0 - 0x1p-52);
  EXPECT_LT(RandomBitsToDouble(~uint64_t{0}), 1.0);
  EXPECT_EQ(RandomBitsToDouble(0xFFFull), 0.0);  // the low 12 bits do not count
  uint64_t state = 7;
  for (int i = 0; i < 10000; ++i) {
    EXPECT_EQ(RandomNextBelow(state, 1), 0u);
    const double d = RandomNextDouble(state);
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);
    EXPECT_LT(RandomNextBelow(state, 3), 3u);
  }
  // N = 0 answers 0 and still advances the state.
  const uint64_t before = state;
  EXPECT_EQ(RandomNextBelow(state, 0), 0u);
  EXPECT_EQ(state, before + kWyRandIncrement);
}

TEST(RandomGenerator, GaussianIsThePolarMethod) {
  Ref<IQZRandom> random = Make<TQZInterfacedRandom>(uint64_t{12345});
  for (double expected : kSeed12345Gaussian)
    EXPECT_DOUBLE_EQ(RandomGaussian(random.get()), expected);
  EXPECT_EQ(ErrorOf([] { RandomGaussian(nullptr); }),
            "Random parameter of RandomGaussian method must be initialized");
}

// ---------------------------------------------------------------------------------------
// wyhash: the published test vectors of version "final 3" and the boundaries of its blocks.

TEST(RandomWyHash, PublishedVectors) {
  struct TCase {
    std::string Text;
    uint64_t Seed;
    uint64_t Hash;
  };
  const TCase cases[] = {
      {"", 0, 0x42BC986DC5EEC4D3ull},
      {"a", 1, 0x84508DC903C31551ull},
      {"abc", 2, 0x0BC54887CFC9ECB1ull},
      {"message digest", 3, 0x6E2FF3298208A67Cull},
      {"abcdefghijklmnopqrstuvwxyz", 4, 0x9A64E42E897195B9ull},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 5, 0x9199383239C32554ull},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", 6,
       0x7C1CCF6BBA30F5A5ull},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(WyHash(c.Text.data(), c.Text.size(), c.Seed), c.Hash) << c.Text;
  EXPECT_EQ(WyHash(nullptr, 0, 0), 0x42BC986DC5EEC4D3ull);
  const uint8_t zero = 0;
  EXPECT_EQ(WyHash(&zero, 1, 0), 0x22A2D5DB3856770Full);
}

TEST(RandomWyHash, BlockBoundaries) {
  // Bytes i * 131 + 17; each length hashed with the seeds 0 and 0x0123456789ABCDEF.
  std::vector<uint8_t> data(256);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 17);
  struct TCase {
    size_t Length;
    uint64_t Seed0, Seed1;
  };
  const TCase cases[] = {
      {1, 0xB3D6D3B9284DD5BBull, 0x28D03D71AAEE9A1Cull},
      {7, 0x85177957E607B1B3ull, 0x7FA4F3316173B734ull},
      {16, 0xF94CF44C2E56939Eull, 0xFD4E9E37BF3BB262ull},
      {17, 0x16EE002DF6EA678Dull, 0x6824599169E6339Dull},
      {47, 0xBEC84672F97BC678ull, 0x69AA1A12283FE88Full},
      {48, 0xBB2B75029B8184CCull, 0x7D53DEFB8DDE9E13ull},
      {49, 0xACBA806B25FD12A6ull, 0x7DDA2968CFFAB1ABull},
      {96, 0xA57B42796F71B2A5ull, 0x8615FFFD0D23F11Cull},
      {97, 0x739D0A2721A847E5ull, 0x56275DC8F192E4ADull},
      {145, 0xC1C51AF65F7B774Bull, 0x812382B2253C2F29ull},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(WyHash(data.data(), c.Length, 0), c.Seed0) << c.Length;
    EXPECT_EQ(WyHash(data.data(), c.Length, 0x0123456789ABCDEFull), c.Seed1) << c.Length;
  }
}

// ---------------------------------------------------------------------------------------
// Seeds.

TEST(RandomSeeds, ComeFromTheRandomBytes) {
  ScriptedRandomSources sources;
  // The processor's generator first: its value, little-endian.
  gSteps = {0x0123456789ABCDEFull, 0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
  EXPECT_EQ(RandomSeed64(), 0x0123456789ABCDEFull);
  EXPECT_EQ(RandomSeed32(), 0x89ABCDEFu);
  uint64_t state = 5;
  InitRandomState(state, true, 99);
  EXPECT_EQ(state, 0xFEDCBA9876543210ull);
  InitRandomState(state, false, 99);
  EXPECT_EQ(state, 99u);
  EXPECT_EQ(gSystemCalls, 0);
  // Without it (or when it fails), the system's generator, never a clock.
  EXPECT_EQ(RandomSeed32(), 0xAAAAAAAAu);
  EXPECT_EQ(RandomSeed64(), 0xAAAAAAAAAAAAAAAAull);
  Owned<TQZIntfRandom> random(New<TQZIntfRandom>(true, uint64_t{1}));
  EXPECT_EQ(random->State(), 0xAAAAAAAAAAAAAAAAull);
  EXPECT_EQ(gSystemCalls, 3);
}

TEST(RandomSeeds, NoSourceRaisesInsteadOfAWeakSeed) {
  ScriptedRandomSources sources;
  gSystemFails = true;
  EXPECT_EQ(ErrorOf([] { RandomSeed32(); }), kNoRandomBytes);
  EXPECT_EQ(ErrorOf([] { RandomSeed64(); }), kNoRandomBytes);
  uint64_t state = 5;
  EXPECT_EQ(ErrorOf([&] { InitRandomState(state, true, 1); }), kNoRandomBytes);
  EXPECT_EQ(state, 5u);
  EXPECT_EQ(ErrorOf([] { Owned<TQZIntfRandom> r(New<TQZIntfRandom>(true, uint64_t{1})); }),
            kNoRandomBytes);
  EXPECT_EQ(ErrorOf([] { Make<TQZRandomConfigurator>(nullptr, false); }), kNoRandomBytes);
}

// ---------------------------------------------------------------------------------------
// The configurator.

// An engine stand-in: counts the changes reported to it and stores its configurator, when it
// has one, as the child "Random".
class TTestRandomEngine
    : public TQZImplements<TQZConfigPersistInterfacedObject, IQZChangeController> {
  QZ_CLASS(TTestRandomEngine, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TTestRandomEngine)

 public:
  TTestRandomEngine(bool usesRandom, bool alwaysRandomize) {
    if (usesRandom)
      fRandom =
          NewOwned<TQZRandomConfigurator>(static_cast<IQZChangeController*>(this), alwaysRandomize);
  }
  void Changed() override { fChanges.fetch_add(1); }
  int Changes() const noexcept { return fChanges.load(); }
  TQZRandomConfigurator* Random() const noexcept { return fRandom.get(); }
  void LoadRandom(IQZConfigReaderElement* parent) { LoadRandomElement(parent, fRandom.get()); }
  void SaveRandom(IQZConfigWriterElement* parent) { SaveRandomElement(parent, fRandom.get()); }

 protected:
  void DoDispose() override {
    fRandom.reset();
    TQZImplements::DoDispose();
  }

 private:
  Owned<TQZRandomConfigurator> fRandom;
  std::atomic<int> fChanges{0};
};
QZ_PUBLISHED_PROPERTIES(
    TTestRandomEngine,
    ChildElement<&TTestRandomEngine::LoadRandom, &TTestRandomEngine::SaveRandom>(
        kRandomElementName, &TQZRandomConfigurator::PublishedSchemeType, false, true)
        .Caption(kRandomElementCaption))

class RandomConfigurator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterModelModule();
    RegisterPublishedClass<TTestRandomEngine>();
  }
  Ref<TTestRandomEngine> NewEngine(bool alwaysRandomize = false, bool usesRandom = true) {
    return Make<TTestRandomEngine>(usesRandom, alwaysRandomize);
  }
  // The first draw of the generator of the last run.
  static uint64_t FirstDraw(TQZRandomConfigurator* c) { return c->GetRandom()->NextUInt64(); }
};

TEST_F(RandomConfigurator, ANewConfigurator) {
  for (bool always : {false, true}) {
    Ref<TTestRandomEngine> engine = NewEngine(always);
    TQZRandomConfigurator* c = engine->Random();
    EXPECT_EQ(c->get_AlwaysRandomize(), always);
    EXPECT_GE(c->get_RandSeed(), 0);      // an int32_t below 2^31
    EXPECT_EQ(FirstDraw(c), kState0[0]);  // the generator starts at state 0
    EXPECT_EQ(engine->Changes(), 0);
  }
  // Seeds are 31 bits of the random bytes: the top bit cleared.
  ScriptedRandomSources sources;
  gSteps = {0xFFFFFFFFFFFFFFFFull, 0x0123456789ABCDEFull};
  Ref<TTestRandomEngine> engine = NewEngine();
  EXPECT_EQ(engine->Random()->get_RandSeed(), 0x7FFFFFFF);
  EXPECT_EQ(engine->Random()->Generate(), 0x09ABCDEF);
  EXPECT_EQ(engine->Random()->get_RandSeed(), 0x7FFFFFFF);  // Generate changes nothing
  EXPECT_EQ(engine->Changes(), 0);
}

TEST_F(RandomConfigurator, RealSeedsStayBelow2To31) {
  Ref<TTestRandomEngine> engine = NewEngine();
  std::vector<int32_t> seeds;
  for (int i = 0; i < 2000; ++i) seeds.push_back(engine->Random()->Generate());
  for (int32_t s : seeds) EXPECT_GE(s, 0);
  std::sort(seeds.begin(), seeds.end());
  EXPECT_GT(std::unique(seeds.begin(), seeds.end()) - seeds.begin(), 1990);
}

TEST_F(RandomConfigurator, SettersTellTheOwnerOfChangesOnly) {
  Ref<TTestRandomEngine> engine = NewEngine();
  TQZRandomConfigurator* c = engine->Random();
  c->set_RandSeed(c->get_RandSeed());
  c->set_AlwaysRandomize(false);
  EXPECT_EQ(engine->Changes(), 0);
  c->set_RandSeed(-5);  // any 32-bit value is kept
  EXPECT_EQ(c->get_RandSeed(), -5);
  EXPECT_EQ(engine->Changes(), 1);
  c->set_AlwaysRandomize(true);
  EXPECT_EQ(engine->Changes(), 2);
  c->set_AlwaysRandomize(true);
  c->set_RandSeed(-5);
  EXPECT_EQ(engine->Changes(), 2);
  // Without an owner nobody is told.
  Ref<TQZRandomConfigurator> alone = Make<TQZRandomConfigurator>(nullptr, true);
  alone->set_RandSeed(3);
  EXPECT_EQ(alone->get_RandSeed(), 3);
}

TEST_F(RandomConfigurator, ResetRandomizesAndAlwaysTellsTheOwner) {
  ScriptedRandomSources sources;
  gSteps = {1, 0x80000000ull | 77, 0x80000000ull | 77};
  Ref<TTestRandomEngine> engine = NewEngine(false);
  TQZRandomConfigurator* c = engine->Random();
  EXPECT_EQ(c->get_RandSeed(), 1);
  c->Reset();
  EXPECT_TRUE(c->get_AlwaysRandomize());
  EXPECT_EQ(c->get_RandSeed(), 77);
  EXPECT_EQ(engine->Changes(), 1);
  c->Reset();  // the same values: told again
  EXPECT_EQ(engine->Changes(), 2);
  // A seed that cannot be made changes nothing and tells nobody.
  c->set_AlwaysRandomize(false);
  gSystemFails = true;
  EXPECT_EQ(ErrorOf([&] { c->Reset(); }), kNoRandomBytes);
  EXPECT_FALSE(c->get_AlwaysRandomize());
  EXPECT_EQ(c->get_RandSeed(), 77);
  EXPECT_EQ(engine->Changes(), 3);
}

TEST_F(RandomConfigurator, FixedSeedRepeatsTheSequence) {
  Ref<TTestRandomEngine> engine = NewEngine(false);
  TQZRandomConfigurator* c = engine->Random();
  c->set_RandSeed(12345);
  for (bool randomize : {true, false, true}) {
    c->PrepareRandom(randomize);
    Ref<IQZRandom> random = c->GetRandom();
    for (uint64_t expected : kSeed12345) EXPECT_EQ(random->NextUInt64(), expected);
    EXPECT_EQ(c->get_RandSeed(), 12345);
  }
  // A negative seed is taken zero-extended.
  c->set_RandSeed(-1);
  c->PrepareRandom(false);
  EXPECT_EQ(FirstDraw(c), kSeedMinus1[0]);
  EXPECT_EQ(engine->Changes(), 2);  // the two settings, no run
}

TEST_F(RandomConfigurator, AlwaysRandomizeStoresANewSeedPerRun) {
  ScriptedRandomSources sources;
  gSteps = {5, 12345, 0xFFFFFFFFull};
  Ref<TTestRandomEngine> engine = NewEngine(true);
  TQZRandomConfigurator* c = engine->Random();
  EXPECT_EQ(c->get_RandSeed(), 5);
  c->PrepareRandom(true);
  EXPECT_EQ(c->get_RandSeed(), 12345);
  Ref<IQZRandom> first = c->GetRandom();
  EXPECT_EQ(first->NextUInt64(), kSeed12345[0]);
  c->PrepareRandom(true);
  EXPECT_EQ(c->get_RandSeed(), 0x7FFFFFFF);
  EXPECT_NE(c->GetRandom(), first);
  // The earlier run's generator goes on with its own sequence.
  EXPECT_EQ(first->NextUInt64(), kSeed12345[1]);
  // Without randomize (an engine that keeps its seed outside teaching) the seed stays.
  c->PrepareRandom(false);
  EXPECT_EQ(c->get_RandSeed(), 0x7FFFFFFF);
  EXPECT_EQ(engine->Changes(), 0);  // a run's seed is not a change of the settings
  // A run whose seed cannot be made keeps the last generator and seed.
  Ref<IQZRandom> last = c->GetRandom();
  gSystemFails = true;
  EXPECT_EQ(ErrorOf([&] { c->PrepareRandom(true); }), kNoRandomBytes);
  EXPECT_EQ(c->GetRandom(), last);
  EXPECT_EQ(c->get_RandSeed(), 0x7FFFFFFF);
}

TEST_F(RandomConfigurator, RealRunsWithAlwaysRandomizeDiffer) {
  Ref<TTestRandomEngine> engine = NewEngine(true);
  TQZRandomConfigurator* c = engine->Random();
  std::vector<int32_t> seeds;
  std::vector<uint64_t> draws;
  for (int run = 0; run < 3; ++run) {
    c->PrepareRandom(true);
    seeds.push_back(c->get_RandSeed());
    draws.push_back(FirstDraw(c));
    uint64_t state = static_cast<uint32_t>(seeds.back());
    EXPECT_EQ(draws.back(), RandomNextUInt64(state));
  }
  EXPECT_FALSE(seeds[0] == seeds[1] && seeds[1] == seeds[2]);
}

TEST_F(RandomConfigurator, InterfacesAndOwnership) {
  Ref<TTestRandomEngine> engine = NewEngine();
  TQZRandomConfigurator* c = engine->Random();
  Ref<IQZRandomConfigurator> intf(static_cast<IQZRandomConfigurator*>(c));
  EXPECT_TRUE(intf.As<IQZRandomSource>());
  EXPECT_TRUE(intf.As<IQZConfigPersist>());
  EXPECT_TRUE(intf.As<IQZReference>());
  EXPECT_EQ(intf.As<IQZRandomSource>()->GetRandom(), c->GetRandom());
  EXPECT_EQ(intf.As<IQZConfigPersistEx>()->get_SchemeType()->get_Name(), "TQZRandomConfigurator");

  // A reference to the configurator keeps its engine alive.
  EXPECT_EQ(engine->RefCount(), 2);
  TTestRandomEngine* raw = engine.get();
  engine.reset();
  EXPECT_EQ(raw->RefCount(), 1);
  engine = Ref<TTestRandomEngine>(raw);
  // Once the engine let go of it (its disposal frees the configurator) the configurator pins
  // nothing and tells nobody.
  engine->Dispose();
  EXPECT_EQ(engine->RefCount(), 1);
  EXPECT_TRUE(c->IsDisposed());
  intf->set_RandSeed(intf->get_RandSeed() + 1);
  EXPECT_EQ(engine->Changes(), 0);
  EXPECT_FALSE(c->GetRandom());
}

// ---------------------------------------------------------------------------------------
// The stored form.

std::string WriteXml(IQZConfig* config) {
  auto* mem = new TQZMemoryStream();
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
  WriteConfigXML(config, stream.get(), false);
  return std::string(mem->Data().begin(), mem->Data().end());
}

Ref<IQZConfig> ReadXml(std::string_view text) {
  Ref<IQZConfig> config =
      CreateConfig(CreateScheme("Engine", TTestRandomEngine::PublishedSchemeType().get()).get());
  auto* mem = new TQZMemoryStream(std::vector<uint8_t>(text.begin(), text.end()));
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, true, true);
  ReadConfigXML(config.get(), stream.get());
  return config;
}

std::string Save(TTestRandomEngine* engine) {
  Ref<IQZConfig> config =
      CreateConfig(CreateScheme("Engine", TTestRandomEngine::PublishedSchemeType().get()).get());
  config->WriteObjectEx("Engine", static_cast<IQZConfigPersistEx*>(engine));
  return WriteXml(config.get());
}

void Load(TTestRandomEngine* engine, std::string_view text) {
  ReadXml(text)->ReadObject("Engine", static_cast<IQZConfigPersist*>(engine));
}

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

TEST_F(RandomConfigurator, SchemeOfTheSettings) {
  Ref<IQZConfigSchemeType> type = TQZRandomConfigurator::PublishedSchemeType();
  EXPECT_EQ(type->get_Name(), "TQZRandomConfigurator");
  ASSERT_EQ(type->get_Attributes()->get_Count(), 2);
  struct TAttr {
    const char* Name;
    TQZSchemeDataType Type;
    const char* Caption;
  };
  const TAttr expected[] = {{"RandSeed", sdtInt32, "Random seed"},
                            {"AlwaysRandomize", sdtBoolean, "Случайный random seed"}};
  for (int32_t i = 0; i < 2; ++i) {
    Ref<IQZConfigSchemeAttribute> a = type->get_Attributes()->getItem(i);
    EXPECT_EQ(a->get_Name(), expected[i].Name);
    EXPECT_EQ(a->get_DataType(), expected[i].Type) << expected[i].Name;
    EXPECT_EQ(a->get_Caption(), expected[i].Caption);
    EXPECT_FALSE(a->get_Optional()) << expected[i].Name;  // always written
  }
}

TEST_F(RandomConfigurator, SettingsRoundTrip) {
  for (bool always : {false, true}) {
    Ref<TTestRandomEngine> saved = NewEngine(!always);
    saved->Random()->set_RandSeed(1234);
    saved->Random()->set_AlwaysRandomize(always);
    const std::string text = Save(saved.get());
    EXPECT_EQ(text, kDecl + "<Engine>\n\t<Random RandSeed=\"1234\" AlwaysRandomize=\"" +
                        (always ? "true" : "false") + "\"/>\n</Engine>\n");

    // Loading goes through the setters: the owner hears of each changed value.
    Ref<TTestRandomEngine> loaded = NewEngine(!always);
    Load(loaded.get(), text);
    EXPECT_EQ(loaded->Random()->get_RandSeed(), 1234);
    EXPECT_EQ(loaded->Random()->get_AlwaysRandomize(), always);
    EXPECT_EQ(loaded->Changes(), 2);
    Load(loaded.get(), text);
    EXPECT_EQ(loaded->Changes(), 2);
  }
}

TEST_F(RandomConfigurator, SavingAfterRandomizedRunsWritesTheLastSeed) {
  ScriptedRandomSources sources;
  gSteps = {5, 600, 700};
  Ref<TTestRandomEngine> engine = NewEngine(true);
  engine->Random()->PrepareRandom(true);
  engine->Random()->PrepareRandom(true);
  EXPECT_EQ(Save(engine.get()),
            kDecl + "<Engine>\n\t<Random RandSeed=\"700\" AlwaysRandomize=\"true\"/>\n</Engine>\n");
}

TEST_F(RandomConfigurator, MissingElementAndAttributes) {
  ScriptedRandomSources sources;
  gSteps = {5, 42};
  // No "Random" element: the configurator is reset.
  Ref<TTestRandomEngine> engine = NewEngine(false);
  Load(engine.get(), kDecl + "<Engine/>\n");
  EXPECT_TRUE(engine->Random()->get_AlwaysRandomize());
  EXPECT_EQ(engine->Random()->get_RandSeed(), 42);
  EXPECT_EQ(engine->Changes(), 1);
  // An element with the seed alone (as converted from an engine's old seed attribute): the
  // seed is fixed, not randomized.
  Load(engine.get(), kDecl + "<Engine>\n\t<Random RandSeed=\"17\"/>\n</Engine>\n");
  EXPECT_FALSE(engine->Random()->get_AlwaysRandomize());
  EXPECT_EQ(engine->Random()->get_RandSeed(), 17);
  Load(engine.get(), kDecl + "<Engine>\n\t<Random AlwaysRandomize=\"true\"/>\n</Engine>\n");
  EXPECT_TRUE(engine->Random()->get_AlwaysRandomize());
  EXPECT_EQ(engine->Random()->get_RandSeed(), 0);
}

// An engine without random numbers writes no "Random" element and reads none.
TEST_F(RandomConfigurator, NothingStoredWithoutRandom) {
  Ref<TTestRandomEngine> engine = NewEngine(false, false);
  EXPECT_EQ(Save(engine.get()), kDecl + "<Engine/>\n");
  Load(engine.get(),
       kDecl + "<Engine>\n\t<Random RandSeed=\"17\" AlwaysRandomize=\"true\"/>\n</Engine>\n");
  EXPECT_FALSE(engine->Random());
  EXPECT_EQ(engine->Changes(), 0);
  LoadRandomElement(nullptr, nullptr);  // nothing is touched
  SaveRandomElement(nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------
// Concurrency: runs replace the generator while other threads take it and drop it again.

TEST_F(RandomConfigurator, GeneratorReplacedWhileOthersTakeIt) {
  Ref<TTestRandomEngine> engine = NewEngine(false);
  TQZRandomConfigurator* c = engine->Random();
  c->set_RandSeed(12345);
  std::atomic<bool> stop{false};
  std::atomic<int> nils{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        Ref<IQZRandom> r = c->GetRandom();
        if (!r) ++nils;
        Ref<IQZRandom> again = r;  // counts taken and dropped while runs replace it
      }
    });
  std::vector<Ref<IQZRandom>> obtained;
  for (int run = 0; run < 2000; ++run) {
    c->PrepareRandom(true);
    if (run % 100 == 0) obtained.push_back(c->GetRandom());
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(nils.load(), 0);
  // Each run's generator starts at the seed, whichever thread held it meanwhile.
  for (const Ref<IQZRandom>& r : obtained) EXPECT_EQ(r->NextUInt64(), kSeed12345[0]);
}

// Threads setting one new value at once: it is reported once, whatever the interleaving.
TEST_F(RandomConfigurator, ConcurrentEqualSettingsReportOnce) {
  Ref<TTestRandomEngine> engine = NewEngine(false);
  TQZRandomConfigurator* c = engine->Random();
  c->set_RandSeed(0);
  c->set_AlwaysRandomize(false);
  const int before = engine->Changes();
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::barrier sync(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int round = 1; round <= kRounds; ++round) {
        sync.arrive_and_wait();
        c->set_RandSeed(round);
        c->set_AlwaysRandomize(round % 2 == 1);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(engine->Changes() - before, 2 * kRounds);
  EXPECT_EQ(c->get_RandSeed(), kRounds);
}

}  // namespace
}  // namespace qz
