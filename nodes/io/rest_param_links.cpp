/*
 * Keeps links between request parameters and table columns, and checks them against the declared
 * parameters and the column types before a request. AddLink builds an entry through the same
 * setters that configuration code can call. VerifyRESTRequestColumns takes its path from the verb:
 * queries walk the links, look up the column type through a callback, then the parameter, and ask
 * RESTColumnSuitsParam about the pair, while body methods look at a single column. The first
 * mismatch raises, so later links go unchecked.
 */
#include "nodes/io/rest_param_links.h"

#include "config/published_props.h"
#include "core/errors/except_utils.h"

namespace qz {

void TQZGetRequestParamLink::SetColumnName(std::string_view value) {
  // Setting the same name again must not report a change.
  if (fColumnName == value) return;
  fColumnName = std::string(value);
  NotifyChanged();
}

// A null source or one of another class leaves the column name untouched, since the cast then
// yields null.
void TQZGetRequestParamLink::Assign(TQZObject* source) {
  TQZCollectionItem::Assign(source);
  if (auto* s = dynamic_cast<TQZGetRequestParamLink*>(source)) SetColumnName(s->GetColumnName());
}

TQZGetRequestParamLinks::TQZGetRequestParamLinks(TQZObject* owner) noexcept
    : TQZForward(owner, ItemClassOf<TQZGetRequestParamLink>()) {}

TQZItemClass TQZGetRequestParamLinks::ItemBaseClass() const {
  return ItemClassOf<TQZGetRequestParamLink>();
}

TQZGetRequestParamLink* TQZGetRequestParamLinks::AddLink(std::string_view paramName,
                                                         std::string_view columnName) {
  auto* link = static_cast<TQZGetRequestParamLink*>(Add());
  // The item is already in the collection when its name is set, so a refused name, such as a
  // duplicate, must take the new item out again before the error goes on.
  try {
    link->SetName(paramName);
  } catch (...) {
    Delete(link->GetIndex());
    throw;
  }
  link->SetColumnName(columnName);
  return link;
}

// The rule has a direction: an Integer column may feed a Float parameter, but a Float column for
// an Integer parameter falls through to the final false.
bool RESTColumnSuitsParam(TQZDataType columnType, TQZDataType paramType) noexcept {
  if (columnType == paramType || columnType == dtVariant || paramType == dtVariant) return true;
  if (columnType == dtInteger) return paramType == dtFloat || paramType == dtString;
  if (columnType == dtBoolean) return paramType == dtInteger || paramType == dtFloat;
  return false;
}

void VerifyRESTRequestColumns(TQZHTTPVerb verb, const TQZGetRequestParamLinks& links,
                              const TQZGetRequestParamsCollection& params,
                              std::string_view bodyColumn, const TQZColumnTypeOf& columnType) {
  switch (verb) {
    case httpGET:
    case httpDELETE:
      for (int32_t i = 0; i < links.GetCount(); ++i) {
        const TQZGetRequestParamLink* link = links.Link(i);
        const std::optional<TQZDataType> type = columnType(link->GetColumnName());
        // This comes before the parameter lookup, so a link to a missing column passes even if its
        // parameter is undeclared too.
        if (!type) continue;
        const TQZGetRequestParamItem* param = params.FindParam(link->ParamName());
        if (!param)
          CreateErrorFmt(SNonexistentRequestParam, {link->GetColumnName(), link->ParamName()})
              ->Raise();
        if (!RESTColumnSuitsParam(*type, param->GetDataType()))
          CreateErrorFmt(SIncompatibleRequestParamField, {link->GetColumnName(), link->ParamName()})
              ->Raise();
      }
      break;
    case httpPOST:
    case httpPUT:
    case httpPATCH: {
      if (bodyColumn.empty()) break;
      const std::optional<TQZDataType> type = columnType(bodyColumn);
      // Narrower than the parameter rule: Boolean and Float columns are refused here.
      if (type && *type != dtInteger && *type != dtString && *type != dtVariant)
        CreateErrorFmt(SIncompatibleRequestBodyField, {bodyColumn})->Raise();
      break;
    }
  }
}

QZ_PUBLISHED_PROPERTIES(TQZGetRequestParamLink, QZ_PROP(ColumnName).Caption("Имя поля"))

namespace {
void DefineLinks(IQZPublishedConfigSchemeTypeBuilder* b) {
  DefineCollectionItems(b, TQZGetRequestParamLink::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZGetRequestParamLinks::PublishedClass() {
  // Built on the first call; later calls return the same object.
  static const TQZPublishedClass cls(&TQZGetRequestParamLinks::StaticClass, {}, &DefineLinks);
  return cls;
}

void RegisterRESTParamLinks() {
  RegisterPublishedClasses<TQZGetRequestParamLink, TQZGetRequestParamLinks>();
}

void FinalizeRESTParamLinks() noexcept {
  // An exception leaving a noexcept function would end the program.
  try {
    ReleasePublishedClassTypes<TQZGetRequestParamLink, TQZGetRequestParamLinks>();
  } catch (...) {
  }
}

}  // namespace qz
