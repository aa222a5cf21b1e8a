// One typed value that a setting can hold and persist (a replacement value, a bin bound ...).
//
// The value lives in a typed variable container (core/values/typed_vars.h) of its data type,
// which does the conversions with the format settings given by SetFormatSettingsRef (nil: the
// defaults). Reads of a null value answer False, NaN, NaN, 0 and the empty string; the
// GetValueAs... forms answer false and those values. Writes convert into the data type and clear
// the null state; a failed conversion raises and leaves the value. Every change notifies the
// change sink, when there is one.
//
// Configuration: "DataType" (written only when the data type is stored) and the element "Value"
// holding the container ("IsNull", "Value"); the value answers IQZConfigPersistEx, and its type
// is in the global scheme from the data module's start (RegisterTypedValues), so documents that
// name it load.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/config_intf.h"
#include "config/persist_object.h"
#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/values/typed_vars.h"
#include "core/values/variant.h"

namespace qz {

struct TQZLocaleSettings;

// Told after every change of a value.
class TQZValueChangeSink {
 public:
  virtual void ValueChanged() = 0;

 protected:
  ~TQZValueChangeSink() = default;
};

// Counted by its interface references (Make), or living in its owner when created with one.
class TQZValue
    : public TQZConfigPersistImplements<TQZCustomConfigPersistHybridObject, IQZEditableValue> {
  QZ_CLASS(TQZValue, TQZCustomConfigPersistHybridObject)
  QZ_PUBLISHED(TQZValue)

 public:
  // dataType is one of dtBoolean .. dtVariant (dtNone raises "Invalid argument"); owner (nil:
  // none) is the object the value lives in.
  explicit TQZValue(TQZDataType dataType, TQZValueChangeSink* sink = nullptr,
                    bool dataTypeStored = false, IUnknown* owner = nullptr);

  // ---- IQZValue ----
  TQZDataType get_DataType() override { return fDataType; }
  bool get_AsBoolean() override;
  double get_AsDateTime() override;
  double get_AsFloat() override;
  int64_t get_AsInteger() override;
  std::string get_AsString() override;
  Variant get_AsVariant() override;
  bool get_IsNull() override { return fHolder->IsNull(); }
  bool GetValueAsBoolean(bool& value) override;
  bool GetValueAsDateTime(double& value) override;
  bool GetValueAsFloat(double& value) override;
  bool GetValueAsInteger(int64_t& value) override;
  bool GetValueAsString(std::string& value) override;

  // ---- IQZEditableValue ----
  void set_AsBoolean(bool v) override;
  void set_AsDateTime(double v) override;
  void set_AsFloat(double v) override;
  void set_AsInteger(int64_t v) override;
  void set_AsString(std::string_view v) override;
  // Null or Empty makes the value null.
  void set_AsVariant(const Variant& v) override { set_Value(v); }
  void set_Value(const Variant& v);
  void Clear() override;
  // Converts the value into the new type; nothing for the same type or dtNone.
  void set_DataType(TQZDataType dataType) override;

  void SetFormatSettingsRef(const TQZLocaleSettings* settings) noexcept { fSettings = settings; }
  const TQZLocaleSettings* FormatSettingsRef() const noexcept { return fSettings; }
  bool DataTypeStored() const noexcept { return fDataTypeStored; }
  // Equality with another value through this value's typed comparison (null equals null only).
  bool EqualsValue(IQZValue* other);

  // ---- configuration (also IQZConfigPersistEx) ----
  void SaveConfig(IQZConfigWriterElement* writer) const;
  void SaveConfig(IQZConfigWriterElement* writer) override {
    static_cast<const TQZValue&>(*this).SaveConfig(writer);
  }
  void LoadConfig(IQZConfigReaderElement* reader) override;
  Ref<IQZConfigSchemeType> get_SchemeType() override { return ConfigSchemeType(); }
  static Ref<IQZConfigSchemeType> ConfigSchemeType();

 private:
  void Changed();
  // The published lines: the stored data type (read before the value, whose container it
  // picks) and the value's element.
  TQZDataType GetStoredDataType() const noexcept { return fDataType; }
  void LoadStoredDataType(TQZDataType dataType);
  void LoadValue(IQZConfigReaderElement* parent);
  void SaveValue(IQZConfigWriterElement* parent);

  std::unique_ptr<TQZTypedVariableContainer> fHolder;
  const TQZLocaleSettings* fSettings = nullptr;
  TQZDataType fDataType;
  bool fDataTypeStored;
  TQZValueChangeSink* fSink;
};

// Reads item index of source as a typed record (a type byte, then the 8-byte value). dataType
// dtNone asks the item's type from the source; only Boolean, DateTime, Float and Integer are
// read. False for any other type, a nil source or a null item.
struct TQZTypedRecord {
  TQZDataType DataType = dtNone;
  union {
    bool AsBoolean;
    double AsDateTime;
    double AsFloat;
    int64_t AsInteger;
    uint64_t Bits = 0;
  };
};
bool ReadTypedItem(IQZValuesReader* source, int64_t index, TQZTypedRecord& record,
                   TQZDataType dataType = dtNone);

// Enters the configuration type of TQZValue in the global scheme; from the data module's start.
void RegisterTypedValues();

}  // namespace qz
