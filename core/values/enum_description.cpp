/*
 * Answers questions about enumerations by passing them to the front functions of the enumeration
 * registry. The methods taking a type turn it into its qualified name and continue in their
 * by-name counterparts, so both routes give the same answer. Nothing is cached here, so a change
 * of the installed manager shows at the next call.
 */
#include "core/values/enum_description.h"

#include "core/values/enum_registry.h"

namespace qz {

std::string QualifiedTypeName(IQZTypeInfo* type) {
  if (!type) return {};
  std::string ns = type->get_Namespace();
  std::string name = type->get_Name();
  if (ns.empty()) return name;
  if (name.empty()) return ns;
  return ns + "." + name;
}

std::string TQZEnumTypeInfoService::GetEnumDesc(std::string_view typeName) {
  return GetEnumTypeCaptionByName(typeName);
}

std::string TQZEnumTypeInfoService::GetEnumItemDesc(std::string_view typeName, int32_t value) {
  return GetEnumValueCaptionByName(typeName, value);
}

void TQZEnumTypeInfoService::GetEnumInfo(std::string_view typeName, std::vector<std::string>& names,
                                         std::vector<std::string>& descs) {
  // The registry also reports the ordinal's size, which this interface has no place for.
  int32_t size = 0;
  GetEnumNamesAndCaptionsByName(typeName, names, descs, size);
}

std::vector<std::string> TQZEnumTypeInfoService::GetEnumDescs(std::string_view typeName) {
  std::vector<std::string> names, descs;
  GetEnumInfo(typeName, names, descs);
  return descs;
}

std::string TQZEnumTypeInfoService::GetEnumDescByType(IQZTypeInfo* type) {
  // A null type becomes the empty name and is looked up like any other name.
  return GetEnumDesc(QualifiedTypeName(type));
}

std::string TQZEnumTypeInfoService::GetEnumItemDescByType(IQZTypeInfo* type, int32_t value) {
  return GetEnumItemDesc(QualifiedTypeName(type), value);
}

void TQZEnumTypeInfoService::GetEnumInfoByType(IQZTypeInfo* type, std::vector<std::string>& names,
                                               std::vector<std::string>& descs) {
  GetEnumInfo(QualifiedTypeName(type), names, descs);
}

std::vector<std::string> TQZEnumTypeInfoService::GetEnumDescsByType(IQZTypeInfo* type) {
  return GetEnumDescs(QualifiedTypeName(type));
}

std::vector<TQZEnumTypeDesc> TQZEnumTypeInfoService::GetAllEnumDescs() {
  std::vector<TQZEnumTypeDesc> result;
  // GetAllEnumInfos returns a fresh list that lives until the loop ends, so its strings can be
  // moved out without touching the registry.
  for (TQZEnumVendorInfo& e : GetAllEnumInfos())
    result.push_back(TQZEnumTypeDesc{std::move(e.Name), std::move(e.Namespace),
                                     std::move(e.QualifiedName), std::move(e.Caption),
                                     std::move(e.Names), std::move(e.Descs)});
  return result;
}

}  // namespace qz
