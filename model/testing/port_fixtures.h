// Helpers of the port family tests: the registered definition vendors as a family's interface,
// ports made as the port items make them (by the port vendor the mapping locator holds for the
// definition's vendor; neither placed nor initialised), a definition initialised from another,
// the object behind an interface, a port's stored form, and a port's changes counted.
//
//     auto def = OutputDefVendor<IQZDataSetOutputSocketDefVendor>()
//                    ->GetDataSetOutputSocketDefFactory()
//                    ->CreateDataSetOutputSocketDef();
//     Ref<IQZModelOutputSocket> port = NewOutputPortFor(def.get());
//     TPortChanges changes(port.get());
//     testing::TStoredSocket<TQZTuneDataTreeSocket> stored(port.get());
//     stored.LoadInto(other.get());
#pragma once

#include "config/config_file.h"
#include "core/base/interfaces.h"
#include "core/events/delegates.h"
#include "model/model_intf.h"
#include "model/ports/port_defs.h"
#include "model/ports/ports.h"

namespace qz::testing {

// The registered input (output) definition vendor of V's GUID, as V.
template <Interface V>
Ref<V> InputDefVendor() {
  Ref<IQZModelInputSocketDefVendor> vendor;
  ModelInputSocketDefVendorsLocator()->GetObject(V::IID, vendor);
  return QueryInterfaceOrRaise<V>(vendor);
}
template <Interface V>
Ref<V> OutputDefVendor() {
  Ref<IQZModelOutputSocketDefVendor> vendor;
  ModelOutputSocketDefVendorsLocator()->GetObject(V::IID, vendor);
  return QueryInterfaceOrRaise<V>(vendor);
}

// A new port of the definition's kind, made by the vendor the mapping locator holds for the
// definition's vendor.
inline Ref<IQZModelInputSocket> NewInputPortFor(IQZModelInputSocketDef* def) {
  Ref<IQZVendorInfo> info = QueryInterfaceOrRaise<IQZVendorInfo>(def->GetInputSocketDefVendor());
  Ref<IQZModelInputSocketVendor> vendor;
  ModelInputSocketMappingVendorsLocator()->GetObject(info->get_Guid(), vendor);
  return vendor->GetInputSocketFactory()->CreateInputSocket();
}
inline Ref<IQZModelOutputSocket> NewOutputPortFor(IQZModelOutputSocketDef* def) {
  Ref<IQZVendorInfo> info = QueryInterfaceOrRaise<IQZVendorInfo>(def->GetOutputSocketDefVendor());
  Ref<IQZModelOutputSocketVendor> vendor;
  ModelOutputSocketMappingVendorsLocator()->GetObject(info->get_Guid(), vendor);
  return vendor->GetOutputSocketFactory()->CreateOutputSocket();
}

// Initialises target (a definition) from source, as the definition items do.
inline void CopyDef(IUnknown* target, IUnknown* source) {
  QueryInterfaceOrRaise<IQZModelSocketDefBuilder>(target)->Initialize(source);
}

// The object behind an interface as T; nil when it is none.
template <class T>
T* ObjectOf(IUnknown* intf) {
  TQZObject* obj = nullptr;
  return intf && TryGetInterfaceObject(intf, obj) ? dynamic_cast<T*>(obj) : nullptr;
}

// A port's stored form: a "Socket" element of the scheme type of P (the port's class), empty
// or with a port saved into it; loaded into a port whose object is a P.
template <class P>
class TStoredSocket {
 public:
  TStoredSocket() = default;
  explicit TStoredSocket(IUnknown* port) { ObjectOf<P>(port)->SaveConfig(fRoot.get()); }
  Ref<IQZConfigSchemeType> Type() const { return fType; }
  Ref<IQZConfigReaderElement> Reader() const { return fRoot.As<IQZConfigReaderElement>(); }
  void LoadInto(IUnknown* port) const { ObjectOf<P>(port)->LoadConfig(Reader().get()); }

 private:
  Ref<IQZConfigSchemeType> fType = P::PublishedSchemeType();
  Ref<IQZConfig> fConfig = CreateConfig("Socket", fType.get());
  Ref<IQZConfigWriterElement> fRoot = fConfig->get_Elements()->Add("Socket", fType.get());
};

// The changes (OnChange) of a port, counted while the object lives.
class TPortChanges {
 public:
  explicit TPortChanges(IQZModelSocket* port) {
    fCookie = port->get_OnChange()->Advise(Make<TSink>(&Count).get());
  }
  ~TPortChanges() { UnadviseCookie(fCookie, true); }
  TPortChanges(const TPortChanges&) = delete;
  TPortChanges& operator=(const TPortChanges&) = delete;
  int Count = 0;

 private:
  class TSink : public TQZImplements<TQZInterfacedObject, IQZBooleanDelegate> {
    QZ_CLASS(TSink, TQZInterfacedObject)

   public:
    explicit TSink(int* count) noexcept : fCount(count) {}
    void Invoke(bool) override { ++*fCount; }

   private:
    int* fCount;
  };
  Ref<IQZDelegateConnectionCookie> fCookie;
};

}  // namespace qz::testing
