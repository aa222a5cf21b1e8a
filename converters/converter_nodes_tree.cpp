#include "converters/converter_nodes_tree.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"

namespace qz {

namespace {

IDOMNode OwnerOf(IDOMNode element) { return ParentElement(ParentElement(element)); }

std::string NodeLabel(IDOMNode owner) {
  for (const char* name : {"DisplayName", "GlobalNodeID", "Guid", "DerivedComponentVendorGuid"}) {
    std::string v = GetAttribute(owner, name);
    if (!v.empty()) return v;
  }
  return NodeName(owner);
}

void QueueCycleWarning(IDOMNode element) {
  QueueOrRaise(*CreateErrorFmt(SConverterBaseCycle, {NodeLabel(OwnerOf(element))}, etWarning),
               false);
}

// The key map and owner positions shared by both indexes. Owners are found by their node,
// not through marks written into the document.
class TBaseIndex {
 public:
  TBaseIndex(const TQZIDOMElementArray& nodes, std::string typeName)
      : fNodes(nodes), fTypeName(std::move(typeName)) {
    for (int32_t i = 0; i < static_cast<int32_t>(nodes.size()); ++i) {
      IDOMNode owner = OwnerOf(nodes[i]);
      if (!owner) continue;
      std::string key;
      if (!SelectSingleNode(owner, "./ancestor::Vendor")) {
        const std::string name = NodeName(owner);
        if (name == "Item") {
          for (const char* a : {"GlobalNodeID", "Guid", "__baseGuid"}) {
            key = GetAttribute(owner, a);
            if (!key.empty()) break;
          }
        } else if (name == "Vendor") {
          key = GetAttribute(owner, "DerivedComponentVendorGuid");
        }
      }
      if (!key.empty()) fKeys[key] = i;
      fOwnerIndex[owner] = i;
    }
  }

  // The base element's index (-1 when none); derived tells whether element i is derived.
  int32_t FindBaseIndex(int32_t i, bool& derived) const {
    IDOMNode element = fNodes[i];
    IDOMNode owner = OwnerOf(element);
    derived = true;
    if (!owner) return -1;
    const std::string name = NodeName(owner);
    if (name == "Item") {
      if (GetXsiType(element) == fTypeName) {
        derived = false;
        return -1;
      }
      const std::string vendor = GetAttribute(owner, "VendorGuid");
      if (!vendor.empty()) return KeyIndex(vendor);
      IDOMNode baseItem = FindBaseItem(owner);
      auto it = baseItem ? fOwnerIndex.find(baseItem) : fOwnerIndex.end();
      return it == fOwnerIndex.end() ? -1 : it->second;
    }
    if (name == "Vendor") {
      const std::string base = GetAttribute(owner, "BaseNodeGuid");
      return base.empty() ? -1 : KeyIndex(base);
    }
    if (name == "Component") return KeyIndex(GetAttribute(owner, "GlobalNodeID"));
    return -1;
  }

 private:
  int32_t KeyIndex(const std::string& key) const {
    auto it = fKeys.find(key);
    return it == fKeys.end() ? -1 : it->second;
  }

  // The base of a node element inside a derived container.
  static IDOMNode FindBaseItem(IDOMNode owner) {
    IDOMNode container = SelectSingleNode(
        owner,
        "./ancestor::*[local-name()=\"Vendor\" or (local-name()=\"Item\" and @IsDerivedVendor) or "
        "(local-name()=\"Component\" and @GlobalNodeID)]");
    if (!container) return nullptr;
    IDOMNode root = xmlDocRoot(owner);
    const std::string name = NodeName(container);
    IDOMNodeList candidates;
    const char* kItemsByKey = ".//Item[@GlobalNodeID=$k or (not(@GlobalNodeID) and @Guid=$k)]";
    if (name == "Vendor" || name == "Component") {
      const std::string key =
          GetAttribute(container, name == "Vendor" ? "BaseNodeGuid" : "GlobalNodeID");
      if (name == "Vendor" && key.empty()) return nullptr;
      candidates = SelectNodes(root, kItemsByKey, {{"k", key}});
    } else {
      const std::string key = GetAttribute(container, "VendorGuid");
      if (key.empty()) return nullptr;
      candidates = SelectNodes(root, ".//Vendor[@DerivedComponentVendorGuid=$k]", {{"k", key}});
    }
    if (candidates.size() != 1) return nullptr;
    const std::string baseGuid = GetAttribute(owner, "__baseGuid");
    IDOMNodeList found =
        SelectNodes(candidates[0], ".//Item[@Guid=$b or @__baseGuid=$b]", {{"b", baseGuid}});
    return found.size() == 1 ? found[0] : nullptr;
  }

  static IDOMNode xmlDocRoot(IDOMNode node) {
    IDOMNode root = node;
    while (ParentElement(root)) root = ParentElement(root);
    return root;
  }

  const TQZIDOMElementArray& fNodes;
  std::string fTypeName;
  std::unordered_map<std::string, int32_t> fKeys;
  std::unordered_map<IDOMNode, int32_t> fOwnerIndex;
};

// Cuts every cycle among the bases of a damaged package: walking from each element in index
// order, the element at which a walk closes a cycle loses its base, and one warning is queued
// for that cycle. Afterwards every walk along bases ends at -1.
void CutCycles(const TQZIDOMElementArray& nodes, std::vector<int32_t>& bases) {
  enum : uint8_t { kNew, kOnPath, kDone };
  const int32_t n = static_cast<int32_t>(nodes.size());
  std::vector<uint8_t> state(n, kNew);
  std::vector<int32_t> path;
  for (int32_t i = 0; i < n; ++i) {
    if (state[i] != kNew) continue;
    path.clear();
    for (int32_t j = i; j != -1 && state[j] != kDone;) {
      if (state[j] == kOnPath) {
        QueueCycleWarning(nodes[j]);
        bases[j] = -1;
        break;
      }
      state[j] = kOnPath;
      path.push_back(j);
      j = bases[j];
    }
    for (int32_t k : path) state[k] = kDone;
  }
}

// Depths of the derived elements (depth -1 on entry): the length of the chain of bases down
// to a plain element or one without base. The bases hold no cycle (CutCycles).
void ComputeDepths(std::vector<int32_t>& depths, const std::vector<int32_t>& bases) {
  const int32_t n = static_cast<int32_t>(depths.size());
  std::vector<int32_t> path;
  for (int32_t i = 0; i < n; ++i) {
    if (depths[i] != -1) continue;
    path.clear();
    for (int32_t j = i; j != -1 && depths[j] == -1; j = bases[j]) path.push_back(j);
    for (auto k = path.rbegin(); k != path.rend(); ++k) {
      const int32_t b = bases[*k];
      depths[*k] = (b == -1 ? 0 : depths[b]) + 1;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZConverterNodesTree

void TQZConverterNodesTree::Build(const TQZIDOMElementArray& nodes, std::string_view dataPath) {
  const int32_t n = static_cast<int32_t>(nodes.size());
  fNodes = nodes;
  fDataNodes.assign(n, nullptr);
  for (int32_t i = 0; i < n; ++i) fDataNodes[i] = SelectSingleNode(nodes[i], dataPath);
  fDepths.assign(n, 0);
  fBases.assign(n, -1);
  fComplete.assign(n, false);

  // The bases as the stored references give them, cycles cut; then, for each element, the
  // first base up the chain that has a data element.
  TBaseIndex index(fNodes, GetTypeName());
  std::vector<int32_t> stored(n, -1);
  for (int32_t i = 0; i < n; ++i) {
    bool derived = true;
    stored[i] = index.FindBaseIndex(i, derived);
    fDepths[i] = derived ? -1 : 0;
  }
  CutCycles(fNodes, stored);
  for (int32_t i = 0; i < n; ++i) {
    int32_t base = stored[i];
    while (base != -1 && !fDataNodes[base]) base = stored[base];
    fBases[i] = base;
  }
  ComputeDepths(fDepths, fBases);

  fAllComplete = true;
  for (int32_t i = 0; i < n; ++i) {
    fComplete[i] = fDepths[i] == 0 || fBases[i] != -1 || IsComplete(i);
    if (!fComplete[i]) fAllComplete = false;
  }
}

bool TQZConverterNodesTree::IsComplete(int32_t i) const {
  IDOMNode data = fDataNodes[i];
  if (!data) return false;
  for (const std::string& a : GetRequiredAttributes())
    if (!HasAttribute(data, a)) return false;
  // Complete by itself: the child paths select nodes on the selected element itself (merging,
  // by contrast, works relative to the data elements).
  for (const std::string& p : GetRequiredChildPaths())
    if (!SelectSingleNode(fNodes[i], p)) return false;
  return true;
}

void TQZConverterNodesTree::Merge(int32_t i, int32_t base) const {
  IDOMNode data = fDataNodes[i];
  IDOMNode baseData = fDataNodes[base];
  for (const std::string& a : GetRequiredAttributes())
    if (!HasAttribute(data, a)) SetAttribute(data, a, GetAttribute(baseData, a));
  for (const std::string& a : GetOptionalAttributes())
    if (!HasAttribute(data, a) && HasAttribute(baseData, a))
      SetAttribute(data, a, GetAttribute(baseData, a));
  for (const std::string& p : GetRequiredChildPaths())
    if (!SelectSingleNode(data, p))
      AppendChild(data, CloneNode(SelectSingleNode(baseData, p), true));
  for (const std::string& p : GetOptionalChildPaths())
    if (!SelectSingleNode(data, p))
      if (IDOMNode from = SelectSingleNode(baseData, p)) AppendChild(data, CloneNode(from, true));
}

void TQZConverterNodesTree::Reset(int32_t i) {
  if (fDataNodes[i]) RemoveNode(fDataNodes[i]);
  IDOMNode data = CreateDataNode(fNodes[i]);
  SetAttribute(data, "__derived", "true");
  SetAttribute(data, "__deleted", "true");
  fDataNodes[i] = data;
}

bool TQZConverterNodesTree::Convert() {
  const int32_t n = static_cast<int32_t>(fNodes.size());
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return fDepths[a] < fDepths[b]; });
  std::vector<bool> reset(n, false);
  bool changed = false;
  for (int32_t i : order) {
    if (fDepths[i] <= 0) continue;
    if (!fComplete[i]) {
      Reset(i);
      reset[i] = true;
      changed = true;
      continue;
    }
    if (!fDataNodes[i]) continue;
    // The nearest base with data. A base reset just now counts as having no data: this
    // element keeps its own stored differences.
    int32_t base = fBases[i];
    while (base != -1 && (!fDataNodes[base] || reset[base])) base = fBases[base];
    if (base == -1) continue;
    Merge(i, base);
    changed = true;
  }
  return changed;
}

// ---------------------------------------------------------------------------------------
// TQZConverterDerivedNodesTree

void TQZConverterDerivedNodesTree::Build(const TQZIDOMElementArray& nodes) {
  const int32_t n = static_cast<int32_t>(nodes.size());
  fNodes = nodes;
  fDepths.assign(n, 0);
  fBases.assign(n, -1);
  TBaseIndex index(fNodes, GetTypeName());
  for (int32_t i = 0; i < n; ++i) {
    bool derived = true;
    fBases[i] = index.FindBaseIndex(i, derived);
    fDepths[i] = derived ? -1 : 0;
  }
  CutCycles(fNodes, fBases);
  ComputeDepths(fDepths, fBases);
}

}  // namespace qz
