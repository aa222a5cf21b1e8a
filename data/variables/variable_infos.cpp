/*
 * Implements the variable description without a value: setters that copy data from another
 * variable, the weak references to a variable, and its stored form. Copies go through the
 * notifying setters, except where a silent store is asked for. The access reference finds the
 * object again on each call, so it goes quiet once the variable is gone. The published classes
 * must be registered through RegisterVariableInfos.
 */
#include "data/variables/variable_infos.h"

#include "config/published_props.h"
#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "data/extensions/extensions.h"
#include "data/table/item_infos.h"
#include "data/table/output_column_defs.h"

namespace qz {

// The stored form of the extension list of a variable.
TQZExtensionListScheme& TQZVariableInfo::ExtensionListScheme() {
  // A function-local static is built once, on the first call, so callers share one scheme and no
  // order of static initialisation across modules matters.
  static TQZExtensionListScheme scheme("TQZVariableInfoExtensionsEx");
  return scheme;
}

namespace {
Ref<IQZConfigSchemeType> ExtensionListType() {
  return TQZVariableInfo::ExtensionListScheme().ListType();
}

TQZVariableInfo* VariableObjectOf(IUnknown* intf) {
  return ItemObjectOf<TQZVariableInfo, IQZVariableInfo>(intf);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZVariableInfo

TQZVariableInfos* TQZVariableInfo::VariableInfos() const noexcept {
  // The cast gives null for an item in no collection or in one of another kind, so callers must
  // test the result.
  return dynamic_cast<TQZVariableInfos*>(Collection());
}

void TQZVariableInfo::SetUsable(bool value) {
  // Comparing with the present state keeps a more specific usage: utKey with true stays utKey,
  // while utUnspecified with true becomes utActive.
  if (value != get_Usable()) SetUsageType(value ? utActive : utUnspecified);
}

void TQZVariableInfo::AssignVariableInfo(IQZVariableInfo* source, bool resetUsage) {
  if (!source) return;
  TQZCollection* collection = NamedCollection();
  TQZCollectionUpdateBracket bracket(collection);
  // A variable published by derived variables gives the name its output variable takes.
  Ref<IQZCustomProxyVariableInfo> proxy = Ref<IUnknown>(source).As<IQZCustomProxyVariableInfo>();
  const std::string name = proxy ? proxy->get_TargetName() : source->get_Name();
  // The search covers the whole collection. When it holds "Rate" already, an item "VAR2" assigned
  // from a source "Rate" stays "VAR2" instead of raising a duplicate name error, and the fields
  // below are still copied.
  if (!collection || !collection->FindItemByNameInternal(name)) SetName(name);
  SetDisplayName(source->get_DisplayName());
  SetDataType(source->get_DataType());
  SetDefaultUsageType(source->get_DefaultUsageType());
  // Reads the field that the setter above has just stored, so this must come after it. A source
  // with default utGroup gives usage utGroup, whatever the source's own usage is.
  if (resetUsage) SetUsageType(DefaultUsageToUsage(fDefaultUsageType));
}

void TQZVariableInfo::AssignChainedExtensions(IQZVariableInfo* source, uint8_t mode) {
  UpdateExtensionsFrom(CreateChainedExtensionHelper(GetExtensions().get()).get(), source, mode);
}

void TQZVariableInfo::AssignDefaultUsageType(IQZVariableInfo* source, bool notify,
                                             bool keepUserSet) {
  // An origin other than iotUnspecified counts as set by the user, and keepUserSet then protects
  // the present default.
  if (!source || (keepUserSet && fOriginType != iotUnspecified)) return;
  if (notify) {
    SetDefaultUsageType(source->get_DefaultUsageType());
  } else {
    // Written straight to the field, so the collection hears nothing of it.
    fDefaultUsageType = source->get_DefaultUsageType();
  }
}

Ref<IQZVariableInfoReference> TQZVariableInfo::GetVariableInfoReference() {
  return ItemReferenceAs<IQZVariableInfoReference, TQZVariableInfoReference>(this);
}

Ref<IQZVariableInfoAccessReference> TQZVariableInfo::GetVariableInfoAccessReference() {
  return ItemReferenceAs<IQZVariableInfoAccessReference, TQZVariableInfoAccessReference>(this);
}

Ref<IQZVariableInfos> TQZVariableInfo::GetVariableInfos() {
  TQZVariableInfos* infos = VariableInfos();
  return infos ? Ref<IQZVariableInfos>(static_cast<IQZVariableInfos*>(infos)) : nullptr;
}

// ---------------------------------------------------------------------------------------
// References

Ref<IUnknown> TQZVariableInfoAccessReference::GetScope() {
  TQZVariableInfo* object = VariableObjectOf(GetVariableInfo().get());
  // A target that is gone gives a null collection, and the answer is then a nil scope.
  return CollectionOwnerScope(object ? object->NamedCollection() : nullptr);
}

void TQZVariableInfoAccessReference::NotifyChanged() {
  if (TQZVariableInfo* object = VariableObjectOf(GetVariableInfo().get())) object->Changed(false);
}

// ---------------------------------------------------------------------------------------
// Persistence

QZ_PUBLISHED_PROPERTIES(
    TQZVariableInfo, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority),
    Prop<&TQZVariableInfo::DataType, &TQZVariableInfo::SetDataType>("DataType")
        .Caption("Тип данных"),
    Prop<&TQZVariableInfo::DefaultUsageType, &TQZVariableInfo::SetDefaultUsageType>(
        "DefaultUsageType")
        .Caption("Назначение по умолчанию"),
    Prop<&TQZVariableInfo::GetStoredUsageType, &TQZVariableInfo::SetUsageType>("UsageType")
        .Caption("Назначение"),
    Prop<&TQZVariableInfo::OriginType, &TQZVariableInfo::SetOriginType>("OriginType")
        .Default(iotUnspecified)
        .Caption("Происхождение"),
    Prop<&TQZVariableInfo::Usable, &TQZVariableInfo::SetUsable>("Usable").Stored(false),
    ChildElement<&TQZVariableInfo::LoadExtensions, &TQZVariableInfo::SaveExtensions>(
        "Extensions", &ExtensionListType, false, true)
        .Caption("Расширения"))

namespace {
// The items of a variable collection: "Item" elements of the variable's type.
void DefineVariableInfos(IQZPublishedConfigSchemeTypeBuilder* builder) {
  // The item class decides which properties an element of the collection is read and written with.
  DefineCollectionItems(builder, TQZVariableInfo::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZVariableInfos::PublishedClass() {
  static const TQZPublishedClass cls(&TQZVariableInfos::StaticClass, {}, &DefineVariableInfos);
  return cls;
}

void RegisterVariableInfos() { RegisterPublishedClasses<TQZVariableInfo, TQZVariableInfos>(); }

}  // namespace qz
