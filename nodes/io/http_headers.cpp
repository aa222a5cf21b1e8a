/*
 * Keeps user-defined request headers as named items and turns them into the name and value pairs a
 * request takes. An item's name must pass the token test before the collection's own naming rules
 * see it, and a value that really changes notifies the collection. Registering publishes the item
 * and collection classes to the configuration, and finalizing releases their types again.
 */
#include "nodes/io/http_headers.h"

#include "config/published_props.h"
#include "core/errors/except_utils.h"

namespace qz {

bool IsHTTPToken(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (char c : name) {
    // Bytes from 0x80 up fail on either kind of char: signed, they are negative and below '!';
    // unsigned, they are above '~'. So "ä" is refused.
    if (c < '!' || c > '~') return false;
    switch (c) {
      case '"':
      case '(':
      case ')':
      case ',':
      case '/':
      case ':':
      case ';':
      case '<':
      case '=':
      case '>':
      case '?':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '{':
      case '}':
        return false;
      default:
        break;
    }
  }
  return true;
}

void TQZHTTPHeaderItem::SetName(std::string_view value) {
  if (!IsHTTPToken(value)) CreateSenderErrorFmt(this, SInvalidHeaderName, {value})->Raise();
  TQZCollectionItem::SetName(value);
}

void TQZHTTPHeaderItem::SetHeaderValue(std::string_view value) {
  // An equal value returns before the notification, so writing the same text twice reports one
  // change.
  if (fHeaderValue == value) return;
  fHeaderValue = std::string(value);
  NotifyChanged();
}

void TQZHTTPHeaderItem::Assign(TQZObject* source) {
  // The name goes through the base class first. A source that is no header item leaves the value
  // as it was.
  TQZCollectionItem::Assign(source);
  if (auto* s = dynamic_cast<TQZHTTPHeaderItem*>(source)) SetHeaderValue(s->GetHeaderValue());
}

TQZHTTPHeadersCollection::TQZHTTPHeadersCollection(TQZObject* owner) noexcept
    : TQZForward(owner, ItemClassOf<TQZHTTPHeaderItem>()) {}

Ref<IQZHTTPHeaderItem> TQZHTTPHeadersCollection::HeaderItemAt(int32_t index) {
  return Ref<IQZHTTPHeaderItem>(static_cast<IQZHTTPHeaderItem*>(Header(index)));
}

Ref<IQZHTTPHeaderItem> TQZHTTPHeadersCollection::AddHeaderItem() {
  return Ref<IQZHTTPHeaderItem>(static_cast<IQZHTTPHeaderItem*>(AddHeader()));
}

TQZItemClass TQZHTTPHeadersCollection::ItemBaseClass() const {
  return ItemClassOf<TQZHTTPHeaderItem>();
}

std::vector<TQZHTTPHeader> TQZHTTPHeadersCollection::Headers() const {
  std::vector<TQZHTTPHeader> headers;
  headers.reserve(static_cast<size_t>(GetCount()));
  for (int32_t i = 0; i < GetCount(); ++i)
    headers.push_back({Header(i)->Name(), Header(i)->GetHeaderValue()});
  return headers;
}

QZ_PUBLISHED_PROPERTIES(TQZHTTPHeaderItem, QZ_PROP(HeaderValue).Caption("Значение заголовка"))

namespace {
void DefineHeaders(IQZPublishedConfigSchemeTypeBuilder* b) {
  DefineCollectionItems(b, TQZHTTPHeaderItem::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZHTTPHeadersCollection::PublishedClass() {
  static const TQZPublishedClass cls(&TQZHTTPHeadersCollection::StaticClass, {}, &DefineHeaders);
  return cls;
}

void RegisterHTTPHeaders() {
  RegisterPublishedClasses<TQZHTTPHeaderItem, TQZHTTPHeadersCollection>();
}

void FinalizeHTTPHeaders() noexcept {
  // An exception leaving a noexcept function would end the process, so it is swallowed here.
  try {
    ReleasePublishedClassTypes<TQZHTTPHeaderItem, TQZHTTPHeadersCollection>();
  } catch (...) {
  }
}

}  // namespace qz
