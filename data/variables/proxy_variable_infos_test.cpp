/*
 * Checks how proxy infos are named, filled in through a builder, matched with output variables and
 * extended, mostly with tables of cases run against small in-memory collections. The usual path is
 * to add infos directly or through TQZProxyVariableInfosBuilder, run NormalizeProxyVariableNames
 * over the collection, then read the published names back with get_TargetName. Tests that depend
 * on indices or on names already held build a new collection for each case; the others share the
 * fixture's collection and builder. Target lookup is driven by a small owner class whose map the
 * test fills by hand, so no real derived variables are needed.
 */
#include "data/variables/proxy_variable_infos.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/testing/proxy_fixtures.h"
#include "data/testing/proxy_info_checks.h"
#include "data/variables/variables.h"

namespace qz {
namespace {

using testing::DescribeProxyInfos;
using testing::ErrorOf;

// The member order matters: fBuilder is made from fInfos.get(), so fInfos has to be declared
// first. Destruction runs the other way, which releases the builder's hold before the collection's
// owner lets go.
struct ProxyVariableInfosTest : ::testing::Test {
  // GoogleTest calls SetUp after the fixture's members are constructed, so fInfos and fBuilder
  // already exist when the module is registered.
  void SetUp() override { RegisterDataModule(); }
  Owned<TQZProxyVariableInfos> fInfos = NewOwned<TQZProxyVariableInfos>();
  Ref<TQZProxyVariableInfosBuilder> fBuilder = Make<TQZProxyVariableInfosBuilder>(fInfos.get());
};

// ---------------------------------------------------------------------------------------
// Names

TEST_F(ProxyVariableInfosTest, NameChecksDependOnTheDeriveType) {
  struct TCase {
    TQZProxyDeriveType Type;
    std::string Name;
    bool Valid;
  };
  // A newborn may carry the "#" separator only as its last character: "Total#" passes, "Tot#l"
  // does not. The other derive types take plain identifiers, so "Amount#" fails for an original
  // and for a child.
  const std::vector<TCase> cases = {
      {pdtNewborn, "A", true},      {pdtNewborn, "_", true},         {pdtNewborn, "#", true},
      {pdtNewborn, "1", false},     {pdtNewborn, "Total#", true},    {pdtNewborn, "Total1", true},
      {pdtNewborn, "Tot#l", false}, {pdtNewborn, "1Total#", false},  {pdtNewborn, "Total-", false},
      {pdtNewborn, "", false},      {pdtOriginal, "Amount#", false}, {pdtParent, "Amount", true},
      {pdtChild, "Amount#", false}, {pdtOriginal, "1Amount", false},
  };
  // The name is only asked about, not set, so a rejected name raises nothing here and the infos
  // simply pile up in the shared collection under their default names.
  for (const TCase& c : cases) {
    TQZProxyVariableInfo* info = fInfos->AddInfo(c.Type);
    EXPECT_EQ(fInfos->IsValidItemName(info, c.Name), c.Valid) << int(c.Type) << " " << c.Name;
  }
  // SetName applies the same check but reports a refusal as an error, whose text quotes the
  // refused name.
  EXPECT_EQ(ErrorOf([&] { fInfos->AddInfo(pdtNewborn)->SetName("Tot#l"); }),
            "\"Tot#l\" is not a valid identifier");
  // A newborn named only "#" is a valid member of the collection.
  TQZProxyVariableInfo* hash = fInfos->AddInfo(pdtNewborn);
  hash->SetName("#");
  EXPECT_EQ(hash->Name(), "#");
}

TEST_F(ProxyVariableInfosTest, NameBaseAndRequiredType) {
  testing::ExpectNameBaseRequiredTypeAndTargetName(fInfos.get());
}

// ---------------------------------------------------------------------------------------
// Builder

TEST_F(ProxyVariableInfosTest, NewbornOperations) {
  // Add makes one builder call; the fields after it are the state that call must leave in the
  // info, and Op labels a failure.
  struct TCase {
    std::string Op;
    std::function<Ref<IQZProxyVariableDef>(IQZProxyVariableInfosBuilder*)> Add;
    int32_t Token;
    std::string Name, NameBase, DisplayName;
    TQZDataType Type;
    TQZUsageType Usage;
    TQZProxyRequiredType Required;
  };
  // The first case leaves everything at its defaults, so its name is the generated "VAR1" with no
  // separator. The named adds get the provisional form instead, for example "Total" becomes name
  // "Total#" with NameBase "Total".
  const std::vector<TCase> cases = {
      {"AddVariableDef",
       [](auto* b) { return Ref<IQZProxyVariableDef>(b->AddVariableDef().get()); }, 0, "VAR1", "",
       "VAR1", dtString, utUnspecified, prtRequired},
      {"AddVariable",
       [](auto* b) { return b->AddVariable(7, "Total", "", dtInteger, prtOptional); }, 7, "Total#",
       "Total", "Total", dtInteger, utUnspecified, prtOptional},
      {"AddVariable with a display name",
       [](auto* b) { return b->AddVariable(8, "Code", "The code", dtFloat, prtRequired); }, 8,
       "Code#", "Code", "The code", dtFloat, utUnspecified, prtRequired},
      {"AddVariableUsage",
       [](auto* b) {
         return b->AddVariableUsage(9, "Flag", "", dtBoolean, utPredicted, prtDefault);
       },
       9, "Flag#", "Flag", "Flag", dtBoolean, utPredicted, prtDefault},
  };
  for (const TCase& c : cases) {
    // A new collection per case keeps the added info at index 0 and makes the generated name
    // "VAR1" predictable.
    Owned<TQZProxyVariableInfos> infos = NewOwned<TQZProxyVariableInfos>();
    auto builder = Make<TQZProxyVariableInfosBuilder>(infos.get());
    Ref<IQZProxyVariableDef> def = c.Add(builder.get());
    // An ASSERT, because ProxyAt(0) below needs the item to exist.
    ASSERT_EQ(infos->GetCount(), 1) << c.Op;
    TQZProxyVariableInfo* info = infos->ProxyAt(0);
    // The returned definition has to be the info itself and not a copy; otherwise its setters
    // would not reach the collection.
    EXPECT_EQ(info->DefIntf(), static_cast<IQZProxyVariableDefBuilder*>(def.get())) << c.Op;
    EXPECT_EQ(def->get_DeriveType(), pdtNewborn) << c.Op;
    EXPECT_EQ(def->get_Token(), c.Token) << c.Op;
    EXPECT_EQ(def->get_Name(), c.Name) << c.Op;
    EXPECT_EQ(def->get_NameBase(), c.NameBase) << c.Op;
    EXPECT_EQ(def->get_DisplayName(), c.DisplayName) << c.Op;
    EXPECT_EQ(def->get_DataType(), c.Type) << c.Op;
    EXPECT_EQ(def->get_DefaultUsageType(), c.Usage) << c.Op;
    // An add stores the default usage only; the usage is left to the variable built on it.
    EXPECT_EQ(def->get_UsageType(), utUnspecified) << c.Op;
    EXPECT_EQ(def->get_RequiredType(), c.Required) << c.Op;
    // Required is true for prtRequired alone: the prtOptional and the prtDefault cases both expect
    // false.
    EXPECT_EQ(def->get_Required(), c.Required == prtRequired) << c.Op;
    EXPECT_FALSE(def->get_NamePostfixOptional()) << c.Op;
    EXPECT_FALSE(info->PostfixDropped()) << c.Op;
  }
}

// Writes through the definition view and reads through the info, which shows that both are one
// object. Each setter gets a value that differs from what AddVariableDef left behind, so a setter
// that did nothing would be noticed.
TEST_F(ProxyVariableInfosTest, DefinitionSettersWriteTheInfo) {
  Ref<IQZProxyVariableDefBuilder> def = fBuilder->AddVariableDef();
  // Setting the base also renames the info: a newborn with base "Total" is called "Total#", which
  // is the name expected below.
  def->set_NameBase("Total");
  def->set_DisplayName("Grand total");
  def->set_DataType(dtFloat);
  def->set_DefaultUsageType(utActive);
  def->set_UsageType(utPredicted);
  def->set_Priority(3);
  def->set_Token(11);
  // Required and RequiredType are kept in step in this direction too: false turns prtRequired into
  // prtOptional.
  def->set_Required(false);
  TQZProxyVariableInfo* info = fInfos->ProxyAt(0);
  EXPECT_EQ(info->Name(), "Total#");
  EXPECT_EQ(info->get_DisplayName(), "Grand total");
  EXPECT_EQ(info->DataType(), dtFloat);
  EXPECT_EQ(info->DefaultUsageType(), utActive);
  EXPECT_EQ(info->UsageType(), utPredicted);
  EXPECT_EQ(info->Priority(), 3);
  EXPECT_EQ(info->Token(), 11);
  EXPECT_EQ(info->RequiredType(), prtOptional);
  // A second info is needed so that index 1 exists to move to. The info pointer was taken before
  // the move and must still denote the same item afterwards.
  fBuilder->AddVariableDef();
  def->set_Index(1);
  EXPECT_EQ(info->GetIndex(), 1);
  def->set_Name("Other");
  EXPECT_EQ(info->Name(), "Other");
}

TEST_F(ProxyVariableInfosTest, TheBuilderKeepsItsCollectionAlive) {
  // Held by a raw pointer instead of an Owned because the test calls Free itself while the builder
  // still has its count.
  TQZProxyVariableInfos* infos = New<TQZProxyVariableInfos>();
  Ref<TQZProxyVariableInfosBuilder> builder = Make<TQZProxyVariableInfosBuilder>(infos);
  builder->AddVariable(1, "Total", "", dtFloat, prtRequired);
  infos->Free();  // disposed; the builder's count keeps the memory (ASan reads it)
  EXPECT_EQ(builder->Infos()->GetCount(), 0);
  builder = nullptr;  // the last count frees it (ASan reports a leak otherwise)
}

// ---------------------------------------------------------------------------------------
// Final names

TEST_F(ProxyVariableInfosTest, FinalNames) {
  struct TNewborn {
    std::string Name;
    bool Optional;
  };
  // Names is compared with the text of DescribeProxyInfos, in which these newborns appear as the
  // final name plus ":n"; TargetNames holds the names published to the outputs.
  struct TCase {
    std::string Label;
    std::vector<TNewborn> Newborns;
    std::vector<std::string> Names, TargetNames;
  };
  const std::vector<TCase> cases = {
      {"newborns drop the separator",
       {{"Total", false}, {"Count", false}},
       {"Total:n", "Count:n"},
       {"Total", "Count"}},
      {"a single optional newborn publishes its base", {{"Total", true}}, {"Total:n"}, {"Total"}},
      {"an empty name is the default name and the info's ID (not its index)",
       {{"Total", false}, {"", false}},
       {"Total:n", "VAR7:n"},
       {"Total", "VAR7"}},
  };
  for (const TCase& c : cases) {
    Owned<TQZProxyVariableInfos> infos = NewOwned<TQZProxyVariableInfos>();
    auto builder = Make<TQZProxyVariableInfosBuilder>(infos.get());
    for (const TNewborn& n : c.Newborns) {
      Ref<IQZProxyVariableDef> def = builder->AddVariable(1, n.Name, "", dtFloat, prtRequired);
      def->set_NamePostfixOptional(n.Optional);
    }
    // Gives the last info an ID that cannot be mistaken for its position. In the default-name case
    // that info has index 1, yet the expected name is "VAR7". Infos that have a name of their own
    // are unaffected by the ID.
    infos->ProxyAt(infos->GetCount() - 1)->SetID(7);
    // Has to run after the flags and the ID are set, since it reads both to settle the names.
    NormalizeProxyVariableNames(infos.get());
    EXPECT_EQ(DescribeProxyInfos(infos.get()), c.Names) << c.Label;
    std::vector<std::string> targetNames;
    for (int32_t i = 0; i < infos->GetCount(); ++i)
      targetNames.push_back(infos->ProxyVariableInfoAt(i)->get_TargetName());
    EXPECT_EQ(targetNames, c.TargetNames) << c.Label;
  }
}

// Optional postfixes, on infos named as a derivation names them: base "Amount", final names
// given directly (the normalisation keeps names without a separator).
TEST_F(ProxyVariableInfosTest, OptionalPostfixes) {
  struct TInfo {
    TQZProxyDeriveType Type;
    std::string Name;      // provisional
    std::string NameBase;  // the base an optional postfix may fall back to
    bool Optional;
  };
  struct TCase {
    std::string Label;
    std::vector<TInfo> Infos;
    std::vector<std::string> TargetNames;
  };
  // An optional info publishes its base only if nobody else holds or claims it. In the last case
  // F_Sum and F_Count both claim "F", so both keep their names; "F_Sum" is then held, so
  // F_Sum_Only keeps its own name, which in turn blocks F_Sum_Only_Max. G_Only has no rival for
  // "G" and takes it. In the case of A_Sum and A_Sum_Only without A_Count, A_Sum moves to "A",
  // which frees "A_Sum" for the other.
  const std::vector<TCase> cases = {
      {"one optional info takes the free base",
       {{pdtNewborn, "AmountSum#", "Amount", true}},
       {"Amount"}},
      {"two claimants: neither takes it",
       {{pdtNewborn, "AmountSum#", "Amount", true}, {pdtNewborn, "AmountAvg#", "Amount", true}},
       {"AmountSum", "AmountAvg"}},
      {"three claimants: none takes it",
       {{pdtNewborn, "AmountSum#", "Amount", true},
        {pdtNewborn, "AmountAvg#", "Amount", true},
        {pdtNewborn, "AmountMax#", "Amount", true}},
       {"AmountSum", "AmountAvg", "AmountMax"}},
      {"the base is another info's final name",
       {{pdtOriginal, "Amount", "Amount", false}, {pdtNewborn, "AmountSum#", "Amount", true}},
       {"Amount", "AmountSum"}},
      {"the base is another info's final name in another letter case",
       {{pdtOriginal, "amount", "amount", false}, {pdtNewborn, "AmountSum#", "Amount", true}},
       {"amount", "AmountSum"}},
      {"different bases do not compete",
       {{pdtNewborn, "AmountSum#", "Amount", true}, {pdtNewborn, "PriceSum#", "Price", true}},
       {"Amount", "Price"}},
      {"the base is the final name another optional info keeps",
       {{pdtNewborn, "A_Sum", "A", true},
        {pdtNewborn, "A_Count", "A", true},
        {pdtNewborn, "A_Sum_Only", "A_Sum", true}},
       {"A_Sum", "A_Count", "A_Sum_Only"}},
      {"keeping a postfix passes on, whatever the order",
       {{pdtNewborn, "B_Only_Max", "B_Only", true},
        {pdtNewborn, "B_Only", "B", true},
        {pdtNewborn, "B_Count", "B", true}},
       {"B_Only_Max", "B_Only", "B_Count"}},
      {"the final name of an info that takes its base is free",
       {{pdtNewborn, "A_Sum", "A", true}, {pdtNewborn, "A_Sum_Only", "A_Sum", true}},
       {"A", "A_Sum"}},
      {"in another letter case",
       {{pdtNewborn, "a_sum", "a", true},
        {pdtNewborn, "a_count", "a", true},
        {pdtNewborn, "A_Sum_Only", "A_Sum", true}},
       {"a_sum", "a_count", "A_Sum_Only"}},
      // Each info that keeps its postfix makes the base of an earlier one taken: the infos
      // give their bases back in the order opposite to theirs, one round each.
      {"a chain given back against the infos' order",
       {{pdtNewborn, "D_Sum_Only_Max_Min", "D_Sum_Only_Max", true},
        {pdtNewborn, "D_Sum_Only_Max", "D_Sum_Only", true},
        {pdtNewborn, "D_Sum_Only", "D_Sum", true},
        {pdtNewborn, "D_Sum", "D", true},
        {pdtNewborn, "D_Count", "D", true}},
       {"D_Sum_Only_Max_Min", "D_Sum_Only_Max", "D_Sum_Only", "D_Sum", "D_Count"}},
      // Published names never differ in letter case alone (the first pass compares so): a
      // link of the chain in another letter case gives its base back too.
      {"a chain with a link in another letter case",
       {{pdtNewborn, "e_sum_only_max", "e_sum_only", true},
        {pdtNewborn, "E_Sum_Only", "E_Sum", true},
        {pdtNewborn, "E_Sum", "E", true},
        {pdtNewborn, "E_Count", "E", true}},
       {"e_sum_only_max", "E_Sum_Only", "E_Sum", "E_Count"}},
      {"the chain ends where a base is free",
       {{pdtNewborn, "F_Sum_Only_Max", "F_Sum_Only", true},
        {pdtNewborn, "G_Only", "G", true},
        {pdtNewborn, "F_Sum_Only", "F_Sum", true},
        {pdtNewborn, "F_Sum", "F", true},
        {pdtNewborn, "F_Count", "F", true}},
       {"F_Sum_Only_Max", "G", "F_Sum_Only", "F_Sum", "F_Count"}},
  };
  for (const TCase& c : cases) {
    Owned<TQZProxyVariableInfos> infos = NewOwned<TQZProxyVariableInfos>();
    for (const TInfo& in : c.Infos) {
      TQZProxyVariableInfo* info = infos->AddInfo(in.Type);
      // SetNameBase must come before SetName because it overwrites the name: a newborn with base
      // "Amount" becomes "Amount#" and only then "AmountSum#". In the opposite order the name
      // under test would be lost.
      info->SetNameBase(in.NameBase);
      info->SetName(in.Name);
      info->SetNamePostfixOptional(in.Optional);
    }
    NormalizeProxyVariableNames(infos.get());
    std::vector<std::string> targetNames;
    for (int32_t i = 0; i < infos->GetCount(); ++i)
      targetNames.push_back(infos->ProxyVariableInfoAt(i)->get_TargetName());
    EXPECT_EQ(targetNames, c.TargetNames) << c.Label;
  }
}

// An output variable copies a proxy info under the name it publishes: its base once the
// optional postfix was dropped, else its final name.
TEST_F(ProxyVariableInfosTest, OutputVariablesTakeTheTargetName) {
  // Runs the same info twice, with its base free and with its base taken, so both outcomes of the
  // optional postfix reach an output variable.
  for (bool rival : {false, true}) {
    Owned<TQZProxyVariableInfos> infos = NewOwned<TQZProxyVariableInfos>();
    TQZProxyVariableInfo* info = infos->AddInfo(pdtNewborn);
    info->SetNameBase("Amount");
    info->SetName("AmountSum#");
    info->SetNamePostfixOptional(true);
    // An original takes its base as its name without a separator, so this info holds "Amount" and
    // the newborn has to keep "AmountSum".
    if (rival) infos->AddInfo(pdtOriginal)->SetNameBase("Amount");
    // Must precede the assignment below: until then the info still has its provisional name and
    // the postfix decision has not been made.
    NormalizeProxyVariableNames(infos.get());

    Owned<TQZVariableInfos> outputs = NewOwned<TQZVariableInfos>();
    auto* output = static_cast<TQZVariableInfo*>(outputs->Add());
    output->AssignVariableInfo(static_cast<TQZVariableInfo*>(info), true);
    EXPECT_EQ(output->Name(), rival ? "AmountSum" : "Amount");
  }
}

// ---------------------------------------------------------------------------------------
// Targets

class TLookupOwner : public TQZObject, public TQZProxyVariableTargetLookup {
  QZ_CLASS(TLookupOwner, TQZObject)

 public:
  // Built on FindProxyTargetIndex so the variable and the index cannot disagree: a negative index
  // gives a null reference, any other the variable at that position in Outputs.
  Ref<IQZVariable> FindProxyTarget(int32_t infoIndex) override {
    const int32_t index = FindProxyTargetIndex(infoIndex);
    return index >= 0
               ? Ref<IQZVariable>(static_cast<IQZEditableVariable*>(Outputs->VariableAt(index)))
               : nullptr;
  }
  int32_t FindProxyTargetIndex(int32_t infoIndex) override {
    auto it = Map.find(infoIndex);
    return it == Map.end() ? -1 : it->second;
  }
  // From info index to index in Outputs. An info without an entry has no target and yields -1; the
  // values must be valid positions in Outputs, because FindProxyTarget uses them unchecked.
  std::map<int32_t, int32_t> Map;
  Owned<TQZVariableItems> Outputs = NewOwned<TQZVariableItems>();
};

TEST_F(ProxyVariableInfosTest, TargetsThroughTheOwnersLookup) {
  // The fixture's collection was made without an owner, so there is no lookup to ask and the
  // answers fall back to nil and -1.
  TQZProxyVariableInfo* alone = fInfos->AddInfo(pdtNewborn);
  EXPECT_EQ(alone->DefIntf()->get_Target(), nullptr);
  EXPECT_EQ(alone->DefIntf()->get_TargetVariableIndex(), -1);

  // Declared before the collection that points to it, so it is destroyed after that collection.
  Owned<TLookupOwner> owner = NewOwned<TLookupOwner>();
  owner->Outputs->AddVariable()->SetName("Out0");
  owner->Outputs->AddVariable()->SetName("Out1");
  // Maps only the info at index 1 to the output at index 1. Info "A" at index 0 stays without a
  // target, while "B" resolves to "Out1". The key is the info's index, not its token, which is 2
  // for "B".
  owner->Map = {{1, 1}};
  Owned<TQZProxyVariableInfos> infos = NewOwned<TQZProxyVariableInfos>(owner.get());
  auto builder = Make<TQZProxyVariableInfosBuilder>(infos.get());
  builder->AddVariable(1, "A", "", dtFloat, prtRequired);
  builder->AddVariable(2, "B", "", dtFloat, prtRequired);
  EXPECT_EQ(infos->ProxyAt(0)->DefIntf()->get_Target(), nullptr);
  EXPECT_EQ(infos->ProxyAt(1)->DefIntf()->get_TargetVariableIndex(), 1);
  EXPECT_EQ(infos->ProxyAt(1)->DefIntf()->get_Target()->get_Name(), "Out1");

  // Satisfied: not required, or mapped.
  EXPECT_FALSE(infos->ProxyAt(0)->Satisfied());
  EXPECT_TRUE(infos->ProxyAt(1)->Satisfied());
  EXPECT_FALSE(infos->AllSatisfied());
  // Dropping the requirement satisfies "A" although it still has no target, and with it the whole
  // collection.
  infos->ProxyAt(0)->SetRequired(false);
  EXPECT_TRUE(infos->ProxyAt(0)->Satisfied());
  EXPECT_TRUE(infos->AllSatisfied());
}

// ---------------------------------------------------------------------------------------
// Extensions and the access reference

TEST_F(ProxyVariableInfosTest, EveryInfoCarriesTheRequiredExtension) {
  testing::ExpectTheRequiredExtensionFollowsItsInfo<testing::TProxyVariableFaces>(fInfos.get());
}

// The extensions of a proxy info are variable-info extensions: they answer the owner as a
// variable info too, and so do their vendors' interfaces.
TEST_F(ProxyVariableInfosTest, ProxyInfoExtensionsAreVariableInfoExtensions) {
  // Compares two extensions of one info: a plain one created and bound by hand, and the required
  // one the info already carries.
  TQZProxyVariableInfo* info = fInfos->AddInfo(pdtNewborn);
  Ref<IQZProxyVariableInfoAccessReference> access = info->GetProxyVariableInfoAccessReference();
  Ref<IQZExtension> plain =
      Make<TQZProxyVariableInfoExtensionVendor>()->GetExtensionFactory()->CreateExtension();
  // Binds the extension to its owner; before this call it would answer nil for the owner info.
  plain->Initialize(access.get());
  Ref<IQZExtension> required =
      FindExtensionAs<IQZVariableInfoRequiredExtension>(info->GetExtensions().get());
  ASSERT_TRUE(required);
  for (const Ref<IQZExtension>& extension : {plain, required}) {
    // Goes through IUnknown so that As has to query the object for the interface at run time,
    // instead of relying on a conversion known to the compiler.
    Ref<IQZVariableInfoExtension> asInfo =
        Ref<IUnknown>(extension.get()).As<IQZVariableInfoExtension>();
    ASSERT_TRUE(asInfo);
    // Compares object identity, since the same info can be reached through different interface
    // pointers.
    EXPECT_TRUE(SameInstance(asInfo->GetVariableInfoValue().get(), info->GetUnknownEntry()));
  }
  Ref<IQZExtensionVendor> vendors[] = {
      Ref<IQZExtensionVendor>(static_cast<IQZProxyVariableInfoExtensionVendor*>(
          Make<TQZProxyVariableInfoExtensionVendor>().get())),
      ProxyVariableInfoRequiredExtensionVendor()};
  for (const Ref<IQZExtensionVendor>& vendor : vendors)
    EXPECT_TRUE(Ref<IUnknown>(vendor.get()).As<IQZVariableInfoExtensionVendor>());
  // Only the vendor at index 1 is the required-extension vendor, so the narrower interface is
  // asked of it alone.
  EXPECT_TRUE(Ref<IUnknown>(vendors[1].get()).As<IQZVariableInfoRequiredExtensionVendor>());
  // The extensions outlive the infos because plain and required hold references to them. Their
  // link to the owner is weak, so after the clear they must answer nil. The info pointer is not
  // used beyond this point.
  fInfos->Clear();
  for (const Ref<IQZExtension>& extension : {plain, required})
    EXPECT_EQ(Ref<IUnknown>(extension.get()).As<IQZVariableInfoExtension>()->GetVariableInfoValue(),
              nullptr);
}

}  // namespace
}  // namespace qz
