/*
 * Builds the variable infos of a derived proxy from the variables of its source. The infos builder
 * creates its items builder on first use, and that one makes one item builder per source variable.
 * Child variables are added through an item builder, which passes each to AddDeriveInfo on the
 * shared collection and also records it in its own list of children. Through infos, which carry
 * the source variable itself, are placed by looking at those recorded children, so children have
 * to be added first. A child's name is recomputed from its base name whenever its postfix settings
 * change.
 */
#include "data/variables/derive_proxy_variable_infos.h"

#include "core/errors/except_utils.h"
#include "data/table/item_infos.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZDeriveProxyVariableInfo

void TQZDeriveProxyVariableInfo::RebuildChildName() {
  // Infos of other derive types keep the name Initialize gave them, so changing a postfix on them
  // does not touch the name.
  if (DeriveType() != pdtChild) return;
  SetName(ChildName(NameBase(), NamePostfixOptional()));
}

// The postfix is stored before the rebuild because RebuildChildName takes no argument and works
// from the info's current state.
void TQZDeriveProxyVariableInfo::SetNamePostfix(std::string_view value) {
  StoreNamePostfix(value);
  RebuildChildName();
}

// The base setter has to run first, since the rebuild reads the flag back through
// NamePostfixOptional().
void TQZDeriveProxyVariableInfo::SetNamePostfixOptional(bool value) {
  TQZProxyVariableInfo::SetNamePostfixOptional(value);
  RebuildChildName();
}

// Unlike the name, the display name is set whatever the derive type is; AddDeriveInfo calls this
// for children alone.
void TQZDeriveProxyVariableInfo::SetDisplayNamePostfix(std::string_view value) {
  SetDisplayName(StoreDisplayNamePostfix(value, NameBase()));
}

bool TQZDeriveProxyVariableInfo::IsValidProxyName(std::string_view name) const {
  return DeriveType() == pdtChild ? IsValidChildProxyNameDigitPostfix(name)
                                  : TQZProxyVariableInfo::IsValidProxyName(name);
}

// Extensions found through the source for this derive type win; the info's own are the fallback
// when that lookup gives null.
Ref<IQZExtensions> TQZDeriveProxyVariableInfo::get_Extensions() {
  if (Ref<IQZExtensions> extensions = SourceExtensions(DeriveType())) return extensions;
  return GetExtensions();
}

void TQZDeriveProxyVariableInfo::DoDispose() {
  ReleaseSource();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZDeriveProxyVariableInfos

TQZDeriveProxyVariableInfo* TQZDeriveProxyVariableInfos::AddDeriveInfo(
    int32_t token, TQZProxyDeriveType deriveType, IQZVariableInfo* source,
    std::string_view namePostfix, std::string_view displayNamePostfix, TQZDataType dataType,
    TQZUsageType defaultUsageType, TQZProxyRequiredType requiredType) {
  // The cast is unchecked, so AddInfo must create a TQZDeriveProxyVariableInfo for each derive
  // type passed here. The source is dereferenced below and must not be null.
  auto* info = static_cast<TQZDeriveProxyVariableInfo*>(AddInfo(deriveType));
  info->SetSource(source);
  const std::string displayName = source->get_DisplayName();
  info->Initialize(deriveType, source->get_Name(), displayName, dataType, defaultUsageType, token,
                   requiredType);
  // Postfixes come after Initialize because both setters build on NameBase(), and Initialize is
  // what receives the source's name. For other derive types the two postfix arguments are ignored.
  if (deriveType == pdtChild) {
    info->SetNamePostfix(namePostfix);
    info->SetDisplayNamePostfix(displayNamePostfix);
  }
  return info;
}

void TQZDeriveProxyVariableInfos::DoDispose() {
  fSourceVariableInfos = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZDeriveProxyVariableInfoItemBuilder

TQZDeriveProxyVariableInfoItemBuilder::TQZDeriveProxyVariableInfoItemBuilder(
    TQZDeriveProxyVariableInfoItemsBuilder* itemsBuilder, TQZDeriveProxyVariableInfos* infos,
    IQZVariableInfo* source, int32_t sourceIndex)
    : fItemsBuilder(itemsBuilder),
      fHold(infos
                ? Ref<IQZDeriveProxyVariableInfos>(static_cast<IQZDeriveProxyVariableInfos*>(infos))
                : nullptr),
      fInfos(infos),
      fSource(Ref(source)),
      fSourceIndex(sourceIndex) {}

// Children are always added as prtRequired. Recording the new info in fChildren matters as much as
// adding it, because AddThroughInfo reads these lists to choose a place.
TQZDeriveProxyVariableInfo* TQZDeriveProxyVariableInfoItemBuilder::Add(
    int32_t token, TQZDataType dataType, TQZUsageType defaultUsageType,
    std::string_view namePostfix, std::string_view displayNamePostfix) {
  TQZDeriveProxyVariableInfo* info =
      fInfos->AddDeriveInfo(token, pdtChild, fSource.get(), namePostfix, displayNamePostfix,
                            dataType, defaultUsageType, prtRequired);
  fChildren.Add(info->DeriveIntf());
  return info;
}

TQZDeriveProxyVariableInfo* TQZDeriveProxyVariableInfoItemBuilder::AddThroughInfo(
    TQZProxyRequiredType requiredType, TQZDerivedProxyProduceType defaultProduceType) {
  // Later sources are known through the owning items builder; without it this source is
  // taken as the last one.
  TQZDeriveProxyVariableInfoItemsBuilder* items = fItemsBuilder;
  // The index and count must describe the same list: index 2 of 3 with an owner, for example, but
  // 0 of 1 without one, even if fSourceIndex is 2.
  const int32_t index = items ? fSourceIndex : 0;
  const int32_t count = items ? items->get_Count() : 1;
  // Without an owner the index is ignored, as the one source being considered is this builder's
  // own.
  auto children = [this, items](int32_t i) {
    return items ? items->ItemObject(i)->Children() : Children();
  };
  // Starts as pdtOriginal; the value it holds after ProxyThroughPlace is the derive type the new
  // info gets.
  TQZProxyDeriveType deriveType = pdtOriginal;
  const int32_t place = ProxyThroughPlace(index, count, children, defaultProduceType, deriveType);
  // No info is wanted for this source, so nothing is added and callers get null.
  if (place == kNoProxyThroughInfo) return nullptr;
  TQZDeriveProxyVariableInfo* info =
      fInfos->AddDeriveInfo(-1, deriveType, fSource.get(), {}, {}, fSource->get_DataType(),
                            fSource->get_DefaultUsageType(), requiredType);
  // A place of zero or more moves the new info to that index, so 2 leads to SetIndex(2). Any other
  // negative place leaves it where AddInfo put it.
  if (place >= 0) info->SetIndex(place);
  return info;
}

// Adds a child with token 0 and no postfixes that keeps the source's default usage, whereas the
// overloads below without a usage parameter start as utActive.
Ref<IQZDeriveProxyVariableDefBuilder> TQZDeriveProxyVariableInfoItemBuilder::AddVariableDef() {
  return Ref(
      Add(0, fSource->get_DataType(), fSource->get_DefaultUsageType(), {}, {})->DeriveDefIntf());
}

namespace {
Ref<IQZDeriveProxyVariableDef> DefOf(TQZDeriveProxyVariableInfo* info) {
  return Ref<IQZDeriveProxyVariableDef>(info->DeriveDefIntf());
}
}  // namespace

// The empty display postfix is still passed on, so the display name goes through
// SetDisplayNamePostfix here too.
Ref<IQZDeriveProxyVariableDef> TQZDeriveProxyVariableInfoItemBuilder::AddVariableNamed(
    int32_t token, std::string_view namePostfix) {
  return DefOf(Add(token, fSource->get_DataType(), utActive, namePostfix, {}));
}

Ref<IQZDeriveProxyVariableDef> TQZDeriveProxyVariableInfoItemBuilder::AddVariableNamedDisplay(
    int32_t token, std::string_view namePostfix, std::string_view displayNamePostfix) {
  return DefOf(Add(token, fSource->get_DataType(), utActive, namePostfix, displayNamePostfix));
}

Ref<IQZDeriveProxyVariableDef> TQZDeriveProxyVariableInfoItemBuilder::AddVariableType(
    int32_t token, TQZDataType dataType, std::string_view namePostfix) {
  return DefOf(Add(token, dataType, utActive, namePostfix, {}));
}

Ref<IQZDeriveProxyVariableDef> TQZDeriveProxyVariableInfoItemBuilder::AddVariableTypeDisplay(
    int32_t token, TQZDataType dataType, std::string_view namePostfix,
    std::string_view displayNamePostfix) {
  return DefOf(Add(token, dataType, utActive, namePostfix, displayNamePostfix));
}

// The caller chooses both data type and default usage, so nothing but the names is taken from the
// source.
Ref<IQZDeriveProxyVariableDef> TQZDeriveProxyVariableInfoItemBuilder::AddVariableTypeUsage(
    int32_t token, TQZDataType dataType, TQZUsageType defaultUsageType,
    std::string_view namePostfix) {
  return DefOf(Add(token, dataType, defaultUsageType, namePostfix, {}));
}

Ref<IQZDeriveProxyVariableDef> TQZDeriveProxyVariableInfoItemBuilder::AddVariableTypeUsageDisplay(
    int32_t token, TQZDataType dataType, TQZUsageType defaultUsageType,
    std::string_view namePostfix, std::string_view displayNamePostfix) {
  return DefOf(Add(token, dataType, defaultUsageType, namePostfix, displayNamePostfix));
}

Ref<IQZDeriveProxyVariableDef> TQZDeriveProxyVariableInfoItemBuilder::AddVariableUsage(
    int32_t token, TQZUsageType defaultUsageType, std::string_view namePostfix) {
  return DefOf(Add(token, fSource->get_DataType(), defaultUsageType, namePostfix, {}));
}

Ref<IQZDeriveProxyVariableDef> TQZDeriveProxyVariableInfoItemBuilder::AddVariableUsageDisplay(
    int32_t token, TQZUsageType defaultUsageType, std::string_view namePostfix,
    std::string_view displayNamePostfix) {
  return DefOf(
      Add(token, fSource->get_DataType(), defaultUsageType, namePostfix, displayNamePostfix));
}

// ---------------------------------------------------------------------------------------
// TQZDeriveProxyVariableInfoItemsBuilder

TQZDeriveProxyVariableInfoItemsBuilder::TQZDeriveProxyVariableInfoItemsBuilder(
    TQZDeriveProxyVariableInfos* infos, IQZVariableInfos* sourceInfos)
    : fSourceInfos(Ref(sourceInfos)) {
  // A null source collection counts as empty and gives a builder without items.
  const int32_t n = sourceInfos ? sourceInfos->get_Count() : 0;
  fItems.reserve(static_cast<size_t>(n));
  // The index given to each item builder equals its position in fItems; AddThroughInfo depends on
  // this to find the sources around it.
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZVariableInfo> source = sourceInfos->VariableInfoAt(i);
    fItems.push_back(Make<TQZDeriveProxyVariableInfoItemBuilder>(this, infos, source.get(), i));
  }
}

// The items point back here without owning a count. Once cleared, a surviving item builder handles
// its source as the single one in AddThroughInfo instead of following a dangling pointer.
TQZDeriveProxyVariableInfoItemsBuilder::~TQZDeriveProxyVariableInfoItemsBuilder() {
  // An engine may keep an item builder longer than its owner.
  for (const auto& item : fItems) item->fItemsBuilder = nullptr;
}

// Goes through the sources in order and ignores the returned infos, which may be null.
void TQZDeriveProxyVariableInfoItemsBuilder::AddThroughInfos(
    TQZProxyRequiredType requiredType, TQZDerivedProxyProduceType defaultProduceType) {
  for (const auto& item : fItems) item->AddThroughInfo(requiredType, defaultProduceType);
}

Ref<IUnknown> TQZDeriveProxyVariableInfoItemsBuilder::getItem(int32_t index) {
  Ref<IQZDeriveProxyVariableInfoItemBuilder> item = ItemBuilderAt(index);
  return Ref<IUnknown>(item.get());
}

Ref<IQZDeriveProxyVariableInfoItemBuilder> TQZDeriveProxyVariableInfoItemsBuilder::ItemBuilderAt(
    int32_t index) {
  // With three items, both -1 and 3 take the error path. With no items every index does, and the
  // reported upper bound is -1.
  if (index < 0 || index >= get_Count())
    CreateIndexError(this, "Items", index, 0, get_Count() - 1)->Raise();
  return Ref<IQZDeriveProxyVariableInfoItemBuilder>(ItemObject(index));
}

// Items are judged by the source variable they stand for, not by the usage of the children derived
// from it.
int32_t TQZDeriveProxyVariableInfoItemsBuilder::CountByUsage(TQZUsageTypes usageTypes) {
  return CountItemsOfUsage(
      get_Count(), [this](int32_t i) { return ItemObject(i)->get_Source(); }, usageTypes);
}

// Gives positions that ItemBuilderAt accepts. If the usage types of sources 0 and 2 are in the set
// and that of source 1 is not, the result holds 0 and 2.
std::vector<int32_t> TQZDeriveProxyVariableInfoItemsBuilder::IndicesByUsage(
    TQZUsageTypes usageTypes) {
  return ItemIndexesWhere(
      get_Count(), [this](int32_t i) { return ItemObject(i)->get_Source(); },
      [usageTypes](const Ref<IQZVariableInfo>& source) {
        return usageTypes.Contains(source->get_UsageType());
      });
}

// ---------------------------------------------------------------------------------------
// TQZDeriveProxyVariableInfosBuilder

TQZDeriveProxyVariableInfosBuilder::TQZDeriveProxyVariableInfosBuilder(
    TQZDeriveProxyVariableInfos* infos, IQZVariableInfos* sourceInfos)
    : TQZForward(infos), fDeriveInfos(infos), fSourceInfos(Ref(sourceInfos)) {}

// Gives back the count the slot has held since publication; the slot stays null if the items
// builder was never requested.
TQZDeriveProxyVariableInfosBuilder::~TQZDeriveProxyVariableInfosBuilder() {
  if (TQZDeriveProxyVariableInfoItemsBuilder* items = fItemsBuilder.exchange(nullptr))
    items->Release();
}

// Returns a borrowed pointer that stays valid while this builder lives. The acquire load lets a
// thread that finds the pointer also see the finished object behind it.
TQZDeriveProxyVariableInfoItemsBuilder* TQZDeriveProxyVariableInfosBuilder::ItemsBuilderObject() {
  if (TQZDeriveProxyVariableInfoItemsBuilder* items = fItemsBuilder.load(std::memory_order_acquire))
    return items;
  Ref<TQZDeriveProxyVariableInfoItemsBuilder> fresh =
      Make<TQZDeriveProxyVariableInfoItemsBuilder>(fDeriveInfos, fSourceInfos.get());
  fresh->AddRef();  // the count the slot holds when published
  // Several threads may get this far, but one object is published. A losing thread releases the
  // slot's count here and the local Ref drops the other, which destroys its spare object.
  PublishOnce(fItemsBuilder, fresh.get(),
              [](TQZDeriveProxyVariableInfoItemsBuilder* loser) { loser->Release(); });
  // Read from the slot again rather than returning fresh, which may have lost and would then die
  // with this call.
  return fItemsBuilder.load(std::memory_order_acquire);
}

// Wraps the borrowed pointer in a counted reference, so a caller may keep the items builder after
// this object is gone.
Ref<IQZDeriveProxyVariableInfoItemsBuilder> TQZDeriveProxyVariableInfosBuilder::get_ItemsBuilder() {
  return Ref<IQZDeriveProxyVariableInfoItemsBuilder>(ItemsBuilderObject());
}

// ---------------------------------------------------------------------------------------
// Generation

void TQZDeriveProxyVariableFamily::AddThroughInfos(TInfos* /*infos*/, TInfosBuilder* builder,
                                                   TQZDerivedProxyProduceType defaultProduceType) {
  // Through infos are added as prtOptional, while explicitly added children are prtRequired.
  builder->ItemsBuilderObject()->AddThroughInfos(prtOptional, defaultProduceType);
}

void TQZDeriveProxyVariableFamily::NormalizeNames(TInfos* infos) {
  NormalizeProxyVariableNames(infos);
}

// The shared generation routine drives the hook in gpmGenerate mode; its changed flag is not
// passed on to the caller.
void GenerateDeriveProxyVariableInfos(TQZDeriveProxyVariableInfos* infos,
                                      TQZDeriveVariablesHook& hook) {
  bool changed = false;
  GenerateDeriveProxyInfos(infos, hook, gpmGenerate, changed);
}

}  // namespace qz
