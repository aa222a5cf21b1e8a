// Node definitions generated from an XML schema. The builder loads an XSD (through the file
// storage of its context), offers the schema's non-abstract global elements, and fills the
// definitions below its root definition from one of them: a definition for every element and
// attribute, value types from the schema, array flags from occurrences (members of a repeating
// group repeat too), containers for structured content and a "Value" definition where
// structured content also carries text. Recursive content is unfolded to a chosen depth; where
// unfolding stopped the definition stays an empty, expandable container that Expand unfolds
// one level at a time.
//
//     Ref<IQZDataTreeXSDNodeDefsBuilder> builder;
//     Ref<IQZDataTreeXSDNodeDef>(rootDef)->GetBuilder(builder);  // through the installed hook
//     builder->LoadXSDFile("orders.xsd");
//     builder->GenerateDataTreeNodes(0, 2);                        // one recursive level
//     for (auto e = builder->GetExpandableNodesEnumerator(nullptr); e->MoveNext();)
//       builder->Expand(e->get_CurrentNodeDef().get());
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/containers/enumerators.h"
#include "data/data_intf.h"
#include "data/normalize_names.h"
#include "data/tree/node_infos.h"
#include "xml/schema_tree.h"

namespace qz {

class TQZDataTreeXSDNodeDefsBuilder;

// The bounds of a generation (a call of GenerateDataTreeNodes or Expand, which a remote client
// may make with any schema): recursive content unfolds at most kMaxXSDRecursionDepth - 1
// levels (a larger RecursionDepth is refused with the index error naming "RecursionDepth"; one
// below 1 counts as 1), one call makes at most MaxNodeDefs definitions ("Maximum allowable
// number of (%d) tree nodes exceeded") and no definition lies deeper than
// kMaxXSDNodeDefsNesting levels below the root definition (SXSDNodeDefsTooDeep). A refused
// generation leaves nothing of itself: the root's definitions are cleared, an expanded
// definition is empty and expandable again.
inline constexpr int32_t kMaxXSDRecursionDepth = 32;
inline constexpr int32_t kMaxXSDNodeDefs = 65536;
inline constexpr int32_t kMaxXSDNodeDefsNesting = 256;
inline constexpr TQZMessage<1> SXSDNodeDefsTooDeep =
    "Node definitions nested deeper than %d levels";

// The data kind a generated value definition gets for a value type: discrete for Boolean and
// String, continuous for date-time, float and integer, undefined otherwise.
TQZDataKind XSDDefaultDataKind(TQZDataType dataType) noexcept;

// A global element offered as the root of the generated definitions.
class TQZDataTreeXSDElementDesc
    : public TQZImplements<TQZCustomInterfacedObject, IQZDataTreeXSDElementDesc> {
  QZ_CLASS(TQZDataTreeXSDElementDesc, TQZCustomInterfacedObject)

 public:
  explicit TQZDataTreeXSDElementDesc(TQZXMLSchemaTreeNode* node) : fNode(node) {}
  TQZXMLSchemaTreeNode* Node() const noexcept { return fNode.get(); }
  std::string get_Name() override { return fNode->get_DisplayName(); }
  std::string get_NamespaceURI() override { return fNode->get_NamespaceURI(); }

 private:
  Ref<TQZXMLSchemaTreeNode> fNode;
};

class TQZDataTreeXSDNodeDefsBuilder
    : public TQZImplements<TQZCustomInterfacedObject, IQZFileStorageAccessor,
                           IQZDataTreeXSDNodeDefsBuilder> {
  QZ_CLASS(TQZDataTreeXSDNodeDefsBuilder, TQZCustomInterfacedObject)

 public:
  // rootDef: the definition the generated ones go below (a TQZDataTreeNodeDef; nil raises);
  // context: the object whose package storage schema files are read from (may be nil).
  TQZDataTreeXSDNodeDefsBuilder(IQZDataTreeNodeDef* rootDef, IUnknown* context);

  // IQZFileStorageAccessor: the storage of the context's package; nil without a resolver.
  Ref<IQZFileStorage> GetFileStorage() override;

  // IQZDataTreeXSDNodeDefsBuilder
  int32_t get_RootNodeCount() override { return static_cast<int32_t>(fRootDescs.size()); }
  Ref<IQZDataTreeXSDElementDesc> RootNodes(int32_t index) override;
  void LoadXSDFile(std::string_view fileName) override;
  void GenerateDataTreeNodes(int32_t rootNodeIndex, int32_t recursionDepth,
                             bool useComments) override;
  bool CanExpand(IQZDataTreeNodeDef* generatedNode) override;
  void Expand(IQZDataTreeNodeDef* generatedNode) override;
  Ref<IQZDataTreeNodeDefEnumerator> GetExpandableNodesEnumerator(
      IQZDataTreeNodeDef* generatedNode) override;

  TQZDataTreeNodeDef* RootDef() const noexcept { return fRootDef; }
  // The schema tree of the loaded schema; nil before a load.
  IQZXMLSchemaTree* Tree() const noexcept { return fTree.get(); }
  // The object form of CanExpand (nil answers false).
  bool CanExpandDef(TQZDataTreeNodeDef* def) const;
  // The most definitions one generation makes (kMaxXSDNodeDefs unless set).
  int32_t MaxNodeDefs() const noexcept { return fMaxNodeDefs; }
  void SetMaxNodeDefs(int32_t value) noexcept { fMaxNodeDefs = value; }

 protected:
  void DoDispose() override;

 private:
  struct TExpandable {
    Ref<IQZDataTreeNodeDef> Def;  // keeps the key's object while it is listed
    Ref<TQZXMLSchemaTreeNode> Node;
  };

  void ClearSchema();
  TQZDataTreeNodeDef* DefOf(IQZDataTreeNodeDef* def, std::string_view methodName) const;
  // level: how deep def lies below the root definition.
  void Fill(TQZDataTreeNodeDef* def, TQZXMLSchemaTreeNode* node, int32_t depth, bool forceArray,
            int32_t level);
  void AddChildDefs(TQZDataTreeNodeDef* def, TQZXMLSchemaTreeNode* node,
                    TQZProxyItemInfoList& names, int32_t depth, bool forceArray, int32_t level);
  // A new sub-definition of def, counted against MaxNodeDefs.
  TQZDataTreeNodeDef* AddDef(TQZDataTreeNodeDef* def);
  std::string DisplayNameOf(TQZXMLSchemaTreeNode* node) const;

  Ref<IQZDataTreeNodeDef> fRootDefRef;
  TQZDataTreeNodeDef* fRootDef;
  Ref<IUnknown> fContext;
  Ref<IQZXSD> fSchema;
  Ref<IQZXMLSchemaTree> fTree;
  std::vector<Ref<TQZDataTreeXSDElementDesc>> fRootDescs;
  std::unordered_map<TQZDataTreeNodeInfo*, TExpandable> fExpandableDefs;
  bool fUseComments = false;
  int32_t fMaxNodeDefs = kMaxXSDNodeDefs;
  int32_t fMadeDefs = 0;                              // by the generation under way
  std::vector<TQZDataTreeNodeInfo*> fMadeExpandable;  // the keys it added to fExpandableDefs
};

// The expandable definitions of a subtree in pre-order, the start definition first when it is
// expandable itself. Keeps its builder and start definition.
class TQZDataTreeExpandableNodeEnumerator
    : public TQZImplements<TQZCustomEnumerator, IQZDataTreeNodeDefEnumerator> {
  QZ_CLASS(TQZDataTreeExpandableNodeEnumerator, TQZCustomEnumerator)

 public:
  TQZDataTreeExpandableNodeEnumerator(TQZDataTreeXSDNodeDefsBuilder* builder,
                                      TQZDataTreeNodeDef* start);
  Ref<IUnknown> get_Current() override;
  bool MoveNext() override;
  void Reset() override;
  Ref<IQZDataTreeNodeDef> get_CurrentNodeDef() override;

 private:
  TQZDataTreeNodeDef* Find(TQZDataTreeNodeDef* def) const;

  Ref<TQZDataTreeXSDNodeDefsBuilder> fBuilder;
  Ref<IQZDataTreeNodeDef> fStartRef;
  TQZDataTreeNodeDef* fStart;
  TQZDataTreeNodeDef* fCurrent = nullptr;
  Ref<IQZDataTreeNodeDef> fCurrentRef;  // keeps fCurrent
};

// Module initialisation: installs the builder hook of the node definitions. Once.
void RegisterXSDNodeDefsBuilder();

}  // namespace qz
