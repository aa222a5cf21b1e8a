// Helpers of the workflow tests: the messages a body hands to the queued exceptions, and a
// workflow's stored forms (XML and binary) with the document round trip.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_tree.h"
#include "core/base/object.h"
#include "model/model_intf.h"

namespace qz::testing {

// The messages of the errors that body queued (collected by a block of its own).
std::vector<std::string> QueuedMessagesImpl(void (*call)(void*), void* arg);
template <class F>
std::vector<std::string> QueuedMessages(F&& body) {
  return QueuedMessagesImpl([](void* f) { (*static_cast<F*>(f))(); }, &body);
}
// As QueuedMessages, each message followed by " <- " and its inner exception's message.
std::vector<std::string> QueuedMessagesWithCauseImpl(void (*call)(void*), void* arg);
template <class F>
std::vector<std::string> QueuedMessagesWithCause(F&& body) {
  return QueuedMessagesWithCauseImpl([](void* f) { (*static_cast<F*>(f))(); }, &body);
}

// A stored form of one persistable object under the root element "Root" of its own type.
struct TStoredForm {
  const char* Name;
  bool Binary;
};
inline constexpr TStoredForm kStoredForms[] = {{"xml", false}, {"binary", true}};

// Writes obj into a new document of its scheme type and answers the bytes.
std::string SaveObjectBytes(IQZConfigPersistEx* obj, bool binary);
// Reads bytes (written by SaveObjectBytes for an object of type) into obj; the document's
// load runs its config-loaded handlers at the end (its own load context, finished).
void LoadObjectBytes(IQZConfigPersist* obj, IQZConfigSchemeType* type, std::string_view bytes,
                     bool binary);

// The component vendors a test's workflow finds by GUID (its scope holds the locator).
class TTestComponentVendors
    : public TQZImplements<TQZInterfacedObject, IQZModelComponentVendorsLocator> {
  QZ_CLASS(TTestComponentVendors, TQZInterfacedObject)

 public:
  std::map<TGUID, Ref<IQZModelComponentVendor>> Vendors;
  // Asked for a kind that Vendors lacks, as the program's registered locator would answer.
  Ref<IQZModelComponentVendorsLocator> Registered;

  bool FindObject(const TGUID& guid, Ref<IQZModelComponentVendor>& vendor) override {
    auto it = Vendors.find(guid);
    vendor = it == Vendors.end() ? nullptr : it->second;
    if (!vendor && Registered) Registered->FindObject(guid, vendor);
    return vendor != nullptr;
  }
  void GetObject(const TGUID& guid, Ref<IQZModelComponentVendor>& vendor) override {
    if (!FindObject(guid, vendor)) throw std::runtime_error("vendor not found");
  }
  bool FindObject(const TGUID& guid, Ref<IQZClassVendor>& vendor) override {
    return FindAs(guid, vendor);
  }
  void GetObject(const TGUID& guid, Ref<IQZClassVendor>& vendor) override {
    if (!FindObject(guid, vendor)) throw std::runtime_error("vendor not found");
  }
  bool FindObject(const TGUID& guid, Ref<IQZVendor>& vendor) override {
    return FindAs(guid, vendor);
  }
  void GetObject(const TGUID& guid, Ref<IQZVendor>& vendor) override {
    if (!FindObject(guid, vendor)) throw std::runtime_error("vendor not found");
  }
  bool Exist(const TGUID& id) override { return Vendors.contains(id); }
  bool FindObject(const TGUID& guid, Ref<IUnknown>& obj) override { return FindAs(guid, obj); }
  void GetObject(const TGUID& guid, Ref<IUnknown>& obj) override {
    if (!FindObject(guid, obj)) throw std::runtime_error("vendor not found");
  }

 private:
  template <class I>
  bool FindAs(const TGUID& guid, Ref<I>& out) {
    Ref<IQZModelComponentVendor> v;
    FindObject(guid, v);
    out = v ? Ref<I>(v.get()) : nullptr;
    return out != nullptr;
  }
};

}  // namespace qz::testing
