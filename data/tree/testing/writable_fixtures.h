// Test fixtures of writable trees with proxy node infos: the shape of a proxy tree, a born
// delegate that builds it, a writable tree whose storage keeps nothing, and a description of
// definitions with the nodes they are linked to.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "data/tree/node_def_mappings.h"
#include "data/tree/writable_data_tree.h"

namespace qz::testing {

// One proxy node to build: a container when Type is dtNone.
struct TProxyShape {
  TProxyShape(std::string name, TQZDataType type = dtNone, bool array = false,
              TQZProxyRequiredType required = prtRequired, std::vector<TProxyShape> subs = {})
      : Name(std::move(name)),
        Type(type),
        Array(array),
        Required(required),
        Subs(std::move(subs)) {}
  std::string Name;
  TQZDataType Type = dtNone;
  bool Array = false;
  TQZProxyRequiredType Required = prtRequired;
  std::vector<TProxyShape> Subs;
};

// The born delegate: builds Nodes below the proxy root (tokens 1, 2, ... in pre-order), makes
// the root required or optional (RootRequired; the root stays from one generation to the
// next) and an array when RootArray, and reports the modes it saw.
class TBornShape : public TQZImplements<TQZInterfacedObject, IQZProxyDataTreeNodesBornDelegate> {
  QZ_CLASS(TBornShape, TQZInterfacedObject)

 public:
  std::vector<TProxyShape> Nodes;
  bool RootRequired = false;
  bool RootArray = false;
  bool ReportChanged = true;
  std::vector<TQZGenerateProxyMode> Modes;

  void Invoke(IQZProxyDataTreeNodeDefBuilder* builder, TQZGenerateProxyMode mode,
              bool& changed) override {
    Modes.push_back(mode);
    builder->set_Required(RootRequired);
    if (RootArray) builder->set_IsArray(true);
    int32_t token = 0;
    Add(builder->get_SubNodesBuilder().get(), Nodes, token);
    if (ReportChanged) changed = true;
  }

 private:
  static void Add(IQZProxyDataTreeNodeInfosBuilder* level, const std::vector<TProxyShape>& nodes,
                  int32_t& token) {
    for (const TProxyShape& n : nodes) {
      Ref<IQZProxyDataTreeNodeInfoCookie> cookie =
          level->AddNode(++token, n.Name, "", n.Array, n.Type == dtNone, n.Type, n.Required);
      if (n.Subs.empty()) continue;
      auto* node = dynamic_cast<TQZProxyDataTreeNodeInfo*>(
          DataTreeNodeObjectOf(cookie->get_ProxyNodeInfo().get()));
      auto subs = Make<TQZProxyDataTreeNodeInfosBuilder>(node->ProxySubNodeInfos());
      Add(subs.get(), n.Subs, token);
    }
  }
};

// A writable tree whose storage keeps nothing.
class TNullWritableTree : public TQZWritableDataTree {
  QZ_CLASS(TNullWritableTree, TQZWritableDataTree)

 public:
  using TQZWritableDataTree::TQZWritableDataTree;

 protected:
  Ref<IQZDataTreeReader> DoGetReader(const TQZDataTreeNodeList&, IQZDataTreeNodeInfo*) override {
    return nullptr;
  }
  void DoSetAsBoolean(IQZDataTreeNodeInfo*, bool) override {}
  void DoSetAsDateTime(IQZDataTreeNodeInfo*, double) override {}
  void DoSetAsFloat(IQZDataTreeNodeInfo*, double) override {}
  void DoSetAsInteger(IQZDataTreeNodeInfo*, int64_t) override {}
  void DoSetAsString(IQZDataTreeNodeInfo*, std::string_view) override {}
  void DoSetAsVariant(IQZDataTreeNodeInfo*, const Variant&) override {}
  void DoClearValue(IQZDataTreeNodeInfo*) override {}
  void DoAppend(IQZDataTreeNodeInfo*) override {}
  void DoPost(IQZDataTreeNodeInfo*) override {}
};

// "Name" per definition in pre-order below def (its own included), followed by "->" and the
// path of the node it is linked to, or "~" and its recorded name when it is not linked.
inline void DescribeLinks(TQZDataTreeNodeDef* def, std::vector<std::string>& out) {
  Ref<IQZDataTreeNodeInfoMappingTarget> m = NodeDefMappingOf(def);
  Ref<IQZDataTreeNodeInfo> source = m->get_Source();
  std::string line = def->Name();
  if (source)
    line += "->" + GetDataTreeNodePath(source.get());
  else if (!m->get_SourceName().empty())
    line += "~" + m->get_SourceName();
  out.push_back(std::move(line));
  TQZDataTreeNodeDefs* subs = def->SubNodeDefs();
  for (int32_t i = 0, n = subs ? subs->GetCount() : 0; i < n; ++i)
    DescribeLinks(subs->NodeDefAtIndex(i), out);
}

inline std::vector<std::string> DescribeLinks(TQZDataTreeNodeDef* root) {
  std::vector<std::string> out;
  DescribeLinks(root, out);
  return out;
}

}  // namespace qz::testing
