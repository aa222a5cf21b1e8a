/*
 * Describes variables by proxy: each info holds a name, type and requirement, and finds the real
 * variable it stands for through a lookup object. That lookup is the owner of the collection, so
 * an info goes from itself to its collection, to the owner, and asks there by its own index. The
 * builder fills a collection with newborn infos, which set their derive type first and their
 * remaining values afterwards. Whether a variable is required is answered by one shared helper,
 * for the extension and for the access reference alike.
 */
#include "data/variables/proxy_variable_infos.h"

#include "core/base/interfaces.h"
#include "core/base/reference.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZProxyVariableInfo

TQZProxyVariableInfos* TQZProxyVariableInfo::ProxyVariableInfos() const noexcept {
  // The result is nil for an info that is in no collection or in one of another class.
  return dynamic_cast<TQZProxyVariableInfos*>(Collection());
}

TQZProxyVariableTargetLookup* TQZProxyVariableInfo::TargetLookup() const noexcept {
  TQZProxyVariableInfos* infos = ProxyVariableInfos();
  // The owner serves as lookup only if it implements that interface; with any other owner the info
  // has no target, and the getters below answer nil or -1.
  return infos ? dynamic_cast<TQZProxyVariableTargetLookup*>(infos->Owner()) : nullptr;
}

void TQZProxyVariableInfo::Initialize(TQZProxyDeriveType deriveType, std::string_view nameBase,
                                      std::string_view displayName, TQZDataType dataType,
                                      TQZUsageType defaultUsageType, int32_t token,
                                      TQZProxyRequiredType requiredType) {
  // The derive type goes in before the name, because IsValidProxyName chooses its rule by it and
  // SetNameBase ends in SetName.
  SetDeriveType(deriveType);
  SetNameBase(nameBase);
  SetDisplayName(displayName);
  SetDataType(dataType);
  SetDefaultUsageType(defaultUsageType);
  SetToken(token);
  SetRequiredType(requiredType);
  ResetPostfix();
}

Ref<IQZProxyVariableInfoAccessReference>
TQZProxyVariableInfo::GetProxyVariableInfoAccessReference() {
  // An existing reference is reused. The cast relies on references of this object being created
  // here, with this class.
  Ref<IQZReference> r = FindOrCreateReference<TQZProxyVariableInfoAccessReference>(this);
  return r ? Ref<IQZProxyVariableInfoAccessReference>(
                 static_cast<IQZProxyVariableInfoAccessReference*>(r.get()))
           : nullptr;
}

// Callers that ask for the plain reference get the proxy one, so both paths share a single object.
Ref<IQZVariableInfoAccessReference> TQZProxyVariableInfo::GetVariableInfoAccessReference() {
  Ref<IQZProxyVariableInfoAccessReference> r = GetProxyVariableInfoAccessReference();
  return r ? Ref<IQZVariableInfoAccessReference>(r.get()) : nullptr;
}

void TQZProxyVariableInfo::GetClassExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) {
  TQZVariableInfo::GetClassExtensionVendors(vendors);
  // The inherited vendors come first; the required extension is then added for every proxy info.
  vendors.push_back(ProxyVariableInfoRequiredExtensionVendor());
}

bool TQZProxyVariableInfo::IsValidProxyName(std::string_view name) const {
  // Newborn names follow a rule of their own, while the other derive types use the general rule
  // for collection names.
  return DeriveType() == pdtNewborn ? IsValidNewbornProxyName(name)
                                    : TQZCollection::IsValidName(name);
}

void TQZProxyVariableInfo::SetNamePostfixOptional(bool value) {
  // The store step tells whether the change has to be announced; otherwise listeners are not
  // disturbed. SetRequiredType works the same way.
  if (StoreNamePostfixOptional(value)) Changed(false);
}

// The base is stored first and yields the full name, which then goes through SetName like any
// other rename.
void TQZProxyVariableInfo::SetNameBase(std::string_view value) { SetName(StoreNameBase(value)); }

void TQZProxyVariableInfo::SetRequiredType(TQZProxyRequiredType value) {
  if (StoreRequiredType(value)) Changed(false);
}

std::string TQZProxyVariableInfo::get_TargetName() { return TargetNameFor(Name()); }

Ref<IQZVariable> TQZProxyVariableInfo::get_Target() {
  TQZProxyVariableTargetLookup* lookup = TargetLookup();
  // The index is read at the time of the call, so the lookup has to count its targets in the order
  // of this collection.
  return lookup ? lookup->FindProxyTarget(GetIndex()) : nullptr;
}

int32_t TQZProxyVariableInfo::get_TargetVariableIndex() {
  TQZProxyVariableTargetLookup* lookup = TargetLookup();
  return lookup ? lookup->FindProxyTargetIndex(GetIndex()) : -1;
}

// ---------------------------------------------------------------------------------------
// TQZProxyVariableInfos

bool TQZProxyVariableInfos::IsValidItemName(TQZCollectionItem* item, std::string_view name) const {
  // The rule depends on the item's derive type, so the item decides; other items fall back to the
  // inherited check.
  if (auto* info = dynamic_cast<TQZProxyVariableInfo*>(item)) return info->IsValidProxyName(name);
  return TQZVariableInfos::IsValidItemName(item, name);
}

TQZProxyVariableInfo* TQZProxyVariableInfos::AddInfo(TQZProxyDeriveType deriveType) {
  auto* info = static_cast<TQZProxyVariableInfo*>(Add());
  // The derive type is set at once, so that a name assigned later is judged by the right rule.
  info->SetDeriveType(deriveType);
  return info;
}

bool TQZProxyVariableInfos::AllSatisfied() {
  // An empty collection counts as satisfied, and the search stops at the first info that is not.
  // The count is read once, so Satisfied must not add or remove items.
  for (int32_t i = 0, n = GetCount(); i < n; ++i)
    if (!ProxyAt(i)->Satisfied()) return false;
  return true;
}

void NormalizeProxyVariableNames(TQZProxyVariableInfos* infos) {
  // A nil collection is accepted and left alone.
  if (!infos) return;
  // The optional postfixes compare with letter case ignored, although the collection's names
  // are case-sensitive: a published name must not differ from another one only in case.
  NormalizeProxyItemNames<TQZProxyVariableInfo>(
      infos, infos->GetCount(), [infos](int32_t i) { return infos->ProxyAt(i); },
      [](int32_t, TQZProxyVariableInfo* info) { return static_cast<uint32_t>(info->ID()); },
      infos->ItemBaseName(), {coIdentifiers});
}

// ---------------------------------------------------------------------------------------
// Extensions

Ref<IQZProxyVariableInfo> TQZProxyVariableInfoExtension::GetProxyVariableInfoValue() {
  return OwnerAs<IQZProxyVariableInfo>();
}

bool TQZProxyVariableInfoRequiredExtension::get_Required() {
  // The access reference uses the same helper, so both give the same answer for one info.
  return ProxyRequiredOf(GetProxyVariableInfoValue());
}

namespace {
std::atomic<IQZExtensionVendor*> gRequiredVendor{nullptr};  // counted
}  // namespace

Ref<IQZExtensionVendor> ProxyVariableInfoRequiredExtensionVendor() {
  // All infos share one vendor, kept in gRequiredVendor.
  return SharedExtensionVendor<TQZProxyVariableInfoRequiredExtensionVendor,
                               IQZProxyVariableInfoRequiredExtensionVendor>(gRequiredVendor);
}

// Gives back the count held by the global pointer; call it when the proxy infos are no longer in
// use.
void FinalizeProxyVariableInfos() noexcept { ReleaseSharedExtensionVendor(gRequiredVendor); }

// ---------------------------------------------------------------------------------------
// Access reference

bool TQZProxyVariableInfoAccessReference::get_Required() {
  return ProxyRequiredOf(GetProxyVariableInfo());
}

// ---------------------------------------------------------------------------------------
// TQZProxyVariableInfosBuilder

TQZProxyVariableInfosBuilder::TQZProxyVariableInfosBuilder(TQZProxyVariableInfos* infos)
    : fHold(infos ? Ref<IQZProxyVariableInfos>(static_cast<IQZProxyVariableInfos*>(infos))
                  : nullptr),
      fInfos(infos) {}

TQZProxyVariableInfo* TQZProxyVariableInfosBuilder::AddNewborn(int32_t token, std::string_view name,
                                                               std::string_view displayName,
                                                               TQZDataType dataType,
                                                               TQZUsageType defaultUsageType,
                                                               TQZProxyRequiredType requiredType) {
  // The builder must have been given a collection. Its fHold reference keeps that collection alive
  // while fInfos is used as a plain pointer.
  TQZProxyVariableInfo* info = fInfos->AddInfo(pdtNewborn);
  // An empty display name is replaced by the name: with name "Total" and display name "" the
  // variable is shown as "Total".
  info->Initialize(pdtNewborn, name, displayName.empty() ? name : displayName, dataType,
                   defaultUsageType, token, requiredType);
  return info;
}

Ref<IQZProxyVariableDefBuilder> TQZProxyVariableInfosBuilder::AddVariableDef() {
  TQZProxyVariableInfo* info = fInfos->AddInfo(pdtNewborn);
  // Only the derive type and the requirement are set here; the caller supplies the name, the data
  // type and the rest through the returned builder.
  info->SetRequiredType(prtRequired);
  return Ref(info->DefIntf());
}

// Same path as AddVariableUsage, but with the default usage type left at utUnspecified.
Ref<IQZProxyVariableDef> TQZProxyVariableInfosBuilder::AddVariable(
    int32_t token, std::string_view name, std::string_view displayName, TQZDataType dataType,
    TQZProxyRequiredType requiredType) {
  return Ref<IQZProxyVariableDef>(
      AddNewborn(token, name, displayName, dataType, utUnspecified, requiredType)->DefIntf());
}

Ref<IQZProxyVariableDef> TQZProxyVariableInfosBuilder::AddVariableUsage(
    int32_t token, std::string_view name, std::string_view displayName, TQZDataType dataType,
    TQZUsageType defaultUsageType, TQZProxyRequiredType requiredType) {
  return Ref<IQZProxyVariableDef>(
      AddNewborn(token, name, displayName, dataType, defaultUsageType, requiredType)->DefIntf());
}

}  // namespace qz
