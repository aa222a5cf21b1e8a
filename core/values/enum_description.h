// The enumeration description service: the remoted service through which the web client
// learns the captions and item descriptions of enumerated settings. It holds no data and
// forwards every call to the process-wide enumeration description manager; without an
// installed manager every call raises "Enumeration description manager not registered".
// The processing server adds one to its interfaces scope.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/registry/registries.h"
#include "core/values/enum_description_types.h"

namespace qz {

// IQZEnumTypeInfoService is declared by the generated core/core_intf.h.

class TQZEnumTypeInfoService
    : public TQZImplements<TQZCustomInterfacedObject, IQZEnumTypeInfoService> {
  QZ_CLASS(TQZEnumTypeInfoService, TQZCustomInterfacedObject)

 public:
  std::string GetEnumDesc(std::string_view typeName) override;
  std::string GetEnumItemDesc(std::string_view typeName, int32_t value) override;
  void GetEnumInfo(std::string_view typeName, std::vector<std::string>& names,
                   std::vector<std::string>& descs) override;
  std::vector<std::string> GetEnumDescs(std::string_view typeName) override;
  std::string GetEnumDescByType(IQZTypeInfo* type) override;
  std::string GetEnumItemDescByType(IQZTypeInfo* type, int32_t value) override;
  void GetEnumInfoByType(IQZTypeInfo* type, std::vector<std::string>& names,
                         std::vector<std::string>& descs) override;
  std::vector<std::string> GetEnumDescsByType(IQZTypeInfo* type) override;
  std::vector<TQZEnumTypeDesc> GetAllEnumDescs() override;
};

// "Namespace.Name"; the name alone when the namespace is empty, the namespace alone when the
// name is empty; empty for nil.
std::string QualifiedTypeName(IQZTypeInfo* type);

}  // namespace qz
