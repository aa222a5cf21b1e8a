// The tuned data tree: expected definitions mapped onto the nodes of an input tree, their
// usage types under the tuning vendor, the configurable state, readers through the mapping and
// the stored form.
#include "data/tree/tune_data_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "core/testing/error_of.h"
#include "core/testing/file_text.h"
#include "core/threads/execution_context.h"
#include "core/values/enum_registry.h"
#include "data/data_module.h"
#include "data/tree/node_def_mappings.h"
#include "data/tree/node_def_vendors.h"
#include "data/tree/testing/node_fixtures.h"
#include "data/tree/testing/tree_fixtures.h"
#include "data/tree/tune_node_def_mapping.h"

namespace qz {
namespace {

using testing::ErrorOf;
using ::testing::HasSubstr;
using testing::InfoOf;
using testing::kNoError;
using testing::NodeAt;
using testing::TLoggingWritableTree;
using testing::TStubTreeReader;
using testing::TTreeEventRecorder;
using Names = std::vector<std::string>;

constexpr TQZContextUsageTypes Ctx(std::initializer_list<TQZContextUsageType> values) {
  uint64_t bits = 0;
  for (TQZContextUsageType v : values) bits |= uint64_t{1} << v;
  return TQZContextUsageTypes::FromBits(bits);
}

// A tuning vendor that records the definitions it prepares and may adjust or refuse usage
// types and decide Required.
class TRecordingTuneVendor : public TQZTuneDataTreeNodeDefsVendor {
  QZ_CLASS(TRecordingTuneVendor, TQZTuneDataTreeNodeDefsVendor)

 public:
  TRecordingTuneVendor(TQZContextUsageTypes context, bool configurable)
      : fContext(context), fConfigurable(configurable) {}

  Names Prepared;
  bool FailAdjust = false;
  // Definitions the vendor calls required whatever their usage.
  Names RequiredNames;

  void AdjustUsageType(IQZTuneDataTreeNodeDef* /*def*/, TQZUsageType& usage) override {
    if (FailAdjust) {
      usage = utGroup;
      throw std::runtime_error("no adjustment");
    }
  }
  bool GetNodeDefRequired(IQZTuneDataTreeNodeDef* def) override {
    for (const std::string& name : RequiredNames)
      if (def->get_Name() == name) return true;
    return TQZTuneDataTreeNodeDefsVendor::GetNodeDefRequired(def);
  }
  TQZContextUsageTypes GetValidContextUsageTypes() override { return fContext; }
  bool GetUsageTypeConfigurable() override { return fConfigurable; }

 protected:
  void DoPrepareNodeDefaults(IQZTuneDataTreeNodeDef* def) override {
    Prepared.push_back(def->get_Name());
  }

 private:
  TQZContextUsageTypes fContext;
  bool fConfigurable;
};

class TuneDataTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDataModule();
    // Input Root{A{A1: Integer, A2: String}, B: Float array}.
    testing::BuildSampleDefs(input->NodeDefTree());
    testing::BuildSampleDefs(other->NodeDefTree());
  }

  Ref<TRecordingTuneVendor> UseVendor(TQZContextUsageTypes context, bool configurable) {
    Ref<TRecordingTuneVendor> v = Make<TRecordingTuneVendor>(context, configurable);
    tuned->SetNodeDefsVendor(static_cast<IQZTuneDataTreeNodeDefsVendor*>(v.get()));
    return v;
  }
  TQZTuneDataTreeNodeDef* Root() { return tuned->RootTuneDef(); }
  static TQZTuneDataTreeNodeDef* Add(TQZTuneDataTreeNodeDef* parent, std::string_view name,
                                     TQZDataType type) {
    TQZTuneDataTreeNodeDef* def = parent->TuneSubNodes()->AddTuneDef();
    def->SetName(name);
    if (type == dtNone)
      def->SetIsContainer(true);
    else
      def->SetDataType(type);
    return def;
  }
  Ref<IQZDataTreeNodeInfo> In(std::string_view path) { return NodeAt(input.get(), path); }
  // The sub definition at a path below the tuned root ("A/A1").
  TQZTuneDataTreeNodeDef* Def(std::string_view path) {
    Ref<IQZDataTreeNodeInfo> node =
        FindDataTreeNodeByPath(InfoOf(Root()), "Root/" + std::string(path));
    return node ? dynamic_cast<TQZTuneDataTreeNodeDef*>(DataTreeNodeObjectOf(node.get())) : nullptr;
  }
  void Connect(TLoggingWritableTree* tree) { tuned->SetInputDataTree(tree->DataTreeIntf()); }

  Owned<TLoggingWritableTree> input = NewOwned<TLoggingWritableTree>();
  Owned<TLoggingWritableTree> other = NewOwned<TLoggingWritableTree>();
  Owned<TQZTuneDataTree> tuned = NewOwned<TQZTuneDataTree>();
};

// ---------------------------------------------------------------------------------------
// Mapping

TEST_F(TuneDataTreeTest, ANewTreeHoldsTunedDefinitionsAndItsDefaults) {
  EXPECT_TRUE(tuned->SyncTreeNodes());
  EXPECT_FALSE(tuned->SkipRootNodeInPublishInfo());
  EXPECT_EQ(tuned->get_InputDataTree(), nullptr);
  ASSERT_TRUE(Root());
  Ref<IQZTuneDataTree> intf(static_cast<IQZTuneDataTree*>(tuned.get()));
  EXPECT_TRUE(SameInstance(intf->GetTuneRootNodeDef().get(), InfoOf(Root())));
  TQZTuneDataTreeNodeDef* a = Add(Root(), "A", dtNone);
  EXPECT_TRUE(SameInstance(a->GetTuneParentNode().get(), InfoOf(Root())));
  EXPECT_TRUE(SameInstance(a->GetTuneRoot().get(), InfoOf(Root())));
  EXPECT_EQ(Root()->GetTuneSubNodes()->TuneNodeDefAt(0).get(),
            a->GetTuneSubNodes()->GetOwnerTuneNodeDef().get());
  EXPECT_EQ(a->GetTuneNodeDefsVendor(), nullptr);
  // Every tuned definition carries the tuned mapping extension; the mapping is its own.
  Ref<IQZDataTreeNodeDefMappingExtension> e = NodeDefMappingExtensionOf(a);
  ASSERT_TRUE(e.As<IQZTuneDataTreeNodeDefMappingExtension>());
  Ref<IQZTuneDataTreeNodeDef> owner;
  e.As<IQZTuneDataTreeNodeDefMappingExtension>()->GetTuneNodeDef(owner);
  EXPECT_TRUE(SameInstance(owner.get(), InfoOf(a)));
  EXPECT_EQ(e->get_SourceIndex(), -1);
  EXPECT_EQ(ErrorOf([&] { e->get_Mapping()->set_Target(InfoOf(a)); }),
            "Target property is read-only");
  // Two definitions, two extensions of the one vendor.
  TQZTuneDataTreeNodeDef* b = Add(Root(), "B", dtInteger);
  EXPECT_FALSE(SameInstance(e.get(), NodeDefMappingExtensionOf(b).get()));
}

TEST_F(TuneDataTreeTest, ATopLevelDefinitionStoresAPathAndASubDefinitionAName) {
  Connect(input.get());
  TQZTuneDataTreeNodeDef* sub = Add(Root(), "X", dtInteger);
  // The root stands for the inner node A, its sub definition for A1.
  Root()->SetInputNodeInfo(In("Root/A").get());
  sub->SetInputNodeInfo(In("Root/A/A1").get());
  EXPECT_EQ(Root()->get_InputNodeInfoName(), "Root/A");
  EXPECT_EQ(sub->get_InputNodeInfoName(), "A1");
  EXPECT_TRUE(SameInstance(sub->get_InputNodeInfo().get(), In("Root/A/A1").get()));
  // The mapping answers what the definition holds.
  Ref<IQZDataTreeNodeInfoMappingTarget> m = NodeDefMappingOf(sub);
  EXPECT_EQ(m->get_SourceName(), "A1");
  EXPECT_TRUE(SameInstance(m->get_Source().get(), In("Root/A/A1").get()));
  EXPECT_TRUE(SameInstance(m->get_Target().get(), InfoOf(sub)));
  EXPECT_EQ(NodeDefMappingExtensionOf(sub)->get_SourceIndex(), 0);
  // The input root is recorded by its name.
  Root()->SetInputNodeInfo(In("Root").get());
  EXPECT_EQ(Root()->get_InputNodeInfoName(), "Root");
  // Unmapping clears both.
  m->SetSource(nullptr, nullptr);
  EXPECT_EQ(sub->get_InputNodeInfoName(), "");
  EXPECT_EQ(sub->get_InputNodeInfo(), nullptr);
}

TEST_F(TuneDataTreeTest, AnIncompatibleInputNodeIsRefusedAndTheMappingKept) {
  Connect(input.get());
  TQZTuneDataTreeNodeDef* x = Add(Root(), "X", dtInteger);
  Root()->SetInputNodeInfo(In("Root/A").get());
  x->SetInputNodeInfo(In("Root/A/A1").get());
  const struct {
    const char* path;
    const char* error;
  } cases[] = {
      {"Root/A/A2", "X node type is not compatible with A2 source node type"},  // String
      {"Root/A", "X node type is not compatible with A source node type"},      // a container
      {"Root/B", "X node type is not compatible with B source node type"},      // Float array
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { x->SetInputNodeInfo(In(c.path).get()); }), c.error) << c.path;
    EXPECT_EQ(x->get_InputNodeInfoName(), "A1");
    EXPECT_TRUE(SameInstance(x->get_InputNodeInfo().get(), In("Root/A/A1").get()));
  }
  // A Float definition accepts an Integer node.
  TQZTuneDataTreeNodeDef* f = Add(Root(), "F", dtFloat);
  EXPECT_EQ(ErrorOf([&] { f->SetInputNodeInfo(In("Root/A/A1").get()); }), kNoError);
  // A linked node that became incompatible is no input node; the mapping stays recorded.
  dynamic_cast<TQZDataTreeNodeDef*>(DataTreeNodeObjectOf(In("Root/A/A1").get()))
      ->SetDataType(dtString);
  EXPECT_EQ(x->get_InputNodeInfo(), nullptr);
  EXPECT_EQ(x->get_InputNodeInfoName(), "A1");
}

TEST_F(TuneDataTreeTest, MappingTheSameNodeAgainIsNoChange) {
  Connect(input.get());
  TQZTuneDataTreeNodeDef* x = Add(Root(), "X", dtInteger);
  TTreeEventRecorder events(tuned.get());
  x->SetInputNodeInfo(In("Root/A/A1").get());
  EXPECT_FALSE(events.Take().empty());
  x->SetInputNodeInfo(In("Root/A/A1").get());
  EXPECT_TRUE(events.Take().empty());
  x->SetInputNodeInfo(nullptr);
  EXPECT_FALSE(events.Take().empty());
  x->SetInputNodeInfo(nullptr);
  EXPECT_TRUE(events.Take().empty());
}

TEST_F(TuneDataTreeTest, ReplacingTheInputTreeDropsTheLinksAndKeepsTheNames) {
  Connect(input.get());
  TQZTuneDataTreeNodeDef* a = Add(Root(), "A", dtNone);
  TQZTuneDataTreeNodeDef* a1 = Add(a, "A1", dtInteger);
  Root()->SetInputNodeInfo(In("Root").get());
  a->SetInputNodeInfo(In("Root/A").get());
  a1->SetInputNodeInfo(In("Root/A/A1").get());
  ASSERT_TRUE(SameInstance(a1->get_InputNodeInfo().get(), In("Root/A/A1").get()));

  Connect(other.get());
  for (auto* def : {Root(), a, a1}) EXPECT_FALSE(def->get_InputNodeInfoName().empty());
  // Resolved against the new tree on the next read.
  EXPECT_TRUE(SameInstance(a1->get_InputNodeInfo().get(), NodeAt(other.get(), "Root/A/A1").get()));
  EXPECT_TRUE(SameInstance(a->get_InputNodeInfo().get(), NodeAt(other.get(), "Root/A").get()));
  // Without an input tree nothing resolves; the names stay.
  tuned->SetInputDataTree(nullptr);
  EXPECT_EQ(a1->get_InputNodeInfo(), nullptr);
  EXPECT_EQ(a1->get_InputNodeInfoName(), "A1");
  // A name nothing answers leaves the definition unmapped, to be satisfied later.
  Connect(input.get());
  input->NodeDefTree()->RootDef()->SubNodeDefs()->NodeDefAtIndex(0)->SubNodeDefs()->Delete(0);
  EXPECT_EQ(a1->get_InputNodeInfo(), nullptr);
  EXPECT_EQ(a1->get_InputNodeInfoName(), "A1");
  Connect(other.get());
  EXPECT_TRUE(SameInstance(a1->get_InputNodeInfo().get(), NodeAt(other.get(), "Root/A/A1").get()));
}

TEST_F(TuneDataTreeTest, ASubDefinitionOfAnUnmappedParentHasNoInputNode) {
  Connect(input.get());
  TQZTuneDataTreeNodeDef* a = Add(Root(), "A", dtNone);
  TQZTuneDataTreeNodeDef* a1 = Add(a, "A1", dtInteger);
  a1->StoreInputNodeInfoName("A1");
  Root()->SetInputNodeInfo(In("Root").get());
  // A records nothing: A1, although the input has it under A, has no input node.
  EXPECT_EQ(a1->get_InputNodeInfo(), nullptr);
  a->StoreInputNodeInfoName("A");
  EXPECT_TRUE(SameInstance(a1->get_InputNodeInfo().get(), In("Root/A/A1").get()));
  // A mapped root node found by its path.
  Root()->StoreInputNodeInfoName("Root/A");
  a->StoreInputNodeInfoName("");
  TQZTuneDataTreeNodeDef* b = Add(Root(), "Q", dtString);
  b->StoreInputNodeInfoName("A2");
  EXPECT_TRUE(SameInstance(Root()->get_InputNodeInfo().get(), In("Root/A").get()));
  EXPECT_TRUE(SameInstance(b->get_InputNodeInfo().get(), In("Root/A/A2").get()));
  // A recorded name whose node became incompatible answers nil.
  b->StoreInputNodeInfoName("A1");
  EXPECT_EQ(b->get_InputNodeInfo(), nullptr);
}

TEST_F(TuneDataTreeTest, ALinkToAGoneNodeIsFoundAgainByName) {
  Connect(input.get());
  TQZTuneDataTreeNodeDef* b = Add(Root(), "B", dtFloat);
  b->SetIsArray(true);
  Root()->SetInputNodeInfo(In("Root").get());
  b->SetInputNodeInfo(In("Root/B").get());
  // The input node is replaced by another of the same name.
  TQZDataTreeNodeDefs* inputs = input->NodeDefTree()->RootDef()->SubNodeDefs();
  inputs->Delete(1);
  EXPECT_EQ(b->get_InputNodeInfo(), nullptr);
  TQZDataTreeNodeDef* again = inputs->AddDef();
  again->SetName("B");
  again->SetDataType(dtFloat);
  again->SetIsArray(true);
  EXPECT_TRUE(SameInstance(b->get_InputNodeInfo().get(), InfoOf(again)));
}

TEST_F(TuneDataTreeTest, AddInitedMapsANewDefinitionAndRefusesNil) {
  Ref<TRecordingTuneVendor> vendor = UseVendor(Ctx({cutUnspecified, cutUsed}), true);
  Connect(input.get());
  Ref<IQZTuneDataTreeNodeDefs> subs = Root()->GetTuneSubNodes();
  EXPECT_EQ(ErrorOf([&] { subs->AddInited(nullptr, true); }),
            "AInputNodeInfo parameter of TQZTuneDataTreeNodeDefs.AddInited method must be "
            "initialized");
  EXPECT_EQ(Root()->TuneSubNodes()->GetCount(), 0);
  Ref<IQZTuneDataTreeNodeDef> a = subs->AddInited(In("Root/A").get(), true);
  EXPECT_EQ(a->get_Name(), "A");
  EXPECT_EQ(a->get_InputNodeInfoName(), "A");
  ASSERT_EQ(a->GetTuneSubNodes()->get_Count(), 2);
  // The whole subtree is mapped; only the added definition is prepared.
  Ref<IQZTuneDataTreeNodeDef> a2 = a->GetTuneSubNodes()->TuneNodeDefAt(1);
  EXPECT_EQ(a2->get_InputNodeInfoName(), "A2");
  EXPECT_EQ(a2->get_DataType(), dtString);
  EXPECT_EQ(vendor->Prepared, Names{"A"});
  // Without recursion a container comes alone.
  Ref<IQZTuneDataTreeNodeDef> flat = subs->AddInited(In("Root/A").get(), false);
  EXPECT_NE(flat->get_Name(), "A");  // the sibling keeps the name
  EXPECT_EQ(flat->GetTuneSubNodes()->get_Count(), 0);
  EXPECT_EQ(flat->get_InputNodeInfoName(), "A");
}

TEST_F(TuneDataTreeTest, AFailedAddInitedLeavesNoDefinition) {
  Connect(input.get());
  // A source leaf with sub nodes cannot be taken over.
  Owned<TQZDataTreeNodeDefTree> odd = NewOwned<TQZDataTreeNodeDefTree>();
  TQZDataTreeNodeDef* holder = odd->RootDef()->SubNodeDefs()->AddDef();
  holder->SetName("Holder");
  holder->SetIsContainer(true);
  holder->SubNodeDefs()->AddDef()->SetName("Inner");
  holder->StoreIsContainer(false);
  EXPECT_EQ(ErrorOf([&] { Root()->TuneSubNodes()->AddInitedDef(InfoOf(holder), true); }),
            "Only container node can have subnodes");
  EXPECT_EQ(Root()->TuneSubNodes()->GetCount(), 0);
}

// ---------------------------------------------------------------------------------------
// Usage types and Required

TEST_F(TuneDataTreeTest, UsageTypesOutsideTheVendorsSetAreRefused) {
  UseVendor(Ctx({cutUnspecified, cutUsed, cutGroup}), true);
  TQZTuneDataTreeNodeDef* x = Add(Root(), "X", dtInteger);
  x->SetDisplayName("Amount");
  TQZTuneDataTreeNodeDef* box = Add(Root(), "Box", dtNone);
  const struct {
    TQZTuneDataTreeNodeDef* def;
    TQZUsageType usage;
    bool refused;
  } cases[] = {
      {x, utActive, false},
      {x, utGroup, false},
      {x, utUnspecified, false},
      {x, utPredicted, true},  // not among the vendor's
      {x, utKey, true},
      {box, utActive, true},  // a container has no value type
      {box, utUnspecified, false},
  };
  for (const auto& c : cases) {
    const TQZUsageType before = c.def->UsageType();
    const std::string error = ErrorOf([&] { c.def->SetUsageType(c.usage); });
    if (c.refused) {
      EXPECT_EQ(error, "Usage type \"" + GetEnumValueCaption(c.usage) +
                           "\" is not valid for the configurable node \"" +
                           c.def->GetDisplayName() + "\"")
          << int(c.usage);
      EXPECT_EQ(c.def->UsageType(), before);
    } else {
      EXPECT_EQ(error, kNoError) << int(c.usage);
      EXPECT_EQ(c.def->UsageType(), c.usage);
    }
  }
  // Without a vendor every usage type is taken.
  Owned<TQZTuneDataTree> free = NewOwned<TQZTuneDataTree>();
  TQZTuneDataTreeNodeDef* y = free->RootTuneDef()->TuneSubNodes()->AddTuneDef();
  y->SetUsageType(utKey);
  EXPECT_EQ(y->UsageType(), utKey);
}

TEST_F(TuneDataTreeTest, ANewDefinitionTakesAUsageTypeTheVendorAllows) {
  const struct {
    TQZContextUsageTypes context;
    bool configurable;
    TQZUsageType proposal;
    TQZUsageType chosen;
  } cases[] = {
      {Ctx({cutUnspecified, cutUsed}), true, utActive, utActive},
      {Ctx({cutUnspecified, cutUsed}), false, utActive, utUnspecified},
      {Ctx({cutUnspecified, cutUsed}), true, utPredicted, utUnspecified},
      {Ctx({cutUsed, cutGroup}), false, utActive, utActive},  // lowest from utExcluded up
      {Ctx({cutExcluded, cutUsed}), false, utActive, utExcluded},
      {Ctx({cutUsed, cutGroup}), true, utGroup, utGroup},
  };
  for (const auto& c : cases) {
    UseVendor(c.context, c.configurable);
    TQZTuneDataTreeNodeDef* x = Add(Root(), "X", dtInteger);
    EXPECT_EQ(x->CorrectUsageType(c.proposal), c.chosen) << int(c.proposal);
    Root()->TuneSubNodes()->Clear();
  }
  // Without a vendor the proposal stays.
  tuned->SetNodeDefsVendor(nullptr);
  EXPECT_EQ(Root()->CorrectUsageType(utKey), utKey);
}

// A vendor whose usage types admit only value types: a new definition gets its value type
// before its usage, so adding one is not refused.
TEST_F(TuneDataTreeTest, AddingADefaultDefinitionWorksUnderAVendorWithoutUnspecified) {
  UseVendor(Ctx({cutUsed}), true);
  Ref<IQZTuneDataTreeNodeDef> added;
  EXPECT_EQ(ErrorOf([&] { added = Root()->GetTuneSubNodes()->AddDefaultTuneNodeDef(); }), kNoError);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->get_DataType(), dtString);
  EXPECT_EQ(added->get_DataKind(), dkDiscrete);
  EXPECT_EQ(added->get_DefaultUsageType(), utUnspecified);
  EXPECT_EQ(added->get_UsageType(), utActive);
}

TEST_F(TuneDataTreeTest, AFailingAdjustmentRaisesOnReadingAndIsLoggedOnSaving) {
  Ref<TRecordingTuneVendor> vendor = UseVendor(Ctx({cutUnspecified, cutUsed}), false);
  TQZTuneDataTreeNodeDef* x = Add(Root(), "X", dtInteger);
  x->StoreUsageType(utActive);
  vendor->FailAdjust = true;
  EXPECT_EQ(ErrorOf([&] { x->get_UsageType(); }), "no adjustment");
  // The value reached when the adjustment raised.
  EXPECT_EQ(x->GetStoredUsageType(), utGroup);
  vendor->FailAdjust = false;
  EXPECT_EQ(x->get_UsageType(), utActive);
}

TEST_F(TuneDataTreeTest, RequiredFollowsTheUsageTypesOfTheSubtree) {
  TQZTuneDataTreeNodeDef* a = Add(Root(), "A", dtNone);
  TQZTuneDataTreeNodeDef* a1 = Add(a, "A1", dtInteger);
  // The root is always required.
  EXPECT_TRUE(Root()->get_Required());
  const struct {
    TQZUsageType usage;
    bool required;
  } cases[] = {
      {utUnspecified, false}, {utUseless, false}, {utExcluded, true}, {utActive, true},
      {utPredicted, true},    {utKey, true},      {utGroup, true},    {utValue, true},
      {utTransaction, true},  {utItem, true},
  };
  for (const auto& c : cases) {
    a1->SetUsageType(c.usage);
    EXPECT_EQ(a1->get_Required(), c.required) << int(c.usage);
    // A container is required through its sub definitions (the cache follows the change).
    EXPECT_EQ(a->get_Required(), c.required) << int(c.usage);
  }
  a1->SetUsageType(utActive);
  ASSERT_TRUE(a->get_Required());
  // Removing the required sub definition makes the parent optional again.
  a->TuneSubNodes()->Delete(0);
  EXPECT_FALSE(a->get_Required());
  // A silent store is seen after ResetRequired.
  a->StoreUsageType(utActive);
  EXPECT_FALSE(a->get_Required());
  static_cast<IQZTuneDataTree*>(tuned.get())->ResetRequired();
  EXPECT_TRUE(a->get_Required());
}

// ---------------------------------------------------------------------------------------
// Tuning extensions: a vendor whose definitions carry a tuning extension of their own

struct IQZTestTuningExtensionVendor : IQZTuneDataTreeNodeDefExtensionVendor {
  QZ_INTERFACE(IQZTestTuningExtensionVendor, IQZTuneDataTreeNodeDefExtensionVendor,
               "{9B3E6A21-4C7D-4F08-B15E-2D8C0A7F3E64}", "QZ_Test")
};

// What the tuning vendor and the extensions did, in order ("vendor:A", "extension:A",
// "adjust:A:<usage seen>").
Names& TuningLog() {
  static Names log;
  return log;
}

// A tuning extension with one stored setting, "Weight" (0 until prepared, then 5); it records
// the usage type it is shown and excludes its definition while Exclude is set.
class TTestTuningExtension : public TQZTuneDataTreeNodeDefExtension {
  QZ_CLASS(TTestTuningExtension, TQZTuneDataTreeNodeDefExtension)
  QZ_PUBLISHED(TTestTuningExtension)

 public:
  static inline bool Exclude = false;
  static inline bool Fail = false;

  int32_t GetWeight() const { return fWeight; }
  void SetWeight(int32_t value) { fWeight = value; }
  void AdjustUsageType(TQZUsageType& usage) override {
    TuningLog().push_back("adjust:" + OwnerName() + ":" + std::to_string(int(usage)));
    if (Fail) throw std::runtime_error("no tuning");
    if (Exclude) usage = utExcluded;
  }

 protected:
  void DoInitTuneExtension() override {
    TuningLog().push_back("extension:" + OwnerName());
    fWeight = 5;
  }

 private:
  std::string OwnerName() {
    Ref<IQZTuneDataTreeNodeDef> def;
    GetTuneNodeDef(def);
    return def ? def->get_Name() : "?";
  }

  int32_t fWeight = 0;
};
QZ_PUBLISHED_PROPERTIES(TTestTuningExtension, QZ_PROP(Weight).Default(0).Caption("Weight"))

using TTestTuningExtensionVendor =
    TQZTuneDataTreeNodeDefExtensionVendorOf<IQZTestTuningExtensionVendor,
                                            IQZTuneDataTreeNodeDefExtension, TTestTuningExtension>;

// The recording vendor naming the tuning extension's vendor; it may propose a usage type before
// the extension has its say.
class TTuningVendor : public TRecordingTuneVendor {
  QZ_CLASS(TTuningVendor, TRecordingTuneVendor)

 public:
  using TRecordingTuneVendor::TRecordingTuneVendor;

  std::optional<TQZUsageType> Propose;

  Ref<IQZTuneDataTreeNodeDefExtensionVendor> GetExtensionVendor() override { return fTuning; }
  void AdjustUsageType(IQZTuneDataTreeNodeDef* def, TQZUsageType& usage) override {
    TRecordingTuneVendor::AdjustUsageType(def, usage);
    if (Propose) usage = *Propose;
  }

 protected:
  void DoPrepareNodeDefaults(IQZTuneDataTreeNodeDef* def) override {
    TRecordingTuneVendor::DoPrepareNodeDefaults(def);
    TuningLog().push_back("vendor:" + def->get_Name());
  }

 private:
  Ref<IQZTuneDataTreeNodeDefExtensionVendor> fTuning{
      static_cast<IQZTestTuningExtensionVendor*>(Make<TTestTuningExtensionVendor>().get())};
};

struct TuningExtensionTest : TuneDataTreeTest {
  void SetUp() override {
    TuneDataTreeTest::SetUp();
    RegisterPublishedClasses<TTestTuningExtension>();
    TuningLog().clear();
    TTestTuningExtension::Exclude = false;
    TTestTuningExtension::Fail = false;
  }
  void TearDown() override {
    TTestTuningExtension::Exclude = false;
    TTestTuningExtension::Fail = false;
  }
  Ref<TTuningVendor> UseTuningVendor() {
    Ref<TTuningVendor> v = Make<TTuningVendor>(Ctx({cutUnspecified, cutUsed, cutExcluded}), true);
    tuned->SetNodeDefsVendor(static_cast<IQZTuneDataTreeNodeDefsVendor*>(v.get()));
    return v;
  }
  static TTestTuningExtension* Tuning(TQZTuneDataTreeNodeDef* def) {
    Ref<IQZTuneDataTreeNodeDefExtension> e = def->get_Extension();
    return e ? dynamic_cast<TTestTuningExtension*>(InterfaceToObject(e.get())) : nullptr;
  }
  static Names Entries(std::string_view prefix) {
    Names out;
    for (const std::string& e : TuningLog())
      if (e.starts_with(prefix)) out.push_back(e);
    return out;
  }
  // The preparations, in order (the usage-type adjustments left out).
  static Names Preparations() {
    Names out;
    for (const std::string& e : TuningLog())
      if (!e.starts_with("adjust:")) out.push_back(e);
    return out;
  }
};

TEST_F(TuningExtensionTest, EachDefinitionCarriesItsOwnTuningExtension) {
  UseTuningVendor();
  TQZTuneDataTreeNodeDef* a = Add(Root(), "A", dtInteger);
  TQZTuneDataTreeNodeDef* b = Add(Root(), "B", dtInteger);
  TTestTuningExtension* ea = Tuning(a);
  ASSERT_TRUE(ea);
  ASSERT_TRUE(Tuning(b));
  EXPECT_NE(ea, Tuning(b));
  EXPECT_FALSE(a->get_Extension().As<IQZNullTuneDataTreeNodeDefExtension>());
  // Bound to its definition, beside the mapping extension.
  Ref<IQZTuneDataTreeNodeDef> owner;
  a->get_Extension()->GetTuneNodeDef(owner);
  EXPECT_TRUE(SameInstance(owner.get(), InfoOf(a)));
  EXPECT_EQ(a->GetExtensions()->get_Count(), 2);
  EXPECT_TRUE(FindNodeExtension<IQZDataTreeNodeDefMappingExtension>(InfoOf(a)));
}

TEST_F(TuningExtensionTest, TheExtensionAdjustsTheUsageTypeAfterTheVendor) {
  Ref<TTuningVendor> vendor = UseTuningVendor();
  TQZTuneDataTreeNodeDef* a = Add(Root(), "A", dtInteger);
  a->SetUsageType(utActive);
  TuningLog().clear();
  vendor->Propose = utUnspecified;
  // The extension is shown what the vendor made of the stored value and has the last word.
  EXPECT_EQ(a->get_UsageType(), utUnspecified);
  TTestTuningExtension::Exclude = true;
  EXPECT_EQ(a->get_UsageType(), utExcluded);
  EXPECT_EQ(Entries("adjust:"), (Names{"adjust:A:" + std::to_string(int(utUnspecified)),
                                       "adjust:A:" + std::to_string(int(utUnspecified))}));
  // Required reads the adjusted value.
  static_cast<IQZTuneDataTree*>(tuned.get())->ResetRequired();
  EXPECT_TRUE(a->get_Required());
  EXPECT_EQ(a->UsageType(), utActive);  // what is stored stays
  // A failing extension raises on reading; saving takes the value reached and logs.
  TTestTuningExtension::Fail = true;
  EXPECT_EQ(ErrorOf([&] { a->get_UsageType(); }), "no tuning");
  EXPECT_EQ(a->GetStoredUsageType(), utUnspecified);
}

TEST_F(TuningExtensionTest, PreparingADefinitionRunsTheVendorThenTheExtension) {
  UseTuningVendor();
  Connect(input.get());
  // Added from an input node.
  Root()->GetTuneSubNodes()->AddInited(In("Root/B").get(), true);
  EXPECT_EQ(Preparations(), (Names{"vendor:B", "extension:B"}));
  EXPECT_EQ(Tuning(Def("B"))->GetWeight(), 5);
  Root()->TuneSubNodes()->Delete(0);

  // Added by a synchronisation: each appended definition, vendor first; then the root, by the
  // vendor only.
  TuningLog().clear();
  tuned->SyncWithSource();
  EXPECT_EQ(Preparations(),
            (Names{"vendor:A", "extension:A", "vendor:B", "extension:B", "vendor:Root"}));
  EXPECT_EQ(Tuning(Def("A"))->GetWeight(), 5);
  EXPECT_EQ(Tuning(Def("A/A1"))->GetWeight(), 0);  // came with its parent, not prepared
}

TEST_F(TuningExtensionTest, ADefinitionWhoseExtensionHoldsSettingsIsStoredAndReadBack) {
  Ref<TTuningVendor> vendor = UseTuningVendor();
  Connect(input.get());
  tuned->SyncWithSource();
  // Nothing required, nothing of a kept origin: only the tuning extension's settings keep the
  // definitions (with the empty tuned extension they are rebuilt from the input instead).
  ASSERT_FALSE(Def("A")->get_Required());
  for (const char* path : {"A", "A/A1", "A/A2", "B"}) EXPECT_TRUE(Def(path)->StoreItem()) << path;
  Tuning(Def("A/A1"))->SetWeight(9);

  const std::string file = qz::ProcessTempPath("tune_data_tree_tuning_test.cfg");
  ASSERT_TRUE(SaveConfigFileDefault(
      file, [&](IQZConfigWriterElement* w) { tuned->SaveConfig(w); },
      TQZTuneDataTree::PublishedSchemeType().get(), "Tree", false));
  Owned<TQZTuneDataTree> loaded = NewOwned<TQZTuneDataTree>();
  loaded->SetNodeDefsVendor(static_cast<IQZTuneDataTreeNodeDefsVendor*>(vendor.get()));
  EXPECT_EQ(LoadConfigFileDefault(
                file, [&](IQZConfigReaderElement* r) { loaded->LoadConfig(r); },
                TQZTuneDataTree::PublishedSchemeType().get(), "Tree", false, llError),
            cflLoaded);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  TQZTuneDataTreeNodeDef* root = loaded->RootTuneDef();
  ASSERT_EQ(root->TuneSubNodes()->GetCount(), 2);
  TQZTuneDataTreeNodeDef* a = root->TuneSubNodes()->TuneDefAt(0);
  ASSERT_EQ(a->TuneSubNodes()->GetCount(), 2);
  EXPECT_EQ(Tuning(a)->GetWeight(), 5);
  EXPECT_EQ(Tuning(a->TuneSubNodes()->TuneDefAt(0))->GetWeight(), 9);
  EXPECT_EQ(Tuning(a->TuneSubNodes()->TuneDefAt(1))->GetWeight(), 0);
}

// ---------------------------------------------------------------------------------------
// Synchronisation

TEST_F(TuneDataTreeTest, SynchronisingAnEmptyTreeBuildsItAndPreparesTheDefaults) {
  Ref<TRecordingTuneVendor> vendor = UseVendor(Ctx({cutUnspecified, cutUsed}), false);
  Connect(input.get());
  tuned->SyncWithSource();
  ASSERT_EQ(Root()->TuneSubNodes()->GetCount(), 2);
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"A", "A"}, {"A/A1", "A1"}, {"A/A2", "A2"}, {"B", "B"}};
  for (const auto& c : cases) {
    TQZTuneDataTreeNodeDef* def = Def(c.path);
    ASSERT_TRUE(def) << c.path;
    EXPECT_EQ(def->get_InputNodeInfoName(), c.name);
    EXPECT_TRUE(
        SameInstance(def->get_InputNodeInfo().get(), In("Root/" + std::string(c.path)).get()));
  }
  EXPECT_EQ(Root()->get_InputNodeInfoName(), "Root");
  // Each definition added for an input node, then the root that got its first definitions.
  EXPECT_EQ(vendor->Prepared, (Names{"A", "B", "Root"}));
  EXPECT_EQ(tuned->State(), dtsConfigured);
}

TEST_F(TuneDataTreeTest, AFullSynchronisationKeepsRequiredDefinitions) {
  Ref<TRecordingTuneVendor> vendor = UseVendor(Ctx({cutUnspecified, cutUsed}), false);
  Connect(input.get());
  tuned->SyncWithSource();
  TQZTuneDataTreeNodeDef* lost = Add(Root(), "Lost", dtInteger);
  TQZTuneDataTreeNodeDef* kept = Add(Root(), "Kept", dtInteger);
  TQZTuneDataTreeNodeDef* used = Add(Root(), "Used", dtInteger);
  for (auto* def : {lost, kept, used}) def->StoreInputNodeInfoName("Gone");
  used->SetUsageType(utActive);
  vendor->RequiredNames = {"Kept"};
  tuned->SynchronizeSource(false, true);
  Names names;
  for (int32_t i = 0; i < Root()->TuneSubNodes()->GetCount(); ++i)
    names.push_back(Root()->TuneSubNodes()->TuneDefAt(i)->Name());
  EXPECT_EQ(names, (Names{"A", "B", "Kept", "Used"}));
}

TEST_F(TuneDataTreeTest, SettingSyncTreeNodesSynchronisesInFull) {
  Connect(input.get());
  tuned->SetSyncTreeNodesSilently(false);
  TTreeEventRecorder events(tuned.get());
  static_cast<IQZTuneDataTree*>(tuned.get())->set_SyncTreeNodes(false);
  EXPECT_TRUE(events.Take().empty());
  static_cast<IQZTuneDataTree*>(tuned.get())->set_SyncTreeNodes(true);
  EXPECT_TRUE(tuned->SyncTreeNodes());
  EXPECT_EQ(Root()->TuneSubNodes()->GetCount(), 2);
  EXPECT_FALSE(events.Take().empty());
  // The other flag only notifies.
  static_cast<IQZTuneDataTree*>(tuned.get())->set_SkipRootNodeInPublishInfo(true);
  EXPECT_TRUE(tuned->SkipRootNodeInPublishInfo());
  EXPECT_EQ(events.Take(), Names{"Change dtsConfigured"});
  static_cast<IQZTuneDataTree*>(tuned.get())->set_SkipRootNodeInPublishInfo(true);
  EXPECT_TRUE(events.Take().empty());
}

// ---------------------------------------------------------------------------------------
// Configurable state

TEST_F(TuneDataTreeTest, TheConfigurableStateFollowsTheMappings) {
  struct Case {
    const char* name;
    bool connected;
    bool inputOpen;
    bool withDefs;
    bool mapped;    // the sub definition's name resolves
    bool required;  // the sub definition's usage type
    bool sync;
    TQZItemOriginType origin;
    TQZConfigurableObjectState expected;
  };
  const Case cases[] = {
      {"no input, no definitions", false, false, false, false, false, true, iotUnspecified,
       cosNotConfigured},
      {"no input, definitions", false, false, true, false, false, true, iotUnspecified,
       cosDeferred},
      {"closed input, no definitions, sync", true, false, false, false, false, true, iotUnspecified,
       cosDeferred},
      {"closed input, no definitions, no sync", true, false, false, false, false, false,
       iotUnspecified, cosNotConfigured},
      {"open input with nodes, no definitions", true, true, false, false, false, true,
       iotUnspecified, cosDeferred},
      {"closed input, mapped", true, false, true, true, false, true, iotUnspecified, cosConfigured},
      {"closed input, unmapped", true, false, true, false, true, true, iotUnspecified, cosDeferred},
      {"open input, mapped", true, true, true, true, true, true, iotUnspecified, cosConfigured},
      {"open input, unmapped optional", true, true, true, false, false, true, iotUnspecified,
       cosDeferred},
      {"open input, unmapped required", true, true, true, false, true, true, iotUnspecified,
       cosNotConfigured},
      {"open input, unmapped, no sync", true, true, true, false, false, false, iotUnspecified,
       cosNotConfigured},
      {"open input, unmapped custom", true, true, true, false, false, true, iotCustom,
       cosNotConfigured},
      {"open input, unmapped pattern", true, true, true, false, false, true, iotPattern,
       cosNotConfigured},
  };
  for (const Case& c : cases) {
    Owned<TQZTuneDataTree> tree = NewOwned<TQZTuneDataTree>();
    Owned<TLoggingWritableTree> source = NewOwned<TLoggingWritableTree>();
    testing::BuildSampleDefs(source->NodeDefTree());
    if (c.inputOpen) source->Open();
    tree->SetSyncTreeNodesSilently(c.sync);
    TQZTuneDataTreeNodeDef* root = tree->RootTuneDef();
    root->StoreInputNodeInfoName("Root");
    if (c.withDefs) {
      TQZTuneDataTreeNodeDef* x = root->TuneSubNodes()->AddTuneDef();
      x->SetName("X");
      x->SetDataType(dtFloat);
      x->SetIsArray(true);
      x->StoreInputNodeInfoName(c.mapped ? "B" : "Missing");
      x->StoreUsageType(c.required ? utActive : utUnspecified);
      x->StoreOriginType(c.origin);
    }
    if (c.connected) tree->SetInputDataTree(source->DataTreeIntf());
    EXPECT_EQ(tree->GetConfigurableState(), c.expected) << c.name;
  }
}

TEST_F(TuneDataTreeTest, ConnectingAnInputComputesTheClosedStateAndNotifies) {
  TQZTuneDataTreeNodeDef* b = Add(Root(), "B", dtFloat);
  b->SetIsArray(true);
  b->StoreInputNodeInfoName("B");
  Root()->StoreInputNodeInfoName("Root");
  tuned->UpdateConfigState(false);
  EXPECT_EQ(tuned->State(), dtsPartlyConfigured);
  TTreeEventRecorder events(tuned.get());
  Connect(input.get());
  EXPECT_EQ(tuned->State(), dtsConfigured);
  EXPECT_EQ(events.Take(), (Names{"StateChange dtsConfigured", "Change dtsConfigured"}));
  // A change of the input's description is a change of the tuned tree.
  input->NodeDefTree()->RootDef()->SetDisplayName("Top");
  EXPECT_FALSE(events.Take().empty());
}

// ---------------------------------------------------------------------------------------
// Readers

TEST_F(TuneDataTreeTest, ReadersReadTheInputThroughTheMapping) {
  Connect(input.get());
  tuned->SyncWithSource();
  input->Open();
  tuned->Open();
  TQZTuneDataTreeNodeDef* a1 = Def("A/A1");
  TQZTuneDataTreeNodeDef* b = Def("B");
  Ref<IQZDataTreeReader> r = tuned->GetReader({Ref(InfoOf(a1)), Ref(InfoOf(b))});
  auto* stub = dynamic_cast<TStubTreeReader*>(r.get());
  ASSERT_TRUE(stub);
  ASSERT_EQ(stub->Nodes.size(), 2u);
  EXPECT_TRUE(SameInstance(stub->Nodes[0].get(), In("Root/A/A1").get()));
  EXPECT_TRUE(SameInstance(stub->Nodes[1].get(), In("Root/B").get()));
  // The root definition stands for the input root: no root node.
  EXPECT_EQ(stub->RootNode, nullptr);
  // A root node given is replaced by its input node.
  r = tuned->GetReaderEx({Ref(InfoOf(a1))}, InfoOf(Def("A")));
  stub = dynamic_cast<TStubTreeReader*>(r.get());
  ASSERT_TRUE(stub);
  EXPECT_TRUE(SameInstance(stub->RootNode.get(), In("Root/A").get()));
}

TEST_F(TuneDataTreeTest, ARootMappedToAnInnerNodeReadsBelowIt) {
  Connect(input.get());
  TQZTuneDataTreeNodeDef* a2 = Add(Root(), "A2", dtString);
  Root()->SetInputNodeInfo(In("Root/A").get());
  a2->SetInputNodeInfo(In("Root/A/A2").get());
  input->Open();
  tuned->Open();
  Ref<IQZDataTreeReader> r = tuned->GetReader({Ref(InfoOf(a2))});
  auto* stub = dynamic_cast<TStubTreeReader*>(r.get());
  ASSERT_TRUE(stub);
  EXPECT_TRUE(SameInstance(stub->RootNode.get(), In("Root/A").get()));
  EXPECT_TRUE(SameInstance(stub->Nodes[0].get(), In("Root/A/A2").get()));
}

TEST_F(TuneDataTreeTest, AReaderWithoutAnInputTreeRaises) {
  Add(Root(), "X", dtInteger);
  tuned->Open();
  EXPECT_EQ(ErrorOf([&] { tuned->GetReader({}); }), "Data tree is not in the opened state");
  // A closed tuned tree refuses before it looks at the input.
  tuned->Close();
  Connect(input.get());
  input->Open();
  EXPECT_EQ(ErrorOf([&] { tuned->GetReader({}); }), "Data tree is not in the opened state");
}

// ---------------------------------------------------------------------------------------
// Stored form

TEST_F(TuneDataTreeTest, TheSchemeDeclaresTheTunedKeys) {
  Ref<IQZConfigSchemeType> tree = TQZTuneDataTree::PublishedSchemeType();
  const struct {
    Ref<IQZConfigSchemeType> type;
    const char* key;
    const char* caption;
  } cases[] = {
      {tree, "SyncTreeNodes", "Автоматическая синхронизация узлов дерева данных"},
      {tree, "SkipRootNodeInPublishInfo", "Исключить корневой узел"},
      {TQZTuneDataTreeNodeDef::PublishedSchemeType(), "InputNodeInfoName", "Исходный узел"},
  };
  for (const auto& c : cases) {
    Ref<IQZConfigSchemeAttribute> a = c.type->FindAttribute(c.key);
    ASSERT_TRUE(a) << c.key;
    EXPECT_EQ(a->get_Caption(), c.caption);
    EXPECT_TRUE(a->get_HasDefault()) << c.key;
  }
  // The two switches default as a new tree starts: synchronising, the root published.
  const struct {
    const char* key;
    bool value;
  } defaults[] = {{"SyncTreeNodes", true}, {"SkipRootNodeInPublishInfo", false}};
  for (const auto& d : defaults) {
    Ref<IQZConfigSchemeAttributeBoolean> b =
        tree->FindAttribute(d.key).As<IQZConfigSchemeAttributeBoolean>();
    ASSERT_TRUE(b) << d.key;
    EXPECT_EQ(b->get_Default(), d.value) << d.key;
  }
  EXPECT_TRUE(tree->FindElement("NodeDefTree"));
  Ref<IQZConfigSchemeElement> items =
      TQZTuneDataTreeNodeDefs::PublishedSchemeType()->FindElement("Item");
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->get_SchemeType()->FindAttribute("InputNodeInfoName"));
}

struct TuneDataTreePersistTest : TuneDataTreeTest {
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove(File(), ec);
  }
  // One file per test: the tests of the suite may run at the same time.
  std::string File() const {
    return qz::ProcessTempPath("tune_data_tree_test_") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".cfg";
  }
  std::string Text() const {
    std::ifstream in(File());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Save(TQZTuneDataTree* tree) {
    ASSERT_TRUE(SaveConfigFileDefault(
        File(), [&](IQZConfigWriterElement* w) { tree->SaveConfig(w); },
        TQZTuneDataTree::PublishedSchemeType().get(), "Tree", false));
  }
  Owned<TQZTuneDataTree> Load() {
    Owned<TQZTuneDataTree> loaded = NewOwned<TQZTuneDataTree>();
    EXPECT_EQ(LoadConfigFileDefault(
                  File(), [&](IQZConfigReaderElement* r) { loaded->LoadConfig(r); },
                  TQZTuneDataTree::PublishedSchemeType().get(), "Tree", false, llError),
              cflLoaded);
    return loaded;
  }
};

TEST_F(TuneDataTreePersistTest, TheKeysAndTheMappingsComeBackThroughAFile) {
  Connect(input.get());
  tuned->SyncWithSource();
  Root()->SetInputNodeInfo(In("Root/A").get());  // recorded by its path
  tuned->SetSyncTreeNodesSilently(false);        // every definition is written
  tuned->SetSkipRootNodeInPublishInfoSilently(true);
  Save(tuned.get());
  const std::string text = Text();
  EXPECT_THAT(text, HasSubstr("SyncTreeNodes=\"false\"")) << text;
  EXPECT_THAT(text, HasSubstr("SkipRootNodeInPublishInfo=\"true\"")) << text;
  EXPECT_THAT(text, HasSubstr("InputNodeInfoName=\"Root/A\"")) << text;

  Owned<TQZTuneDataTree> loaded = Load();
  EXPECT_FALSE(loaded->SyncTreeNodes());
  EXPECT_TRUE(loaded->SkipRootNodeInPublishInfo());
  TQZTuneDataTreeNodeDef* root = loaded->RootTuneDef();
  EXPECT_EQ(root->get_InputNodeInfoName(), "Root/A");
  ASSERT_EQ(root->TuneSubNodes()->GetCount(), 2);
  TQZTuneDataTreeNodeDef* a = root->TuneSubNodes()->TuneDefAt(0);
  ASSERT_EQ(a->TuneSubNodes()->GetCount(), 2);
  EXPECT_EQ(a->TuneSubNodes()->TuneDefAt(1)->get_InputNodeInfoName(), "A2");
  EXPECT_EQ(a->TuneSubNodes()->TuneDefAt(1)->DataType(), dtString);
  // Bound again by the recorded names once an input is connected.
  loaded->SetInputDataTree(other->DataTreeIntf());
  EXPECT_TRUE(SameInstance(root->get_InputNodeInfo().get(), NodeAt(other.get(), "Root/A").get()));

  // The defaults survive too.
  Owned<TQZTuneDataTree> fresh = NewOwned<TQZTuneDataTree>();
  Save(fresh.get());
  Owned<TQZTuneDataTree> back = Load();
  EXPECT_TRUE(back->SyncTreeNodes());
  EXPECT_FALSE(back->SkipRootNodeInPublishInfo());
}

TEST_F(TuneDataTreePersistTest, WhatIsStoredFollowsSyncTreeNodes) {
  Connect(input.get());
  tuned->SyncWithSource();
  // With SyncTreeNodes on only what cannot be rebuilt is written.
  Def("B")->SetUsageType(utActive);  // required
  TQZTuneDataTreeNodeDef* custom = Add(Root(), "Own", dtInteger);
  custom->SetOriginType(iotCustom);
  TQZTuneDataTreeNodeDef* pattern = Add(Root(), "Pattern", dtInteger);
  pattern->SetOriginType(iotPattern);
  const struct {
    const char* path;
    bool stored;
  } cases[] = {{"A", false}, {"A/A1", false}, {"B", true}, {"Own", true}, {"Pattern", true}};
  for (const auto& c : cases) EXPECT_EQ(Def(c.path)->StoreItem(), c.stored) << c.path;
  Save(tuned.get());
  Owned<TQZTuneDataTree> loaded = Load();
  Names names;
  for (int32_t i = 0; i < loaded->RootTuneDef()->TuneSubNodes()->GetCount(); ++i)
    names.push_back(loaded->RootTuneDef()->TuneSubNodes()->TuneDefAt(i)->Name());
  EXPECT_EQ(names, (Names{"B", "Own", "Pattern"}));

  // With it off, every definition is.
  tuned->SetSyncTreeNodesSilently(false);
  for (const auto& c : cases) EXPECT_TRUE(Def(c.path)->StoreItem()) << c.path;
  Save(tuned.get());
  loaded = Load();
  EXPECT_EQ(loaded->RootTuneDef()->TuneSubNodes()->GetCount(), 4);
}

// A definition outside a tuned tree is always written.
TEST_F(TuneDataTreeTest, ADefinitionOutsideATunedTreeIsStored) {
  Owned<TQZTuneDataTreeNodeDefTree> bare = NewOwned<TQZTuneDataTreeNodeDefTree>();
  EXPECT_EQ(bare->TuneOwner(), nullptr);
  auto* x = static_cast<TQZTuneDataTreeNodeDef*>(bare->RootDef()->SubNodeDefs()->AddDef());
  EXPECT_TRUE(x->StoreItem());
  EXPECT_EQ(x->OwningTuneDataTree(), nullptr);
  // Nothing resolves without an owner.
  x->StoreInputNodeInfoName("A");
  EXPECT_EQ(x->get_InputNodeInfo(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Concurrency of what is made on first use

TEST_F(TuneDataTreeTest, WhatIsMadeOnFirstUseIsMadeOnce) {
  constexpr int kThreads = 8;
  Connect(input.get());
  TQZTuneDataTreeNodeDef* a = Add(Root(), "A", dtNone);
  TQZTuneDataTreeNodeDef* a1 = Add(a, "A1", dtInteger);
  Root()->StoreInputNodeInfoName("Root");
  a->StoreInputNodeInfoName("A");
  a1->StoreInputNodeInfoName("A1");
  Ref<IQZDataTreeNodeDefMappingExtension> e = NodeDefMappingExtensionOf(a1);
  // The shared vendor made anew by racing first uses.
  FinalizeTuneDataTreeNodeDefMapping();

  std::vector<IQZDataTreeNodeInfo*> inputs(kThreads);
  std::vector<IQZDataTreeNodeInfoMappingTarget*> mappings(kThreads);
  std::vector<IQZExtensionVendor*> vendors(kThreads);
  std::vector<Ref<IQZExtensionVendor>> held(kThreads);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      inputs[i] = a1->get_InputNodeInfo().get();
      mappings[i] = e->get_Mapping().get();
      held[i] = TuneDataTreeNodeDefMappingExtensionVendor();
      vendors[i] = held[i].get();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_TRUE(SameInstance(inputs[i], In("Root/A/A1").get())) << i;
    EXPECT_EQ(mappings[i], mappings[0]) << i;
    EXPECT_EQ(vendors[i], vendors[0]) << i;
  }
  EXPECT_EQ(vendors[0], TuneDataTreeNodeDefMappingExtensionVendor().get());
}

// ---------------------------------------------------------------------------------------
// Readers on other threads

// The paths of the definitions below node in pre-order, read through their interfaces one call
// at a time, as a session reads them.
Names WalkedPaths(IQZDataTreeNodeInfo* node, const std::string& prefix = "") {
  const std::string here = prefix.empty() ? node->get_Name() : prefix + "/" + node->get_Name();
  Names out{here};
  if (Ref<IQZDataTreeNodeInfos> subs = node->get_SubNodes())
    for (int32_t i = 0, n = subs->get_Count(); i < n; ++i)
      for (std::string& p : WalkedPaths(subs->NodeInfoAt(i).get(), here)) out.push_back(p);
  return out;
}

// A run brings the definitions in line with its input on the pool (the input replaced by a tree
// of another shape and back) while other threads read them: a walk holding the definitions
// finds those of one input whole; a walk of single calls, as a session's, finds at each call a
// definition of one of the inputs, at worst one gone meanwhile (no name) or an index past a
// level that shrank meanwhile (the session reads again).
TEST_F(TuneDataTreeTest, ReadersOnOtherThreadsFindTheDefinitionsOfOneInput) {
  // Other: Root{A{A1, A2, A3: Float}, B, C{C1: Integer} array}.
  TQZDataTreeNodeDef* a3 =
      other->NodeDefTree()->RootDef()->SubNodeDefs()->NodeDefAtIndex(0)->SubNodeDefs()->AddDef();
  a3->SetName("A3");
  a3->SetDataType(dtFloat);
  TQZDataTreeNodeDef* c = other->NodeDefTree()->RootDef()->SubNodeDefs()->AddDef();
  c->SetName("C");
  c->SetIsContainer(true);
  c->SetIsArray(true);
  TQZDataTreeNodeDef* c1 = c->SubNodeDefs()->AddDef();
  c1->SetName("C1");
  c1->SetDataType(dtInteger);
  const Names inputShape{"Root", "Root/A", "Root/A/A1", "Root/A/A2", "Root/B"};
  const Names otherShape{"Root",      "Root/A", "Root/A/A1", "Root/A/A2",
                         "Root/A/A3", "Root/B", "Root/C",    "Root/C/C1"};
  Connect(input.get());
  tuned->SyncWithSource();
  ASSERT_EQ(WalkedPaths(InfoOf(Root())), inputShape);

  const struct {
    const char* reader;
    bool whole;
  } cases[] = {{"a walk holding the definitions", true}, {"a walk of single calls", false}};
  for (const auto& c : cases) {
    std::atomic<bool> done{false};
    std::thread run([&] {
      while (!done.load()) {
        for (TLoggingWritableTree* next : {other.get(), input.get()}) {
          Connect(next);
          tuned->FollowReplacedInput();
          tuned->SyncWithSource();
        }
      }
    });
    int mixed = 0, unknown = 0, failed = 0, shrunk = 0;
    for (int round = 0; round < 300; ++round) {
      try {
        Names paths;
        if (c.whole) {
          TQZTuneDataTreeReading reading(InfoOf(Root()));
          paths = WalkedPaths(InfoOf(Root()));
        } else {
          paths = WalkedPaths(InfoOf(Root()));
        }
        if (c.whole && paths != inputShape && paths != otherShape) ++mixed;
        for (const std::string& p : paths)
          if (std::find(otherShape.begin(), otherShape.end(), p) == otherShape.end() &&
              (c.whole || !p.ends_with("/")))
            ++unknown;
      } catch (const std::exception& e) {
        const std::string what = e.what();
        if (!c.whole && (what.starts_with("Index value ") || what.starts_with("List index ")))
          ++shrunk;
        else
          ++failed;
      }
    }
    done = true;
    run.join();
    EXPECT_EQ(mixed, 0) << c.reader;
    EXPECT_EQ(unknown, 0) << c.reader;
    EXPECT_EQ(failed, 0) << c.reader;
    EXPECT_LT(shrunk, 300) << c.reader;
    // The definitions follow the input the run left connected.
    EXPECT_EQ(WalkedPaths(InfoOf(Root())), inputShape) << c.reader;
  }
}

}  // namespace
}  // namespace qz
