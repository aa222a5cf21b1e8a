/*
 * Binds a stored name to an item of the owner's list and hands that item out while the owner
 * accepts its data type. A read goes through Target, which uses the held reference or has Resolve
 * look the name up through the subclass's FindTarget. Setters change the state through Mutate,
 * which raises fVersion so that a lookup already running drops its result. Methods copy what they
 * need under fLock, release it, call the owner or the item, and lock again to store. The shared
 * class keeps the state, while the variable and field links supply the owner's list, type rule and
 * notice.
 */
#include "model/control/reference_links.h"

#include <utility>

#include "config/published_props.h"
#include "core/errors/except_utils.h"

namespace qz {

// The column test comes first, so a target answering both interfaces gets its column type.
// TQZFieldInfoLink::get_Variable ranks them the same way.
TQZDataType LinkTargetDataType(IUnknown* target) {
  if (!target) return dtNone;
  if (Ref<IQZColumnInfo> column = Ref<IUnknown>(target).As<IQZColumnInfo>())
    return column->get_DataType();
  if (Ref<IQZVariableInfo> variable = Ref<IUnknown>(target).As<IQZVariableInfo>())
    return variable->get_DataType();
  return dtNone;
}

namespace {
// Nil means either no reference or one whose item is gone; Target tests the reference itself to
// tell the two apart.
Ref<IQZCollectionItem> ItemOf(IQZItemReference* reference) {
  if (!reference) return nullptr;
  Ref<IQZItem> item = reference->GetItemTarget();
  return item ? item.As<IQZCollectionItem>() : nullptr;
}
}  // namespace

// ---------------------------------------------------------------------------------------

std::string TQZCustomInfoLink::StoredName() {
  std::lock_guard guard(fLock);
  return fName;
}

bool TQZCustomInfoLink::HoldsReference() {
  std::lock_guard guard(fLock);
  return static_cast<bool>(fReference);
}

// The local Ref keeps the reference object alive after the lock is released, even if a setter
// replaces fReference before ItemOf runs. The type is not tested, so a refused target is returned
// too.
Ref<IQZCollectionItem> TQZCustomInfoLink::LiveTarget() {
  Ref<IQZItemReference> reference;
  {
    std::lock_guard guard(fLock);
    reference = fReference;
  }
  return ItemOf(reference.get());
}

// Without an owner nothing is accepted, so Target answers nil even while a live reference is held.
bool TQZCustomInfoLink::Accepts(IQZCollectionItem* target) {
  return target && HasController() && ControllerAllows(LinkTargetDataType(target));
}

void TQZCustomInfoLink::Store(Ref<IQZItemReference> reference, std::string name) {
  Mutate([&] {
    fReference = std::move(reference);
    fName = std::move(name);
  });
}

bool TQZCustomInfoLink::ChangeName(std::string_view value) {
  bool changed = false;
  // Mutate raises fVersion even for an equal name, so a Resolve running at that moment does not
  // publish and a later read repeats the lookup.
  Mutate([&] {
    if (fName == value) return;
    fReference = nullptr;
    fName = std::string(value);
    changed = true;
  });
  return changed;
}

bool TQZCustomInfoLink::ChangeSocketGuid(TGUID& field, const TGUID& value) {
  bool changed = false;
  Mutate([&] {
    if (field == value) return;
    fReference = nullptr;
    field = value;
    changed = true;
  });
  return changed;
}

bool TQZCustomInfoLink::ChangeSocketTarget(TGUID& field, Ref<IQZItemReference> reference,
                                           std::string name, const TGUID& guid) {
  bool changed = false;
  Mutate([&] {
    // With the same reference held, the name "x" and an all-zero field, the call stores everything
    // again and returns true, which fills in the port. With a nil reference, an empty name and an
    // all-zero field it returns false.
    const bool zero = field == TGUID{};
    if (fReference.get() != reference.get() || (reference && (fName.empty() || zero)) ||
        (!reference && (!fName.empty() || !zero))) {
      fReference = std::move(reference);
      fName = std::move(name);
      field = guid;
      changed = true;
    }
  });
  return changed;
}

Ref<IQZCollectionItem> TQZCustomInfoLink::Target() {
  Ref<IQZItemReference> reference;
  bool named = false;
  {
    std::lock_guard guard(fLock);
    reference = fReference;
    named = !fName.empty();
  }
  if (reference) {
    if (Ref<IQZCollectionItem> target = ItemOf(reference.get()))
      return Accepts(target.get()) ? target : nullptr;
    // Gone: forget it (unless someone replaced it meanwhile) and look the name up again.
    {
      std::lock_guard guard(fLock);
      // fVersion is not raised here: the name is unchanged, so a lookup running in another thread
      // may still publish.
      if (fReference.get() == reference.get()) fReference = nullptr;
    }
  } else if (!named) {
    return nullptr;
  }
  // With empty options a failed read neither raises nor loses the name, so the next read tries
  // again. Resolve publishes only an accepted target, hence no second Accepts.
  Resolve({}, true);
  return LiveTarget();
}

// Neither resolves nor tests the type: an integer "i1" refused beside a float reads as a nil
// variable but still answers its name.
std::string TQZCustomInfoLink::TargetName() {
  if (Ref<IQZCollectionItem> target = LiveTarget()) return target->get_Name();
  return StoredName();
}

// On false, dataType is left as it was. A link that is named but not yet resolved also answers
// false.
bool TQZCustomInfoLink::GetLinkedDataType(TQZDataType& dataType) {
  Ref<IQZCollectionItem> target = LiveTarget();
  if (!target) return false;
  dataType = LinkTargetDataType(target.get());
  return true;
}

void TQZCustomInfoLink::Resolve(TQZLinkResolveOptions options, bool checkType) {
  std::string name;
  uint64_t version = 0;
  {
    // Name and version are taken together. FindTarget reads the name again by itself, and the
    // version check discards an answer found for a newer one.
    std::lock_guard guard(fLock);
    name = fName;
    version = fVersion;
  }
  // An empty link is no failure: nothing is raised even with lroRaiseError.
  if (name.empty()) return;
  Ref<IQZCollectionItem> target = FindTarget();
  const TQZMessage<1>* failure = nullptr;
  if (!target) {
    failure = &NotFoundMessage();
  } else if (checkType && !Accepts(target.get())) {
    failure = &TypeMessage();
  } else {
    Ref<IQZItemReference> reference = ReferenceOf(target.get());
    std::lock_guard guard(fLock);
    // A link changed while the lookup ran keeps its new state.
    if (fVersion == version) fReference = std::move(reference);
    return;
  }
  if (options.Contains(lroClearName)) {
    std::lock_guard guard(fLock);
    if (fVersion == version) {
      fName.clear();
      // The name has changed, so a parallel lookup of the old one must not publish.
      ++fVersion;
    }
  }
  // Raised last, from the local copy of the name: a refused "s" with both options leaves an empty
  // name, yet the message still begins with "s".
  if (options.Contains(lroRaiseError)) CreateSenderErrorFmt(this, *failure, {name})->Raise();
}

void TQZCustomInfoLink::SetTarget(IUnknown* value) {
  // Reference and name are fetched before Mutate because fLock is not recursive; a callee reading
  // this link under it would block.
  Ref<IQZItemReference> reference = value ? ReferenceOf(value) : nullptr;
  std::string name;
  if (value)
    if (Ref<IQZNamedItem> named = Ref<IUnknown>(value).As<IQZNamedItem>()) name = named->get_Name();
  bool changed = false;
  Mutate([&] {
    if (fReference.get() != reference.get() || fName.empty()) {
      changed = true;
      fReference = std::move(reference);
      fName = std::move(name);
    }
  });
  // Told after the lock is released, so the owner can read the link from its Changed.
  if (changed) ControllerChanged();
}

void TQZCustomInfoLink::SetName(std::string_view value) {
  // Compared with the stored name, not the live one: after target "x" is renamed "y", setting "x"
  // does nothing and the target stays.
  if (StoredName() == value) return;
  Ref<IQZCollection> list = HasController() ? ControllerList() : nullptr;
  if (!list) {
    Store(nullptr, std::string(value));
    ControllerChanged();
    return;
  }
  if (value.empty()) {
    SetTarget(nullptr);
    return;
  }
  Ref<IQZCollectionItem> item = list->CollectionItemByName(value);
  // The type is not tested here; a refused item is held and reads as nil.
  SetTarget(item.get());
}

void TQZCustomInfoLink::Clear() { Store(nullptr, std::string()); }

void TQZCustomInfoLink::LoadStoredName(const std::string& value) { Store(nullptr, value); }

// ---------------------------------------------------------------------------------------

TQZVariableInfoLink::TQZVariableInfoLink(IQZVariableInfoLinkController* controller)
    : TQZConfigPersistImplements(static_cast<IUnknown*>(controller)), fController(controller) {}

Ref<IQZVariableInfo> TQZVariableInfoLink::get_Variable() {
  Ref<IQZCollectionItem> target = Target();
  return target ? target.As<IQZVariableInfo>() : nullptr;
}

// A bare lookup of the stored name: the held reference is ignored, the type is not tested and
// nothing is stored.
Ref<IQZVariableInfo> TQZVariableInfoLink::FindVariable() {
  Ref<IQZCollectionItem> target = FindTarget();
  return target ? target.As<IQZVariableInfo>() : nullptr;
}

// StoredName takes fLock itself, so this must not be called with the lock held.
Ref<IQZCollectionItem> TQZVariableInfoLink::FindTarget() {
  if (!fController) return nullptr;
  Ref<IQZVariableInfos> infos = fController->GetVariableInfos();
  if (!infos) return nullptr;
  Ref<IQZVariableInfo> variable = infos->FindVariableInfo(StoredName());
  return variable ? Ref<IQZCollectionItem>(variable.get()) : nullptr;
}

Ref<IQZVariableInfo> TQZVariableInfoLink::ResolveVariable(TQZLinkResolveOptions options,
                                                          bool raiseIfMissing) {
  // With lroRaiseError a failed lookup raises its own message before the general one below. A live
  // target of a refused type skips Resolve and ends in the general one.
  if (!LiveTarget()) Resolve(options, true);
  Ref<IQZVariableInfo> variable = get_Variable();
  if (!variable && raiseIfMissing) CreateSenderErrorFmt(this, SNoVariableReference, {})->Raise();
  return variable;
}

Ref<IQZCollection> TQZVariableInfoLink::ControllerList() {
  Ref<IQZVariableInfos> infos = fController ? fController->GetVariableInfos() : nullptr;
  return infos ? Ref<IQZCollection>(infos.get()) : nullptr;
}

bool TQZVariableInfoLink::ControllerAllows(TQZDataType dataType) {
  return fController && fController->IsDataTypeAllowed(dataType);
}

void TQZVariableInfoLink::ControllerChanged() {
  if (fController) fController->Changed();
}

Ref<IQZItemReference> TQZVariableInfoLink::ReferenceOf(IUnknown* value) {
  Ref<IQZVariableInfoReference> reference = Ref<IUnknown>(value).As<IQZVariableInfoReference>();
  return reference ? Ref<IQZItemReference>(reference.get()) : nullptr;
}

// ---------------------------------------------------------------------------------------

TQZFieldInfoLink::TQZFieldInfoLink(IQZFieldInfoLinkController* controller)
    : TQZConfigPersistImplements(static_cast<IUnknown*>(controller)), fController(controller) {}

Ref<IQZColumnInfo> TQZFieldInfoLink::get_Column() {
  Ref<IQZCollectionItem> target = Target();
  return target ? target.As<IQZColumnInfo>() : nullptr;
}

// An item that is also a column answers nil, so one target never counts as both a column link and
// a variable link.
Ref<IQZVariableInfo> TQZFieldInfoLink::get_Variable() {
  Ref<IQZCollectionItem> target = Target();
  if (!target || target.As<IQZColumnInfo>()) return nullptr;
  return target.As<IQZVariableInfo>();
}

// An unknown name gives nil here, which Resolve turns into its own message, whereas SetName relies
// on the list's error.
Ref<IQZCollectionItem> TQZFieldInfoLink::FindTarget() {
  Ref<IQZCollection> list = ControllerList();
  return list ? list->FindCollectionItem(StoredName()) : nullptr;
}

Ref<IQZCollection> TQZFieldInfoLink::ControllerList() {
  return fController ? fController->GetLinkedFieldInfos() : nullptr;
}

bool TQZFieldInfoLink::ControllerAllows(TQZDataType dataType) {
  return fController && fController->IsDataTypeAllowed(dataType);
}

void TQZFieldInfoLink::ControllerChanged() {
  if (fController) fController->Changed();
}

// Asks for the general item reference, so columns and variables both fit, unlike the variable
// link, which demands a variable's reference.
Ref<IQZItemReference> TQZFieldInfoLink::ReferenceOf(IUnknown* value) {
  return Ref<IUnknown>(value).As<IQZItemReference>();
}

// ---------------------------------------------------------------------------------------
// Stored forms: the name only (no declared default: always written).

QZ_PUBLISHED_PROPERTIES(
    TQZVariableInfoLink,
    Prop<&TQZCustomInfoLink::GetStoredName, &TQZCustomInfoLink::LoadStoredName>("Name").Caption(
        "Имя переменной"))
QZ_PUBLISHED_PROPERTIES(
    TQZFieldInfoLink,
    Prop<&TQZCustomInfoLink::GetStoredName, &TQZCustomInfoLink::LoadStoredName>("Name").Caption(
        "Имя столбца или переменной"))

void RegisterReferenceLinks() { RegisterPublishedClasses<TQZVariableInfoLink, TQZFieldInfoLink>(); }

}  // namespace qz
