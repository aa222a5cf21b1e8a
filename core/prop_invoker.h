// Property invokers: read and write one property of a live interface reference by its
// metadata (core/intf_metadata_reader.h), converting between the property's own kind and
// the kind the caller asks for. Invokers are handed out by interface editors
// (core/prop_manager.h).
//
// How accessors are called. A property definition names its read and write methods by
// their position in the interface's method table (IUnknown's three methods first). C++ has
// no calls by position, so every interface that offers generic property access registers
// an accessor table: for each of its own accessor methods, the method's own number (1-based,
// as in the metadata tables) and a typed thunk that calls it. PropGetter<&IFoo::get_Bar>(n)
// and PropSetter<&IFoo::set_Bar>(n) build the thunks from the member functions. A method
// position that falls on an ancestor's methods is looked up in that ancestor's table.
//
// Values travel between the invoker and a thunk in a TQZPropCell: ordinals as the bits of
// their own width zero-extended to 64 bits (so the storage type decides signedness and
// width, as the metadata says), reals as double, texts, GUIDs, variants and interfaces as
// themselves.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/format.h"
#include "core/intf_metadata.h"
#include "core/intf_metadata_reader.h"
#include "core/object.h"
#include "core/variant.h"

namespace qz {

// A typed value (declared here until the value interfaces have a header of their own).
struct IQZValue : IUnknown {
  QZ_INTERFACE(IQZValue, IUnknown, "{2A7982C5-E431-42FE-92D4-02F522B02B1E}", "QZ_Interfaces")
  virtual TQZDataType get_DataType() = 0;
  virtual bool get_AsBoolean() = 0;
  virtual double get_AsDateTime() = 0;
  virtual double get_AsFloat() = 0;
  virtual int64_t get_AsInteger() = 0;
  virtual std::string get_AsString() = 0;
  virtual Variant get_AsVariant() = 0;
  virtual bool get_IsNull() = 0;
  virtual bool GetValueAsBoolean(bool& value) = 0;
  virtual bool GetValueAsDateTime(double& value) = 0;
  virtual bool GetValueAsFloat(double& value) = 0;
  virtual bool GetValueAsInteger(int64_t& value) = 0;
  virtual bool GetValueAsString(std::string& value) = 0;
};

struct IQZInterfacePropInvoker : IUnknown {
  QZ_INTERFACE(IQZInterfacePropInvoker, IUnknown, "{7E60F43B-F836-4B7C-BEB0-FE9FBABD4A16}",
               "QZ_InterfacePropManagerIntf")
  virtual int64_t get_AsInteger() = 0;
  virtual bool get_AsBoolean() = 0;
  virtual double get_AsFloat() = 0;
  virtual double get_AsDateTime() = 0;
  virtual std::string get_AsString() = 0;
  virtual TGUID get_AsGUID() = 0;
  virtual Variant get_AsVariant() = 0;
  virtual int32_t get_AsEnum() = 0;
  virtual int64_t get_AsSet() = 0;
  virtual Ref<IUnknown> get_AsInterface() = 0;
  virtual int64_t AsIndexedInteger(int64_t index) = 0;
  virtual bool AsIndexedBoolean(int64_t index) = 0;
  virtual double AsIndexedFloat(int64_t index) = 0;
  virtual double AsIndexedDateTime(int64_t index) = 0;
  virtual std::string AsIndexedString(int64_t index) = 0;
  virtual TGUID AsIndexedGuid(int64_t index) = 0;
  virtual Variant AsIndexedVariant(int64_t index) = 0;
  virtual int32_t AsIndexedEnum(int64_t index) = 0;
  virtual int64_t AsIndexedSet(int64_t index) = 0;
  virtual Ref<IUnknown> AsIndexedInterface(int64_t index) = 0;
  virtual void set_AsInteger(int64_t value) = 0;
  virtual void set_AsBoolean(bool value) = 0;
  virtual void set_AsFloat(double value) = 0;
  virtual void set_AsDateTime(double value) = 0;
  virtual void set_AsString(std::string_view value) = 0;
  virtual void set_AsGUID(const TGUID& value) = 0;
  virtual void set_AsVariant(const Variant& value) = 0;
  virtual void set_AsEnum(int32_t value) = 0;
  virtual void set_AsSet(int64_t value) = 0;
  virtual void SetAsIndexedInteger(int64_t index, int64_t value) = 0;
  virtual void SetAsIndexedBoolean(int64_t index, bool value) = 0;
  virtual void SetAsIndexedFloat(int64_t index, double value) = 0;
  virtual void SetAsIndexedDateTime(int64_t index, double value) = 0;
  virtual void SetAsIndexedString(int64_t index, std::string_view value) = 0;
  virtual void SetAsIndexedGuid(int64_t index, const TGUID& value) = 0;
  virtual void SetAsIndexedVariant(int64_t index, const Variant& value) = 0;
  virtual void SetAsIndexedEnum(int64_t index, int32_t value) = 0;
  virtual void SetAsIndexedSet(int64_t index, int64_t value) = 0;
  virtual void set_AsValue(IQZValue* value) = 0;
  virtual void SetIndexedValue(int64_t index, IQZValue* value) = 0;
  virtual int64_t get_ItemsCount() = 0;
  virtual TQZDataType get_VariantType() = 0;
  virtual Ref<IQZInterfacePropInfoDef> get_PropertyInfo() = 0;
};

// ---------------------------------------------------------------------------------------
// Accessor tables.
struct TQZPropCell {
  uint64_t Bits = 0;  // ordinals, characters, currency (the scaled integer)
  double Float = 0;   // reals and dates
  std::string Text;   // 8-bit strings (UTF-8)
  std::u16string WideText;
  TGUID Guid{};
  Variant Value;
  Ref<IUnknown> Intf;
};

// intf is the queried interface of the editor's definition, seen as IUnknown.
using TQZPropGetterFn = void (*)(IUnknown* intf, int64_t index, TQZPropCell& value);
using TQZPropSetterFn = void (*)(IUnknown* intf, int64_t index, const TQZPropCell& value);

struct TQZPropAccessor {
  int32_t Number = 0;  // the method's own number, 1-based
  TQZPropGetterFn Getter = nullptr;
  TQZPropSetterFn Setter = nullptr;
};

// Registers (or replaces) the accessor table of an interface type; the span must stay valid
// until UnregisterPropAccessors. Done during module initialisation or in tests.
void RegisterPropAccessors(const TQZTypeInfo* intf, std::span<const TQZPropAccessor> accessors);
void UnregisterPropAccessors(const TQZTypeInfo* intf) noexcept;
// The accessor of the interface's own method number; nil when none is registered.
const TQZPropAccessor* FindPropAccessor(const TQZTypeInfo* intf, int32_t number) noexcept;

namespace detail {
template <class M>
struct PropMethodTraits;
template <class C, class R, class... A>
struct PropMethodTraits<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr size_t Arity = sizeof...(A);
};

template <class T>
struct PropIsRef : std::false_type {};
template <class T>
struct PropIsRef<Ref<T>> : std::true_type {};

template <class T>
void StoreCell(TQZPropCell& c, T&& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    c.Bits = v ? 1 : 0;
  } else if constexpr (std::is_enum_v<U>) {
    using B = std::make_unsigned_t<std::underlying_type_t<U>>;
    c.Bits = static_cast<B>(v);
  } else if constexpr (std::is_integral_v<U>) {
    using B = std::make_unsigned_t<U>;
    c.Bits = static_cast<B>(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    c.Float = static_cast<double>(v);
  } else if constexpr (std::is_same_v<U, TCurrency>) {
    c.Bits = static_cast<uint64_t>(v.Scaled);
  } else if constexpr (std::is_same_v<U, std::string>) {
    c.Text = std::forward<T>(v);
  } else if constexpr (std::is_same_v<U, std::u16string>) {
    c.WideText = std::forward<T>(v);
  } else if constexpr (std::is_same_v<U, TGUID>) {
    c.Guid = v;
  } else if constexpr (std::is_same_v<U, Variant>) {
    c.Value = std::forward<T>(v);
  } else if constexpr (PropIsRef<U>::value) {
    c.Intf = v ? Ref<IUnknown>(static_cast<IUnknown*>(v.get())) : nullptr;
  } else {
    static_assert(sizeof(U) == 0, "property type without generic access");
  }
}

template <class P>
decltype(auto) LoadCell(const TQZPropCell& c) {
  using U = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<U, bool>) {
    return c.Bits != 0;
  } else if constexpr (std::is_enum_v<U>) {
    return static_cast<U>(static_cast<std::underlying_type_t<U>>(c.Bits));
  } else if constexpr (std::is_integral_v<U>) {
    return static_cast<U>(c.Bits);
  } else if constexpr (std::is_floating_point_v<U>) {
    return static_cast<U>(c.Float);
  } else if constexpr (std::is_same_v<U, TCurrency>) {
    return TCurrency{static_cast<int64_t>(c.Bits)};
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    return U(c.Text);
  } else if constexpr (std::is_same_v<U, std::u16string> ||
                       std::is_same_v<U, std::u16string_view>) {
    return U(c.WideText);
  } else if constexpr (std::is_same_v<U, TGUID>) {
    return (c.Guid);
  } else if constexpr (std::is_same_v<U, Variant>) {
    return (c.Value);
  } else {
    static_assert(sizeof(U) == 0, "property type without generic access");
  }
}
}  // namespace detail

// The read method Method (result, or index argument and result) as accessor number n.
template <auto Method>
constexpr TQZPropAccessor PropGetter(int32_t number) {
  using T = detail::PropMethodTraits<decltype(Method)>;
  static_assert(T::Arity <= 1, "a read method takes at most the index");
  TQZPropGetterFn fn = [](IUnknown* intf, int64_t index, TQZPropCell& value) {
    auto* obj = static_cast<typename T::Class*>(intf);
    if constexpr (T::Arity == 0) {
      (void)index;
      detail::StoreCell(value, (obj->*Method)());
    } else {
      using Idx = std::tuple_element_t<0, typename T::Args>;
      detail::StoreCell(value, (obj->*Method)(static_cast<Idx>(index)));
    }
  };
  return TQZPropAccessor{number, fn, nullptr};
}

// The write method Method (value, or index and value) as accessor number n.
template <auto Method>
constexpr TQZPropAccessor PropSetter(int32_t number) {
  using T = detail::PropMethodTraits<decltype(Method)>;
  static_assert(T::Arity == 1 || T::Arity == 2, "a write method takes the value (and index)");
  TQZPropSetterFn fn = [](IUnknown* intf, int64_t index, const TQZPropCell& value) {
    auto* obj = static_cast<typename T::Class*>(intf);
    if constexpr (T::Arity == 1) {
      (void)index;
      using V = std::tuple_element_t<0, typename T::Args>;
      (obj->*Method)(detail::LoadCell<V>(value));
    } else {
      using Idx = std::tuple_element_t<0, typename T::Args>;
      using V = std::tuple_element_t<1, typename T::Args>;
      (obj->*Method)(static_cast<Idx>(index), detail::LoadCell<V>(value));
    }
  };
  return TQZPropAccessor{number, nullptr, fn};
}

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
