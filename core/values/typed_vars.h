// Typed variable managers and containers: one value model for the seven data types.
//
// A manager (one stateless, process-wide instance per class; callers hold
// `TQZTypedVariableManagerClass`, a pointer to it) stores, converts, compares, copies, loads and
// saves one value of its data type in a value slot given by address. The slot types are:
//   dtNone none, dtBoolean uint8_t (0 or 1), dtDateTime and dtFloat double, dtInteger int64_t,
//   dtString std::string (UTF-8), dtVariant Variant.
// A slot is raw storage until InitValue constructs it and FinalizeValue ends it.
// A container holds one slot with its null flag and delegates to its manager.
//
// Conversions raise the guarded-conversion errors (core/platform/sysutils.h), the text errors and
// the Variant errors (core/values/value_convert.h); a failed write leaves the slot unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/values/value_convert.h"
#include "core/values/variant.h"

namespace qz {

struct TQZLocaleSettings;
class TQZTypedVariableManager;
using TQZTypedVariableManagerClass = const TQZTypedVariableManager*;

// ---------------------------------------------------------------------------------------
// The attribute reads and writes of a configuration element that managers and containers
// use ("IsNull" and "Value"). The configuration tree provides an implementation over its
// reader and writer elements.
class TQZVariableConfigReader {
 public:
  virtual ~TQZVariableConfigReader() = default;
  virtual bool ReadBoolean(std::string_view name) = 0;
  virtual double ReadDateTime(std::string_view name) = 0;
  virtual double ReadFloat(std::string_view name) = 0;
  virtual int64_t ReadNativeInt(std::string_view name) = 0;
  virtual std::string ReadString(std::string_view name) = 0;
  virtual Variant ReadVariant(std::string_view name, TQZDataType dataType) = 0;
};

class TQZVariableConfigWriter {
 public:
  virtual ~TQZVariableConfigWriter() = default;
  virtual void WriteBoolean(std::string_view name, bool value) = 0;
  virtual void WriteDateTime(std::string_view name, double value) = 0;
  virtual void WriteFloat(std::string_view name, double value) = 0;
  virtual void WriteNativeInt(std::string_view name, int64_t value) = 0;
  virtual void WriteString(std::string_view name, std::string_view value) = 0;
  virtual void WriteVariant(std::string_view name, const Variant& value, TQZDataType dataType) = 0;
};

// One attribute of a configuration scheme: name, data type, caption.
struct TQZVariableSchemeAttribute {
  std::string_view Name;
  TQZDataType DataType;
  std::string_view Caption;
};

// ---------------------------------------------------------------------------------------
// Managers.

using TQZVariableEqualsFunc = bool (*)(const void* left, const void* right,
                                       const TQZLocaleSettings* ls);
using TQZVariableCompareFunc = int (*)(const void* left, const void* right,
                                       const TQZLocaleSettings* ls);

class TQZTypedVariableManager {
 public:
  TQZTypedVariableManager(const TQZTypedVariableManager&) = delete;
  TQZTypedVariableManager& operator=(const TQZTypedVariableManager&) = delete;

  virtual std::string_view ClassName() const noexcept { return "TQZTypedVariableManager"; }
  virtual TQZDataType GetDataType() const;
  // Byte size of the slot type (0 for dtNone).
  virtual int32_t GetValueSize() const;
  virtual bool IsManaged() const noexcept { return false; }
  // Only the variant managers: true for the case-sensitive one.
  virtual bool IsCaseSensitive() const noexcept { return false; }

  // A zero-initialised block with a constructed slot (nil for size 0); FreeValue ends it
  // and sets the pointer to nil.
  void* AllocValue() const;
  void FreeValue(void*& block) const noexcept;
  // Constructs the default value in raw storage / ends the slot's lifetime.
  virtual void InitValue(void* value) const;
  virtual void FinalizeValue(void* value) const noexcept;

  virtual bool GetAsBoolean(const void* value) const;
  virtual double GetAsDateTime(const void* value) const;
  virtual double GetAsFloat(const void* value) const;
  virtual int64_t GetAsInteger(const void* value) const;
  virtual std::string GetAsString(const void* value, const TQZLocaleSettings* ls = nullptr) const;
  virtual Variant GetAsVariant(const void* value, const TQZLocaleSettings* ls = nullptr) const;
  virtual void SetAsBoolean(void* value, bool v) const;
  virtual void SetAsDateTime(void* value, double v) const;
  virtual void SetAsFloat(void* value, double v) const;
  virtual void SetAsInteger(void* value, int64_t v) const;
  virtual void SetAsString(void* value, std::string_view v,
                           const TQZLocaleSettings* ls = nullptr) const;
  virtual void SetAsVariant(void* value, const Variant& v,
                            const TQZLocaleSettings* ls = nullptr) const;
  // The conversion that answers false instead of raising (slot unchanged then).
  virtual bool TrySetAsVariant(void* value, const Variant& v,
                               const TQZLocaleSettings* ls = nullptr) const;

  virtual TQZVariableEqualsFunc GetEqualsFunction() const;
  virtual TQZVariableCompareFunc GetCompareFunction() const;
  // -1, 0 or 1.
  int CompareValues(const void* left, const void* right,
                    const TQZLocaleSettings* ls = nullptr) const;
  bool SameValues(const void* left, const void* right, const TQZLocaleSettings* ls = nullptr) const;

  // The default: 0, false, the empty string, a Null Variant.
  virtual void ClearValue(void* value) const;
  virtual void CopyValue(void* dest, const void* source) const;
  // "Value" with the typed read / write of the data type.
  virtual void LoadValue(void* value, TQZVariableConfigReader& reader) const;
  virtual void SaveValue(const void* value, TQZVariableConfigWriter& writer) const;
  // The manager's scheme attributes: "Value" of its data type, caption "Значение" (none for
  // the base and dtNone).
  virtual std::vector<TQZVariableSchemeAttribute> DefineScheme() const;

  // Passes source through a Variant: source manager's GetAsVariant(lsRead), then dest
  // manager's SetAsVariant(lsWrite).
  static void ConvertValue(TQZTypedVariableManagerClass destManager, void* dest, const void* source,
                           TQZTypedVariableManagerClass sourceManager,
                           const TQZLocaleSettings* lsWrite = nullptr,
                           const TQZLocaleSettings* lsRead = nullptr);

  // Reading from a value source (IQZValue-like: GetValueAsBoolean(bool&) ...
  // GetValueAsString(std::string&) each answering whether a value was present, and
  // get_AsVariant()): stores the value or clears the slot; returns is-null.
  template <class Source>
  bool ReadValue(void* value, Source& source) const;
  // The same from row index of an indexed values reader (TQZIndexedValuesReader-like:
  // GetValueAsBoolean(index, bool&) ... GetValueAsString(index, std::string&), AsVariant(index)).
  template <class Reader>
  bool ReadValueAt(void* value, Reader& reader, int64_t index) const;
  // The stored value against a source's value: false when either holds none (the variant
  // managers compare the Variants whatever their null state; dtNone answers true).
  template <class Source>
  bool SameAsValue(const void* value, bool valueIsNull, Source& source,
                   const TQZLocaleSettings* ls = nullptr) const;
  template <class Source>
  bool SameValueSources(Source& left, Source& right, const TQZLocaleSettings* ls = nullptr) const;

  // The base instance (its operations raise the abstract-method error).
  static TQZTypedVariableManagerClass Base() noexcept;

 protected:
  constexpr TQZTypedVariableManager() noexcept = default;
  ~TQZTypedVariableManager() = default;
  [[noreturn]] void Abstract(std::string_view method) const;
  // The typed read ReadValue uses: the data type of a concrete manager; dtVariant (a read
  // through a Variant) for the base, whose SetAsVariant then raises the abstract error.
  virtual TQZDataType ReadDataType() const noexcept { return dtVariant; }
};

// The managers by data type (None, Boolean, DateTime, Float, Integer, String, Variant).
TQZTypedVariableManagerClass VariableManagerClass(TQZDataType dataType) noexcept;
TQZTypedVariableManagerClass NoneVariableManager() noexcept;
TQZTypedVariableManagerClass BooleanVariableManager() noexcept;
TQZTypedVariableManagerClass DateTimeVariableManager() noexcept;
TQZTypedVariableManagerClass FloatVariableManager() noexcept;
TQZTypedVariableManagerClass IntegerVariableManager() noexcept;
TQZTypedVariableManagerClass StringVariableManager() noexcept;
TQZTypedVariableManagerClass CaseInsensitiveStringVariableManager() noexcept;
TQZTypedVariableManagerClass VariantVariableManager() noexcept;
TQZTypedVariableManagerClass CaseInsensitiveVariantVariableManager() noexcept;

// The reads of an indexed values reader (a column reader): each typed read answers whether
// the row holds a value; AsVariant answers Null or Empty for none.
class TQZIndexedValuesReader {
 public:
  virtual ~TQZIndexedValuesReader() = default;
  virtual bool GetValueAsBoolean(int64_t index, bool& value) = 0;
  virtual bool GetValueAsDateTime(int64_t index, double& value) = 0;
  virtual bool GetValueAsFloat(int64_t index, double& value) = 0;
  virtual bool GetValueAsInteger(int64_t index, int64_t& value) = 0;
  virtual bool GetValueAsString(int64_t index, std::string& value) = 0;
  virtual Variant AsVariant(int64_t index) = 0;
};

template <class Source>
bool TQZTypedVariableManager::ReadValue(void* value, Source& source) const {
  bool present = false;
  switch (ReadDataType()) {
    case dtNone:
      return true;
    case dtBoolean: {
      bool v = false;
      if ((present = source.GetValueAsBoolean(v))) SetAsBoolean(value, v);
      break;
    }
    case dtDateTime: {
      double v = 0;
      if ((present = source.GetValueAsDateTime(v))) SetAsDateTime(value, v);
      break;
    }
    case dtFloat: {
      double v = 0;
      if ((present = source.GetValueAsFloat(v))) SetAsFloat(value, v);
      break;
    }
    case dtInteger: {
      int64_t v = 0;
      if ((present = source.GetValueAsInteger(v))) SetAsInteger(value, v);
      break;
    }
    case dtString: {
      std::string v;
      if ((present = source.GetValueAsString(v))) SetAsString(value, v);
      break;
    }
    case dtVariant: {
      const Variant v = source.get_AsVariant();
      SetAsVariant(value, v);
      return v.IsNullOrEmpty();
    }
  }
  if (!present) ClearValue(value);
  return !present;
}

namespace detail {
// One row of an indexed reader seen as a value source.
template <class Reader>
struct IndexedSource {
  Reader& R;
  int64_t Index;
  bool GetValueAsBoolean(bool& v) { return R.GetValueAsBoolean(Index, v); }
  bool GetValueAsDateTime(double& v) { return R.GetValueAsDateTime(Index, v); }
  bool GetValueAsFloat(double& v) { return R.GetValueAsFloat(Index, v); }
  bool GetValueAsInteger(int64_t& v) { return R.GetValueAsInteger(Index, v); }
  bool GetValueAsString(std::string& v) { return R.GetValueAsString(Index, v); }
  Variant get_AsVariant() { return R.AsVariant(Index); }
};
}  // namespace detail

template <class Reader>
bool TQZTypedVariableManager::ReadValueAt(void* value, Reader& reader, int64_t index) const {
  detail::IndexedSource<Reader> source{reader, index};
  return ReadValue(value, source);
}

namespace detail {
// A temporary slot of a manager, ended on scope exit.
class TempSlot {
 public:
  explicit TempSlot(TQZTypedVariableManagerClass m) : fManager(m), fBlock(m->AllocValue()) {}
  ~TempSlot() { fManager->FreeValue(fBlock); }
  TempSlot(const TempSlot&) = delete;
  TempSlot& operator=(const TempSlot&) = delete;
  void* get() const noexcept { return fBlock; }

 private:
  TQZTypedVariableManagerClass fManager;
  void* fBlock;
};
}  // namespace detail

template <class Source>
bool TQZTypedVariableManager::SameAsValue(const void* value, bool valueIsNull, Source& source,
                                          const TQZLocaleSettings* ls) const {
  const TQZDataType dt = GetDataType();
  if (dt == dtNone) return true;
  if (dt == dtVariant) {
    const Variant v = source.get_AsVariant();
    return SameValues(value, &v, ls);
  }
  if (valueIsNull) return false;
  detail::TempSlot tmp(this);
  if (ReadValue(tmp.get(), source)) return false;
  return SameValues(value, tmp.get(), ls);
}

template <class Source>
bool TQZTypedVariableManager::SameValueSources(Source& left, Source& right,
                                               const TQZLocaleSettings* ls) const {
  const TQZDataType dt = GetDataType();
  if (dt == dtNone) return true;
  if (dt == dtVariant) {
    const Variant a = left.get_AsVariant();
    const Variant b = right.get_AsVariant();
    return SameValues(&a, &b, ls);
  }
  detail::TempSlot a(this), b(this);
  if (ReadValue(a.get(), left) || ReadValue(b.get(), right)) return false;
  return SameValues(a.get(), b.get(), ls);
}

// ---------------------------------------------------------------------------------------
// Containers.

class TQZTypedVariableContainer {
 public:
  virtual ~TQZTypedVariableContainer() = default;
  TQZTypedVariableContainer(const TQZTypedVariableContainer&) = delete;
  TQZTypedVariableContainer& operator=(const TQZTypedVariableContainer&) = delete;

  virtual std::string_view ClassName() const noexcept = 0;
  virtual TQZDataType GetDataType() const noexcept = 0;
  virtual TQZTypedVariableManagerClass GetManagerClass() const noexcept;

  virtual bool IsNull() const noexcept;
  // Null when null, else the manager's GetAsVariant.
  Variant GetAsVariant(const TQZLocaleSettings* ls = nullptr) const;
  // Null before values. Containers of different classes raise "Cannot compare %s with %s".
  int Compare(const TQZTypedVariableContainer& other, const TQZLocaleSettings* ls = nullptr) const;
  virtual void* GetValuePtr() noexcept = 0;
  const void* GetValuePtr() const noexcept {
    return const_cast<TQZTypedVariableContainer*>(this)->GetValuePtr();
  }
  // Nil for the variant container.
  virtual uint8_t* GetHasValuePtr() noexcept { return nullptr; }

  // "IsNull", then "Value" when not null.
  void SaveToConfig(TQZVariableConfigWriter& writer) const;
  void LoadFromConfig(TQZVariableConfigReader& reader);
  // "IsNull" (Boolean, "Пропущенное значение"), then the manager's attributes.
  std::vector<TQZVariableSchemeAttribute> DefineScheme() const;

  void Clear();

  // Typed reads of the slot whatever the null state.
  bool GetValueAsBoolean() const { return GetManagerClass()->GetAsBoolean(GetValuePtr()); }
  double GetValueAsDateTime() const { return GetManagerClass()->GetAsDateTime(GetValuePtr()); }
  double GetValueAsFloat() const { return GetManagerClass()->GetAsFloat(GetValuePtr()); }
  int64_t GetValueAsInteger() const { return GetManagerClass()->GetAsInteger(GetValuePtr()); }
  std::string GetValueAsString(const TQZLocaleSettings* ls = nullptr) const {
    return GetManagerClass()->GetAsString(GetValuePtr(), ls);
  }

  // Typed writes; the container then holds a value.
  void SetBooleanValue(bool v);
  void SetDateTimeValue(double v);
  void SetFloatValue(double v);
  void SetIntegerValue(int64_t v);
  void SetStringValue(std::string_view v, const TQZLocaleSettings* ls = nullptr);
  // Null or Empty clears; any other value goes through the manager's SetAsVariant.
  void SetValue(const Variant& v, const TQZLocaleSettings* ls = nullptr);
  // Null or Empty clears and answers true; a failed conversion answers false and clears
  // the container when clearOnFailure is set.
  bool TrySetValue(const Variant& v, bool clearOnFailure, const TQZLocaleSettings* ls = nullptr);
  // Null source clears; the same manager copies; else through a Variant.
  void Assign(const TQZTypedVariableContainer& source, const TQZLocaleSettings* lsWrite = nullptr,
              const TQZLocaleSettings* lsRead = nullptr);

 protected:
  TQZTypedVariableContainer() = default;
  void MarkHasValue() noexcept {
    if (uint8_t* f = GetHasValuePtr()) *f = 1;
  }
};

// A new container of the data type (dtBoolean .. dtVariant); nil for dtNone.
std::unique_ptr<TQZTypedVariableContainer> CreateTypedVariableContainer(TQZDataType dataType);

namespace detail {
template <class T>
struct ContainerSlot {
  T Value{};
  uint8_t HasValue = 0;
};
}  // namespace detail

// Boolean, date/time, real, integer and string containers: slot + has-value flag.
template <class T, TQZDataType DT>
class TQZTypedVariableContainerT final : public TQZTypedVariableContainer {
 public:
  TQZTypedVariableContainerT() = default;
  std::string_view ClassName() const noexcept override {
    if constexpr (DT == dtBoolean)
      return "TQZBooleanVariableContainer";
    else if constexpr (DT == dtDateTime)
      return "TQZDateTimeVariableContainer";
    else if constexpr (DT == dtFloat)
      return "TQZFloatVariableContainer";
    else if constexpr (DT == dtInteger)
      return "TQZIntegerVariableContainer";
    else
      return "TQZStringVariableContainer";
  }
  TQZDataType GetDataType() const noexcept override { return DT; }
  void* GetValuePtr() noexcept override { return &fSlot.Value; }
  uint8_t* GetHasValuePtr() noexcept override { return &fSlot.HasValue; }

 private:
  detail::ContainerSlot<T> fSlot;
};

using TQZBooleanVariableContainer = TQZTypedVariableContainerT<uint8_t, dtBoolean>;
using TQZDateTimeVariableContainer = TQZTypedVariableContainerT<double, dtDateTime>;
using TQZFloatVariableContainer = TQZTypedVariableContainerT<double, dtFloat>;
using TQZIntegerVariableContainer = TQZTypedVariableContainerT<int64_t, dtInteger>;
using TQZStringVariableContainer = TQZTypedVariableContainerT<std::string, dtString>;

// Holds a Variant and no flag: null exactly when the Variant is Null (a new one holds Empty).
class TQZVariantVariableContainer final : public TQZTypedVariableContainer {
 public:
  TQZVariantVariableContainer() = default;
  std::string_view ClassName() const noexcept override { return "TQZVariantVariableContainer"; }
  TQZDataType GetDataType() const noexcept override { return dtVariant; }
  bool IsNull() const noexcept override { return fValue.VarType() == varNull; }
  void* GetValuePtr() noexcept override { return &fValue; }

 private:
  Variant fValue;
};

}  // namespace qz
