// Test fixtures of data-tree node kinds: a vendor of plain definition extensions, and
// definitions vendors that list given extension vendors.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "data/extensions/extensions.h"
#include "data/tree/node_def_mappings.h"
#include "data/tree/node_def_vendors.h"
#include "data/tree/node_extensions.h"
#include "data/tree/node_infos.h"

namespace qz::testing {

// A new definition named name below parent: a container for dtNone, else a value of type.
inline TQZDataTreeNodeDef* AddNodeDef(TQZDataTreeNodeDef* parent, std::string_view name,
                                      TQZDataType type) {
  TQZDataTreeNodeDef* node = parent->SubNodeDefs()->AddDef();
  node->SetName(name);
  if (type == dtNone)
    node->SetIsContainer(true);
  else
    node->SetDataType(type);
  return node;
}
// The node as its information interface.
inline IQZDataTreeNodeInfo* InfoOf(TQZDataTreeNodeInfo* node) {
  return static_cast<IQZDataTreeNodeInfo*>(node);
}

struct IQZTestNodeDefExtensionVendor : IQZDataTreeNodeDefExtensionVendor {
  QZ_INTERFACE(IQZTestNodeDefExtensionVendor, IQZDataTreeNodeDefExtensionVendor,
               "{5D7C1A90-3B2E-4F61-8C0D-9E4B7A2F1C63}", "QZ_Test")
};

// Something a definition carries beside its mapping.
using TTestNodeDefExtensionVendor =
    TQZDataTreeNodeDefExtensionVendorOf<IQZTestNodeDefExtensionVendor, IQZDataTreeNodeDefExtension,
                                        TQZDataTreeNodeDefExtension>;

inline Ref<IQZExtensionVendor> MakeTestNodeDefExtensionVendor() {
  return Ref<IQZExtensionVendor>(
      static_cast<IQZTestNodeDefExtensionVendor*>(Make<TTestNodeDefExtensionVendor>().get()));
}

// A plain definitions vendor whose nodes get the given extension vendors.
class TTestNodeDefsVendor : public TQZDataTreeNodeDefsVendor {
  QZ_CLASS(TTestNodeDefsVendor, TQZDataTreeNodeDefsVendor)

 public:
  explicit TTestNodeDefsVendor(std::vector<Ref<IQZExtensionVendor>> vendors)
      : fVendors(std::move(vendors)) {}

 protected:
  void GetNodeDefExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override {
    vendors.insert(vendors.end(), fVendors.begin(), fVendors.end());
  }

 private:
  std::vector<Ref<IQZExtensionVendor>> fVendors;
};

inline Ref<IQZDataTreeNodeDefsVendor> MakeTestNodeDefsVendor(
    std::vector<Ref<IQZExtensionVendor>> vendors) {
  return Ref<IQZDataTreeNodeDefsVendor>(
      static_cast<IQZDataTreeNodeDefsVendor*>(Make<TTestNodeDefsVendor>(std::move(vendors)).get()));
}

// An output vendor whose definitions carry the given extension vendors beside the mapping.
class TTestOutputNodeDefsVendor : public TQZOutputDataTreeNodeDefsVendor {
  QZ_CLASS(TTestOutputNodeDefsVendor, TQZOutputDataTreeNodeDefsVendor)

 public:
  explicit TTestOutputNodeDefsVendor(std::vector<Ref<IQZExtensionVendor>> vendors)
      : TQZOutputDataTreeNodeDefsVendor(TQZUsageTypes{utUnspecified, utActive}, true),
        fVendors(std::move(vendors)) {}

 protected:
  void GetNodeDefExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override {
    TQZOutputDataTreeNodeDefsVendor::GetNodeDefExtensionVendors(vendors);
    vendors.insert(vendors.end(), fVendors.begin(), fVendors.end());
  }

 private:
  std::vector<Ref<IQZExtensionVendor>> fVendors;
};

}  // namespace qz::testing
