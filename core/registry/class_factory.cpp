/*
 * Implements vendors that are their own class factory, and the locator that finds them by GUID.
 * Creation goes through DoCreateInstance of the concrete vendor with the GUID of its object
 * interface, and CreateInstanceOf then converts the result when another interface is asked for.
 * Vendor information comes from the interface info registry, which answers IQZClassVendorInfo only
 * while the registration made here is in place.
 */
#include "core/registry/class_factory.h"

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"

namespace qz {

namespace {
// Walks from the type up through its parents. Comparing the GUID as well as the address lets two
// separate descriptions of one interface match.
bool IsSameOrAncestor(const TQZTypeInfo* type, const TQZTypeInfo* of) noexcept {
  if (!type) return true;  // no requested type: the object interface itself
  for (const TQZTypeInfo* t = of; t; t = t->ParentInfo())
    if (t == type || t->Guid == type->Guid) return true;
  return false;
}
}  // namespace

// The vendor's own interfaces come first; only IQZClassVendorInfo falls through to the separate
// info object. Since the method is noexcept, an exception while getting the info ends here and the
// caller sees the first result with a null pointer.
HRESULT TQZCustomClassVendor::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || iid != IQZClassVendorInfo::IID) return hr;
  try {
    if (Ref<IQZVendorInfo> info = GetVendorInfo()) return info->QueryInterface(iid, obj);
  } catch (...) {
  }
  *obj = nullptr;
  return hr;
}

// ---------------------------------------------------------------------------------------

Ref<IQZInterfaceInfo> TQZClassVendor::get_ObjectType() {
  Ref<IQZInterfaceInfo> custom;
  if (GetCustomObjectType(custom)) return custom;
  return GetInterfaceInfo(ObjectInterfaceType());
}

Ref<IUnknown> TQZClassVendor::CreateInstance() {
  return DoCreateInstance(ObjectInterfaceType()->Guid);
}

Ref<IUnknown> TQZClassVendor::CreateInstanceOfType(const TQZTypeInfo* /*type*/) {
  return CreateInstance();
}

// The result must point at the entry of the requested interface, because the template overload
// casts it statically to I. For a vendor of IQZTestProduct, asking for IUnknown keeps the pointer,
// while IQZTestExtra takes the conversion below. The object is created before the conversion, so a
// failing conversion has already used up one creation.
Ref<IUnknown> TQZClassVendor::CreateInstanceOf(const TQZTypeInfo* type) {
  const TQZTypeInfo* objectType = ObjectInterfaceType();
  Ref<IUnknown> created = DoCreateInstance(objectType->Guid);
  if (!created || IsSameOrAncestor(type, objectType)) return created;
  // Another interface: through the implementing object's table when there is an object,
  // otherwise by a raising query.
  TQZObject* impl = nullptr;
  if (TryGetInterfaceObject(created.get(), impl, false) && impl) {
    if (void* e = GetInterfaceWeak(impl, type->Guid))
      return Ref<IUnknown>(static_cast<IUnknown*>(e));
  }
  Ref<IUnknown> converted;
  QueryInterfaceOrRaise(created.get(), type->Guid, converted.put_void());
  return converted;
}

// ---------------------------------------------------------------------------------------

Ref<IQZVendorGroupList> TQZGroupedClassVendor::get_Groups() {
  return fGroups.GetGroups(
      Scope(), [this](std::vector<const TQZTypeInfo*>& types) { GetGroupTypes(types); },
      [this](std::vector<TGUID>& guids) { GetGroupGuids(guids); },
      [this](IQZVendorGroupList* list) { GroupsBuilt(list); });
}

void TQZGroupedClassVendor::DoDispose() {
  fGroups.Clear();
  TQZImplements::DoDispose();
}

std::string TQZGroupedLabeledClassVendor::GetBetaName() {
  Ref<IQZVendorInfo> info = GetVendorInfo();
  return info ? info->get_Name() : std::string();
}

// ---------------------------------------------------------------------------------------

bool TQZClassVendorsLocator::FindObject(const TGUID& guid, Ref<IQZClassVendor>& vendor) {
  vendor.reset();
  Ref<IUnknown> obj;
  if (!FindEntry(guid, obj)) return false;
  vendor = obj.As<IQZClassVendor>();
  return static_cast<bool>(vendor);
}

void TQZClassVendorsLocator::GetObject(const TGUID& guid, Ref<IQZClassVendor>& vendor) {
  Ref<IUnknown> obj;
  TQZClassObjectsLocator::GetObject(guid, obj);
  vendor = QueryInterfaceOrRaise<IQZClassVendor>(obj);
}

void RegisterClassVendor(TQZVendorsLocator* locator, const TGUID& guid, IQZClassVendor* vendor) {
  if (!locator) CreateParamNotInitializedError("Locator", "RegisterClassVendor")->Raise();
  locator->Register(guid, vendor);
}

// Raises for a nil vendor or one without vendor information, before the locator is touched.
void RegisterClassVendor(TQZVendorsLocator* locator, IQZClassVendor* vendor) {
  Ref<IQZVendorInfo> info = QueryInterfaceOrRaiseNotNil<IQZVendorInfo>(vendor);
  RegisterClassVendor(locator, info->get_Guid(), vendor);
}

namespace {
TQZInterfaceInfoRegistration gClassVendorInfoReg;
}  // namespace

// Infos of IQZClassVendor descendants answer IQZClassVendorInfo through this registration; the
// fallback in DoQueryInterface depends on it.
void RegisterClassFactory() {
  RegisterInterfaceInfo<IQZClassVendor, IQZClassVendorInfo>(gClassVendorInfoReg);
}

void UnregisterClassFactory() noexcept { UnregisterInterfaceInfo(gClassVendorInfoReg); }

void RegisterLocatorsAndVendors() {
  RegisterClassObjectsLocator();
  RegisterVendors();
  RegisterClassFactory();
}

void UnregisterLocatorsAndVendors() noexcept {
  UnregisterClassFactory();
  UnregisterVendors();
  UnregisterClassObjectsLocator();
}

}  // namespace qz
