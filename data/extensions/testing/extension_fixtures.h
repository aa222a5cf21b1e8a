// Test fixtures of stored and chained extensions: an extension with one stored setting ("Note"),
// one whose setting is required ("Code"), a chained extension with a value that follows its
// source, and vendors for them. Any owner kind takes them (they hold their owner as IUnknown,
// the chained one as an access reference).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "config/published_props.h"
#include "data/extensions/extensions.h"

namespace qz::testing {

struct IQZTestSettingsVendor : IQZExtensionVendor {
  QZ_INTERFACE(IQZTestSettingsVendor, IQZExtensionVendor, "{B5D3F0A2-6E41-4C8D-9A7B-2F1E0C3D4A51}",
               "QZ_Test")
};
struct IQZTestRequiredVendor : IQZExtensionVendor {
  QZ_INTERFACE(IQZTestRequiredVendor, IQZExtensionVendor, "{B5D3F0A2-6E41-4C8D-9A7B-2F1E0C3D4A52}",
               "QZ_Test")
};
struct IQZTestChainedVendor : IQZChainedExtensionVendor {
  QZ_INTERFACE(IQZTestChainedVendor, IQZChainedExtensionVendor,
               "{B5D3F0A2-6E41-4C8D-9A7B-2F1E0C3D4A53}", "QZ_Test")
};
// The interface by which a chained test extension finds its counterpart.
struct IQZTestChained : IUnknown {
  QZ_INTERFACE(IQZTestChained, IUnknown, "{B5D3F0A2-6E41-4C8D-9A7B-2F1E0C3D4A54}", "QZ_Test")
  virtual int32_t Value() = 0;
};

// An extension with one optional stored setting.
class TTestSettingsExtension : public TQZCustomConfigPersistExtension {
  QZ_CLASS(TTestSettingsExtension, TQZCustomConfigPersistExtension)
  QZ_PUBLISHED(TTestSettingsExtension)

 public:
  std::string Note;
  std::string GetNote() const { return Note; }
  void SetNote(const std::string& value) { Note = value; }
};

// An extension whose stored setting must be present.
class TTestRequiredExtension : public TQZCustomConfigPersistExtension {
  QZ_CLASS(TTestRequiredExtension, TQZCustomConfigPersistExtension)
  QZ_PUBLISHED(TTestRequiredExtension)

 public:
  int32_t Code = 0;
  int32_t GetCode() const { return Code; }
  void SetCode(int32_t value) { Code = value; }
};

// A chained extension with one value; its setter is a user's change.
class TTestChainedExtension : public TQZImplements<TQZChainedExtension, IQZTestChained> {
  QZ_CLASS(TTestChainedExtension, TQZChainedExtension)
  QZ_PUBLISHED(TTestChainedExtension)

 public:
  int32_t Value() override { return fValue; }
  int32_t GetValue() const { return fValue; }
  void SetValue(int32_t value) {
    if (value == fValue) return;
    fValue = value;
    Changed();
  }
  void StoreValue(int32_t value) { fValue = value; }
  int Copies = 0;

 protected:
  const TGUID& ChainedType() const noexcept override { return IQZTestChained::IID; }
  void AssignFromSource(IQZChainedExtension* source) override {
    ++Copies;
    if (Ref<IQZTestChained> s = Ref<IUnknown>(source).As<IQZTestChained>()) SetValue(s->Value());
  }
  bool ValuesEqual(IQZChainedExtension* counterpart) override {
    Ref<IQZTestChained> c = Ref<IUnknown>(counterpart).As<IQZTestChained>();
    return c && c->Value() == fValue;
  }

 private:
  int32_t fValue = 0;
};

// The tables (defined here, inline, as every test program includes the header).
inline const TQZPublishedClass& TTestSettingsExtension::PublishedClass() {
  static constexpr TQZPublishedProperty kProperties[] = {QZ_PROP(Note).Default("").Caption("Note")};
  static const TQZPublishedClass cls(&TTestSettingsExtension::StaticClass, kProperties, nullptr);
  return cls;
}
inline const TQZPublishedClass& TTestRequiredExtension::PublishedClass() {
  static constexpr TQZPublishedProperty kProperties[] = {QZ_PROP(Code).Caption("Code")};
  static const TQZPublishedClass cls(&TTestRequiredExtension::StaticClass, kProperties, nullptr);
  return cls;
}
inline const TQZPublishedClass& TTestChainedExtension::PublishedClass() {
  static constexpr TQZPublishedProperty kProperties[] = {
      Prop<&TTestChainedExtension::GetValue, &TTestChainedExtension::StoreValue>("Value")
          .Default(0)
          .Caption("Value")};
  static const TQZPublishedClass cls(&TTestChainedExtension::StaticClass, kProperties, nullptr);
  return cls;
}

template <class VendorIntf, class Product>
class TTestStoredVendor : public TQZExtensionVendorOf<VendorIntf, IQZExtension, Product> {
  QZ_CLASS(TTestStoredVendor, TQZExtensionVendor)

 public:
  std::string GetCaption() override { return std::string(Product::StaticClass()->Name); }
};
using TTestSettingsVendor = TTestStoredVendor<IQZTestSettingsVendor, TTestSettingsExtension>;
using TTestRequiredVendor = TTestStoredVendor<IQZTestRequiredVendor, TTestRequiredExtension>;

class TTestChainedVendor
    : public TQZChainedExtensionVendorOf<IQZTestChainedVendor, IQZChainedExtension,
                                         TTestChainedExtension> {
  QZ_CLASS(TTestChainedVendor, TQZChainedExtensionVendor)

 public:
  std::string GetCaption() override { return "Chained test"; }
};

// The published classes of the fixtures, registered once per process.
inline void RegisterTestExtensionClasses() {
  static const bool registered = [] {
    RegisterPublishedClasses<TTestSettingsExtension, TTestRequiredExtension,
                             TTestChainedExtension>();
    return true;
  }();
  (void)registered;
}

// The registered vendors of the fixtures (registered on first use, once per process).
class TTestExtensionVendorsRegistration {
 public:
  TTestExtensionVendorsRegistration() {
    RegisterTestExtensionClasses();
    RegisterVendorClass<TTestSettingsVendor>(ExtensionVendors(), fSettings);
    RegisterVendorClass<TTestRequiredVendor>(ExtensionVendors(), fRequired);
    RegisterVendorClass<TTestChainedVendor>(ExtensionVendors(), fChained);
  }
  ~TTestExtensionVendorsRegistration() {
    WithdrawRegistrations(ExtensionVendors(), {&fSettings, &fRequired, &fChained});
  }
  TTestExtensionVendorsRegistration(const TTestExtensionVendorsRegistration&) = delete;
  TTestExtensionVendorsRegistration& operator=(const TTestExtensionVendorsRegistration&) = delete;

 private:
  TQZRegisteredSingletonRegistration fSettings, fRequired, fChained;
};

// The registered vendor of guid.
inline Ref<IQZExtensionVendor> RegisteredExtensionVendor(const TGUID& guid) {
  Ref<IQZExtensionVendor> v;
  ExtensionVendorsLocator()->GetObject(guid, v);
  return v;
}

// A question to the user answered by a function (nil answers the neutral value).
class TTestMessageQuery : public TQZImplements<TQZInterfacedObject, IQZMessageQueryDelegate> {
  QZ_CLASS(TTestMessageQuery, TQZInterfacedObject)

 public:
  using TAnswer = std::function<TQZMessageQueryResult(const std::string& message)>;
  explicit TTestMessageQuery(TAnswer answer) : fAnswer(std::move(answer)) {}
  TQZMessageQueryResult Invoke(std::string_view message) override {
    return fAnswer ? fAnswer(std::string(message)) : static_cast<TQZMessageQueryResult>(3);
  }

 private:
  TAnswer fAnswer;
};

// The delegate asking answer; nil for an empty answer.
inline Ref<IQZMessageQueryDelegate> MakeTestMessageQuery(TTestMessageQuery::TAnswer answer) {
  if (!answer) return nullptr;
  return Ref<IQZMessageQueryDelegate>(
      static_cast<IQZMessageQueryDelegate*>(Make<TTestMessageQuery>(std::move(answer)).get()));
}

}  // namespace qz::testing
