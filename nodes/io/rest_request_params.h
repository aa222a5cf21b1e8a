// The declared request parameters of a REST service connection: named items (identifiers,
// unique in the collection, generated names "param0", "param1" ...) with a data type. Stored
// as the collection's "Item" children of the connection's element "Params".
#pragma once

#include <functional>

#include "config/named_collection.h"
#include "core/values/variant.h"
#include "nodes/io/connections_intf.h"

namespace qz {

inline constexpr TQZMessage<1> SInvalidRequestParamName = "Invalid %s request parameter name";
inline constexpr TQZMessage<1> SInvalidRequestParamDataType =
    "Invalid %s request parameter data type";

class TQZGetRequestParamItem
    : public TQZImplementsForwarding<TQZCollectionItem,
                                     TQZForwards<IQZCollectionItem, IQZCustomCollectionItemDef>,
                                     IQZGetRequestParamItem> {
  QZ_CLASS(TQZGetRequestParamItem, TQZCollectionItem)
  QZ_PUBLISHED(TQZGetRequestParamItem)

 public:
  // IQZGetRequestParamItem
  void set_Name(std::string_view value) override { SetName(value); }
  TQZDataType get_DataType() override { return fDataType; }
  void set_DataType(TQZDataType value) override { SetDataType(value); }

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

class TQZGetRequestParamsCollection
    : public TQZImplementsForwarding<TQZCollection,
                                     TQZForwards<IQZCollection, IQZCustomCollectionDef>,
                                     IQZGetRequestParamsCollection> {
  QZ_CLASS(TQZGetRequestParamsCollection, TQZCollection)
  QZ_PUBLISHED(TQZGetRequestParamsCollection)

 public:
  explicit TQZGetRequestParamsCollection(TQZObject* owner = nullptr) noexcept;
  // IQZGetRequestParamsCollection
  Ref<IQZGetRequestParamItem> ParamItemAt(int32_t index) override { return AsIntf(Param(index)); }
  Ref<IQZGetRequestParamItem> AddParamItem() override { return AsIntf(AddParam()); }
  Ref<IQZGetRequestParamItem> FindItemByParamName(std::string_view name) override {
    return AsIntf(FindParam(name));
  }
  // Raises "%s with "%s" name not found".
  Ref<IQZGetRequestParamItem> ItemByParamName(std::string_view name) override {
    return AsIntf(static_cast<TQZGetRequestParamItem*>(GetItemByName(name)));
  }
  void DeleteParamItem(int32_t index) override { Delete(index); }
  void ClearParamItems() override { Clear(); }
  TQZCollectionOptions Options() const override { return {coAutoName, coIdentifiers, coNameIndex}; }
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

 private:
  static Ref<IQZGetRequestParamItem> AsIntf(TQZGetRequestParamItem* item) {
    return item ? Ref<IQZGetRequestParamItem>(static_cast<IQZGetRequestParamItem*>(item)) : nullptr;
  }
};

void RegisterRESTRequestParams();
void FinalizeRESTRequestParams() noexcept;

}  // namespace qz
