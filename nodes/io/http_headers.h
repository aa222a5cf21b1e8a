// The user-defined request headers of the HTTP client nodes: named items whose name is the
// header name (an HTTP token, unique in the collection, generated names "header0", "header1"
// ...) with a value. Stored as the collection's "Item" children of the node's element
// "CustomHeaders".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/named_collection.h"
#include "nodes/io/http_client_intf.h"
#include "xml/http_context.h"

namespace qz {

inline constexpr TQZMessage<1> SInvalidHeaderName = "Invalid %s header name";

// An HTTP token: not empty, only characters from "!" to "~", none of the separators
// "(),/:;<=>?@[\]{} and the double quote.
bool IsHTTPToken(std::string_view name) noexcept;

class TQZHTTPHeaderItem
    : public TQZImplementsForwarding<TQZCollectionItem, TQZForwards<IQZCollectionItem>,
                                     IQZHTTPHeaderItem> {
  QZ_CLASS(TQZHTTPHeaderItem, TQZCollectionItem)
  QZ_PUBLISHED(TQZHTTPHeaderItem)

 public:
  // IQZHTTPHeaderItem
  void set_Name(std::string_view value) override { SetName(value); }
  std::string get_HeaderValue() override { return fHeaderValue; }
  void set_HeaderValue(std::string_view value) override { SetHeaderValue(value); }

  // A name that is no HTTP token raises "Invalid %s header name" (the item as sender) before
  // the collection's naming rules.
  void SetName(std::string_view value) override;
  const std::string& GetHeaderValue() const noexcept { return fHeaderValue; }
  void SetHeaderValue(std::string_view value);
  // The name as the collection item does, and the value of another header item.
  void Assign(TQZObject* source) override;

 private:
  std::string fHeaderValue;
};

class TQZHTTPHeadersCollection
    : public TQZImplementsForwarding<TQZCollection,
                                     TQZForwards<IQZCollection, IQZCustomCollectionDef>,
                                     IQZHTTPHeadersCollection> {
  QZ_CLASS(TQZHTTPHeadersCollection, TQZCollection)
  QZ_PUBLISHED(TQZHTTPHeadersCollection)

 public:
  explicit TQZHTTPHeadersCollection(TQZObject* owner = nullptr) noexcept;
  // IQZHTTPHeadersCollection
  Ref<IQZHTTPHeaderItem> HeaderItemAt(int32_t index) override;
  Ref<IQZHTTPHeaderItem> AddHeaderItem() override;
  void DeleteHeaderItem(int32_t index) override { Delete(index); }
  void ClearHeaderItems() override { Clear(); }
  // Names unique, generated; a header name need not be an identifier.
  TQZCollectionOptions Options() const override { return {coAutoName, coNameIndex}; }
  std::string ItemBaseName() const override { return "header"; }
  TQZItemClass ItemBaseClass() const override;

  TQZHTTPHeaderItem* Header(int32_t index) const {
    return static_cast<TQZHTTPHeaderItem*>(GetItem(index));
  }
  TQZHTTPHeaderItem* AddHeader() { return static_cast<TQZHTTPHeaderItem*>(Add()); }
  // Nil when absent.
  TQZHTTPHeaderItem* FindHeader(std::string_view name) const {
    return static_cast<TQZHTTPHeaderItem*>(FindItemByNameInternal(name));
  }
  // The headers as a request takes them, in the collection's order.
  std::vector<TQZHTTPHeader> Headers() const;
};

void RegisterHTTPHeaders();
void FinalizeHTTPHeaders() noexcept;

}  // namespace qz
