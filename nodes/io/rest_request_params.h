// The declared request parameters of a REST service connection: named items (identifiers,
// unique in the collection, generated names "param0", "param1" ...) with a data type. Stored
// as the collection's "Item" children of the connection's element "Params".
#pragma once

#include <functional>

#include "config/named_collection.h"
#include "core/values/variant.h"

namespace qz {

inline constexpr TQZMessage<1> SInvalidRequestParamName = "Invalid %s request parameter name";
inline constexpr TQZMessage<1> SInvalidRequestParamDataType =
    "Invalid %s request parameter data type";

class TQZGetRequestParamItem : public TQZCollectionItem {
  QZ_CLASS(TQZGetRequestParamItem, TQZCollectionItem)
  QZ_PUBLISHED(TQZGetRequestParamItem)

 public:
  // A character below 32, "&", "=" or "?" raises "Invalid %s request parameter name" before
  // the trimmed name goes through the collection's naming rules.
  void SetName(std::string_view value) override;
  TQZDataType GetDataType() const { return fDataType; }
  // Boolean, DateTime, Float, Integer, String and Variant only; else "Invalid %s request
  // parameter data type" with the type's caption.
  void SetDataType(TQZDataType value);

 private:
  TQZDataType fDataType = dtString;
};

class TQZGetRequestParamsCollection : public TQZCollection {
  QZ_CLASS(TQZGetRequestParamsCollection, TQZCollection)
  QZ_PUBLISHED(TQZGetRequestParamsCollection)

 public:
  explicit TQZGetRequestParamsCollection(TQZObject* owner = nullptr) noexcept;
  uint32_t Options() const override { return coAutoName | coIdentifiers | coNameIndex; }
  std::string ItemBaseName() const override { return "param"; }
  TQZItemClass ItemBaseClass() const override;

  TQZGetRequestParamItem* Param(int32_t index) const {
    return static_cast<TQZGetRequestParamItem*>(GetItem(index));
  }
  TQZGetRequestParamItem* AddParam() { return static_cast<TQZGetRequestParamItem*>(Add()); }
  // Nil when absent.
  TQZGetRequestParamItem* FindParam(std::string_view name) const {
    return static_cast<TQZGetRequestParamItem*>(FindItemByNameInternal(name));
  }
};

void RegisterRESTRequestParams();
void FinalizeRESTRequestParams() noexcept;

}  // namespace qz
