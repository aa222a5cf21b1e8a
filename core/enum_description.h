// The enumeration description service: the remoted service through which the web client
// learns the captions and item descriptions of enumerated settings. It holds no data and
// forwards every call to the process-wide enumeration description manager; without an
// installed manager every call raises "Enumeration description manager not registered".
// The processing server adds one to its interfaces scope.
#pragma once

#include <string>
#include <vector>

#include "core/object.h"
#include "core/registries.h"

namespace qz {

// One registered enumeration as the remote protocol carries it.
struct TQZEnumTypeDesc {
  std::string Name;
  std::string Namespace;
  std::string QualifiedName;
  std::string Caption;
  std::vector<std::string> Names;  // item names
  std::vector<std::string> Descs;  // item descriptions
};

struct IQZEnumTypeInfoService : IUnknown {
  QZ_INTERFACE(IQZEnumTypeInfoService, IUnknown, "{C14DCD72-CC1F-42EB-B0A3-A42814E37349}",
               "QZ_EnumTypeInfoService")
  virtual std::string GetEnumDesc(const std::string& typeName) = 0;
  virtual std::string GetEnumItemDesc(const std::string& typeName, int32_t value) = 0;
  virtual void GetEnumInfo(const std::string& typeName, std::vector<std::string>& names,
                           std::vector<std::string>& descs) = 0;
  virtual std::vector<std::string> GetEnumDescs(const std::string& typeName) = 0;
  virtual std::string GetEnumDescByType(IQZTypeInfo* type) = 0;
  virtual std::string GetEnumItemDescByType(IQZTypeInfo* type, int32_t value) = 0;
  virtual void GetEnumInfoByType(IQZTypeInfo* type, std::vector<std::string>& names,
                                 std::vector<std::string>& descs) = 0;
  virtual std::vector<std::string> GetEnumDescsByType(IQZTypeInfo* type) = 0;
  virtual std::vector<TQZEnumTypeDesc> GetAllEnumDescs() = 0;
};

class TQZEnumTypeInfoService
    : public TQZImplements<TQZCustomInterfacedObject, IQZEnumTypeInfoService> {
  QZ_CLASS(TQZEnumTypeInfoService, TQZCustomInterfacedObject)

 public:
  std::string GetEnumDesc(const std::string& typeName) override;
  std::string GetEnumItemDesc(const std::string& typeName, int32_t value) override;
  void GetEnumInfo(const std::string& typeName, std::vector<std::string>& names,
                   std::vector<std::string>& descs) override;
  std::vector<std::string> GetEnumDescs(const std::string& typeName) override;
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
