/*
 * Tests how proxy columns are described, named, generated and looked up. Inputs made by MakeInputs
 * reach a builder as plain column infos; the builder adds newborns and children to a collection,
 * and generation then settles their final names. Builder tests therefore compare raw names that
 * still hold a '#', such as "Amount#Sum", while generation tests compare settled ones, such as
 * "AmountSum". A recording view stands in for user code during generation and logs the order of
 * its events. Table-driven tests that add infos and compare names use a new collection per case,
 * because default names depend on an info's index.
 */
#include "data/table/proxy_column_infos.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/testing/proxy_fixtures.h"
#include "data/testing/proxy_info_checks.h"

namespace qz {
namespace {

using testing::DescribeProxyInfos;
using testing::ErrorOf;

// ---------------------------------------------------------------------------------------
// Fixtures

// Input columns: name, type, kind, default usage, usage, display name.
struct TInput {
  // The constructor is implicit so that a test can write {"Id"} for a whole column. Whatever is
  // left out makes an active, continuous integer column without a display name.
  TInput(std::string name, TQZDataType type = dtInteger, TQZDataKind kind = dkContinuous,
         TQZUsageType defaultUsage = utActive, TQZUsageType usage = utActive,
         std::string displayName = {})
      : Name(std::move(name)),
        Type(type),
        Kind(kind),
        DefaultUsage(defaultUsage),
        Usage(usage),
        DisplayName(std::move(displayName)) {}
  std::string Name;
  TQZDataType Type;
  TQZDataKind Kind;
  TQZUsageType DefaultUsage;
  TQZUsageType Usage;
  std::string DisplayName;
};

// Builds the definitions in the order given, so the position in the list is the column index that
// BuilderAt and IndexesByUsage use later.
Owned<TQZColumnDefs> MakeInputs(const std::vector<TInput>& inputs) {
  Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
  for (const TInput& in : inputs) {
    Ref<IQZColumnDef> def = defs->AddColumnDef();
    def->set_Name(in.Name);
    def->set_DataType(in.Type);
    def->set_DataKind(in.Kind);
    def->set_DefaultUsageType(in.DefaultUsage);
    def->set_UsageType(in.Usage);
    // An empty display name means the input sets none, so the definition keeps its initial state
    // instead of receiving an empty text.
    if (!in.DisplayName.empty()) def->set_DisplayName(in.DisplayName);
  }
  return defs;
}

// Returns the interface pointer without taking a reference, so the definitions must stay alive in
// the caller. Going through TQZColumnInfos fixes which interface pointer comes back; tests compare
// it by raw address with get_SourceColumnInfos.
IQZColumnInfos* InfosOf(TQZColumnDefs* defs) {
  return static_cast<IQZColumnInfos*>(static_cast<TQZColumnInfos*>(defs));
}

// A derived view over an input (testing::TRecordingDeriveHook): a child is a named child of
// the column, a newborn a required float column; born logs its mode.
struct TViewKind {
  // Uses the named call, so a view's children get usage utActive and not the input's default
  // usage, which a plain AddChild would copy.
  static Ref<IQZDeriveProxyColumnDef> AddChild(IQZDeriveProxyColumnInfoBuilder* builder,
                                               int32_t token, const std::string& postfix) {
    return builder->AddChildNamed(token, postfix);
  }
  // The empty display name makes the newborn fall back to its name base, as NewbornOperations
  // shows for "Total".
  static void AddNewborn(IQZDeriveProxyColumnInfosBuilder* builder, int32_t token,
                         const std::string& name) {
    builder->AddColumnType(token, name, "", dtFloat, prtRequired);
  }
  // The mode is logged as its integer value: gpmGenerate gives "born 1" and gpmFastGenerate gives
  // "born 2". Renumbering the enum changes the expected logs.
  static std::string BornEntry(TQZGenerateProxyMode mode) {
    return "born " + std::to_string(int(mode));
  }
};
using TView = testing::TRecordingDeriveHook<TQZDeriveProxyColumnFamily, TViewKind>;

struct ProxyColumnInfosTest : ::testing::Test {
  // Runs before every test of the fixture, so RegisterDataModule has to tolerate repeated calls
  // within one process.
  void SetUp() override { RegisterDataModule(); }
  // Each test gets a new fixture object and so an empty collection. It is created with the
  // fixture, before SetUp registers the module.
  Owned<TQZDeriveProxyColumnInfos> fInfos = NewOwned<TQZDeriveProxyColumnInfos>();
};

// ---------------------------------------------------------------------------------------
// Names

TEST_F(ProxyColumnInfosTest, NameChecksDependOnTheDeriveType) {
  // The infos pile up in one collection, but none is renamed, so the cases don't disturb each
  // other. The info and its collection are asked separately and must agree.
  for (const testing::TDeriveProxyNameCase& c : testing::DeriveProxyNameCases()) {
    TQZProxyColumnInfo* info = fInfos->AddInfo(c.Type);
    EXPECT_EQ(info->IsValidProxyName(c.Name), c.ColumnsValid) << int(c.Type) << " " << c.Name;
    EXPECT_EQ(fInfos->IsValidItemName(info, c.Name), c.ColumnsValid)
        << int(c.Type) << " " << c.Name;
  }
  // A plain proxy collection keeps the newborn rule and checks children as identifiers.
  Owned<TQZProxyColumnInfos> plain = NewOwned<TQZProxyColumnInfos>();
  // The '#' parts base and postfix in the children of a derived collection; a plain collection has
  // no such children, so the same name fails here.
  TQZProxyColumnInfo* child = plain->AddInfo(pdtChild);
  EXPECT_FALSE(child->IsValidProxyName("Amount#Sum"));
  // The newborn rule also holds in a derived collection, and SetName enforces it by raising an
  // error, where the calls above merely answer false.
  EXPECT_EQ(ErrorOf([&] { fInfos->AddInfo(pdtNewborn)->SetName("Tot#l"); }),
            "\"Tot#l\" is not a valid identifier");
}

TEST_F(ProxyColumnInfosTest, NameBaseRequiredAndTargetName) {
  testing::ExpectNameBaseRequiredTypeAndTargetName(fInfos.get());
}

// ---------------------------------------------------------------------------------------
// Builders

TEST(ProxyColumnTypes, DefaultDataKindOfEveryType) {
  // Builder calls that take a type but no kind end up with the same kinds: AddColumnType with
  // dtInteger gives dkContinuous, AddColumnTypeUsage with dtBoolean gives dkDiscrete.
  const std::vector<std::pair<TQZDataType, TQZDataKind>> cases = {
      {dtNone, dkUndefined},    {dtBoolean, dkDiscrete},   {dtDateTime, dkContinuous},
      {dtFloat, dkContinuous},  {dtInteger, dkContinuous}, {dtString, dkDiscrete},
      {dtVariant, dkUndefined},
  };
  for (const auto& [type, kind] : cases) EXPECT_EQ(DefaultDataKindOf(type), kind) << int(type);
}

TEST_F(ProxyColumnInfosTest, NewbornOperations) {
  struct TCase {
    std::string Op;
    std::function<Ref<IQZProxyColumnDef>(IQZProxyColumnInfosBuilder*)> Add;
    int32_t Token;
    // A given base gets a trailing '#' in the raw name, so "Total" reads "Total#". AddColumn has
    // no base and is named from its position instead, COL1 for index 0. An empty display name
    // falls back to the base, or to that default name.
    std::string Name, NameBase, DisplayName;
    TQZDataType Type;
    TQZDataKind Kind;
    TQZUsageType Usage;
    TQZProxyRequiredType Required;
  };
  const std::vector<TCase> cases = {
      {"AddColumn", [](auto* b) { return b->AddColumn(); }, 0, "COL1", "", "COL1", dtNone,
       dkUndefined, utUnspecified, prtRequired},
      {"AddColumnType",
       [](auto* b) { return b->AddColumnType(7, "Total", "", dtInteger, prtOptional); }, 7,
       "Total#", "Total", "Total", dtInteger, dkContinuous, utUnspecified, prtOptional},
      {"AddColumnTypeKind",
       [](auto* b) {
         // An integer is continuous by default, so dkDiscrete here proves that an explicit kind
         // wins over the type's own.
         return b->AddColumnTypeKind(8, "Code", "The code", dtInteger, dkDiscrete, prtRequired);
       },
       8, "Code#", "Code", "The code", dtInteger, dkDiscrete, utUnspecified, prtRequired},
      {"AddColumnTypeUsage",
       [](auto* b) {
         return b->AddColumnTypeUsage(9, "Flag", "", dtBoolean, utPredicted, prtDefault);
       },
       9, "Flag#", "Flag", "Flag", dtBoolean, dkDiscrete, utPredicted, prtDefault},
      {"AddColumnTypeKindUsage",
       [](auto* b) {
         return b->AddColumnTypeKindUsage(10, "Score", "Score", dtFloat, dkDiscrete, utKey,
                                          prtRequired);
       },
       10, "Score#", "Score", "Score", dtFloat, dkDiscrete, utKey, prtRequired},
  };
  for (const TCase& c : cases) {
    // The new collection puts the added info at index 0, which both the name COL1 and the lookup
    // by index at the end of the loop depend on.
    Owned<TQZProxyColumnInfos> infos = NewOwned<TQZProxyColumnInfos>();
    auto builder = Make<TQZProxyColumnInfosBuilder>(infos.get());
    Ref<IQZProxyColumnDef> def = c.Add(builder.get());
    EXPECT_EQ(def->get_DeriveType(), pdtNewborn) << c.Op;
    EXPECT_EQ(def->get_Token(), c.Token) << c.Op;
    EXPECT_EQ(def->get_Name(), c.Name) << c.Op;
    EXPECT_EQ(def->get_NameBase(), c.NameBase) << c.Op;
    EXPECT_EQ(def->get_DisplayName(), c.DisplayName) << c.Op;
    EXPECT_EQ(def->get_DataType(), c.Type) << c.Op;
    EXPECT_EQ(def->get_DataKind(), c.Kind) << c.Op;
    // One usage argument fills both the default usage and the usage. Without it both stay
    // utUnspecified, unlike a child, which always has a concrete usage in the cases further down.
    EXPECT_EQ(def->get_DefaultUsageType(), c.Usage) << c.Op;
    EXPECT_EQ(def->get_UsageType(), c.Usage) << c.Op;
    EXPECT_EQ(def->get_RequiredType(), c.Required) << c.Op;
    // Only prtRequired reads as required; prtOptional ("Total") and prtDefault ("Flag") both
    // answer false.
    EXPECT_EQ(def->get_Required(), c.Required == prtRequired) << c.Op;
    // The returned definition is the stored info itself and not a copy, so setters called on it
    // change the collection.
    EXPECT_EQ(infos->ProxyColumnInfoAt(0).get(), static_cast<IQZProxyColumnInfo*>(def.get()))
        << c.Op;
  }
}

TEST_F(ProxyColumnInfosTest, ChildOperations) {
  // The input: Integer with a discrete kind (not the type's default), default usage utValue,
  // usage utKey, displayed as "Sum paid".
  Owned<TQZColumnDefs> inputs =
      MakeInputs({{"Amount", dtInteger, dkDiscrete, utValue, utKey, "Sum paid"}});
  struct TCase {
    std::string Op;
    std::function<Ref<IQZDeriveProxyColumnDef>(IQZDeriveProxyColumnInfoBuilder*)> Add;
    int32_t Token;
    // The name is the input's name, a '#' and the postfix: "Amount" with "N" gives "Amount#N", and
    // with no postfix "Amount#". The display postfix is appended directly to the input's display
    // name, without a separator: "Sum paid" with "k" gives "Sum paidk".
    std::string Name, DisplayName;
    TQZDataType Type;
    TQZDataKind Kind;
    // Plain AddChild copies the input's default usage, utValue, and not its current usage, utKey.
    // The other calls use utActive unless a usage is passed.
    TQZUsageType Usage;
  };
  using B = IQZDeriveProxyColumnInfoBuilder;
  // The kind is inherited only together with the type. AddChildNamed keeps the input's dtInteger
  // and dkDiscrete, but AddChildType with dtFloat drops the discrete kind and takes the float
  // default, dkContinuous.
  const std::vector<TCase> cases = {
      {"AddChild", [](B* b) { return b->AddChild(); }, 0, "Amount#", "Sum paid", dtInteger,
       dkDiscrete, utValue},
      {"AddChildNamed", [](B* b) { return b->AddChildNamed(1, "N"); }, 1, "Amount#N", "Sum paid",
       dtInteger, dkDiscrete, utActive},
      {"AddChildNamedDisplay", [](B* b) { return b->AddChildNamedDisplay(2, "N", " (n)"); }, 2,
       "Amount#N", "Sum paid (n)", dtInteger, dkDiscrete, utActive},
      {"AddChildType", [](B* b) { return b->AddChildType(3, dtFloat, "T"); }, 3, "Amount#T",
       "Sum paid", dtFloat, dkContinuous, utActive},
      {"AddChildTypeDisplay", [](B* b) { return b->AddChildTypeDisplay(4, dtString, "T", "!"); }, 4,
       "Amount#T", "Sum paid!", dtString, dkDiscrete, utActive},
      {"AddChildTypeKind", [](B* b) { return b->AddChildTypeKind(5, dtFloat, dkDiscrete, "K"); }, 5,
       "Amount#K", "Sum paid", dtFloat, dkDiscrete, utActive},
      {"AddChildTypeKindDisplay",
       [](B* b) { return b->AddChildTypeKindDisplay(6, dtFloat, dkDiscrete, "K", "k"); }, 6,
       "Amount#K", "Sum paidk", dtFloat, dkDiscrete, utActive},
      {"AddChildTypeUsage", [](B* b) { return b->AddChildTypeUsage(7, dtDateTime, utGroup, "U"); },
       7, "Amount#U", "Sum paid", dtDateTime, dkContinuous, utGroup},
      {"AddChildTypeUsageDisplay",
       [](B* b) { return b->AddChildTypeUsageDisplay(8, dtDateTime, utGroup, "U", "u"); }, 8,
       "Amount#U", "Sum paidu", dtDateTime, dkContinuous, utGroup},
      {"AddChildUsage", [](B* b) { return b->AddChildUsage(9, utPredicted, "P"); }, 9, "Amount#P",
       "Sum paid", dtInteger, dkDiscrete, utPredicted},
      {"AddChildUsageDisplay",
       [](B* b) { return b->AddChildUsageDisplay(10, utPredicted, "P", "p"); }, 10, "Amount#P",
       "Sum paidp", dtInteger, dkDiscrete, utPredicted},
      {"AddChildTypeKindUsage",
       [](B* b) { return b->AddChildTypeKindUsage(11, dtFloat, dkDiscrete, utItem, "A"); }, 11,
       "Amount#A", "Sum paid", dtFloat, dkDiscrete, utItem},
      {"AddChildTypeKindUsageDisplay",
       [](B* b) {
         return b->AddChildTypeKindUsageDisplay(12, dtFloat, dkDiscrete, utItem, "A", "a");
       },
       12, "Amount#A", "Sum paida", dtFloat, dkDiscrete, utItem},
  };
  for (const TCase& c : cases) {
    Owned<TQZDeriveProxyColumnInfos> infos = NewOwned<TQZDeriveProxyColumnInfos>();
    // The inputs are shared by all cases and are only read; the infos and the builder are new, so
    // each case starts with no children added.
    auto builder = Make<TQZDeriveProxyColumnInfosBuilder>(infos.get(), InfosOf(inputs.get()));
    Ref<IQZDeriveProxyColumnInfoBuilder> column = builder->get_ItemsBuilder()->BuilderAt(0);
    Ref<IQZDeriveProxyColumnDef> def = c.Add(column.get());
    EXPECT_EQ(def->get_DeriveType(), pdtChild) << c.Op;
    EXPECT_EQ(def->get_Token(), c.Token) << c.Op;
    EXPECT_EQ(def->get_NameBase(), "Amount") << c.Op;
    EXPECT_EQ(def->get_Name(), c.Name) << c.Op;
    EXPECT_EQ(def->get_DisplayName(), c.DisplayName) << c.Op;
    EXPECT_EQ(def->get_DataType(), c.Type) << c.Op;
    EXPECT_EQ(def->get_DataKind(), c.Kind) << c.Op;
    EXPECT_EQ(def->get_DefaultUsageType(), c.Usage) << c.Op;
    EXPECT_EQ(def->get_UsageType(), c.Usage) << c.Op;
    // No child operation takes a required type or a produce type, so these two defaults hold for
    // every case and can be changed only through setters afterwards.
    EXPECT_EQ(def->get_RequiredType(), prtRequired) << c.Op;
    EXPECT_EQ(def->get_ProduceType(), dptDefault) << c.Op;
    // The source is reached through another interface than the definition, so object identity is
    // compared and not the pointers.
    EXPECT_TRUE(SameInstance(def->get_Source().get(), inputs->ColumnAt(0)->GetUnknownEntry()))
        << c.Op;
    // The column's builder counts the children it has added, and even the variants with many
    // arguments must count as one.
    EXPECT_EQ(builder->ItemsBuilderObject()->BuilderObject(0)->AddedCount(), 1) << c.Op;
  }
}

TEST_F(ProxyColumnInfosTest, ChildPostfixSettersRebuildTheName) {
  Owned<TQZColumnDefs> inputs =
      MakeInputs({{"Amount", dtFloat, dkContinuous, utActive, utActive, "Sum paid"}});
  auto builder = Make<TQZDeriveProxyColumnInfosBuilder>(fInfos.get(), InfosOf(inputs.get()));
  Ref<IQZDeriveProxyColumnDef> def = builder->get_ItemsBuilder()->BuilderAt(0)->AddChild();
  // AddChild leaves the postfix empty, so the name goes from "Amount#" to "Amount#Sum". Each
  // setter rebuilds it from the base, the postfix and the optional flag.
  def->set_NamePostfix("Sum");
  EXPECT_EQ(def->get_Name(), "Amount#Sum");
  def->set_NamePostfixOptional(true);
  // An optional postfix moves the '#' behind it. The position of the mark alone tells the two
  // forms apart, so the postfix has to be kept separately from the name.
  EXPECT_EQ(def->get_Name(), "AmountSum#");
  def->set_NamePostfix("Avg");
  // The optional flag survives a change of postfix; otherwise the name would fall back to
  // "Amount#Avg" here.
  EXPECT_EQ(def->get_Name(), "AmountAvg#");
  def->set_NamePostfixOptional(false);
  EXPECT_EQ(def->get_Name(), "Amount#Avg");
  def->set_DisplayNamePostfix(", average");
  EXPECT_EQ(def->get_DisplayName(), "Sum paid, average");
  EXPECT_EQ(def->get_DisplayNamePostfix(), ", average");
}

TEST_F(ProxyColumnInfosTest, ItemsBuilder) {
  Owned<TQZColumnDefs> inputs =
      MakeInputs({{"Id", dtInteger, dkDiscrete, utKey, utKey},
                  {"Amount", dtFloat, dkContinuous, utActive, utActive},
                  {"Target", dtFloat, dkContinuous, utActive, utPredicted}});
  auto builder = Make<TQZDeriveProxyColumnInfosBuilder>(fInfos.get(), InfosOf(inputs.get()));
  Ref<IQZDeriveProxyColumnInfoItemsBuilder> items = builder->get_ItemsBuilder();
  EXPECT_EQ(items.get(), builder->get_ItemsBuilder().get());  // created once
  // Compares raw addresses, so the builder must hand back the very pointer it was given.
  EXPECT_EQ(items->get_SourceColumnInfos().get(), InfosOf(inputs.get()));
  ASSERT_EQ(items->get_Count(), 3);
  EXPECT_EQ(items->BuilderAt(2)->get_Source()->get_Name(), "Target");
  EXPECT_TRUE(SameInstance(items->getItem(1).get(), items->BuilderAt(1).get()));

  struct TCase {
    // Matching looks at the usage, not at the default usage. "Target" is utActive by default but
    // utPredicted in use, so {utActive} finds index 1 alone and {utPredicted} would find 2. An
    // empty set selects nothing.
    TQZUsageTypes Usages;
    std::vector<int32_t> Indexes;
  };
  const std::vector<TCase> cases = {
      {{}, {}},
      {{utActive}, {1}},
      {{utActive, utPredicted}, {1, 2}},
      {{utKey, utPredicted}, {0, 2}},
      {{utValue}, {}},
  };
  for (const TCase& c : cases) {
    // The leftover 99 proves that IndexesByUsage replaces the vector's content instead of
    // appending to it, even when nothing matches.
    std::vector<int32_t> indexes{99};
    items->IndexesByUsage(indexes, c.Usages);
    EXPECT_EQ(indexes, c.Indexes);
    EXPECT_EQ(items->CountByUsage(c.Usages), int32_t(c.Indexes.size()));
  }
  // With three columns the valid indexes are 0 to 2, so 3 is the first one past the end. Negative
  // indexes must fail with the same message and not wrap around.
  EXPECT_EQ(ErrorOf([&] { items->BuilderAt(3); }),
            "Index value 3 of \"Items\" parameter is out of [0; 2] range");
  EXPECT_EQ(ErrorOf([&] { items->getItem(-1); }),
            "Index value -1 of \"Items\" parameter is out of [0; 2] range");
}

// ---------------------------------------------------------------------------------------
// Generation of a derived view

TEST_F(ProxyColumnInfosTest, GenerationFiresTheEventsInOrder) {
  Owned<TQZColumnDefs> inputs = MakeInputs({{"Id"}, {"Amount"}});
  TView view;
  view.Input = Ref(InfosOf(inputs.get()));
  view.SetChanged = true;
  bool changed = false;
  GenerateDeriveProxyColumnInfos(fInfos.get(), view, gpmFastGenerate, changed);
  // The derive event comes once per input column, in column order, and the born event follows only
  // after the last of them. The 2 is gpmFastGenerate as an integer.
  EXPECT_EQ(view.Log,
            (std::vector<std::string>{"before", "derive Id", "derive Amount", "born 2", "after"}));
  EXPECT_TRUE(changed);
  EXPECT_EQ(fInfos->get_SourceColumnInfos().get(), InfosOf(inputs.get()));

  // Without an input nothing is derived; the born event still runs, and a new generation
  // starts from scratch.
  TView alone;
  alone.Newborns = {"Total"};
  GenerateDeriveProxyColumnInfos(fInfos.get(), alone, gpmGenerate, changed);
  // The flag still holds true from the first generation, so false here shows that generation
  // resets it and doesn't merely leave it alone.
  EXPECT_FALSE(changed);
  EXPECT_EQ(alone.Log, (std::vector<std::string>{"before", "born 1", "after"}));
  // The suffix n marks a newborn. The infos derived from Id and Amount in the first run are gone.
  EXPECT_EQ(DescribeProxyInfos(fInfos.get()), (std::vector<std::string>{"Total:n"}));
  EXPECT_EQ(fInfos->get_SourceColumnInfos(), nullptr);
}

// A view that derives its columns its own way takes over the whole derive step: it is called
// once, with the builders of all input columns.
TEST_F(ProxyColumnInfosTest, AViewMayDeriveAllColumnsAtOnce) {
  struct TWholeView : TView {
    // Overriding this replaces the calls per column, which is why the log below has a single
    // "derive all 2" and no "derive Id" or "derive Amount".
    void DeriveAll(IQZDeriveProxyColumnInfoItemsBuilder* items) override {
      Log.push_back("derive all " + std::to_string(items->get_Count()));
      items->BuilderAt(1)->AddChildNamed(1, "Sum");
    }
  };
  Owned<TQZColumnDefs> inputs = MakeInputs({{"Id"}, {"Amount"}});
  TWholeView view;
  view.Input = Ref(InfosOf(inputs.get()));
  bool changed = false;
  GenerateDeriveProxyColumnInfos(fInfos.get(), view, gpmGenerate, changed);
  EXPECT_EQ(view.Log, (std::vector<std::string>{"before", "derive all 2", "born 1", "after"}));
  // Two pass-through columns and the one child added for Amount. Taking over the derive step
  // doesn't switch off the pass-through of columns the view left untouched.
  EXPECT_EQ(fInfos->GetCount(), 3);
}

TEST_F(ProxyColumnInfosTest, GenerationOfPassThroughColumns) {
  using TCase = testing::TDerivePassThroughCase;
  // The cases of both families, then the columns' default name.
  std::vector<TCase> cases = testing::DerivePassThroughCases();
  // The newborn comes fourth, at zero-based index 3, and is named COL3. AddColumn counts
  // differently: it gives COL1 to the info at index 0. The index is the one after the pass-through
  // infos were moved to the front; adding or dropping an input column changes the name.
  cases.push_back(
      {"an empty name is made of the default name and the info's index (the pass-through infos "
       "moved before it)",
       {"Id", "Amount"},
       true,
       dptSupplement,
       {{"Amount", {{"Sum", dptDefault}}}},
       {""},
       {"Id:o", "Amount:p", "AmountSum:c", "COL3:n"}});
  for (const TCase& c : cases) {
    std::vector<TInput> inputs;
    // Only names vary between the cases; type, kind and usages come from the defaults of TInput.
    for (const std::string& name : c.Inputs) inputs.emplace_back(name);
    Owned<TQZColumnDefs> defs = MakeInputs(inputs);
    Owned<TQZDeriveProxyColumnInfos> infos = NewOwned<TQZDeriveProxyColumnInfos>();
    TView view;
    view.Input = Ref(InfosOf(defs.get()));
    view.Through = c.Through;
    view.DefaultProduce = c.Default;
    view.Children = c.Children;
    view.Newborns = c.Newborns;
    bool changed = true;
    GenerateDeriveProxyColumnInfos(infos.get(), view, gpmGenerate, changed);
    EXPECT_EQ(DescribeProxyInfos(infos.get()), c.Expected) << c.Label;
  }
}

// A higher priority gets a contested name first; equal priorities keep the collection order.
TEST_F(ProxyColumnInfosTest, PriorityDecidesContestedNames) {
  // With 0 the priorities tie and the child, first in the collection, gets "Amount"; the newborn
  // becomes "Amount_1". With 1 the newborn gets "Amount" and the child falls back on its postfix,
  // "AmountSum". The order of the infos is the same both times.
  for (int32_t newbornPriority : {0, 1}) {
    Owned<TQZColumnDefs> inputs = MakeInputs({{"Amount"}});
    Owned<TQZDeriveProxyColumnInfos> infos = NewOwned<TQZDeriveProxyColumnInfos>();
    struct TPriorityView : TView {
      int32_t Priority = 0;
      void FireDerive(IQZDeriveProxyColumnInfoBuilder* builder) override {
        // Replacing removes the input's own column from the result. Otherwise Amount itself would
        // hold the name that the child and the newborn compete for.
        builder->AddChildNamed(1, "Sum")->set_ProduceType(dptReplace);
      }
      void FireBorn(IQZDeriveProxyColumnInfosBuilder* builder, TQZGenerateProxyMode,
                    bool&) override {
        builder->AddColumnType(2, "Amount", "", dtFloat, prtRequired)->set_Priority(Priority);
      }
    } view;
    view.Input = Ref(InfosOf(inputs.get()));
    view.Priority = newbornPriority;
    bool changed = false;
    GenerateDeriveProxyColumnInfos(infos.get(), view, gpmGenerate, changed);
    EXPECT_EQ(DescribeProxyInfos(infos.get()),
              newbornPriority == 0 ? (std::vector<std::string>{"Amount:c", "Amount_1:n"})
                                   : (std::vector<std::string>{"AmountSum:c", "Amount:n"}));
  }
}

TEST_F(ProxyColumnInfosTest, PassThroughInfosCopyTheirInputColumn) {
  Owned<TQZColumnDefs> inputs =
      MakeInputs({{"Amount", dtInteger, dkDiscrete, utValue, utKey, "Sum paid"}});
  TView view;
  view.Input = Ref(InfosOf(inputs.get()));
  // Supplementing keeps the input column beside its child, so the result is the parent at index 0
  // and the child at index 1.
  view.Children = {{"Amount", {{"Sum", dptSupplement}}}};
  bool changed = false;
  GenerateDeriveProxyColumnInfos(fInfos.get(), view, gpmGenerate, changed);
  ASSERT_EQ(fInfos->GetCount(), 2);
  Ref<IQZDeriveProxyColumnInfo> parent = fInfos->DeriveProxyColumnInfoAt(0);
  EXPECT_EQ(parent->get_DeriveType(), pdtParent);
  // The parent comes from generation and not from a builder call, so no caller supplied a token
  // and -1 stands in for it.
  EXPECT_EQ(parent->get_Token(), -1);
  // Pass-through columns are optional, whereas children added by a builder are required unless
  // changed.
  EXPECT_EQ(parent->get_RequiredType(), prtOptional);
  EXPECT_EQ(parent->get_DataType(), dtInteger);
  EXPECT_EQ(parent->get_DataKind(), dkDiscrete);
  EXPECT_EQ(parent->get_DefaultUsageType(), utValue);
  EXPECT_EQ(parent->get_DisplayName(), "Sum paid");
  // Originals and parents answer their input column's extensions, children their own.
  Ref<IQZColumnInfo> source = parent->get_Source();
  EXPECT_EQ(parent->get_Extensions().get(), source->get_Extensions().get());
  Ref<IQZDeriveProxyColumnInfo> child = fInfos->DeriveProxyColumnInfoAt(1);
  EXPECT_NE(child->get_Extensions().get(), source->get_Extensions().get());
}

TEST_F(ProxyColumnInfosTest, OptionalPostfixes) {
  struct TCase {
    std::string Label;
    TQZDerivedProxyProduceType Produce;
    std::vector<std::string> Postfixes;  // optional children of Amount
    // The target names of all infos in collection order, including the input column itself when it
    // passes through.
    std::vector<std::string> TargetNames;
  };
  const std::vector<TCase> cases = {
      {"one optional child takes the free base", dptReplace, {"Sum"}, {"Amount"}},
      {"two claimants: neither takes it", dptReplace, {"Sum", "Avg"}, {"AmountSum", "AmountAvg"}},
      {"three claimants: none takes it",
       dptReplace,
       {"Sum", "Avg", "Max"},
       {"AmountSum", "AmountAvg", "AmountMax"}},
      {"the base is another info's name", dptSupplement, {"Sum"}, {"Amount", "AmountSum"}},
  };
  // Replacing frees the base "Amount", so a single optional child can drop its postfix. With two
  // or more claimants none may, even though the first could have taken the name. When
  // supplementing, the parent owns "Amount" and the child must stay "AmountSum".
  for (const TCase& c : cases) {
    Owned<TQZColumnDefs> inputs = MakeInputs({{"Amount"}});
    Owned<TQZDeriveProxyColumnInfos> infos = NewOwned<TQZDeriveProxyColumnInfos>();
    struct TOptionalView : TView {
      std::vector<std::string> Postfixes;
      TQZDerivedProxyProduceType Produce = dptDefault;
      void FireDerive(IQZDeriveProxyColumnInfoBuilder* builder) override {
        for (const std::string& postfix : Postfixes) {
          // Every child carries token 1; generation doesn't need tokens to be unique.
          Ref<IQZDeriveProxyColumnDef> def = builder->AddChildNamed(1, postfix);
          def->set_NamePostfixOptional(true);
          def->set_ProduceType(Produce);
        }
      }
    } view;
    view.Input = Ref(InfosOf(inputs.get()));
    view.Postfixes = c.Postfixes;
    view.Produce = c.Produce;
    bool changed = false;
    GenerateDeriveProxyColumnInfos(infos.get(), view, gpmGenerate, changed);
    std::vector<std::string> targetNames;
    for (int32_t i = 0; i < infos->GetCount(); ++i)
      targetNames.push_back(infos->DeriveProxyColumnInfoAt(i)->get_TargetName());
    EXPECT_EQ(targetNames, c.TargetNames) << c.Label;
  }
}

TEST_F(ProxyColumnInfosTest, GenerationOfAWritableTable) {
  Owned<TQZProxyColumnInfos> infos = NewOwned<TQZProxyColumnInfos>();
  // Starts as true so that the check inside the delegate proves the flag is cleared before the
  // delegate runs.
  bool changed = true;
  GenerateProxyColumnInfos(
      infos.get(),
      [](IQZProxyColumnInfosBuilder* builder, TQZGenerateProxyMode mode, bool& changed) {
        EXPECT_EQ(mode, gpmReviveLinks);
        EXPECT_FALSE(changed);
        builder->AddColumnType(1, "Total", "", dtFloat, prtRequired);
        // Repeats the name on purpose: the second "Total" is numbered "Total_1", while its display
        // name stays as given because only names have to be unique.
        builder->AddColumnType(2, "Total", "Second total", dtFloat, prtRequired);
        // Third in the collection, so its default name is COL3.
        builder->AddColumn();
        changed = true;
      },
      gpmReviveLinks, changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(DescribeProxyInfos(infos.get()),
            (std::vector<std::string>{"Total:n", "Total_1:n", "COL3:n"}));
  EXPECT_EQ(infos->ProxyAt(0)->GetDisplayName(), "Total");
  EXPECT_EQ(infos->ProxyAt(1)->GetDisplayName(), "Second total");

  // Without a delegate the description is empty.
  GenerateProxyColumnInfos(infos.get(), nullptr, gpmGenerate, changed);
  // The flag was left true and the collection held three infos, so both must be reset even when
  // there is no delegate to call.
  EXPECT_FALSE(changed);
  EXPECT_EQ(infos->GetCount(), 0);
}

// ---------------------------------------------------------------------------------------
// Extensions, references, cookies and the target lookup

// A table stand-in that maps the info at index i to the definition at index Map[i].
class TLookupOwner : public TQZObject, public TQZProxyColumnTargetLookup {
  QZ_CLASS(TLookupOwner, TQZObject)

 public:
  // Resolves through FindProxyTargetIndex so that the definition and its index can't disagree; an
  // info without a target gives null.
  Ref<IQZColumnDef> FindProxyTarget(int32_t infoIndex) override {
    const int32_t index = FindProxyTargetIndex(infoIndex);
    return index >= 0 ? Defs->ColumnDefAt(index) : nullptr;
  }
  int32_t FindProxyTargetIndex(int32_t infoIndex) override {
    auto it = Map.find(infoIndex);
    return it == Map.end() ? -1 : it->second;
  }
  // Keys are info indexes and values are indexes into Defs. An info that is absent here has no
  // target and is reported as -1.
  std::map<int32_t, int32_t> Map;
  Owned<TQZColumnDefs> Defs = MakeInputs({{"Out0"}, {"Out1"}});
};

TEST_F(ProxyColumnInfosTest, TargetsThroughTheOwnersLookup) {
  // The fixture's collection has no owner to ask, and the info answers null and -1 instead of
  // raising an error.
  TQZProxyColumnInfo* alone = fInfos->AddInfo(pdtNewborn);
  EXPECT_EQ(alone->DefIntf()->get_Target(), nullptr);
  EXPECT_EQ(alone->DefIntf()->get_TargetColumnIndex(), -1);
  EXPECT_EQ(alone->GetProxyColumnInfoCookie()->get_TargetColumnIndex(), -1);

  Owned<TLookupOwner> owner = NewOwned<TLookupOwner>();
  // Info 1 maps to definition 1, "Out1". Info 0 is left out on purpose, to show that an owner with
  // a lookup may still have no target for some infos.
  owner->Map = {{1, 1}};
  Owned<TQZDeriveProxyColumnInfos> infos = NewOwned<TQZDeriveProxyColumnInfos>(owner.get());
  infos->AddInfo(pdtNewborn);
  auto* mapped = static_cast<TQZDeriveProxyColumnInfo*>(infos->AddInfo(pdtNewborn));
  EXPECT_EQ(infos->ProxyAt(0)->DefIntf()->get_Target(), nullptr);
  EXPECT_EQ(mapped->DeriveIntf()->get_TargetColumnIndex(), 1);
  EXPECT_EQ(mapped->DeriveIntf()->get_Target()->get_Name(), "Out1");

  Ref<IQZProxyColumnInfoCookie> cookie = mapped->GetProxyColumnInfoCookie();
  Ref<IQZDeriveProxyColumnInfoCookie> deriveCookie = cookie.As<IQZDeriveProxyColumnInfoCookie>();
  ASSERT_TRUE(deriveCookie);
  // Both getters lead to one cookie object, so a cookie obtained through the plain interface can
  // be used as the derived one.
  EXPECT_EQ(deriveCookie.get(), mapped->GetDeriveProxyColumnInfoCookie().get());
  EXPECT_EQ(cookie->get_TargetColumnIndex(), 1);
  EXPECT_EQ(deriveCookie->get_DeriveProxyColumnInfo().get(), mapped->DeriveIntf());
  EXPECT_TRUE(SameInstance(cookie->get_ProxyColumnInfo().get(), mapped->GetUnknownEntry()));
  // A builder's reference is the info's one cookie, through either builder face.
  Ref<IQZProxyColumnDefBuilder> builder =
      Ref<IUnknown>(alone->DefIntf()).As<IQZProxyColumnDefBuilder>();
  // Stops the test here if the definition doesn't offer the builder interface, because the next
  // lines dereference the result.
  ASSERT_TRUE(builder);
  EXPECT_EQ(builder->get_Cookie().get(), alone->GetProxyColumnInfoCookie().get());
  EXPECT_TRUE(
      SameInstance(builder->get_Cookie()->get_ProxyColumnInfo().get(), alone->GetUnknownEntry()));
  Ref<IQZDeriveProxyColumnDefBuilder> deriveBuilder =
      Ref<IUnknown>(mapped->DeriveDefIntf()).As<IQZDeriveProxyColumnDefBuilder>();
  ASSERT_TRUE(deriveBuilder);
  EXPECT_EQ(deriveBuilder->get_Cookie().get(), deriveCookie.get());
  EXPECT_EQ(Ref<IUnknown>(mapped->DefIntf()).As<IQZProxyColumnDefBuilder>()->get_Cookie().get(),
            cookie.get());

  // Cookies outlive their infos.
  infos->Clear();
  // Clear removed the info that mapped points to, so only the cookies may be used from here on.
  // They answer -1 although the owner's map still has an entry for index 1.
  EXPECT_EQ(cookie->get_ProxyColumnInfo(), nullptr);
  EXPECT_EQ(cookie->get_TargetColumnIndex(), -1);
  EXPECT_EQ(deriveCookie->get_DeriveProxyColumnInfo(), nullptr);
  EXPECT_EQ(deriveCookie->get_TargetColumnIndex(), -1);
}

TEST_F(ProxyColumnInfosTest, EveryInfoCarriesTheRequiredExtension) {
  testing::ExpectTheRequiredExtensionFollowsItsInfo<testing::TProxyColumnFaces>(fInfos.get());
}

// ---------------------------------------------------------------------------------------
// Connection points

class TBornSink
    : public TQZImplements<TQZInterfacedObject, IQZProxyColumnsBornDelegate,
                           IQZDeriveProxyColumnsBornDelegate, IQZDeriveProxyColumnDeriveDelegate> {
  // One object serves all three delegate interfaces. The overloads of Invoke differ in the builder
  // type, and each adds exactly one info, so the final list shows which connection points fired.
  QZ_CLASS(TBornSink, TQZInterfacedObject)

 public:
  void Invoke(IQZProxyColumnInfosBuilder* builder, TQZGenerateProxyMode, bool& changed) override {
    builder->AddColumn();
    changed = true;
  }
  void Invoke(IQZDeriveProxyColumnInfosBuilder* builder, TQZGenerateProxyMode,
              bool& changed) override {
    builder->AddColumn();
    changed = true;
  }
  void Invoke(IQZDeriveProxyColumnInfoBuilder* builder) override { builder->AddChild(); }
};

TEST_F(ProxyColumnInfosTest, ConnectionPointsNeedTheirOneDelegate) {
  Owned<TQZColumnDefs> inputs = MakeInputs({{"Amount"}});
  auto builder = Make<TQZDeriveProxyColumnInfosBuilder>(fInfos.get(), InfosOf(inputs.get()));
  Ref<IQZDeriveProxyColumnInfoBuilder> column = builder->get_ItemsBuilder()->BuilderAt(0);
  auto born = NewOwned<TQZProxyColumnsBornConnectionPoint>();
  auto deriveBorn = NewOwned<TQZDeriveProxyColumnsBornConnectionPoint>();
  auto derive = NewOwned<TQZDeriveProxyColumnDeriveConnectionPoint>();
  bool changed = false;
  // The same calls run twice, first without a connection and then with one. They capture by
  // reference, so the builder, the column and the points must outlive this list.
  const std::vector<std::function<void()>> fires = {
      [&] {
        // The derived builder is passed as its plain base, so this point adds to the same
        // collection as the other two.
        born->Fire(static_cast<TQZProxyColumnInfosBuilder*>(builder.get()), gpmGenerate, changed);
      },
      [&] { deriveBorn->Fire(builder.get(), gpmGenerate, changed); },
      [&] { derive->Fire(column.get()); },
  };
  // A point without a connection raises an error instead of skipping the call. Nothing is added
  // here, or the numbering below would not start at COL1.
  for (const auto& fire : fires) EXPECT_EQ(ErrorOf(fire), "Connection point has no connection");

  auto sink = Make<TBornSink>();
  // The cast selects the delegate interface that this point expects, since the sink carries three
  // of them.
  auto c1 = born->Advise(static_cast<IQZProxyColumnsBornDelegate*>(sink.get()));
  auto c2 = deriveBorn->Advise(static_cast<IQZDeriveProxyColumnsBornDelegate*>(sink.get()));
  auto c3 = derive->Advise(static_cast<IQZDeriveProxyColumnDeriveDelegate*>(sink.get()));
  // The limit holds even for the sink that is already connected; a second Advise neither replaces
  // the first nor is ignored.
  EXPECT_EQ(ErrorOf([&] { born->Advise(static_cast<IQZProxyColumnsBornDelegate*>(sink.get())); }),
            "Connection point supports only one connection");
  EXPECT_EQ(born->get_ConnectionInterfaceGuid(), IQZProxyColumnsBornDelegate::IID);
  EXPECT_EQ(derive->get_ConnectionInterfaceGuid(), IQZDeriveProxyColumnDeriveDelegate::IID);
  fInfos->BeginUpdate();
  for (const auto& fire : fires) fire();
  fInfos->EndUpdate();
  EXPECT_TRUE(changed);
  // The first two entries come from the born points at indexes 0 and 1, the third from the derive
  // point. No generation has run, so the child still shows its raw name with the '#'.
  EXPECT_EQ(DescribeProxyInfos(fInfos.get()),
            (std::vector<std::string>{"COL1:n", "COL2:n", "Amount#:c"}));
}

}  // namespace
}  // namespace qz
