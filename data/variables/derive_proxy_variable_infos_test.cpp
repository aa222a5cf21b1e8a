/*
 * Exercises the derived variable infos on three input variables, from name checks through single
 * builder calls to whole generations. The fixture hands a collection and its inputs to an infos
 * builder; the item builders reached from it add children of one input, while the infos builder
 * adds newborns that have no source. Most results are read back through DescribeProxyInfos, whose
 * entries join a name and a derive type letter: c child, p parent, o original, n newborn. Tests
 * that call the builders directly see names such as "Total#" before the final naming step, and
 * tests that run GenerateDeriveProxyVariableInfos see them after it. The order of the calls
 * matters, because pass-through infos are placed relative to children that already exist.
 */
#include "data/variables/derive_proxy_variable_infos.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/testing/proxy_fixtures.h"

namespace qz {
namespace {

using testing::DescribeProxyInfos;
using testing::ErrorOf;

// ---------------------------------------------------------------------------------------
// Fixtures

// Input variables: name, type, default usage, usage, display name.
struct TInput {
  // Everything but the name has a default, so GenerationOfPassThroughVariables can build an input
  // from a bare name: an active integer variable.
  TInput(std::string name, TQZDataType type = dtInteger, TQZUsageType defaultUsage = utActive,
         TQZUsageType usage = utActive, std::string displayName = {})
      : Name(std::move(name)),
        Type(type),
        DefaultUsage(defaultUsage),
        Usage(usage),
        DisplayName(std::move(displayName)) {}
  std::string Name;
  TQZDataType Type;
  TQZUsageType DefaultUsage;
  TQZUsageType Usage;
  // Empty means not set: MakeInputs then skips the setter and the info displays its name, as
  // "Name" and "Flag" do in the fixture.
  std::string DisplayName;
};

// Builds the infos in list order, so an input's position in the list is also the index of its item
// builder. The caller owns the result and must keep it as long as the interface pointers taken
// from it with InfosOf.
Owned<TQZVariableInfos> MakeInputs(const std::vector<TInput>& inputs) {
  Owned<TQZVariableInfos> infos = NewOwned<TQZVariableInfos>();
  for (const TInput& in : inputs) {
    auto* info = static_cast<TQZVariableInfo*>(infos->Add());
    info->SetName(in.Name);
    info->SetDataType(in.Type);
    info->SetDefaultUsageType(in.DefaultUsage);
    info->SetUsageType(in.Usage);
    // Setting an empty text here would blur the case the tests rely on, where the display name
    // falls back to the name.
    if (!in.DisplayName.empty()) info->SetDisplayName(in.DisplayName);
  }
  return infos;
}

// The infos reach the builders and hooks as an interface. This is a plain cast of a borrowed
// pointer and transfers no ownership.
IQZVariableInfos* InfosOf(TQZVariableInfos* infos) { return static_cast<IQZVariableInfos*>(infos); }

// Derived variables over an input (testing::TRecordingDeriveHook): a child is a named variable
// of the input variable, a newborn a required float variable; born logs no mode.
struct THookKind {
  // Passes the recording hook's token and postfix to the shortest named add, so the child keeps
  // its input's data type and gets the default usage utActive.
  static Ref<IQZDeriveProxyVariableDef> AddChild(IQZDeriveProxyVariableInfoItemBuilder* builder,
                                                 int32_t token, const std::string& postfix) {
    return builder->AddVariableNamed(token, postfix);
  }
  // Goes to the infos builder rather than an item builder, since a newborn belongs to no input
  // variable.
  static void AddNewborn(IQZDeriveProxyVariableInfosBuilder* builder, int32_t token,
                         const std::string& name) {
    builder->AddVariable(token, name, "", dtFloat, prtRequired);
  }
  // The mode is dropped because the variable family does not use it; the log entry is the bare
  // word that GenerationFiresTheEventsInOrder expects.
  static std::string BornEntry(TQZGenerateProxyMode /*mode*/) { return "born"; }
};
using THook = testing::TRecordingDeriveHook<TQZDeriveProxyVariableFamily, THookKind>;

struct DeriveProxyVariableInfosTest : ::testing::Test {
  // The test framework calls SetUp after the fixture's members are constructed, so the
  // registration comes later than the three objects below.
  void SetUp() override { RegisterDataModule(); }
  Owned<TQZDeriveProxyVariableInfos> fInfos = NewOwned<TQZDeriveProxyVariableInfos>();
  // The three inputs differ in data type and usage, so a copied property can be traced to its
  // source and a usage filter can pick out any one of them. Only Amount has a display name that
  // differs from its name.
  Owned<TQZVariableInfos> fInputs =
      MakeInputs({{"Amount", dtInteger, utActive, utActive, "The amount"},
                  {"Name", dtString, utPredicted, utPredicted},
                  {"Flag", dtBoolean, utUnspecified, utUnspecified}});
  // Must stay below fInfos and fInputs: members are initialised in declaration order and destroyed
  // in reverse, so the builder finds both objects ready and goes before them.
  Ref<TQZDeriveProxyVariableInfosBuilder> fBuilder =
      Make<TQZDeriveProxyVariableInfosBuilder>(fInfos.get(), InfosOf(fInputs.get()));
  // Goes through get_ItemsBuilder, which creates the items builder on first request; later calls
  // reach the same item builders.
  Ref<IQZDeriveProxyVariableInfoItemBuilder> Item(int32_t i) {
    return fBuilder->get_ItemsBuilder()->ItemBuilderAt(i);
  }
};

// ---------------------------------------------------------------------------------------
// Names

TEST_F(DeriveProxyVariableInfosTest, ChildNamesMayHoldOneSeparatorAndADigitPostfix) {
  for (const testing::TDeriveProxyNameCase& c : testing::DeriveProxyNameCases()) {
    // The rule depends on the info's derive type, so each case needs an info of its own. The
    // candidate name is only checked and never set, which lets the infos pile up in one collection
    // without affecting each other.
    TQZProxyVariableInfo* info = fInfos->AddInfo(c.Type);
    EXPECT_EQ(fInfos->IsValidItemName(info, c.Name), c.VariablesValid)
        << int(c.Type) << " " << c.Name;
  }
  // A plain proxy collection checks children as identifiers.
  Owned<TQZProxyVariableInfos> plain = NewOwned<TQZProxyVariableInfos>();
  // The counterpart of the cases above: "Amount#Sum" is no identifier, so the separator is refused
  // even for a child when the collection holds plain proxy infos.
  EXPECT_FALSE(plain->IsValidItemName(plain->AddInfo(pdtChild), "Amount#Sum"));
}

// ---------------------------------------------------------------------------------------
// Builders

TEST_F(DeriveProxyVariableInfosTest, ChildOperations) {
  using TAdd =
      std::function<Ref<IQZDeriveProxyVariableDef>(IQZDeriveProxyVariableInfoItemBuilder*)>;
  // One add operation and what the created child must answer. Token, Type and Usage hold either
  // the argument passed in Add or, for shorter overloads, the value the operation fills in itself.
  struct TCase {
    std::string Op;
    TAdd Add;
    int32_t Token;
    TQZDataType Type;
    TQZUsageType Usage;
    std::string Name, DisplayName;
  };
  // Source: Amount, Integer, default usage utActive, displayed "The amount"; a source whose
  // default usage is not utActive shows which operations copy it.
  const std::vector<TCase> cases = {
      {"AddVariableDef",
       [](auto* b) { return Ref<IQZDeriveProxyVariableDef>(b->AddVariableDef().get()); }, 0,
       dtString, utPredicted, "Name#", "Name"},
      {"AddVariableNamed", [](auto* b) { return b->AddVariableNamed(2, "Sum"); }, 2, dtString,
       utActive, "Name#Sum", "Name"},
      {"AddVariableNamedDisplay",
       [](auto* b) { return b->AddVariableNamedDisplay(3, "Sum", " (sum)"); }, 3, dtString,
       utActive, "Name#Sum", "Name (sum)"},
      {"AddVariableType", [](auto* b) { return b->AddVariableType(4, dtFloat, "Avg"); }, 4, dtFloat,
       utActive, "Name#Avg", "Name"},
      {"AddVariableTypeDisplay",
       [](auto* b) { return b->AddVariableTypeDisplay(5, dtFloat, "Avg", " avg"); }, 5, dtFloat,
       utActive, "Name#Avg", "Name avg"},
      {"AddVariableTypeUsage",
       [](auto* b) { return b->AddVariableTypeUsage(6, dtDateTime, utUnspecified, "At"); }, 6,
       dtDateTime, utUnspecified, "Name#At", "Name"},
      {"AddVariableTypeUsageDisplay",
       [](auto* b) {
         return b->AddVariableTypeUsageDisplay(7, dtDateTime, utUnspecified, "At", " at");
       },
       7, dtDateTime, utUnspecified, "Name#At", "Name at"},
      {"AddVariableUsage", [](auto* b) { return b->AddVariableUsage(8, utUnspecified, "Len"); }, 8,
       dtString, utUnspecified, "Name#Len", "Name"},
      {"AddVariableUsageDisplay",
       [](auto* b) { return b->AddVariableUsageDisplay(9, utUnspecified, "Len", " len"); }, 9,
       dtString, utUnspecified, "Name#Len", "Name len"},
  };
  for (const TCase& c : cases) {
    // A fresh collection per case keeps the count at 1 and the child at index 0, whatever the
    // earlier cases added.
    Owned<TQZDeriveProxyVariableInfos> infos = NewOwned<TQZDeriveProxyVariableInfos>();
    auto builder = Make<TQZDeriveProxyVariableInfosBuilder>(infos.get(), InfosOf(fInputs.get()));
    // Input 1 is Name, a string with default usage utPredicted. AddVariableDef answers utPredicted
    // and so copies it, while the named adds without a usage argument answer utActive; with Amount
    // as the source both would read utActive and look alike.
    Ref<IQZDeriveProxyVariableInfoItemBuilder> item = builder->get_ItemsBuilder()->ItemBuilderAt(1);
    Ref<IQZDeriveProxyVariableDef> def = c.Add(item.get());
    ASSERT_EQ(infos->GetCount(), 1) << c.Op;
    EXPECT_EQ(def->get_DeriveType(), pdtChild) << c.Op;
    EXPECT_EQ(def->get_RequiredType(), prtRequired) << c.Op;
    EXPECT_TRUE(def->get_Required()) << c.Op;
    EXPECT_EQ(def->get_Token(), c.Token) << c.Op;
    EXPECT_EQ(def->get_DataType(), c.Type) << c.Op;
    EXPECT_EQ(def->get_DefaultUsageType(), c.Usage) << c.Op;
    // An add stores the default usage only; the usage is left to the variable built on it.
    EXPECT_EQ(def->get_UsageType(), utUnspecified) << c.Op;
    // With an empty postfix the separator still stands, so AddVariableDef yields "Name#".
    EXPECT_EQ(def->get_Name(), c.Name) << c.Op;
    EXPECT_EQ(def->get_NameBase(), "Name") << c.Op;
    EXPECT_EQ(def->get_DisplayName(), c.DisplayName) << c.Op;
    EXPECT_EQ(def->get_ProduceType(), dptDefault) << c.Op;
    EXPECT_EQ(def->get_Source()->get_Name(), "Name") << c.Op;
    // The counters are not part of the interface, so the test casts down to the class; this holds
    // because the items builder creates its item builders as that class.
    auto* object = static_cast<TQZDeriveProxyVariableInfoItemBuilder*>(item.get());
    EXPECT_EQ(object->AddedCount(), 1) << c.Op;
    EXPECT_EQ(object->FirstAdded(), infos->DeriveAt(0)) << c.Op;
  }
}

// Runs the setters in sequence on one child, so each expectation also depends on the state left by
// the earlier calls.
TEST_F(DeriveProxyVariableInfosTest, ChildPostfixSettersRebuildTheName) {
  Ref<IQZDeriveProxyVariableDefBuilder> def = Item(0)->AddVariableDef();
  EXPECT_EQ(def->get_DisplayName(), "The amount");
  def->set_NamePostfix("Sum");
  EXPECT_EQ(def->get_Name(), "Amount#Sum");
  // The optional flag moves the separator behind the postfix: "Amount" + "#" + "Sum" becomes
  // "Amount" + "Sum" + "#". It stays in force for the next postfix, giving "AmountAvg#", until it
  // is switched off.
  def->set_NamePostfixOptional(true);
  EXPECT_EQ(def->get_Name(), "AmountSum#");
  def->set_NamePostfix("Avg");
  EXPECT_EQ(def->get_Name(), "AmountAvg#");
  def->set_NamePostfixOptional(false);
  EXPECT_EQ(def->get_Name(), "Amount#Avg");
  def->set_DisplayNamePostfix(" average");
  EXPECT_EQ(def->get_DisplayName(), "The amount average");
  EXPECT_EQ(def->get_NamePostfix(), "Avg");
  EXPECT_EQ(def->get_DisplayNamePostfix(), " average");
  def->set_ProduceType(dptReplace);
  def->set_Priority(4);
  def->set_Token(12);
  // The boolean is a view of the required type: false is read back below as prtOptional.
  def->set_Required(false);
  TQZDeriveProxyVariableInfo* info = fInfos->DeriveAt(0);
  EXPECT_EQ(info->ProduceType(), dptReplace);
  EXPECT_EQ(info->Priority(), 4);
  EXPECT_EQ(info->Token(), 12);
  EXPECT_EQ(info->RequiredType(), prtOptional);
}

TEST_F(DeriveProxyVariableInfosTest, ItemsBuilder) {
  Ref<IQZDeriveProxyVariableInfoItemsBuilder> items = fBuilder->get_ItemsBuilder();
  EXPECT_EQ(items.get(), fBuilder->get_ItemsBuilder().get());  // created once
  EXPECT_EQ(items->get_Count(), 3);
  EXPECT_EQ(items->get_SourceVariableInfos().get(), InfosOf(fInputs.get()));
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items->ItemBuilderAt(i)->get_Source().get(), fInputs->VariableInfoAt(i).get());
    // getItem answers IUnknown and ItemBuilderAt the item builder interface, so the two pointers
    // may differ for one object; SameInstance compares the objects instead.
    EXPECT_TRUE(SameInstance(items->getItem(i).get(), items->ItemBuilderAt(i).get()));
  }
  // Index 3 is the first one past the three inputs. The upper bound in the message is count - 1,
  // hence 2.
  EXPECT_EQ(ErrorOf([&] { items->ItemBuilderAt(3); }),
            "Index value 3 of \"Items\" parameter is out of [0; 2] range");
  EXPECT_EQ(ErrorOf([&] { items->getItem(-1); }),
            "Index value -1 of \"Items\" parameter is out of [0; 2] range");

  // A set of usages and the input positions it must select, in input order. In the fixture Amount
  // is 0 (active), Name is 1 (predicted) and Flag is 2 (unspecified); an empty set selects
  // nothing.
  struct TCase {
    TQZUsageTypes Usages;
    std::vector<int32_t> Indices;
  };
  const std::vector<TCase> cases = {
      {TQZUsageTypes{utActive}, {0}},
      {TQZUsageTypes{utActive, utUnspecified}, {0, 2}},
      {TQZUsageTypes{utActive, utPredicted, utUnspecified}, {0, 1, 2}},
      {TQZUsageTypes{}, {}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(items->IndicesByUsage(c.Usages), c.Indices);
    EXPECT_EQ(items->CountByUsage(c.Usages), static_cast<int32_t>(c.Indices.size()));
  }

  // Without input variables there are no item builders.
  auto empty = Make<TQZDeriveProxyVariableInfosBuilder>(fInfos.get(), nullptr);
  // A null input is accepted: the items builder still exists, with a count of 0 and no source
  // infos.
  EXPECT_EQ(empty->get_ItemsBuilder()->get_Count(), 0);
  EXPECT_EQ(empty->get_ItemsBuilder()->get_SourceVariableInfos(), nullptr);
}

TEST_F(DeriveProxyVariableInfosTest, NewbornsThroughTheDeriveBuilder) {
  Ref<IQZProxyVariableDef> def = fBuilder->AddVariable(3, "Total", "", dtFloat, prtOptional);
  EXPECT_EQ(def->get_DeriveType(), pdtNewborn);
  // The collection creates derive infos for newborns as well, so DeriveAt is valid for them, but
  // their source is nil and callers have to allow for that.
  EXPECT_EQ(fInfos->DeriveAt(0)->Source(), nullptr);
  EXPECT_EQ(fInfos->DeriveProxyVariableInfoAt(0)->get_Source(), nullptr);
  fBuilder->AddVariableUsage(4, "Share", "Share %", dtFloat, utPredicted, prtRequired);
  // Without a name the info is called VAR and a number, here 3 for the third info in the
  // collection.
  fBuilder->AddVariableDef();
  EXPECT_EQ(DescribeProxyInfos(fInfos.get()),
            (std::vector<std::string>{"Total#:n", "Share#:n", "VAR3:n"}));
}

// ---------------------------------------------------------------------------------------
// Pass-through infos and generation

TEST_F(DeriveProxyVariableInfosTest, GenerationFiresTheEventsInOrder) {
  THook hook;
  hook.Input = Ref(InfosOf(fInputs.get()));
  // Children are keyed by input name. Name and Flag have no entry and add nothing, yet their
  // derive events must still appear in the log.
  hook.Children = {{"Amount", {{"Sum", dptSupplement}}}};
  hook.Newborns = {"Total"};
  GenerateDeriveProxyVariableInfos(fInfos.get(), hook);
  EXPECT_EQ(hook.Log, (std::vector<std::string>{"before", "derive Amount", "derive Name",
                                                "derive Flag", "born", "after"}));
  EXPECT_EQ(fInfos->get_SourceVariableInfos().get(), InfosOf(fInputs.get()));

  // No input: the before, born and after events only, and no pass-through infos.
  THook none;
  none.Newborns = {"Total"};
  // Reuses the collection filled by the first generation. Only "Total" may remain afterwards,
  // which shows that a generation clears the old infos and replaces the earlier source infos, here
  // with nil.
  GenerateDeriveProxyVariableInfos(fInfos.get(), none);
  EXPECT_EQ(none.Log, (std::vector<std::string>{"before", "born", "after"}));
  // The name has no trailing separator here, unlike the "Total#" that a direct AddVariable leaves,
  // because a generation ends by settling the final names.
  EXPECT_EQ(DescribeProxyInfos(fInfos.get()), (std::vector<std::string>{"Total:n"}));
  EXPECT_EQ(fInfos->get_SourceVariableInfos(), nullptr);
}

TEST_F(DeriveProxyVariableInfosTest, GenerationOfPassThroughVariables) {
  using TCase = testing::TDerivePassThroughCase;
  const std::vector<TCase>& cases = testing::DerivePassThroughCases();
  // The cases come from the shared proxy fixtures and name their inputs by text only. Each one
  // gets new inputs, infos and hook, so no log or child carries over.
  for (const TCase& c : cases) {
    std::vector<TInput> inputs;
    for (const std::string& name : c.Inputs) inputs.emplace_back(name);
    Owned<TQZVariableInfos> defs = MakeInputs(inputs);
    Owned<TQZDeriveProxyVariableInfos> infos = NewOwned<TQZDeriveProxyVariableInfos>();
    THook hook;
    hook.Input = Ref(InfosOf(defs.get()));
    hook.Through = c.Through;
    hook.DefaultProduce = c.Default;
    hook.Children = c.Children;
    hook.Newborns = c.Newborns;
    GenerateDeriveProxyVariableInfos(infos.get(), hook);
    EXPECT_EQ(DescribeProxyInfos(infos.get()), c.Expected) << c.Label;
    // Every parent stands directly before its own children.
    for (int32_t i = 0; i < infos->GetCount(); ++i) {
      TQZDeriveProxyVariableInfo* info = infos->DeriveAt(i);
      // The first info has no predecessor, so the index check also keeps DeriveAt(i - 1) from
      // being called with -1.
      if (info->DeriveType() != pdtChild || i == 0) continue;
      TQZDeriveProxyVariableInfo* before = infos->DeriveAt(i - 1);
      // A child that follows a parent or another child must share its source. One that follows an
      // original or a newborn is not compared, as those belong to other inputs or to none.
      if (before->DeriveType() == pdtParent || before->DeriveType() == pdtChild) {
        EXPECT_EQ(before->Source(), info->Source()) << c.Label << " at " << i;
      }
    }
  }
}

// Calls AddThroughInfos directly instead of running a generation, so the required type can be
// chosen and no final naming takes place.
TEST_F(DeriveProxyVariableInfosTest, PassThroughInfosCopyTheirInput) {
  // dptSupplement is what keeps Amount: with dptReplace its pass-through info would be left out
  // and the list would start with the child.
  Item(0)->AddVariableNamed(1, "Sum")->set_ProduceType(dptSupplement);
  auto* items = fBuilder->ItemsBuilderObject();
  // Amount has a child, so its parent goes in front of it. Name and Flag derived nothing and no
  // later input has a child, so they are appended as originals, giving the four infos below.
  items->AddThroughInfos(prtRequired, dptDefault);
  ASSERT_EQ(DescribeProxyInfos(fInfos.get()),
            (std::vector<std::string>{"Amount:p", "Amount#Sum:c", "Name:o", "Flag:o"}));
  struct TCase {
    // Position in the derived collection, not in the inputs. Position 1 is missing because it
    // holds the child "Amount#Sum".
    int32_t Index;
    std::string Name, DisplayName;
    TQZDataType Type;
    TQZUsageType Usage;
  };
  const std::vector<TCase> cases = {
      {0, "Amount", "The amount", dtInteger, utActive},
      {2, "Name", "Name", dtString, utPredicted},
      {3, "Flag", "Flag", dtBoolean, utUnspecified},
  };
  for (const TCase& c : cases) {
    TQZDeriveProxyVariableInfo* info = fInfos->DeriveAt(c.Index);
    EXPECT_EQ(info->Token(), -1) << c.Name;
    EXPECT_EQ(info->RequiredType(), prtRequired) << c.Name;
    EXPECT_EQ(info->NameBase(), c.Name) << c.Name;
    EXPECT_EQ(info->get_DisplayName(), c.DisplayName) << c.Name;
    EXPECT_EQ(info->DataType(), c.Type) << c.Name;
    EXPECT_EQ(info->DefaultUsageType(), c.Usage) << c.Name;
    // The dptSupplement set on the child stays with the child; the parent added for it keeps the
    // default.
    EXPECT_EQ(info->ProduceType(), dptDefault) << c.Name;
    // The child at position 1 shifts the later originals by one: position 0 maps to input 0,
    // position 2 to input 1 and position 3 to input 2.
    EXPECT_EQ(info->Source(), fInputs->VariableInfoAt(c.Index == 0 ? 0 : c.Index - 1).get());
  }
}

// An engine may keep an item builder after the generation ended; its pass-through info then
// takes the source as the last one instead of reaching the gone items builder.
TEST_F(DeriveProxyVariableInfosTest, AnItemBuilderOutlivesItsItemsBuilder) {
  Owned<TQZDeriveProxyVariableInfos> infos = NewOwned<TQZDeriveProxyVariableInfos>();
  // Declared outside the block so that this reference keeps the item builder alive after the infos
  // builder and its items builder are released.
  Ref<TQZDeriveProxyVariableInfoItemBuilder> kept;
  {
    auto builder = Make<TQZDeriveProxyVariableInfosBuilder>(infos.get(), InfosOf(fInputs.get()));
    kept = Ref(builder->ItemsBuilderObject()->ItemObject(1));
    // Gives a later input a child. With the items builder still present, the original of Name
    // would be placed in front of "Flag#Not"; without it, the original lands behind, and the final
    // expectation tells the two apart.
    builder->ItemsBuilderObject()->ItemObject(2)->AddVariableNamed(1, "Not");
  }
  // The items builder clears this uncounted back pointer when it goes. AddThroughInfo depends on
  // that to notice that there are no later inputs to look at.
  EXPECT_EQ(kept->ItemsBuilder(), nullptr);
  EXPECT_NE(kept->AddThroughInfo(prtOptional, dptDefault), nullptr);
  EXPECT_EQ(DescribeProxyInfos(infos.get()), (std::vector<std::string>{"Flag#Not:c", "Name:o"}));
}

// ---------------------------------------------------------------------------------------
// Extensions

TEST_F(DeriveProxyVariableInfosTest, PassThroughInfosAnswerTheirSourcesExtensions) {
  Item(0)->AddVariableNamed(1, "Sum")->set_ProduceType(dptSupplement);
  fBuilder->ItemsBuilderObject()->AddThroughInfos(prtOptional, dptDefault);
  // Added after the pass-through infos so that it ends up last, at index 4; the indices in the
  // cases below depend on this order.
  fBuilder->AddVariable(2, "Total", "", dtFloat, prtRequired);
  ASSERT_EQ(DescribeProxyInfos(fInfos.get()),
            (std::vector<std::string>{"Amount:p", "Amount#Sum:c", "Name:o", "Flag:o", "Total#:n"}));
  struct TCase {
    int32_t Index;
    // True for a parent or an original, which answer their source's extensions; false for the
    // child at 1 and the newborn at 4.
    bool SourceExtensions;
  };
  for (const TCase& c : std::vector<TCase>{{0, true}, {1, false}, {2, true}, {4, false}}) {
    TQZDeriveProxyVariableInfo* info = fInfos->DeriveAt(c.Index);
    // GetExtensions on the object gives the info's own extensions, whereas the interface call
    // below may redirect to the source. The test tells the two apart by comparing pointers.
    Ref<IQZExtensions> own = info->GetExtensions();
    Ref<IQZExtensions> answered = info->DeriveIntf()->get_Extensions();
    if (c.SourceExtensions) {
      EXPECT_EQ(answered.get(), info->Source()->get_Extensions().get()) << c.Index;
    } else {
      EXPECT_EQ(answered.get(), own.get()) << c.Index;
      // The info's own extensions must also carry the one for the required type, which makes the
      // result more than a matching pointer.
      EXPECT_TRUE(FindExtensionAs<IQZVariableInfoRequiredExtension>(answered.get())) << c.Index;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Connection points

class TSink : public TQZImplements<TQZInterfacedObject, IQZDerivedVariableDelegate,
                                   IQZDeriveProxyVariablesBornDelegate,
                                   IQZDeriveProxyVariableDeriveDelegate> {
  QZ_CLASS(TSink, TQZInterfacedObject)

 public:
  // One sink serves all three delegate interfaces, and the parameter types select the overload.
  // This one ignores the variable, which is why the test may fire with nullptr, and records the
  // token as proof of the call.
  void Invoke(IQZVariable*, int32_t token) override { Tokens.push_back(token); }
  // Adding an info makes the call visible in the collection: a newborn here, a child of the item's
  // source in the overload below.
  void Invoke(IQZDeriveProxyVariableInfosBuilder* builder) override { builder->AddVariableDef(); }
  void Invoke(IQZDeriveProxyVariableInfoItemBuilder* builder) override {
    builder->AddVariableDef();
  }
  std::vector<int32_t> Tokens;
};

TEST_F(DeriveProxyVariableInfosTest, ConnectionPointsNeedTheirOneDelegate) {
  Ref<IQZDeriveProxyVariableInfoItemBuilder> item = Item(0);
  auto value = NewOwned<TQZDerivedVariableDelegateConnectionPoint>();
  auto born = NewOwned<TQZDeriveProxyVariablesBornConnectionPoint>();
  auto derive = NewOwned<TQZDeriveProxyVariableDeriveConnectionPoint>();
  // The same three calls run twice, first without and then with a delegate, so both outcomes come
  // from identical arguments.
  const std::vector<std::function<void()>> fires = {
      [&] { value->Fire(nullptr, 5); },
      [&] { born->Fire(fBuilder.get()); },
      [&] { derive->Fire(item.get()); },
  };
  for (const auto& fire : fires) EXPECT_EQ(ErrorOf(fire), "Connection point has no connection");
  // The failed calls must not have reached a builder, so the collection is still empty.
  EXPECT_EQ(fInfos->GetCount(), 0);

  auto sink = Make<TSink>();
  // The sink implements several delegate interfaces, so each cast picks the one that the
  // connection point accepts.
  auto c1 = value->Advise(static_cast<IQZDerivedVariableDelegate*>(sink.get()));
  auto c2 = born->Advise(static_cast<IQZDeriveProxyVariablesBornDelegate*>(sink.get()));
  auto c3 = derive->Advise(static_cast<IQZDeriveProxyVariableDeriveDelegate*>(sink.get()));
  // A second connection is refused even for the sink that is already connected.
  EXPECT_EQ(ErrorOf([&] { value->Advise(static_cast<IQZDerivedVariableDelegate*>(sink.get())); }),
            "Connection point supports only one connection");
  EXPECT_EQ(value->get_ConnectionInterfaceGuid(), IQZDerivedVariableDelegate::IID);
  EXPECT_EQ(born->get_ConnectionInterfaceGuid(), IQZDeriveProxyVariablesBornDelegate::IID);
  EXPECT_EQ(derive->get_ConnectionInterfaceGuid(), IQZDeriveProxyVariableDeriveDelegate::IID);
  for (const auto& fire : fires) fire();
  EXPECT_EQ(sink->Tokens, (std::vector<int32_t>{5}));
  // The born point fires before the derive point, so the newborn is first and takes the number 1,
  // and the child of Amount follows with an empty postfix.
  EXPECT_EQ(DescribeProxyInfos(fInfos.get()), (std::vector<std::string>{"VAR1:n", "Amount#:c"}));
}

}  // namespace
}  // namespace qz
