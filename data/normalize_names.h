// Name normalisation of proxy items: the provisional names of derived items (output columns of
// a derived table, output variables, output nodes of a derived tree, schema tree nodes) become
// final, unique names.
//
// A provisional name may hold one separator ("#" from the proxy builders): the text before it is
// the base name, the text after it an optional postfix. Items are named in priority order
// (highest first, equal priorities in list order): items without a separator and originals or
// parents keep their names; a child without a parent info takes its bare base name while that
// is free; every other postponed item drops the separator (base and postfix joined), an empty
// result becomes DefaultName + Id, and the name is numbered on until it is unique.
//
//     TQZProxyItemInfoList infos;
//     infos.Add("Amount#Sum", 1, 0, pdtChild);
//     infos.Add("Amount#Avg", 2, 0, pdtChild);
//     infos.Normalize('#', "COL");   // "Amount", "AmountAvg"
//
// Taken names are compared without regard to the case of A-Z; two kept names equal that way
// raise "String list does not allow duplicates".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/object.h"

namespace qz {

// How a proxy item came about.
enum TQZProxyDeriveType : uint8_t { pdtOriginal, pdtParent, pdtChild, pdtNewborn };

struct TQZProxyItemInfo {
  std::string Name;  // provisional on input, final after Normalize
  uint32_t Id = 0;   // names an item whose name became empty
  int32_t Priority = 0;
  TQZProxyDeriveType DeriveType = pdtOriginal;
  void* Data = nullptr;                    // the caller's item, never touched
  TQZProxyItemInfo* ParentInfo = nullptr;  // a child's parent when the child's base is its name
};

class TQZProxyItemInfoList : public TQZObject {
  QZ_CLASS(TQZProxyItemInfoList, TQZObject)

 public:
  TQZProxyItemInfo* Add(std::string_view name, uint32_t id, int32_t priority,
                        TQZProxyDeriveType deriveType, TQZProxyItemInfo* parentInfo = nullptr,
                        void* data = nullptr);
  int32_t Count() const noexcept { return static_cast<int32_t>(fItems.size()); }
  // Raises the index error (parameter "Index") outside [0; Count - 1].
  TQZProxyItemInfo* Items(int32_t index) const;
  // Rewrites every info's name.
  void Normalize(char separator, std::string_view defaultName);

 private:
  std::vector<std::unique_ptr<TQZProxyItemInfo>> fItems;
};

}  // namespace qz
