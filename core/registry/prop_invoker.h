// Property invokers: read and write one property of a live interface reference by its
// metadata (core/registry/intf_metadata_reader.h), converting between the property's own kind and
// the kind the caller asks for. Invokers are handed out by interface editors
// (core/registry/prop_manager.h).
//
// The accessor tables the invoker calls through are in core/registry/prop_accessors.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/base/interfaces.h"
#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/registry/intf_metadata.h"
#include "core/registry/intf_metadata_reader.h"
#include "core/registry/prop_accessors.h"
#include "core/text/format.h"
#include "core/values/variant.h"

namespace qz {

// IQZValue and IQZInterfacePropInvoker are declared by the generated core/core_intf.h
// (described in core/core.idl).

// ---------------------------------------------------------------------------------------
// The invoker.
class TQZInterfaceEditor;

class TQZInterfacePropInvoker : public TQZImplements<TQZContainedObject, IQZInterfacePropInvoker> {
  QZ_CLASS(TQZInterfacePropInvoker, TQZContainedObject)

 public:
  // Contained in editor (its controller); def is one of the properties of the editor's
  // interface or of an ancestor.
  TQZInterfacePropInvoker(TQZInterfaceEditor* editor, TQZInterfacePropInfoDef* def);

  int64_t get_AsInteger() override;
  bool get_AsBoolean() override;
  double get_AsFloat() override;
  double get_AsDateTime() override;
  std::string get_AsString() override;
  TGUID get_AsGUID() override;
  Variant get_AsVariant() override;
  int32_t get_AsEnum() override;
  int64_t get_AsSet() override;
  Ref<IUnknown> get_AsInterface() override;
  int64_t AsIndexedInteger(int64_t index) override;
  bool AsIndexedBoolean(int64_t index) override;
  double AsIndexedFloat(int64_t index) override;
  double AsIndexedDateTime(int64_t index) override;
  std::string AsIndexedString(int64_t index) override;
  TGUID AsIndexedGuid(int64_t index) override;
  Variant AsIndexedVariant(int64_t index) override;
  int32_t AsIndexedEnum(int64_t index) override;
  int64_t AsIndexedSet(int64_t index) override;
  Ref<IUnknown> AsIndexedInterface(int64_t index) override;
  void set_AsInteger(int64_t value) override;
  void set_AsBoolean(bool value) override;
  void set_AsFloat(double value) override;
  void set_AsDateTime(double value) override;
  void set_AsString(std::string_view value) override;
  void set_AsGUID(const TGUID& value) override;
  void set_AsVariant(const Variant& value) override;
  void set_AsEnum(int32_t value) override;
  void set_AsSet(int64_t value) override;
  void SetAsIndexedInteger(int64_t index, int64_t value) override;
  void SetAsIndexedBoolean(int64_t index, bool value) override;
  void SetAsIndexedFloat(int64_t index, double value) override;
  void SetAsIndexedDateTime(int64_t index, double value) override;
  void SetAsIndexedString(int64_t index, std::string_view value) override;
  void SetAsIndexedGuid(int64_t index, const TGUID& value) override;
  void SetAsIndexedVariant(int64_t index, const Variant& value) override;
  void SetAsIndexedEnum(int64_t index, int32_t value) override;
  void SetAsIndexedSet(int64_t index, int64_t value) override;
  void set_AsValue(IQZValue* value) override;
  void SetIndexedValue(int64_t index, IQZValue* value) override;
  int64_t get_ItemsCount() override;
  TQZDataType get_VariantType() override;
  Ref<IQZInterfacePropInfoDef> get_PropertyInfo() override;

  TQZInterfacePropInfoDef* PropertyDef() const noexcept { return fDef.get(); }

 protected:
  void DoDispose() override;

 private:
  [[noreturn]] void RaiseMismatch() const;
  [[noreturn]] void RaiseNoAccess() const;
  [[noreturn]] void RaiseNotRepresentable() const;
  void CheckIndexType(const int64_t* index) const;
  // Resolves the accessor at slot and calls it; a storage type the caller cannot handle
  // (supported false) raises the access error once the accessor is resolved.
  void Call(int32_t slot, const int64_t* index, TQZPropCell& cell, bool write,
            bool supported = true);
  // Typed readers and writers of the property's own kind.
  int64_t ReadOrdinal(const int64_t* index, bool check);
  void WriteOrdinal(const int64_t* index, int64_t value);
  double ReadFloat(const int64_t* index);
  void WriteFloat(const int64_t* index, double value);
  std::string ReadString(const int64_t* index);
  void WriteString(const int64_t* index, std::string_view value);
  TQZPropCell ReadDirect(const int64_t* index);
  void WriteDirect(const int64_t* index, const TQZPropCell& cell);
  // WriteDirect of a cell holding just a date-time or just a Variant.
  void WriteDateTimeCell(const int64_t* index, double value);
  void WriteVariantCell(const int64_t* index, Variant value);
  // The converting readers and writers; index nil for the plain form.
  int64_t GetInteger(const int64_t* index, bool indexedForm);
  bool GetBoolean(const int64_t* index);
  double GetFloat(const int64_t* index);
  double GetDateTime(const int64_t* index);
  std::string GetString(const int64_t* index);
  TGUID GetGuid(const int64_t* index);
  Variant GetVariant(const int64_t* index);
  int32_t GetEnum(const int64_t* index);
  int64_t GetSet(const int64_t* index);
  Ref<IUnknown> GetInterface(const int64_t* index);
  void SetInteger(const int64_t* index, int64_t value);
  void SetBoolean(const int64_t* index, bool value);
  void SetFloat(const int64_t* index, double value);
  void SetDateTime(const int64_t* index, double value);
  void SetString(const int64_t* index, std::string_view value);
  void SetGuid(const int64_t* index, const TGUID& value);
  void SetVariant(const int64_t* index, const Variant& value);
  void SetEnum(const int64_t* index, int32_t value);
  void SetSet(const int64_t* index, int64_t value);
  void SetValue(const int64_t* index, IQZValue* value);
  void CheckIndexed(int64_t index);

  Ref<TQZInterfacePropInfoDef> fDef;
  TQZInterfaceEditor* fEditor;  // the controller
};

}  // namespace qz
