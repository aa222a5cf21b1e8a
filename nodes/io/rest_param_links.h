// The links of the REST request node from the request parameters of its connection to the
// columns of its request table (GET, DELETE), and the check of a run's links and body column
// against the connection and the request table.
//
// A column type suits a parameter type when they are equal, either is Variant, or the column
// is Integer and the parameter Float or String, or the column is Boolean and the parameter
// Integer or Float. A body column must be Integer, String or Variant.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/named_collection.h"
#include "core/values/variant.h"
#include "model/ports/connection_types.h"
#include "nodes/io/http_client_intf.h"
#include "nodes/io/rest_request_params.h"

namespace qz {

inline constexpr TQZMessage<2> SNonexistentRequestParam =
    "\"%s\" input data set field has been assigned for nonexistent \"%s\" parameter";
inline constexpr TQZMessage<2> SIncompatibleRequestParamField =
    "Data type of the input data set field \"%s\" is incompatible with \"%s\" parameter";
inline constexpr TQZMessage<1> SIncompatibleRequestBodyField =
    "Data type of the input data set field \"%s\" is incompatible with request body";

// One link: the item's name is the parameter's name (unique in the collection), ColumnName
// the request table's column that gives its value.
class TQZGetRequestParamLink
    : public TQZImplementsForwarding<TQZCollectionItem, TQZForwards<IQZCollectionItem>,
                                     IQZGetRequestParamLink> {
  QZ_CLASS(TQZGetRequestParamLink, TQZCollectionItem)
  QZ_PUBLISHED(TQZGetRequestParamLink)

 public:
  // IQZGetRequestParamLink
  std::string get_ParamName() override { return Name(); }
  void set_ParamName(std::string_view value) override { SetName(value); }
  std::string get_ColumnName() override { return fColumnName; }
  void set_ColumnName(std::string_view value) override { SetColumnName(value); }

  const std::string& ParamName() const noexcept { return Name(); }
  const std::string& GetColumnName() const noexcept { return fColumnName; }
  void SetColumnName(std::string_view value);
  void Assign(TQZObject* source) override;

 private:
  std::string fColumnName;
};

class TQZGetRequestParamLinks
    : public TQZImplementsForwarding<TQZCollection, TQZForwards<IQZCollection>,
                                     IQZGetRequestParamLinks> {
  QZ_CLASS(TQZGetRequestParamLinks, TQZCollection)
  QZ_PUBLISHED(TQZGetRequestParamLinks)

 public:
  explicit TQZGetRequestParamLinks(TQZObject* owner = nullptr) noexcept;
  // IQZGetRequestParamLinks
  Ref<IQZGetRequestParamLink> AddParamLink() override {
    return Ref<IQZGetRequestParamLink>(
        static_cast<IQZGetRequestParamLink*>(static_cast<TQZGetRequestParamLink*>(Add())));
  }
  Ref<IQZGetRequestParamLink> ParamLinkAt(int32_t index) override {
    return Ref<IQZGetRequestParamLink>(static_cast<IQZGetRequestParamLink*>(Link(index)));
  }
  TQZCollectionOptions Options() const override { return {coAutoName, coNameIndex}; }
  std::string ItemBaseName() const override { return "param"; }
  TQZItemClass ItemBaseClass() const override;

  TQZGetRequestParamLink* Link(int32_t index) const {
    return static_cast<TQZGetRequestParamLink*>(GetItem(index));
  }
  // A new link of parameter paramName to column columnName.
  TQZGetRequestParamLink* AddLink(std::string_view paramName, std::string_view columnName);
};

// Whether a column of columnType may give the value of a parameter of paramType.
bool RESTColumnSuitsParam(TQZDataType columnType, TQZDataType paramType) noexcept;

// The type of the request table's column of that name (nullopt: no such column).
using TQZColumnTypeOf = std::function<std::optional<TQZDataType>(std::string_view)>;

// The check before a run with a request table and a connection. GET and DELETE: every link
// whose column exists needs a declared parameter of its name (""%s" input data set field has
// been assigned for nonexistent "%s" parameter") whose type the column suits ("Data type of
// the input data set field "%s" is incompatible with "%s" parameter"); links to missing
// columns are skipped. POST, PUT and PATCH: an existing body column must be Integer, String or
// Variant ("... is incompatible with request body").
void VerifyRESTRequestColumns(TQZHTTPVerb verb, const TQZGetRequestParamLinks& links,
                              const TQZGetRequestParamsCollection& params,
                              std::string_view bodyColumn, const TQZColumnTypeOf& columnType);

void RegisterRESTParamLinks();
void FinalizeRESTParamLinks() noexcept;

}  // namespace qz
