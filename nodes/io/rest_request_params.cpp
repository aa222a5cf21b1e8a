/*
 * Guards the names and data types of declared request parameters and publishes their item and
 * collection classes to the configuration scheme. Both setters validate before they store
 * anything, so a refused value leaves the item as it was.
 */
#include "nodes/io/rest_request_params.h"

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/values/enum_registry.h"

namespace qz {

namespace {

// Strips blanks and control characters from both ends. The unsigned cast matters where char is
// signed: UTF-8 bytes above 127 would count as negative and be cut off.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

}  // namespace

void TQZGetRequestParamItem::SetName(std::string_view value) {
  // The check sees the untrimmed value: " city " passes and is stored as "city", but a trailing
  // tab raises although Trim would have removed it.
  for (char c : value)
    if (static_cast<unsigned char>(c) < 32 || c == '&' || c == '=' || c == '?')
      CreateSenderErrorFmt(this, SInvalidRequestParamName, {value})->Raise();
  TQZCollectionItem::SetName(Trim(value));
}

void TQZGetRequestParamItem::SetDataType(TQZDataType value) {
  // A list of accepted types, so dtNone or a type added to the enum later is refused until it is
  // named here.
  switch (value) {
    case dtBoolean:
    case dtDateTime:
    case dtFloat:
    case dtInteger:
    case dtString:
    case dtVariant:
      break;
    default:
      CreateSenderErrorFmt(
          this, SInvalidRequestParamDataType,
          {GetEnumValueCaption(EnumInfoOf<TQZDataType>(), static_cast<int64_t>(value))})
          ->Raise();
  }
  // An unchanged type sends no notification.
  if (fDataType == value) return;
  fDataType = value;
  NotifyChanged();
}

TQZGetRequestParamsCollection::TQZGetRequestParamsCollection(TQZObject* owner) noexcept
    : TQZForward(owner, ItemClassOf<TQZGetRequestParamItem>()) {}

TQZItemClass TQZGetRequestParamsCollection::ItemBaseClass() const {
  return ItemClassOf<TQZGetRequestParamItem>();
}

QZ_PUBLISHED_PROPERTIES(TQZGetRequestParamItem,
                        QZ_PROP(DataType).Default(dtString).Caption("Тип данных параметра"))

namespace {
void DefineParams(IQZPublishedConfigSchemeTypeBuilder* b) {
  DefineCollectionItems(b, TQZGetRequestParamItem::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZGetRequestParamsCollection::PublishedClass() {
  // The static object is created once, on first use, and shared by later calls.
  static const TQZPublishedClass cls(&TQZGetRequestParamsCollection::StaticClass, {},
                                     &DefineParams);
  return cls;
}

void RegisterRESTRequestParams() {
  RegisterPublishedClasses<TQZGetRequestParamItem, TQZGetRequestParamsCollection>();
}

void FinalizeRESTRequestParams() noexcept {
  // Errors end here because the function is noexcept and a escaping one would terminate the
  // program.
  try {
    ReleasePublishedClassTypes<TQZGetRequestParamItem, TQZGetRequestParamsCollection>();
  } catch (...) {
  }
}

}  // namespace qz
