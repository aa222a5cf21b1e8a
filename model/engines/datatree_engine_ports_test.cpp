// Data-tree engine ports: the synchronisation steps of the writable-tree and derived-tree
// output ports for each port state, and the writable port's option flag.
#include "model/engines/datatree_engine_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/tree/cached_data_tree.h"
#include "data/tree/derived_data_tree.h"
#include "data/tree/node_def_mappings.h"
#include "model/testing/mapping_port_fixture.h"

namespace qz {
namespace {

using testing::GenerateEntry;

// What the trees were asked, in order.
struct TCalls {
  std::vector<std::string> Log;
  bool GenerateChanges = false;  // what the generation reports in Changed
  bool NoRoot = false;           // the tree has no root node definition
};

std::string SyncEntry(TQZReviveOptions options, bool clear) {
  return std::string("Sync ") + (options.Contains(roCanRaiseError) ? "raise " : "quiet ") +
         (clear ? "clear" : "keep");
}

class TRecordingWritableTree : public TQZVariantCachedDataTree {
  QZ_CLASS(TRecordingWritableTree, TQZVariantCachedDataTree)

 public:
  explicit TRecordingWritableTree(TCalls* calls) : fCalls(calls) {}
  void GenerateProxyNodeInfos(TQZGenerateProxyMode mode, bool& changed) override {
    fCalls->Log.push_back(GenerateEntry(mode));
    changed = fCalls->GenerateChanges;
  }
  void SyncNodeDefs(TQZReviveOptions options, bool clear, bool& changed) override {
    fCalls->Log.push_back(SyncEntry(options, clear));
    changed = false;
  }
  void Verify(IUnknown*, IUnknown*, bool) override { fCalls->Log.push_back("Verify"); }
  Ref<IQZDataTreeNodeDef> get_RootNodeDef() override {
    return fCalls->NoRoot ? nullptr : TQZVariantCachedDataTree::get_RootNodeDef();
  }

 private:
  TCalls* fCalls;
};

class TRecordingDerivedTree : public TQZDerivedDataTree {
  QZ_CLASS(TRecordingDerivedTree, TQZDerivedDataTree)

 public:
  explicit TRecordingDerivedTree(TCalls* calls) : fCalls(calls) {}
  void GenerateProxyNodeInfos(TQZGenerateProxyMode mode, bool& changed) override {
    fCalls->Log.push_back(GenerateEntry(mode));
    changed = fCalls->GenerateChanges;
  }
  void SyncNodeDefs(TQZReviveOptions options, bool clear, bool& changed) override {
    fCalls->Log.push_back(SyncEntry(options, clear));
    changed = false;
  }
  void Verify(IUnknown*, IUnknown*, bool) override { fCalls->Log.push_back("Verify"); }

 private:
  TCalls* fCalls;
};

using DataTreeEnginePorts = testing::TMappingPortFixture<TCalls>;

// The writable tree's definitions are cleared for states 0 and 1 only while the tree has no
// root node definition; state 2 synchronises raising and verifies.
TEST_F(DataTreeEnginePorts, WritablePortStatesDecodeIntoGenerationAndSynchronisation) {
  auto* tree = Own(New<TRecordingWritableTree>(&fCalls));
  auto* port = NewPort<TQZWritableDataTreeNodesMappingEngineOutputPort>(tree->GetUnknownEntry());
  ASSERT_TRUE(port->WritableDataTree());
  EXPECT_TRUE(port->get_SourceRootNode());
  fCalls.NoRoot = true;
  ExpectSteps(port, {
                        {0, {"Generate 1", "Sync quiet clear"}},
                        {1, {"Generate 2", "Sync quiet clear"}},
                        {2, {"Generate 1", "Sync raise keep", "Verify"}},
                        {3, {"Generate 0", "Sync quiet keep"}},
                        {4, {}},
                    });
  fCalls.NoRoot = false;
  ExpectSteps(port, {
                        {0, {"Generate 1", "Sync quiet keep"}},
                        {1, {"Generate 2", "Sync quiet keep"}},
                    });
}

// With the option set, a generation that reports a change leaves the definitions as they are;
// without a change, or without the option, they follow.
TEST_F(DataTreeEnginePorts, TheWritablePortsOptionKeepsTheDefinitionsOfAChangedGeneration) {
  auto* tree = Own(New<TRecordingWritableTree>(&fCalls));
  auto* port = NewPort<TQZWritableDataTreeNodesMappingEngineOutputPort>(tree->GetUnknownEntry());
  struct TCase {
    bool Option, Changes;
    std::vector<std::string> Log;  // the generation and the synchronisation
  };
  const std::vector<TCase> cases = {
      {true, true, {"Generate 1"}},
      {true, false, {"Generate 1", "Sync raise keep"}},
      {false, true, {"Generate 1", "Sync raise keep"}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(std::string(k.Option ? "option" : "no option") +
                 (k.Changes ? ", changed" : ", unchanged"));
    port->SetOption(k.Option);
    fCalls.GenerateChanges = k.Changes;
    fCalls.Log.clear();
    bool keep = true;
    port->Step(2, keep);
    std::vector<std::string> steps;
    for (const std::string& entry : fCalls.Log)
      if (entry != "Verify") steps.push_back(entry);
    EXPECT_EQ(steps, k.Log);
  }
}

// The derived tree's definitions are cleared for every state but 2; the option plays no part.
// State 3 (after a load) revives the source the root recorded: a root that recorded none is
// left unbound, so that a loaded module saves back what it was loaded from.
TEST_F(DataTreeEnginePorts, DerivedPortClearsUnlessFinal) {
  auto* tree = Own(New<TRecordingDerivedTree>(&fCalls));
  auto* port = NewPort<TQZDerivedDataTreeMappingEngineOutputPort>(tree->GetUnknownEntry());
  ASSERT_TRUE(port->get_DerivedDataTree());
  EXPECT_FALSE(port->GetDerivedDataTreeSocket());  // not bound to a port
  port->SetOption(true);
  fCalls.GenerateChanges = true;
  ExpectSteps(port, {
                        {0, {"Generate 1", "Sync quiet clear"}},
                        {1, {"Generate 2", "Sync quiet clear"}},
                        {2, {"Generate 1", "Sync raise keep", "Verify"}},
                        {3, {"Generate 0"}},
                        {5, {}},
                    });
  // A root that recorded its source.
  tree->NodeDefTree()->SetVendor(
      GetOutputDataTreeNodeDefsVendor(TQZUsageTypes{utUnspecified}, false).get());
  Ref<IQZDataTreeNodeDef> root = tree->get_RootNodeDef();
  auto* mapping = dynamic_cast<TQZDataTreeNodeDefMappingExtension*>(
      FindNodeExtension<IQZDataTreeNodeDefMappingExtension>(
          dynamic_cast<TQZDataTreeNodeInfo*>(root.get()))
          .get());
  ASSERT_NE(mapping, nullptr);
  mapping->StoreSourceName("Root");
  ExpectSteps(port, {{3, {"Generate 0", "Sync quiet clear"}}});
}

// A port whose output is no tree of its kind answers nil and does nothing.
TEST_F(DataTreeEnginePorts, PortsOfAnotherKindOfTreeAnswerNil) {
  auto* derived = Own(New<TRecordingDerivedTree>(&fCalls));
  auto* writable =
      NewPort<TQZWritableDataTreeNodesMappingEngineOutputPort>(derived->GetUnknownEntry());
  EXPECT_FALSE(writable->WritableDataTree());
  EXPECT_FALSE(writable->get_SourceRootNode());
  EXPECT_TRUE(writable->get_TargetRootNode());  // still a tree
  bool keep = true;
  writable->Step(2, keep);
  EXPECT_TRUE(fCalls.Log.empty());
}

}  // namespace
}  // namespace qz
