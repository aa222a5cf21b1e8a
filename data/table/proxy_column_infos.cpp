/*
 * Fills the collections of proxy column infos that describe a table's output columns, and answers
 * questions about each info's name, source, target and extensions. Builders create infos through
 * AddInfo, which fixes the derive type first because naming and name checks depend on it. A
 * generation clears the collection, lets delegates add newborns or children, inserts pass-through
 * infos for input columns where they apply, and normalises names last. Targets are found through
 * the owner of the collection, while references and cookies reach an info weakly and must handle
 * its absence.
 */
#include "data/table/proxy_column_infos.h"

#include <algorithm>

#include "config/item_refs.h"
#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "data/extensions/extensions.h"
#include "data/proxy_items.h"
#include "data/table/item_infos.h"

namespace qz {

namespace {

// The proxy info behind an interface, nil when it is none.
TQZProxyColumnInfo* ProxyObjectOf(IUnknown* intf) {
  // The result is a raw, uncounted pointer and info releases its count on return, so it is valid
  // only while something else holds the object. Another class implementing the same interface
  // fails the dynamic_cast and gives nil as well.
  Ref<IQZProxyColumnInfo> info;
  if (!intf || !Supports(intf, info)) return nullptr;
  return dynamic_cast<TQZProxyColumnInfo*>(info.get());
}

}  // namespace

// Passing dkUndefined as the kind so far makes the result depend on the type alone: String gives
// discrete, Float gives continuous.
TQZDataKind DefaultDataKindOf(TQZDataType type) noexcept {
  return KindAfterDataType(type, dkUndefined);
}

// ---------------------------------------------------------------------------------------
// TQZProxyColumnInfo

TQZProxyColumnInfos* TQZProxyColumnInfo::ProxyColumnInfos() const noexcept {
  // Nil while the info is in no collection, and also when its collection is of another class.
  return dynamic_cast<TQZProxyColumnInfos*>(Collection());
}

// Walks from info to collection to owner on each call and caches nothing, so the answer follows
// the present owner. Any missing link, or an owner that is not a lookup, gives nil.
TQZProxyColumnTargetLookup* TQZProxyColumnInfo::TargetLookup() const noexcept {
  TQZProxyColumnInfos* infos = ProxyColumnInfos();
  return infos ? dynamic_cast<TQZProxyColumnTargetLookup*>(infos->Owner()) : nullptr;
}

// The downcast relies on the template argument: the reference found or created for this info is a
// TQZProxyColumnInfoAccessReference, which implements the interface cast to.
Ref<IQZProxyColumnInfoAccessReference> TQZProxyColumnInfo::GetProxyColumnInfoAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZProxyColumnInfoAccessReference>(this);
  return r ? Ref<IQZProxyColumnInfoAccessReference>(
                 static_cast<IQZProxyColumnInfoAccessReference*>(r.get()))
           : nullptr;
}

// Goes through the virtual getter instead of creating a reference of its own, so callers of the
// general column interface get the proxy reference, including one supplied by an override.
Ref<IQZColumnInfoAccessReference> TQZProxyColumnInfo::GetAccessReference() {
  Ref<IQZProxyColumnInfoAccessReference> r = GetProxyColumnInfoAccessReference();
  return r ? Ref<IQZColumnInfoAccessReference>(r.get()) : nullptr;
}

Ref<IQZProxyColumnInfoCookie> TQZProxyColumnInfo::GetProxyColumnInfoCookie() {
  Ref<IQZReference> r = FindOrCreateReference<TQZProxyColumnInfoCookie>(this);
  return r ? Ref<IQZProxyColumnInfoCookie>(static_cast<IQZProxyColumnInfoCookie*>(r.get()))
           : nullptr;
}

// The inherited vendors go in first and the required-extension vendor is appended, so the position
// in the list is part of the behaviour.
void TQZProxyColumnInfo::GetClassExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) {
  TQZColumnInfo::GetClassExtensionVendors(vendors);
  vendors.push_back(ProxyColumnInfoRequiredExtensionVendor());
}

// Newborns need their own rule because their provisional name ends in "#", as in "Total#", which
// is no plain identifier.
bool TQZProxyColumnInfo::IsValidProxyName(std::string_view name) const {
  return DeriveType() == pdtNewborn ? IsValidNewbornProxyName(name)
                                    : TQZCollection::IsValidName(name);
}

// StoreNameBase returns the name to use, which depends on the derive type: "Total" gives "Total#"
// on a newborn but stays "Total" on an original. The derive type must therefore be set before this
// call.
void TQZProxyColumnInfo::SetNameBase(std::string_view value) { SetName(StoreNameBase(value)); }

// Notifies only when the store answers true; false tells the collection that this item changed,
// not all of them.
void TQZProxyColumnInfo::SetRequiredType(TQZProxyRequiredType value) {
  if (StoreRequiredType(value)) Changed(false);
}

void TQZProxyColumnInfo::SetNamePostfixOptional(bool value) {
  if (StoreNamePostfixOptional(value)) Changed(false);
}

std::string TQZProxyColumnInfo::get_TargetName() { return TargetNameFor(Name()); }

// The lookup is asked with the info's index at the time of the call, so moving the info within its
// collection can change the answer.
Ref<IQZColumnDef> TQZProxyColumnInfo::get_Target() {
  TQZProxyColumnTargetLookup* lookup = TargetLookup();
  return lookup ? lookup->FindProxyTarget(GetIndex()) : nullptr;
}

int32_t TQZProxyColumnInfo::get_TargetColumnIndex() {
  TQZProxyColumnTargetLookup* lookup = TargetLookup();
  return lookup ? lookup->FindProxyTargetIndex(GetIndex()) : -1;
}

// ---------------------------------------------------------------------------------------
// TQZDeriveProxyColumnInfo

void TQZDeriveProxyColumnInfo::SetProduceType(TQZDerivedProxyProduceType value) {
  if (StoreProduceType(value)) Changed(false);
}

// Recomputes a child's name from base, postfix and optional flag, and leaves infos of other derive
// types alone. With base "Amount" and postfix "Sum" the name is "Amount#Sum", or "AmountSum#"
// while the postfix is optional.
void TQZDeriveProxyColumnInfo::RebuildChildName() {
  if (DeriveType() != pdtChild) return;
  SetName(ChildName(NameBase(), NamePostfixOptional()));
}

// The postfix is stored first because the rebuild reads it back. On an info that is not a child
// the postfix is kept but the name does not move.
void TQZDeriveProxyColumnInfo::SetNamePostfix(std::string_view value) {
  StoreNamePostfix(value);
  RebuildChildName();
}

// The inherited setter must run first: it stores the flag that ChildName then uses to place the
// "#".
void TQZDeriveProxyColumnInfo::SetNamePostfixOptional(bool value) {
  TQZProxyColumnInfo::SetNamePostfixOptional(value);
  RebuildChildName();
}

// The text is built at this moment from the source's display name and the current NameBase, so set
// both before calling; later changes to them do not update it.
void TQZDeriveProxyColumnInfo::SetDisplayNamePostfix(std::string_view value) {
  SetDisplayName(StoreDisplayNamePostfix(value, NameBase()));
}

Ref<IQZDeriveProxyColumnInfoCookie> TQZDeriveProxyColumnInfo::GetDeriveProxyColumnInfoCookie() {
  Ref<IQZReference> r = FindOrCreateReference<TQZDeriveProxyColumnInfoCookie>(this);
  return r ? Ref<IQZDeriveProxyColumnInfoCookie>(
                 static_cast<IQZDeriveProxyColumnInfoCookie*>(r.get()))
           : nullptr;
}

// Redirects the general getter to the derive cookie, so both getters hand out the same object.
// Without this override the inherited method would create a second cookie of the plain class for
// the same info.
Ref<IQZProxyColumnInfoCookie> TQZDeriveProxyColumnInfo::GetProxyColumnInfoCookie() {
  Ref<IQZDeriveProxyColumnInfoCookie> r = GetDeriveProxyColumnInfoCookie();
  return r ? Ref<IQZProxyColumnInfoCookie>(r.get()) : nullptr;
}

// Only children are checked here; newborns, originals and parents go to the inherited check, which
// separates newborns from the rest.
bool TQZDeriveProxyColumnInfo::IsValidProxyName(std::string_view name) const {
  return DeriveType() == pdtChild ? IsValidChildProxyName(name)
                                  : TQZProxyColumnInfo::IsValidProxyName(name);
}

// The source is asked first, and an empty answer falls back to the info's own extensions.
Ref<IQZExtensions> TQZDeriveProxyColumnInfo::get_Extensions() {
  if (Ref<IQZExtensions> extensions = SourceExtensions(DeriveType())) return extensions;
  return GetExtensions();
}

// Drops the hold on the input column's info before the inherited disposal runs.
void TQZDeriveProxyColumnInfo::DoDispose() {
  ReleaseSource();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Collections

bool TQZProxyColumnInfos::IsValidItemName(TQZCollectionItem* item, std::string_view name) const {
  // The rule depends on the item's derive type, so the item decides; items that are not proxy
  // infos keep the inherited check.
  if (auto* info = dynamic_cast<TQZProxyColumnInfo*>(item)) return info->IsValidProxyName(name);
  return TQZColumnInfos::IsValidItemName(item, name);
}

// The cast holds because ItemBaseClass makes TQZProxyColumnInfo the base of the items. The derive
// type is set before the caller touches the name, and the collection owns the returned info.
TQZProxyColumnInfo* TQZProxyColumnInfos::AddInfo(TQZProxyDeriveType deriveType) {
  auto* info = static_cast<TQZProxyColumnInfo*>(Add());
  info->SetDeriveType(deriveType);
  return info;
}

void TQZDeriveProxyColumnInfos::DoDispose() {
  fSourceColumnInfos = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Extensions

Ref<IQZColumnInfo> TQZProxyColumnInfoExtension::GetColumnInfoValue() {
  return OwnerAs<IQZColumnInfo>();
}

Ref<IQZProxyColumnInfo> TQZProxyColumnInfoExtension::GetProxyColumnInfoValue() {
  return OwnerAs<IQZProxyColumnInfo>();
}

bool TQZProxyColumnInfoRequiredExtension::get_Required() {
  return ProxyRequiredOf(GetProxyColumnInfoValue());
}

namespace {
// A raw pointer in a constant-initialised atomic has no destructor to release the vendor, so the
// count stays until FinalizeProxyColumnInfos gives it back.
std::atomic<IQZExtensionVendor*> gRequiredVendor{nullptr};  // counted
}  // namespace

Ref<IQZExtensionVendor> ProxyColumnInfoRequiredExtensionVendor() {
  return SharedExtensionVendor<TQZProxyColumnInfoRequiredExtensionVendor,
                               IQZProxyColumnInfoRequiredExtensionVendor>(gRequiredVendor);
}

void FinalizeProxyColumnInfos() noexcept { ReleaseSharedExtensionVendor(gRequiredVendor); }

// ---------------------------------------------------------------------------------------
// References and cookies

Ref<IQZInterfacesScope> TQZProxyColumnInfoAccessReference::GetScope() {
  TQZProxyColumnInfo* info = ProxyObjectOf(TryGetTarget().get());
  TQZCollection* collection = info ? info->NamedCollection() : nullptr;
  if (!collection) return nullptr;
  Ref<IQZInterfacesScopeContainer> container;
  // The scope belongs to whatever owns the collection, so an owner that is no scope container
  // gives nil.
  if (!SupportsObject(collection->Owner(), IQZInterfacesScopeContainer::IID, container.put_void()))
    return nullptr;
  return container->get_Scope();
}

void TQZProxyColumnInfoAccessReference::Changed(bool allItems) {
  // Keeps the info counted for the whole call: ProxyObjectOf returns a raw pointer, and
  // notifications may drop other references to the info.
  Ref<IUnknown> hold = TryGetTarget();
  if (TQZProxyColumnInfo* info = ProxyObjectOf(hold.get())) info->Changed(allItems);
}

bool TQZProxyColumnInfoAccessReference::get_Required() {
  return ProxyRequiredOf(GetProxyColumnInfo());
}

// A result of -1 has more than one meaning: the info is gone, or it is alive but has no target
// lookup.
int32_t TQZProxyColumnInfoCookie::get_TargetColumnIndex() {
  Ref<IQZProxyColumnInfo> info = get_ProxyColumnInfo();
  return info ? info->get_TargetColumnIndex() : -1;
}

// Repeats the plain cookie's body because this class derives from TQZCustomReference and not from
// TQZProxyColumnInfoCookie.
int32_t TQZDeriveProxyColumnInfoCookie::get_TargetColumnIndex() {
  Ref<IQZProxyColumnInfo> info = get_ProxyColumnInfo();
  return info ? info->get_TargetColumnIndex() : -1;
}

// ---------------------------------------------------------------------------------------
// TQZProxyColumnInfosBuilder

TQZProxyColumnInfosBuilder::TQZProxyColumnInfosBuilder(TQZProxyColumnInfos* infos)
    : fHold(infos ? Ref<IQZProxyColumnInfos>(static_cast<IQZProxyColumnInfos*>(infos)) : nullptr),
      fInfos(infos) {}

// Shared by the AddColumnType variants, which differ only in the kind and usage they fill in. The
// builder must have been made over a collection, and the returned info is owned by that
// collection.
TQZProxyColumnInfo* TQZProxyColumnInfosBuilder::AddNewborn(
    int32_t token, std::string_view name, std::string_view displayName, TQZDataType dataType,
    TQZDataKind dataKind, TQZUsageType usageType, TQZProxyRequiredType requiredType) {
  TQZProxyColumnInfo* info = fInfos->AddInfo(pdtNewborn);
  info->SetToken(token);
  info->SetRequiredType(requiredType);
  info->SetDataType(dataType);
  info->SetDataKind(dataKind);
  // Default and current usage start out equal, so a new column begins at its default.
  info->SetDefaultUsageType(usageType);
  info->SetUsageType(usageType);
  // The info is already a newborn here, so "Total" becomes the name "Total#" until normalisation.
  info->SetNameBase(name);
  // Falls back to the name as passed, not to the info's Name(), so the provisional "#" does not
  // show up in the display name.
  info->SetDisplayName(displayName.empty() ? name : displayName);
  return info;
}

Ref<IQZProxyColumnDef> TQZProxyColumnInfosBuilder::AddColumn() {
  // Token, type and usage keep the values of a fresh info; the caller fills them in through the
  // returned definition.
  TQZProxyColumnInfo* info = fInfos->AddInfo(pdtNewborn);
  info->SetRequiredType(prtRequired);
  return Ref(info->DefIntf());
}

Ref<IQZProxyColumnDef> TQZProxyColumnInfosBuilder::AddColumnType(
    int32_t token, std::string_view name, std::string_view displayName, TQZDataType dataType,
    TQZProxyRequiredType requiredType) {
  // The kind comes from the type: an Integer column becomes continuous, a Boolean one discrete.
  return Ref(AddNewborn(token, name, displayName, dataType, DefaultDataKindOf(dataType),
                        utUnspecified, requiredType)
                 ->DefIntf());
}

Ref<IQZProxyColumnDef> TQZProxyColumnInfosBuilder::AddColumnTypeKind(
    int32_t token, std::string_view name, std::string_view displayName, TQZDataType dataType,
    TQZDataKind dataKind, TQZProxyRequiredType requiredType) {
  return Ref(AddNewborn(token, name, displayName, dataType, dataKind, utUnspecified, requiredType)
                 ->DefIntf());
}

Ref<IQZProxyColumnDef> TQZProxyColumnInfosBuilder::AddColumnTypeUsage(
    int32_t token, std::string_view name, std::string_view displayName, TQZDataType dataType,
    TQZUsageType usageType, TQZProxyRequiredType requiredType) {
  return Ref(AddNewborn(token, name, displayName, dataType, DefaultDataKindOf(dataType), usageType,
                        requiredType)
                 ->DefIntf());
}

Ref<IQZProxyColumnDef> TQZProxyColumnInfosBuilder::AddColumnTypeKindUsage(
    int32_t token, std::string_view name, std::string_view displayName, TQZDataType dataType,
    TQZDataKind dataKind, TQZUsageType usageType, TQZProxyRequiredType requiredType) {
  return Ref(
      AddNewborn(token, name, displayName, dataType, dataKind, usageType, requiredType)->DefIntf());
}

// ---------------------------------------------------------------------------------------
// TQZDeriveProxyColumnInfoBuilder

TQZDeriveProxyColumnInfoBuilder::TQZDeriveProxyColumnInfoBuilder(TQZDeriveProxyColumnInfos* infos,
                                                                 IQZColumnInfo* source,
                                                                 int32_t sourceIndex)
    : fHold(infos ? Ref<IQZDeriveProxyColumnInfos>(static_cast<IQZDeriveProxyColumnInfos*>(infos))
                  : nullptr),
      fInfos(infos),
      fSource(Ref(source)),
      fSourceIndex(sourceIndex) {}

// Every AddChild variant ends here. The order of the setters matters, since the names are composed
// from the source and from parts set earlier.
Ref<IQZDeriveProxyColumnDef> TQZDeriveProxyColumnInfoBuilder::Add(
    int32_t token, TQZDataType dataType, TQZDataKind dataKind, TQZUsageType usageType,
    std::string_view namePostfix, std::string_view displayNamePostfix) {
  auto* info = static_cast<TQZDeriveProxyColumnInfo*>(fInfos->AddInfo(pdtChild));
  // Recorded at once, so the pass-through step can later see which children this input column has.
  fChildren.Add(info->DeriveIntf());
  // Must precede the display name postfix, which is appended to the source's display name.
  info->SetSource(fSource.get());
  info->SetToken(token);
  info->SetRequiredType(prtRequired);
  info->SetDataType(dataType);
  info->SetDataKind(dataKind);
  info->SetDefaultUsageType(usageType);
  info->SetUsageType(usageType);
  // On a child this gives "Amount#" first; the postfix "Sum" set next turns it into "Amount#Sum".
  info->SetNameBase(fSource->get_Name());
  info->SetNamePostfix(namePostfix);
  info->SetDisplayNamePostfix(displayNamePostfix);
  return Ref(info->DeriveDefIntf());
}

// The plainest child: token 0 and the source's type, kind and default usage. With no postfix its
// provisional name is just the base and "#", such as "Amount#".
Ref<IQZDeriveProxyColumnDef> TQZDeriveProxyColumnInfoBuilder::AddChild() {
  return Add(0, fSource->get_DataType(), fSource->get_DataKind(), fSource->get_DefaultUsageType(),
             {}, {});
}

// The child is made active whatever the usage of its source; only type and kind are copied.
Ref<IQZDeriveProxyColumnDef> TQZDeriveProxyColumnInfoBuilder::AddChildNamed(
    int32_t token, std::string_view namePostfix) {
  return Add(token, fSource->get_DataType(), fSource->get_DataKind(), utActive, namePostfix, {});
}

Ref<IQZDeriveProxyColumnDef> TQZDeriveProxyColumnInfoBuilder::AddChildNamedDisplay(
    int32_t token, std::string_view namePostfix, std::string_view displayNamePostfix) {
  return Add(token, fSource->get_DataType(), fSource->get_DataKind(), utActive, namePostfix,
             displayNamePostfix);
}

// The kind follows the new type, not the source: a Float child of a discrete String column becomes
// continuous.
Ref<IQZDeriveProxyColumnDef> TQZDeriveProxyColumnInfoBuilder::AddChildType(
    int32_t token, TQZDataType dataType, std::string_view namePostfix) {
  return Add(token, dataType, DefaultDataKindOf(dataType), utActive, namePostfix, {});
}

Ref<IQZDeriveProxyColumnDef> TQZDeriveProxyColumnInfoBuilder::AddChildTypeDisplay(
    int32_t token, TQZDataType dataType, std::string_view namePostfix,
    std::string_view displayNamePostfix) {
  return Add(token, dataType, DefaultDataKindOf(dataType), utActive, namePostfix,
             displayNamePostfix);
}

Ref<IQZDeriveProxyColumnDef> TQZDeriveProxyColumnInfoBuilder::AddChildTypeKind(
    int32_t token, TQZDataType dataType, TQZDataKind dataKind, std::string_view namePostfix) {
  return Add(token, dataType, dataKind, utActive, namePostfix, {});
}

Ref<IQZDeriveProxyColumnDef> TQZDeriveProxyColumnInfoBuilder::AddChildTypeKindDisplay(
    int32_t token, TQZDataType dataType, TQZDataKind dataKind, std::string_view namePostfix,
    std::string_view displayNamePostfix) {
  return Add(token, dataType, dataKind, utActive, namePostfix, displayNamePostfix);
}

// Usage comes from the caller, while the kind is still derived from the given type.
Ref<IQZDeriveProxyColumnDef> TQZDeriveProxyColumnInfoBuilder::AddChildTypeUsage(
    int32_t token, TQZDataType dataType, TQZUsageType usageType, std::string_view namePostfix) {
  return Add(token, dataType, DefaultDataKindOf(dataType), usageType, namePostfix, {});
}

Ref<IQZDeriveProxyColumnDef> TQZDeriveProxyColumnInfoBuilder::AddChildTypeUsageDisplay(
    int32_t token, TQZDataType dataType, TQZUsageType usageType, std::string_view namePostfix,
    std::string_view displayNamePostfix) {
  return Add(token, dataType, DefaultDataKindOf(dataType), usageType, namePostfix,
             displayNamePostfix);
}

// For a child that differs from its source in usage and name only.
Ref<IQZDeriveProxyColumnDef> TQZDeriveProxyColumnInfoBuilder::AddChildUsage(
    int32_t token, TQZUsageType usageType, std::string_view namePostfix) {
  return Add(token, fSource->get_DataType(), fSource->get_DataKind(), usageType, namePostfix, {});
}

Ref<IQZDeriveProxyColumnDef> TQZDeriveProxyColumnInfoBuilder::AddChildUsageDisplay(
    int32_t token, TQZUsageType usageType, std::string_view namePostfix,
    std::string_view displayNamePostfix) {
  return Add(token, fSource->get_DataType(), fSource->get_DataKind(), usageType, namePostfix,
             displayNamePostfix);
}

Ref<IQZDeriveProxyColumnDef> TQZDeriveProxyColumnInfoBuilder::AddChildTypeKindUsage(
    int32_t token, TQZDataType dataType, TQZDataKind dataKind, TQZUsageType usageType,
    std::string_view namePostfix) {
  return Add(token, dataType, dataKind, usageType, namePostfix, {});
}

Ref<IQZDeriveProxyColumnDef> TQZDeriveProxyColumnInfoBuilder::AddChildTypeKindUsageDisplay(
    int32_t token, TQZDataType dataType, TQZDataKind dataKind, TQZUsageType usageType,
    std::string_view namePostfix, std::string_view displayNamePostfix) {
  return Add(token, dataType, dataKind, usageType, namePostfix, displayNamePostfix);
}

// ---------------------------------------------------------------------------------------
// TQZDeriveProxyColumnInfoItemsBuilder

TQZDeriveProxyColumnInfoItemsBuilder::TQZDeriveProxyColumnInfoItemsBuilder(
    TQZDeriveProxyColumnInfos* infos, IQZColumnInfos* sourceInfos)
    : fSourceInfos(Ref(sourceInfos)) {
  // Nil input infos count as no columns, which leaves an empty list of builders.
  const int32_t n = sourceInfos ? sourceInfos->get_Count() : 0;
  fBuilders.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZColumnInfo> source = sourceInfos->ColumnInfoAt(i);
    // Builder i belongs to input column i; the pass-through step relies on this when it uses one
    // index for both.
    fBuilders.push_back(Make<TQZDeriveProxyColumnInfoBuilder>(infos, source.get(), i));
  }
}

Ref<IUnknown> TQZDeriveProxyColumnInfoItemsBuilder::getItem(int32_t index) {
  Ref<IQZDeriveProxyColumnInfoBuilder> builder = BuilderAt(index);
  return Ref<IUnknown>(builder.get());
}

Ref<IQZDeriveProxyColumnInfoBuilder> TQZDeriveProxyColumnInfoItemsBuilder::BuilderAt(
    int32_t index) {
  // BuilderObject does not check its index, so this test has to come first. With three columns
  // index 3 raises an error naming the range 0 to 2; with none, the range reads 0 to -1.
  if (index < 0 || index >= get_Count())
    CreateIndexError(this, "Items", index, 0, get_Count() - 1)->Raise();
  return Ref<IQZDeriveProxyColumnInfoBuilder>(BuilderObject(index));
}

// Looks at the usage of the input columns, not of the children added to them.
int32_t TQZDeriveProxyColumnInfoItemsBuilder::CountByUsage(TQZUsageTypes usages) {
  return CountItemsOfUsage(
      get_Count(), [this](int32_t i) { return BuilderObject(i)->get_Source(); }, usages);
}

void TQZDeriveProxyColumnInfoItemsBuilder::IndexesByUsage(std::vector<int32_t>& indexes,
                                                          TQZUsageTypes usages) {
  // Assigns a new list, so whatever the caller had in indexes is replaced. If columns 0 and 2 are
  // active and column 1 is not, asking for active gives 0 and 2.
  indexes = ItemIndexesWhere(
      get_Count(), [this](int32_t i) { return BuilderObject(i)->get_Source(); },
      [usages](const Ref<IQZColumnInfo>& source) {
        return usages.Contains(source->get_UsageType());
      });
}

// ---------------------------------------------------------------------------------------
// TQZDeriveProxyColumnInfosBuilder

TQZDeriveProxyColumnInfosBuilder::TQZDeriveProxyColumnInfosBuilder(TQZDeriveProxyColumnInfos* infos,
                                                                   IQZColumnInfos* sourceInfos)
    : TQZForward(infos), fDeriveInfos(infos), fSourceInfos(Ref(sourceInfos)) {}

TQZDeriveProxyColumnInfosBuilder::~TQZDeriveProxyColumnInfosBuilder() {
  // Gives back the one count that ItemsBuilderObject published; nothing happens if the items
  // builder was never requested.
  if (TQZDeriveProxyColumnInfoItemsBuilder* items = fItemsBuilder.exchange(nullptr))
    items->Release();
}

// Creates the items builder without a lock: threads may each build one, but a single one is
// published. A surplus copy leaves no trace in the collection, since constructing it adds no
// infos. The returned pointer is owned by this object and not counted for the caller.
TQZDeriveProxyColumnInfoItemsBuilder* TQZDeriveProxyColumnInfosBuilder::ItemsBuilderObject() {
  // The acquire pairs with the release of the publishing exchange, so a non-null pointer leads to
  // a fully built object.
  if (TQZDeriveProxyColumnInfoItemsBuilder* items = fItemsBuilder.load(std::memory_order_acquire))
    return items;
  Ref<TQZDeriveProxyColumnInfoItemsBuilder> fresh =
      Make<TQZDeriveProxyColumnInfoItemsBuilder>(fDeriveInfos, fSourceInfos.get());
  TQZDeriveProxyColumnInfoItemsBuilder* expected = nullptr;
  if (fItemsBuilder.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) {
    // Without detach, fresh would release the object on return and leave the member dangling.
    return fresh.detach();  // the published count
  }
  // A failed exchange has written the winner's pointer into expected, so all callers get the same
  // object.
  return expected;  // a losing copy goes with fresh
}

Ref<IQZDeriveProxyColumnInfoItemsBuilder> TQZDeriveProxyColumnInfosBuilder::get_ItemsBuilder() {
  return Ref<IQZDeriveProxyColumnInfoItemsBuilder>(ItemsBuilderObject());
}

// ---------------------------------------------------------------------------------------
// Name normalisation

void NormalizeProxyColumnNames(TQZProxyColumnInfos* infos) {
  if (!infos) return;
  // Run this after the last info has been added and moved, because it works with the infos'
  // positions and makes names unique among those present.
  NormalizeProxyItemNames<TQZProxyColumnInfo>(
      infos, infos->GetCount(), [infos](int32_t i) { return infos->ProxyAt(i); },
      // The index, not the ID: pass-through infos are moved, so the two differ.
      [](int32_t i, TQZProxyColumnInfo*) { return static_cast<uint32_t>(i); }, "COL",
      infos->Options());
}

// ---------------------------------------------------------------------------------------
// Generation

namespace {

// A pass-through info of an input column (token -1, optional), moved to index (nothing when
// index is -1).
void AddThroughInfo(TQZDeriveProxyColumnInfos* infos, IQZColumnInfo* source,
                    TQZProxyDeriveType deriveType, int32_t index) {
  // The cast needs a collection whose items are derive infos, and source must not be nil as its
  // properties are read below.
  auto* info = static_cast<TQZDeriveProxyColumnInfo*>(infos->AddInfo(deriveType));
  info->SetSource(source);
  info->SetToken(-1);
  info->SetRequiredType(prtOptional);
  info->SetDataType(source->get_DataType());
  info->SetDataKind(source->get_DataKind());
  info->SetDefaultUsageType(source->get_DefaultUsageType());
  // Starts from the source's default usage, not its current one, so a usage changed on the input
  // is not carried over.
  info->SetUsageType(source->get_DefaultUsageType());
  // Originals and parents get no "#", so "Amount" keeps that exact name.
  info->SetNameBase(source->get_Name());
  info->SetDisplayName(source->get_DisplayName());
  // Moved last, once the info is filled in; a negative index leaves it where Add put it.
  if (index >= 0) info->SetIndex(index);
}

void AddThroughInfos(TQZDeriveProxyColumnInfos* infos, TQZDeriveProxyColumnInfoItemsBuilder* items,
                     TQZDerivedProxyProduceType defaultProduceType) {
  const int32_t n = items->get_Count();
  // Reads the child list afresh at each call. That matters because every inserted info can shift
  // the children's indexes, so places worked out before the loop would go stale.
  auto children = [items](int32_t i) { return items->BuilderObject(i)->Children(); };
  for (int32_t i = 0; i < n; ++i) {
    TQZProxyDeriveType deriveType = pdtOriginal;
    // Also sets deriveType, which tells whether the column passes through as an original or as the
    // parent of its children.
    const int32_t index = ProxyThroughPlace(i, n, children, defaultProduceType, deriveType);
    if (index == kNoProxyThroughInfo) continue;
    AddThroughInfo(infos, items->BuilderObject(i)->get_Source().get(), deriveType, index);
  }
}

}  // namespace

void TQZDeriveProxyColumnFamily::AddThroughInfos(TInfos* infos, TInfosBuilder* builder,
                                                 TQZDerivedProxyProduceType defaultProduceType) {
  // The qualifier is required: inside the class the plain name finds this member and hides the
  // namespace function. ItemsBuilderObject creates the builders if no delegate asked for them, so
  // input columns without children are still considered.
  qz::AddThroughInfos(infos, builder->ItemsBuilderObject(), defaultProduceType);
}

void TQZDeriveProxyColumnFamily::NormalizeNames(TInfos* infos) { NormalizeProxyColumnNames(infos); }

void GenerateDeriveProxyColumnInfos(TQZDeriveProxyColumnInfos* infos, TQZDerivedViewHook& view,
                                    TQZGenerateProxyMode mode, bool& changed) {
  // The sequence of steps lies in the shared template; the column family supplies the parts
  // specific to columns, such as the two functions above.
  GenerateDeriveProxyInfos(infos, view, mode, changed);
}

void GenerateProxyColumnInfos(TQZProxyColumnInfos* infos, const TQZFireProxyColumnsBorn& fireBorn,
                              TQZGenerateProxyMode mode, bool& changed) {
  // Clearing, the event and the renaming run inside one update bracket, so they belong to a single
  // change of the collection.
  InCollectionUpdate(infos, [&] {
    infos->Clear();
    // Reset before the event, so a true value on return comes from the delegate and not from the
    // rebuild itself.
    changed = false;
    Ref<TQZProxyColumnInfosBuilder> builder = Make<TQZProxyColumnInfosBuilder>(infos);
    // Calling an empty std::function would throw, hence the test. Without a delegate the
    // collection simply stays empty.
    if (fireBorn) fireBorn(builder.get(), mode, changed);
    // Has to follow the event, since only then do all newborns and their provisional names exist.
    NormalizeProxyColumnNames(infos);
  });
}

}  // namespace qz
