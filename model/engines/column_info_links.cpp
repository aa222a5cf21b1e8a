/*
 * Keeps a link's stored name, held column reference and change counter consistent under one lock,
 * and calls the owner, the column list and the columns outside it. Asking for the column answers
 * the live one or looks it up by name, and the result is published only if the counter has not
 * moved meanwhile. Setting a name or column reports a change to the owner, whereas clearing and
 * loading do so silently. The extended link adds a copy of the column's description under a second
 * lock, and published properties save and load both forms.
 */
#include "model/engines/column_info_links.h"

#include <utility>

#include "config/published_props.h"
#include "core/errors/except_utils.h"

namespace qz {

TQZColumnInfoLink::TQZColumnInfoLink(IQZColumnInfoLinkOwner* owner)
    : TQZConfigPersistImplements(static_cast<IUnknown*>(owner)), fOwner(owner) {
  InitPublishedDefaults(this);
}

std::string TQZColumnInfoLink::StoredName() {
  std::lock_guard guard(fLock);
  return fName;
}

bool TQZColumnInfoLink::HoldsReference() {
  std::lock_guard guard(fLock);
  return static_cast<bool>(fReference);
}

bool TQZColumnInfoLink::Accepts(IQZColumnInfo* column) {
  return fOwner && column && fOwner->AcceptsLinkDataType(column->get_DataType());
}

Ref<IQZColumnInfo> TQZColumnInfoLink::HeldColumn() {
  Ref<IQZColumnInfoReference> reference;
  {
    std::lock_guard guard(fLock);
    reference = fReference;
  }
  // The target is asked after fLock is released, using the local copy of the reference. The mutex
  // is not recursive, so a call that came back into the link with the lock held would block.
  return reference ? reference->GetColumnInfoTarget() : nullptr;
}

Ref<IQZColumnInfo> TQZColumnInfoLink::get_Column() {
  Ref<IQZColumnInfoReference> reference;
  bool named = false;
  {
    std::lock_guard guard(fLock);
    reference = fReference;
    named = !fName.empty();
  }
  if (reference) {
    // A live column of a refused type answers nil at once. It stays bound and no search by name
    // follows, so it is answered again if the owner later accepts its type.
    if (Ref<IQZColumnInfo> column = reference->GetColumnInfoTarget())
      return Accepts(column.get()) ? column : nullptr;
    {
      std::lock_guard guard(fLock);
      // Another thread may have bound a new column since the copy was taken, so only the dead
      // reference seen above is dropped.
      if (fReference.get() == reference.get()) fReference = nullptr;
    }
  } else if (!named) {
    return nullptr;
  }
  // Without options a failed lookup raises nothing and keeps the name, so the next call can try
  // again.
  Resolve({}, true);
  return HeldColumn();
}

std::string TQZColumnInfoLink::get_Name() {
  // The live column's name takes precedence. If "Age" was stored and the bound column is now
  // called "Years", this answers "Years", while StoredName still answers "Age".
  if (Ref<IQZColumnInfo> column = HeldColumn()) return column->get_Name();
  return StoredName();
}

Ref<IQZColumnInfo> TQZColumnInfoLink::FindColumn() {
  if (!fOwner) return nullptr;
  Ref<IQZColumnInfos> columns = fOwner->GetLinkColumns();
  if (!columns) return nullptr;
  const std::string name = StoredName();
  return columns->FindColumnInfo(name);
}

void TQZColumnInfoLink::Resolve(TQZLinkResolveOptions options, bool checkType) {
  std::string name;
  uint64_t version = 0;
  {
    std::lock_guard guard(fLock);
    name = fName;
    // Name and version are read under one lock, so an unchanged version later proves that the name
    // looked up is still the current one.
    version = fVersion;
  }
  if (name.empty()) return;
  Ref<IQZColumnInfo> column = FindColumn();
  const TQZMessage<1>* failure = nullptr;
  if (!column) {
    failure = &SLinkColumnNotFound;
  } else if (checkType && !Accepts(column.get())) {
    failure = &SLinkColumnTypeIncompatible;
  } else {
    Ref<IQZColumnInfoReference> reference = column.As<IQZColumnInfoReference>();
    std::lock_guard guard(fLock);
    // A link changed while the lookup ran keeps its new state.
    if (fVersion == version) fReference = std::move(reference);
    return;
  }
  if (options.Contains(lroClearName)) {
    std::lock_guard guard(fLock);
    // A name set by someone else during the lookup is not the one that failed, so it must not be
    // erased.
    if (fVersion == version) {
      fName.clear();
      ++fVersion;
    }
  }
  // Raised after the locks are released, with the local copy of the name, because fName may
  // already be empty.
  if (options.Contains(lroRaiseError)) CreateSenderErrorFmt(this, *failure, {name})->Raise();
}

void TQZColumnInfoLink::SetColumn(IQZColumnInfo* value) {
  Ref<IQZColumnInfoReference> reference;
  if (value) reference = Ref<IUnknown>(value).As<IQZColumnInfoReference>();
  std::string name = value ? value->get_Name() : std::string();
  bool changed = false;
  {
    std::lock_guard guard(fLock);
    // The second condition covers a link that still holds this column's reference but has lost its
    // name: the name is stored again.
    if (fReference.get() != reference.get() || (value && fName.empty())) {
      fReference = std::move(reference);
      fName = std::move(name);
      ++fVersion;
      changed = true;
    }
  }
  // The owner is told once the lock is free, so it can query the link from LinkChanged.
  if (changed && fOwner) fOwner->LinkChanged();
}

void TQZColumnInfoLink::SetName(std::string_view value) {
  if (StoredName() == value) return;
  Ref<IQZColumnInfos> columns = fOwner ? fOwner->GetLinkColumns() : nullptr;
  // With no list to check against, the name is stored as given and can be bound by a later
  // get_Column.
  if (!columns) {
    {
      std::lock_guard guard(fLock);
      fReference = nullptr;
      fName = std::string(value);
      ++fVersion;
    }
    if (fOwner) fOwner->LinkChanged();
    return;
  }
  if (value.empty()) {
    SetColumn(nullptr);
    return;
  }
  // An unknown name raises here, before anything has changed, so the link keeps its previous
  // column and name.
  Ref<IQZColumnInfo> column = columns->ColumnInfoByName(value);
  SetColumn(column.get());
}

void TQZColumnInfoLink::Clear() {
  std::lock_guard guard(fLock);
  fReference = nullptr;
  fName.clear();
  ++fVersion;
}

void TQZColumnInfoLink::LoadStoredName(const std::string& value) {
  std::lock_guard guard(fLock);
  fReference = nullptr;
  fName = value;
  // Moves the counter so that a lookup still running for the old name cannot bind its column to
  // the loaded one.
  ++fVersion;
}

// ---------------------------------------------------------------------------------------

void TQZColumnInfoLinkEx::Remember(IQZColumnInfo* column) {
  std::string displayName = column ? column->get_DisplayName() : std::string();
  std::lock_guard guard(fExLock);
  fDisplayName = std::move(displayName);
  fDataType = column ? column->get_DataType() : dtNone;
  fDataKind = column ? column->get_DataKind() : dkUndefined;
}

void TQZColumnInfoLinkEx::SetColumn(IQZColumnInfo* value) {
  TQZColumnInfoLink::SetColumn(value);
  // Runs even when the base found nothing to change, so setting the same column again refreshes
  // the copied description.
  Remember(value);
}

void TQZColumnInfoLinkEx::Resolve(TQZLinkResolveOptions options, bool checkType) {
  TQZColumnInfoLink::Resolve(options, checkType);
  // If no column is held after the attempt, the copies stay as they were and go on describing the
  // last one. get_Column reaches this override too, so binding on demand also updates them.
  if (Ref<IQZColumnInfo> column = HeldColumn()) Remember(column.get());
}

std::string TQZColumnInfoLinkEx::DisplayName() {
  std::lock_guard guard(fExLock);
  return fDisplayName;
}
TQZDataType TQZColumnInfoLinkEx::DataType() {
  std::lock_guard guard(fExLock);
  return fDataType;
}
TQZDataKind TQZColumnInfoLinkEx::DataKind() {
  std::lock_guard guard(fExLock);
  return fDataKind;
}
void TQZColumnInfoLinkEx::StoreDisplayName(const std::string& v) {
  std::lock_guard guard(fExLock);
  fDisplayName = v;
}
void TQZColumnInfoLinkEx::StoreDataType(TQZDataType v) {
  std::lock_guard guard(fExLock);
  fDataType = v;
}
void TQZColumnInfoLinkEx::StoreDataKind(TQZDataKind v) {
  std::lock_guard guard(fExLock);
  fDataKind = v;
}

// No declared defaults: every key is always written.
QZ_PUBLISHED_PROPERTIES(
    TQZColumnInfoLink,
    Prop<&TQZColumnInfoLink::GetStoredName, &TQZColumnInfoLink::LoadStoredName>("Name").Caption(
        "Имя столбца"))
QZ_PUBLISHED_PROPERTIES(
    TQZColumnInfoLinkEx,
    Prop<&TQZColumnInfoLinkEx::GetStoredDisplayName, &TQZColumnInfoLinkEx::StoreDisplayName>(
        "DisplayName")
        .Caption("Метка столбца"),
    Prop<&TQZColumnInfoLinkEx::GetStoredDataType, &TQZColumnInfoLinkEx::StoreDataType>("DataType")
        .Caption("Тип данных столбца"),
    Prop<&TQZColumnInfoLinkEx::GetStoredDataKind, &TQZColumnInfoLinkEx::StoreDataKind>("DataKind")
        .Caption("Вид данных столбца"))

void RegisterColumnInfoLinks() {
  RegisterPublishedClasses<TQZColumnInfoLink, TQZColumnInfoLinkEx>();
}

}  // namespace qz
