// The scheme service: builds the scheme type of any class that defines one on first request
// and caches it in that class's cell; supplies the predefined value and array types; keeps the
// global configuration scheme (every registered type, found by name); creates the small
// schemes with one root element on which configuration files are read and written.
//
// A class that defines a type (the pattern of every persistent class; config/published_props.h
// does it for published classes):
//     static TQZSchemeTypeCell gCell;
//     Ref<IQZConfigSchemeType> TFoo::SchemeType() {
//       return GetClassSchemeType(gCell, {&TFoo::DefineScheme, TFoo::StaticClass()});
//     }
//     static TQZSchemeRegistration gReg{[](const TClassInfo*) { return TFoo::SchemeType(); },
//                                       TFoo::StaticClass()};
//     void RegisterFoo() { RegisterSchemeClass(gReg); }  // from the module's Register...()
// A type built without a name is named after the procedure's class.
#pragma once

#include <atomic>
#include <functional>
#include <span>
#include <string_view>

#include "config/config_intf.h"
#include "config/scheme_builder.h"
#include "config/scheme_model.h"

namespace qz {

// A class's cached type: one counted reference, filled once by compare-and-swap.
class TQZSchemeTypeCell {
 public:
  constexpr TQZSchemeTypeCell() noexcept = default;
  TQZSchemeTypeCell(const TQZSchemeTypeCell&) = delete;
  TQZSchemeTypeCell& operator=(const TQZSchemeTypeCell&) = delete;
  ~TQZSchemeTypeCell() { Clear(); }

  Ref<IQZConfigSchemeType> Get() const noexcept {
    return Ref<IQZConfigSchemeType>(fType.load(std::memory_order_acquire));
  }
  bool IsSet() const noexcept { return fType.load(std::memory_order_acquire) != nullptr; }
  // Stores type when the cell is empty; true when this call stored it.
  bool Publish(const Ref<IQZConfigSchemeType>& type) noexcept;
  // Releases the stored type (module finalisation).
  void Clear() noexcept;

 private:
  std::atomic<IQZConfigSchemeType*> fType{nullptr};
};

// A build procedure: fills the type through the builder. Class, when given, names a type the
// procedure left unnamed.
struct TQZSchemeBuildProc {
  std::function<void(IQZPublishedConfigSchemeTypeBuilder*)> Code;
  const TClassInfo* Class = nullptr;

  TQZSchemeBuildProc() = default;
  template <class F>
  TQZSchemeBuildProc(F&& code, const TClassInfo* cls = nullptr)
      : Code(std::forward<F>(code)), Class(cls) {}
};

// ---------------------------------------------------------------------------------------
// Predefined types: marker classes whose build procedures define them; each type is named
// after its class.
#define QZ_SCHEME_MARKER_CLASS(Name)                          \
  struct Name {                                               \
    static const ::qz::TClassInfo* StaticClass() noexcept {   \
      static const ::qz::TClassInfo info{#Name, nullptr};     \
      return &info;                                           \
    }                                                         \
    static ::qz::Ref<::qz::IQZConfigSchemeType> SchemeType(); \
  };
QZ_SCHEME_MARKER_CLASS(TQZAnyConfigSchemeType)
QZ_SCHEME_MARKER_CLASS(TQZNullConfigSchemeType)
QZ_SCHEME_MARKER_CLASS(TQZBooleanElementScheme)
QZ_SCHEME_MARKER_CLASS(TQZDateTimeElementScheme)
QZ_SCHEME_MARKER_CLASS(TQZFloatElementScheme)
QZ_SCHEME_MARKER_CLASS(TQZIntegerElementScheme)
QZ_SCHEME_MARKER_CLASS(TQZNativeIntElementScheme)
QZ_SCHEME_MARKER_CLASS(TQZStringElementScheme)
QZ_SCHEME_MARKER_CLASS(TQZVariantElementScheme)
QZ_SCHEME_MARKER_CLASS(TQZVariantValueElementScheme)
QZ_SCHEME_MARKER_CLASS(TQZGuidElementScheme)
QZ_SCHEME_MARKER_CLASS(TQZByteElementScheme)
QZ_SCHEME_MARKER_CLASS(TQZBooleanArrayScheme)
QZ_SCHEME_MARKER_CLASS(TQZDateTimeArrayScheme)
QZ_SCHEME_MARKER_CLASS(TQZFloatArrayScheme)
QZ_SCHEME_MARKER_CLASS(TQZIntegerArrayScheme)
QZ_SCHEME_MARKER_CLASS(TQZNativeIntArrayScheme)
QZ_SCHEME_MARKER_CLASS(TQZStringArrayScheme)
QZ_SCHEME_MARKER_CLASS(TQZVariantArrayValueScheme)
QZ_SCHEME_MARKER_CLASS(TQZByteArrayScheme)
QZ_SCHEME_MARKER_CLASS(TQZGuidArrayScheme)
QZ_SCHEME_MARKER_CLASS(TQZVariantArrayScheme)
#undef QZ_SCHEME_MARKER_CLASS

// ---------------------------------------------------------------------------------------
// The service class and the facade.

class TQZConfigSchemeServiceImpl
    : public TQZImplements<TQZCustomInterfacedObject, IQZPublishedConfigSchemeService> {
  QZ_CLASS(TQZConfigSchemeServiceImpl, TQZCustomInterfacedObject)

 public:
  Ref<IQZConfigSchemeType> GetAnySchemeType() override;
  Ref<IQZConfigSchemeType> GetNullSchemeType() override;
  Ref<IQZConfigSchemeType> GetBooleanElementSchemeType() override;
  Ref<IQZConfigSchemeType> GetDateTimeElementSchemeType() override;
  Ref<IQZConfigSchemeType> GetFloatElementSchemeType() override;
  Ref<IQZConfigSchemeType> GetIntegerElementSchemeType() override;
  Ref<IQZConfigSchemeType> GetNativeIntElementSchemeType() override;
  Ref<IQZConfigSchemeType> GetStringElementSchemeType() override;
  Ref<IQZConfigSchemeType> GetVariantElementSchemeType() override;
  Ref<IQZConfigSchemeType> GetVariantValueElementSchemeType() override;
  Ref<IQZConfigSchemeType> GetGuidElementSchemeType() override;
  Ref<IQZConfigSchemeType> GetBooleanArraySchemeType() override;
  Ref<IQZConfigSchemeType> GetDateTimeArraySchemeType() override;
  Ref<IQZConfigSchemeType> GetFloatArraySchemeType() override;
  Ref<IQZConfigSchemeType> GetIntegerArraySchemeType() override;
  Ref<IQZConfigSchemeType> GetNativeIntArraySchemeType() override;
  Ref<IQZConfigSchemeType> GetStringArraySchemeType() override;
  Ref<IQZConfigSchemeType> GetVariantArrayValueSchemeType() override;
  void EnsureScheme() override;
  bool IsSchemeBuilt() override;
  Ref<IQZConfigScheme> GetScheme() override;
  Ref<IQZConfigScheme> CreateScheme(std::string_view rootName,
                                    IQZConfigSchemeType* rootType) override;
  Ref<IQZConfigSchemeType> GetClassSchemeType(TQZSchemeTypeCell& cell,
                                              const TQZSchemeBuildProc& proc,
                                              bool addToScheme) override;
  void RegisterTypeProvider(IQZConfigSchemeTypeProvider* provider) override;
  void UnregisterTypeProvider(IQZConfigSchemeTypeProvider* provider) override;
  Ref<IQZConfigSchemeType> GetBoundSchemeType(const TQZSchemeTypeInfo& info) override;
  Ref<IQZConfigSchemeType> FindBoundSchemeType(const TQZSchemeTypeInfo& info) override;
  Ref<IQZConfigSchemeType> GetClassSchemeTypeEx(TQZSchemeTypeCell& cell,
                                                const TQZSchemeBuildProc& proc,
                                                bool addToScheme) override {
    return GetClassSchemeType(cell, proc, addToScheme);
  }

 protected:
  virtual Ref<TQZConfigSchemeTypeBuilder> CreateTypeBuilder();
  virtual Ref<TQZInterfacedConfigScheme> CreateSchemeObject();
  // Names a type the procedure left unnamed after the procedure's class.
  virtual void AfterBuild(TQZConfigSchemeTypeBuilder* builder, const TQZSchemeBuildProc& proc);
};

// The global scheme object for lookups: the built scheme, the one this thread is filling, or
// the global scheme built now.
Ref<TQZInterfacedConfigScheme> LookupSchemeObject();

void SetSchemeService(IQZPublishedConfigSchemeService* service);
// The installed service; raises when none is installed.
IQZPublishedConfigSchemeService* SchemeService();

void EnsureScheme();
Ref<IQZConfigScheme> GetScheme();
Ref<IQZConfigScheme> CreateScheme(std::string_view rootName, IQZConfigSchemeType* rootType);
void RegisterTypeProvider(IQZConfigSchemeTypeProvider* provider);
void UnregisterTypeProvider(IQZConfigSchemeTypeProvider* provider);
// The cell's type, built first when the cell is empty.
Ref<IQZConfigSchemeType> GetClassSchemeType(TQZSchemeTypeCell& cell, const TQZSchemeBuildProc& proc,
                                            bool addToScheme = false);
Ref<IQZConfigSchemeType> GetBoundSchemeType(const TQZSchemeTypeInfo& info);
Ref<IQZConfigSchemeType> FindBoundSchemeType(const TQZSchemeTypeInfo& info);
// The type of a value element of the data type: dtNone Any, dtBoolean Boolean, dtDateTime
// DateTime, dtFloat Float, dtInteger NativeInt, dtString String, dtVariant Variant element;
// any other ordinal the Boolean element.
Ref<IQZConfigSchemeType> ValueSchemeType(TQZDataType dataType);

// Registers a class's type for the global scheme (RegisterSchemeClass). A class registered
// after the global scheme was built (or while this thread fills it) is entered there at once,
// so lookups by name and by type information find it like any other.
void RegisterSchemeClassType(TQZSchemeRegistration& node);
// Several classes at once: types registered together after the build may refer to each other.
void RegisterSchemeClassTypes(std::span<TQZSchemeRegistration* const> nodes);

// Module initialisation: registers the predefined types and installs the service.
void RegisterConfigSchemes();
// Drops the global scheme, the providers and the cached predefined types.
void FinalizeConfigSchemes() noexcept;

// For tests: forgets the global scheme so the next request builds it again.
void ResetGlobalSchemeForTesting();

}  // namespace qz
