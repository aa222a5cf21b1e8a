#include "nodes/mining/unique_values_data.h"

#include "config/persist_helpers.h"
#include "core/errors/except_utils.h"
#include "core/threads/execution_context.h"

namespace qz {

namespace {

// The target of reference as a T while it lives (hold keeps it); nil otherwise.
template <class T>
T* TargetAs(TQZCustomReference& reference, Ref<IUnknown>& hold) {
  TQZObject* object = nullptr;
  if (!reference.TryGetTargetObject(hold, object)) return nullptr;
  return dynamic_cast<T*>(object);
}

// Calls f with the target of reference as a Follower while it lives.
template <class Follower, class F>
void PassOn(TQZCustomReference& reference, F&& f) {
  Ref<IUnknown> hold;
  if (Follower* follower = TargetAs<Follower>(reference, hold)) f(*follower);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Extensions

Ref<IQZExtensionAccessReference> TQZUniqueValuesExtension::GetExtensionAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZUniqueValuesExtensionAccessReference>(this);
  return r ? Ref<IQZExtensionAccessReference>(
                 static_cast<IQZUniqueValuesExtensionAccessReference*>(r.get()))
           : nullptr;
}

Ref<IQZExtensionAccessReference> TQZUniqueValuesChainedExtension::GetExtensionAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZUniqueValuesChainedExtensionAccessReference>(this);
  return r ? Ref<IQZExtensionAccessReference>(
                 static_cast<IQZUniqueValuesChainedExtensionAccessReference*>(r.get()))
           : nullptr;
}

void TQZUniqueValuesExtensionAccessReference::ValuesChanged(int64_t index, int32_t kind,
                                                            int64_t newCount) {
  PassOn<TQZUniqueValuesExtension>(*this, [&](auto& f) { f.ValuesChanged(index, kind, newCount); });
}

void TQZUniqueValuesExtensionAccessReference::ValuesMapped(std::span<const int64_t> from,
                                                           int64_t oldCount) {
  PassOn<TQZUniqueValuesExtension>(*this, [&](auto& f) { f.ValuesMapped(from, oldCount); });
}

void TQZUniqueValuesChainedExtensionAccessReference::ValuesChanged(int64_t index, int32_t kind,
                                                                   int64_t newCount) {
  PassOn<TQZUniqueValuesChainedExtension>(*this,
                                          [&](auto& f) { f.ValuesChanged(index, kind, newCount); });
}

void TQZUniqueValuesChainedExtensionAccessReference::ValuesMapped(std::span<const int64_t> from,
                                                                  int64_t oldCount) {
  PassOn<TQZUniqueValuesChainedExtension>(*this, [&](auto& f) { f.ValuesMapped(from, oldCount); });
}

bool TQZUniqueValuesChainedExtensionAccessReference::IsSynchronizedWith(
    IQZExtensions* sourceExtensions) {
  Ref<IUnknown> hold;
  auto* e = TargetAs<TQZCustomChainedExtension>(*this, hold);
  return e && e->IsSynchronizedWith(sourceExtensions);
}

void TQZUniqueValuesChainedExtensionAccessReference::SetSource(IQZChainedExtension* source,
                                                               uint8_t mode) {
  Ref<IUnknown> hold;
  if (auto* e = TargetAs<TQZCustomChainedExtension>(*this, hold)) e->SetSource(source, mode);
}

void TQZUniqueValuesChainedExtensionAccessReference::SynchronizeWith(
    IQZExtensions* sourceExtensions, uint8_t mode) {
  Ref<IUnknown> hold;
  if (auto* e = TargetAs<TQZCustomChainedExtension>(*this, hold))
    e->SynchronizeWith(sourceExtensions, mode);
}

// ---------------------------------------------------------------------------------------
// Data

Ref<IQZUniqueValues> TQZUniqueValuesData::get_UniqueValues() {
  return fList ? fList->GetUniqueValuesTarget() : nullptr;
}

int64_t TQZUniqueValuesData::get_Count() {
  Ref<IQZUniqueValues> list = get_UniqueValues();
  return list ? list->get_Count() : -1;
}

Ref<IQZUniqueValuesData> TQZUniqueValuesData::Initialize(IQZUniqueValues* AParent) {
  if (!AParent) CreateSenderParamNotInitializedError(this, "AParent", "Initialize")->Raise();
  if (fList) CreateSenderError(this, SUniqueValuesDataInitialized)->Raise();
  Ref<IQZUniqueValuesReference> reference;
  AParent->QueryInterface(IQZUniqueValuesReference::IID, reference.put_void());
  if (!reference) CreateSenderParamNotInitializedError(this, "AParent", "Initialize")->Raise();
  fList = std::move(reference);
  return Ref<IQZUniqueValuesData>(static_cast<IQZUniqueValuesData*>(this));
}

Ref<IQZReference> TQZUniqueValuesData::GetReference() {
  return FindOrCreateReference<TQZUniqueValuesDataAccessReference>(
      this, static_cast<IQZUniqueValuesData*>(this));
}

void TQZUniqueValuesData::NotifyValueChanged(int64_t index) {
  Ref<IQZUniqueValues> list = get_UniqueValues();
  auto* object = dynamic_cast<TQZUniqueValues*>(InterfaceToObject(list.get()));
  if (!object) return;
  if (Ref<IQZUniqueValuesAccessReference> access = object->GetAccessReference())
    access->Changed(index, uvcReset);
}

void TQZCustomUniqueValuesItemsData::ValuesChanged(int64_t index, int32_t kind, int64_t newCount) {
  const int64_t c = GetItemCount();
  if (c < 0) return;  // nothing stored: every item has its default
  if (index < 0) {
    const int64_t n = newCount < 0 ? 0 : newCount;
    for (int64_t i = n; i < c; ++i) ReleaseItem(i);
    SetItemCount(n);
    for (int64_t i = c; i < n; ++i) ResetItem(i);
    return;
  }
  if (kind == uvcAdded && newCount == c + 1 && index <= c) {
    InsertItem(index);
  } else if (kind == uvcReset) {
    if (index < c) ItemChanged(index);
  } else if (kind == uvcRemoved && newCount == c - 1 && index < c) {
    DeleteItem(index);
  } else if (kind == uvcAdded || kind == uvcRemoved) {
    ClearItems();
  }
}

void TQZUniqueValuesDataAccessReference::ValuesChanged(int64_t index, int32_t kind,
                                                       int64_t newCount) {
  PassOn<TQZUniqueValuesData>(*this, [&](auto& f) { f.ValuesChanged(index, kind, newCount); });
}

void TQZUniqueValuesDataAccessReference::ValuesMapped(std::span<const int64_t> from,
                                                      int64_t oldCount) {
  PassOn<TQZUniqueValuesData>(*this, [&](auto& f) { f.ValuesMapped(from, oldCount); });
}

// ---------------------------------------------------------------------------------------
// Data extensions

void TQZUniqueValuesDataHolder::Make(const TQZUniqueValuesDataClass& cls, IUnknown* owner,
                                     IQZUniqueValues* list) {
  if (fData || !cls.Create || !list) return;
  TQZUniqueValuesData* data = cls.Create(owner);
  fData = data;
  fData->Initialize(list);
  fAccess = fData->GetReference().As<IQZUniqueValuesDataAccessReference>();
}

void TQZUniqueValuesDataHolder::Release() noexcept {
  fAccess = nullptr;
  if (TQZUniqueValuesData* data = std::exchange(fData, nullptr)) data->Free();
}

void TQZUniqueValuesDataHolder::ValuesChanged(int64_t index, int32_t kind, int64_t newCount) {
  if (auto* access = dynamic_cast<TQZUniqueValuesDataAccessReference*>(fAccess.get()))
    access->ValuesChanged(index, kind, newCount);
}

void TQZUniqueValuesDataHolder::ValuesMapped(std::span<const int64_t> from, int64_t oldCount) {
  if (auto* access = dynamic_cast<TQZUniqueValuesDataAccessReference*>(fAccess.get()))
    access->ValuesMapped(from, oldCount);
}

void TQZUniqueValuesDataHolder::Load(IQZConfigReaderElement* parent) {
  if (!fData) return;
  if (Ref<IQZConfigReaderElement> child = parent->get_Elements()->FindItem("Data"))
    fData->LoadConfig(child.get());
}

void TQZUniqueValuesDataHolder::Save(IQZConfigWriterElement* parent) {
  if (!fData) return;
  SaveObject(parent, static_cast<IQZConfigPersistEx*>(fData), "Data");
}

TQZUniqueValuesDataExtension::~TQZUniqueValuesDataExtension() { fData.Release(); }

void TQZUniqueValuesDataExtension::AfterInitialize() {
  if (Ref<IQZUniqueValues> list = OwnerAs<IQZUniqueValues>())
    fData.Make(DataClass(), GetUnknownEntry(), list.get());
}

void TQZUniqueValuesDataExtension::DoDispose() {
  fData.Release();
  TQZUniqueValuesExtension::DoDispose();
}

TQZUniqueValuesDataChainedExtension::~TQZUniqueValuesDataChainedExtension() { fData.Release(); }

void TQZUniqueValuesDataChainedExtension::AfterInitialize() {
  if (Ref<IQZUniqueValues> list = OwnerAs<IQZUniqueValues>())
    fData.Make(DataClass(), GetUnknownEntry(), list.get());
}

void TQZUniqueValuesDataChainedExtension::DoDispose() {
  fData.Release();
  TQZUniqueValuesChainedExtension::DoDispose();
}

}  // namespace qz
