#include "config/collection.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "config/derived_scheme.h"
#include "config/named_collection.h"
#include "core/base/remembered_cast.h"
#include "core/errors/except_utils.h"
#include "core/threads/execution_context.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Item.

TQZCustomCollection* TQZCustomCollectionItem::CustomCollection() const noexcept {
  return RememberedCast<TQZCustomCollection>(Collection());
}

int32_t TQZCustomCollectionItem::GetIndex() const {
  TQZBaseCollection* c = Collection();
  if (!c) return -1;
  const auto& items = c->Items();
  const int32_t count = static_cast<int32_t>(items.size());
  auto holds = [&](int32_t i) {
    return i >= 0 && i < count && items[static_cast<size_t>(i)] == this;
  };
  // Readers may ask at the same time (caches are atomic): each writes what the list says.
  const int32_t cached = fCachedIndex.load(std::memory_order_relaxed);
  if (holds(cached)) return cached;
  // The list changed in the middle: one pass puts every item's cache right.
  if (dynamic_cast<TQZCustomCollection*>(c)) {
    int32_t i = 0;
    for (TQZBaseCollectionItem* item : items)
      static_cast<TQZCustomCollectionItem*>(item)->fCachedIndex.store(i++,
                                                                      std::memory_order_relaxed);
    const int32_t refreshed = fCachedIndex.load(std::memory_order_relaxed);
    if (holds(refreshed)) return refreshed;
  }
  auto it = std::find(items.begin(), items.end(), this);
  const int32_t found = it == items.end() ? -1 : static_cast<int32_t>(it - items.begin());
  fCachedIndex.store(found, std::memory_order_relaxed);
  return found;
}

void TQZCustomCollectionItem::SetIndex(int32_t value) {
  const int32_t current = GetIndex();
  if (current < 0 || current == value) return;
  TQZReferencedCollectionItem::SetIndex(value);  // moves and notifies all items
  fCachedIndex.store(GetIndex(), std::memory_order_relaxed);
}

void TQZCustomCollectionItem::SetDisplayName(std::string_view value) {
  if (fDisplayName == value) return;
  fDisplayName = value;
  Changed(false);
}

void TQZCustomCollectionItem::SetID(int32_t value) {
  if (value == ID()) return;
  if (TQZCustomCollection* c = CustomCollection(); c && !c->InBrackets()) {
    TQZCustomCollectionItem* other = c->FindItemByID(value);
    if (other && other != this)
      CreateSenderErrorFmt(this, SItemIDExists, {ItemTypeName(), value})->Raise();
  }
  StoreID(value);
  Changed(false);
}

void TQZCustomCollectionItem::Assign(TQZObject* source) {
  if (auto* s = dynamic_cast<TQZCustomCollectionItem*>(source)) {
    SetDisplayName(s->GetDisplayName());
    return;
  }
  TQZReferencedCollectionItem::Assign(source);
}

void TQZCustomCollectionItem::AssignFrom(IUnknown* source) {
  if (auto item = Ref<IUnknown>(source).As<IQZCustomCollectionItem>()) {
    SetDisplayName(item->get_DisplayName());
    return;
  }
  CreateAssignIntfError(this, source)->Raise();
}

Ref<IQZConfigSchemeType> TQZCustomCollectionItem::ClassSchemeType(const TClassInfo* cls) {
  return qz::GetConfigSchemeType(cls, TQZCustomCollectionItem::StaticClass());
}

bool TQZCustomCollectionItem::ClassPublishesAttribute(const TClassInfo* cls,
                                                      std::string_view name) {
  if (!cls) return false;
  Ref<IQZConfigSchemeType> type = ClassSchemeType(cls);
  return type && type->FindAttribute(name);
}

bool TQZCustomCollectionItem::PublishesAttribute(std::string_view name) const {
  return ClassPublishesAttribute(ClassType(), name);
}

void TQZCustomCollectionItem::LoadConfig(IQZConfigReaderElement* reader) {
  LoadFamilyConfig(reader, this, TQZCustomCollectionItem::StaticClass(), "LoadConfig");
  // An element without the identifier the item's type declares gives what the reader answers
  // for it (zero), as a keyed load of the element does; the item does not keep the identifier
  // the collection gave it on creation.
  if (PublishesAttribute("ID") && !reader->IsAssigned("ID")) SetID(reader->ReadInt32("ID"));
  fDerived = IsDerivedConfigElement(reader) || InCreateDerivedItemsContext();
}

void TQZCustomCollectionItem::SaveConfig(IQZConfigWriterElement* writer) {
  SaveFamilyConfig(writer, this, TQZCustomCollectionItem::StaticClass(), "SaveConfig");
}

void TQZCustomCollectionItem::DoDispose() {
  TQZReferencedCollectionItem::DoDispose();  // leaves the collection first
  fDisplayName.clear();
}

// ---------------------------------------------------------------------------------------
// Collection.

TQZItemClass TQZCustomCollection::ItemBaseClass() const {
  return ItemClassOf<TQZCustomCollectionItem>();
}

TQZCustomCollectionItem* TQZCustomCollection::CreateItem() {
  return static_cast<TQZCustomCollectionItem*>(Add());
}

TQZCustomCollectionItem* TQZCustomCollection::ItemAt(int32_t index) const {
  return static_cast<TQZCustomCollectionItem*>(GetItem(index));
}

void TQZCustomCollection::InsertItem(TQZBaseCollectionItem* item) {
  // The base numbers the item before announcing it (automatic names are made from the ID).
  TQZReferencedContainedCollection::InsertItem(item);
}

void TQZCustomCollection::ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) {
  if (auto* ci = RememberedCast<TQZCustomCollectionItem>(item)) {
    if (action == cnAdded) ci->fCachedIndex.store(GetCount() - 1, std::memory_order_relaxed);
    if (action == cnExtracting) {
      ci->fCachedIndex.store(-1, std::memory_order_relaxed);
      if (fPendingItem == ci) fPendingItem = nullptr;  // never notify about a departed item
    }
  }
  TQZReferencedContainedCollection::ItemNotify(item, action);
}

TQZCustomCollectionItem* TQZCustomCollection::FindItemByID(int32_t id) const {
  for (TQZBaseCollectionItem* i : Items()) {
    auto* ci = static_cast<TQZCustomCollectionItem*>(i);
    if (ci->ID() == id) return ci;
  }
  return nullptr;
}

TQZCustomCollectionItem* TQZCustomCollection::ItemByID(int32_t id) const {
  TQZCustomCollectionItem* r = FindItemByID(id);
  if (!r) {
    std::string typeName;
    if (TQZBaseCollectionItem* proto = ItemClass().Construct ? ItemClass().Construct() : nullptr) {
      if (auto* ci = dynamic_cast<TQZCustomCollectionItem*>(proto))
        typeName = std::string(ci->ItemTypeName());
      proto->Free();
    }
    if (typeName.empty()) typeName = "Item";
    CreateSenderErrorFmt(this, SItemIDNotFound, {typeName, id})->Raise();
  }
  return r;
}

std::string TQZCustomCollection::ItemTypeNameText() const {
  if (GetCount() > 0)
    return std::string(static_cast<TQZCustomCollectionItem*>(GetItem(0))->ItemTypeName());
  std::string r = "Item";
  if (ItemClass().Construct) {
    TQZBaseCollectionItem* proto = ItemClass().Construct();
    if (auto* ci = dynamic_cast<TQZCustomCollectionItem*>(proto)) r = ci->ItemTypeName();
    proto->Free();
  }
  return r;
}

int32_t TQZCustomCollection::IndexOfItem(const TQZBaseCollectionItem* item) const {
  if (!item || item->Collection() != this) return -1;
  return item->GetIndex();
}

void TQZCustomCollection::SortItemList(TPointerCompareFunc compare) {
  auto& items = MutableItems();
  SortPointers(reinterpret_cast<void**>(items.data()), static_cast<int64_t>(items.size()), compare);
}

void TQZCustomCollection::SortItemListMethod(void* context, TPointerCompareMethod compare) {
  auto& items = MutableItems();
  SortPointersMethod(reinterpret_cast<void**>(items.data()), static_cast<int64_t>(items.size()),
                     context, compare);
}

TQZCustomCollectionItem* TQZCustomCollection::TryGetCollectionItem(IUnknown* item) const {
  auto* ci = RememberedCast<TQZCustomCollectionItem>(item);
  return ci && ci->Collection() == this ? ci : nullptr;
}

TQZCustomCollectionItem* TQZCustomCollection::GetCollectionItem(IUnknown* item) const {
  TQZCustomCollectionItem* ci = TryGetCollectionItem(item);
  if (!ci) CreateSenderError(this, SItemNotInList)->Raise();
  return ci;
}

int32_t TQZCustomCollection::IndexOfIntf(IUnknown* item) const {
  TQZCustomCollectionItem* ci = TryGetCollectionItem(item);
  return ci ? ci->GetIndex() : -1;
}

int32_t TQZCustomCollection::GetListItemIndexIntf(IUnknown* item) const {
  return GetCollectionItem(item)->GetIndex();
}

void TQZCustomCollection::DeleteItemIntf(IUnknown* item) {
  TQZReferencedContainedCollection::Delete(GetCollectionItem(item)->GetIndex());
}

void TQZCustomCollection::DeleteItemsIntf(const std::vector<Ref<IUnknown>>& items) {
  // A handler of a deletion may free this collection (through its owner): the reference keeps
  // a disposed shell to stop on; the items left went with the collection.
  const Ref<TQZCustomCollection> keep(this);
  for (const Ref<IUnknown>& item : items) {
    if (IsDisposed()) return;
    DeleteItemIntf(item.get());
  }
}

void TQZCustomCollection::Defer(TQZCustomCollectionItem* item) {
  if (!item) {
    fPending = true;
    fPendingItem = nullptr;
  } else if (!fPending) {
    fPending = true;
    fPendingItem = item;
  } else if (fPendingItem != item) {
    fPendingItem = nullptr;
  }
}

void TQZCustomCollection::Update(TQZBaseCollectionItem* item) {
  auto* ci = RememberedCast<TQZCustomCollectionItem>(item);
  if (fChangeCount == 0)
    DoUpdate(ci);
  else
    Defer(ci);
}

void TQZCustomCollection::ItemChanged(TQZCustomCollectionItem* item) {
  if (fChangeCount == 0 && UpdateCount() == 0)
    DoUpdate(item);
  else
    Defer(item);
}

void TQZCustomCollection::BeginChange() {
  if (fChangeCount == 0) {
    fPending = false;
    fPendingItem = nullptr;
  }
  ++fChangeCount;
}

void TQZCustomCollection::EndChange(bool notify) {
  if (fChangeCount <= 0) return;
  const bool outermost = --fChangeCount == 0;
  if (!outermost) return;
  const bool fire = notify && fPending;
  TQZCustomCollectionItem* item = fPendingItem;
  fPending = false;
  fPendingItem = nullptr;
  // A pending notification that meets an open update is dropped: the update's own end
  // notifies the whole collection.
  if (fire && UpdateCount() == 0) DoUpdate(item);
}

void TQZCustomCollection::EndUpdateEx(bool notify) {
  if (UpdateCount() <= 0) return;
  if (notify) {
    EndUpdate();
    return;
  }
  // Without notify: close the bracket (with whatever the class does at its end) but skip the
  // Update(nil) of the outermost end.
  SetSuppressEndNotify(true);
  try {
    EndUpdate();
  } catch (...) {
    SetSuppressEndNotify(false);
    throw;
  }
  SetSuppressEndNotify(false);
}

void TQZCustomCollection::DoUpdate(TQZCustomCollectionItem* item) {
  // Cached indexes are checked where they are read (GetIndex), which refreshes them all in one
  // pass after a change in the middle: an update costs nothing per item.
  if (OnUpdate) OnUpdate(this, item);
}

void TQZCustomCollection::Clear() {
  TQZReferencedContainedCollection::Clear();
  SetNextID(0);
}

void TQZCustomCollection::RecomputeNextID() {
  // One more than the largest identifier that is not negative, in 32-bit arithmetic: after
  // 2147483647 the collection counts on from -2147483648.
  int32_t largest = -1;
  for (TQZBaseCollectionItem* i : Items())
    largest = std::max(largest, static_cast<TQZCustomCollectionItem*>(i)->ID());
  SetNextID(WrapAddInt32(largest, 1));
}

void TQZCustomCollection::ItemReplaced(TQZBaseCollectionItem* oldItem,
                                       TQZBaseCollectionItem* newItem) {
  auto* o = dynamic_cast<TQZCustomCollectionItem*>(oldItem);
  auto* n = dynamic_cast<TQZCustomCollectionItem*>(newItem);
  if (o) o->fCachedIndex.store(-1, std::memory_order_relaxed);
  if (fPendingItem == o) fPendingItem = n;
  if (o && n) TransferItemKey(o, n);
}

void TQZCustomCollection::Assign(TQZObject* source) {
  if (source == this) return;
  auto* src = dynamic_cast<TQZCustomCollection*>(source);
  if (!src) {
    TQZReferencedContainedCollection::Assign(source);
    return;
  }
  BeginUpdate();
  try {
    if (src->ClassType() == ClassType() && src->ItemClass() == ItemClass()) {
      Clear();
      for (TQZBaseCollectionItem* s : src->Items()) {
        TQZBaseCollectionItem* item = Add();
        item->Assign(s);
      }
    } else {
      TQZReferencedContainedCollection::Assign(source);
    }
    const int32_t n = std::min(GetCount(), src->GetCount());
    for (int32_t i = 0; i < n; ++i) StoreItemID(ItemAt(i), src->ItemAt(i)->ID());
    RecomputeNextID();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TQZCustomCollection::AssignFrom(IUnknown* source) {
  if (source && dynamic_cast<TQZCustomCollection*>(source) == this) return;
  Ref<IUnknown> src(source);
  Ref<IQZList> list;
  if (Ref<IQZCollection> named = src.As<IQZCollection>())
    list = Ref<IQZList>(named.get());
  else if (Ref<IQZCustomCollection> custom = src.As<IQZCustomCollection>())
    list = Ref<IQZList>(custom.get());
  else
    CreateAssignIntfError(this, source)->Raise();
  BeginUpdate();
  try {
    Clear();
    const int32_t count = list->get_Count();
    for (int32_t i = 0; i < count; ++i) {
      Ref<IUnknown> from = list->getItem(i);
      TQZCustomCollectionItem* item = CreateItem();
      item->AssignFrom(from.get());
      if (Ref<IQZCollectionItem> keyed = from.As<IQZCollectionItem>())
        StoreItemID(item, keyed->get_ID());
    }
    RecomputeNextID();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

bool TQZCustomCollection::ItemClassPublishesID() const {
  const TQZItemClass cls = ItemClass();
  return cls.Info && TQZCustomCollectionItem::ClassPublishesAttribute(cls.Info(), "ID");
}

Ref<IQZConfigSchemeType> TQZCustomCollection::GetConfigSchemeType() const {
  return qz::GetConfigSchemeType(ClassType(), TQZCustomCollection::StaticClass());
}

void TQZCustomCollection::LoadConfig(IQZConfigReaderElement* reader) {
  LoadFamilyConfig(reader, this, TQZCustomCollection::StaticClass(), "LoadConfig");
}

void TQZCustomCollection::SaveConfig(IQZConfigWriterElement* writer) {
  SaveFamilyConfig(writer, this, TQZCustomCollection::StaticClass(), "SaveConfig");
}

void TQZCustomCollection::SaveItems(IQZConfigWriterElement* writer) {
  if (GetCount() == 0) return;
  Ref<IQZConfigElementSequenceWriter> seq = writer->get_Elements()->GetSequence("Item");
  if (!seq) CreateSenderErrorFmt(this, SSchemeElementMissing, {"Item"})->Raise();
  for (TQZBaseCollectionItem* i : Items()) {
    auto* item = static_cast<TQZCustomCollectionItem*>(i);
    if (!item->StoreItem()) continue;
    Ref<IQZConfigWriterElement> child = seq->Add(nullptr);
    SaveItemConfig(item, child.get());
  }
}

TQZCustomCollectionItem* TQZCustomCollection::LoadItem(IQZConfigReaderElement* element) {
  TQZCustomCollectionItem* item = CreateItem();
  item->LoadConfig(element);
  return item;
}

TQZCustomCollectionItem* TQZCustomCollection::LoadItemByKey(IQZConfigReaderElement* element,
                                                            bool matchOnly, int32_t position,
                                                            bool& created) {
  created = false;
  if (!ItemClassPublishesID()) CreateSenderError(this, SLoadModeNotSupported)->Raise();
  const int32_t id = element->ReadInt32("ID");
  TQZCustomCollectionItem* item = nullptr;
  if (matchOnly) {
    if (position >= 0 && position < GetCount() && ItemAt(position)->ID() == id)
      item = ItemAt(position);
    else
      item = ItemByID(id);
  } else {
    item = FindItemByID(id);
    if (!item) {
      item = CreateItem();
      item->SetID(id);
      created = true;
    }
  }
  item->LoadConfig(element);
  return item;
}

void TQZCustomCollection::CheckIdentifiers() {
  bool ascending = true;
  int64_t last = INT64_MIN;
  for (TQZBaseCollectionItem* i : Items()) {
    const int32_t id = static_cast<TQZCustomCollectionItem*>(i)->ID();
    if (id <= last) {
      ascending = false;
      break;
    }
    last = id;
  }
  if (ascending) return;
  std::unordered_map<int32_t, TQZCustomCollectionItem*> seen;
  for (TQZBaseCollectionItem* i : Items()) {
    auto* item = static_cast<TQZCustomCollectionItem*>(i);
    auto [it, inserted] = seen.emplace(item->ID(), item);
    if (!inserted)
      CreateSenderErrorFmt(this, SSameIdentifiers,
                           {it->second->GetDisplayName(), item->GetDisplayName(), item->ID()})
          ->Raise();
  }
}

void TQZCustomCollection::LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode) {
  BeginChange();
  try {
    if (mode == clmReplace) Clear();
    Ref<IQZConfigReaderElements> children = reader->get_Elements();
    const int32_t count = children ? children->get_Count() : 0;
    int32_t position = 0;
    for (int32_t k = 0; k < count; ++k) {
      Ref<IQZConfigReaderElement> element = children->getItem(k);
      if (!element || element->get_Name() != "Item") continue;
      if (mode == clmReplace) {
        TQZCustomCollectionItem* item = LoadItem(element.get());
        if (item->Collection() != this) CreateSenderError(this, SErrorLoadingItem)->Raise();
      } else if (mode == clmMatchOnly || mode == clmMerge) {
        bool created = false;
        TQZCustomCollectionItem* item =
            LoadItemByKey(element.get(), mode == clmMatchOnly, position, created);
        if (created && position < GetCount()) item->SetIndex(position);
      }
      ++position;
    }
    if (ItemClassPublishesID()) CheckIdentifiers();
    RecomputeNextID();
  } catch (...) {
    EndChange(true);
    throw;
  }
  EndChange(true);
}

// ---------------------------------------------------------------------------------------
// Scheme classes.

void DefineCollectionItems(IQZPublishedConfigSchemeTypeBuilder* builder,
                           const TClassInfo* itemClass) {
  Ref<IQZConfigSchemeType> itemType = TQZCustomCollectionItem::ClassSchemeType(itemClass);
  builder->get_Elements()->AddSequence("Item", itemType.get(), "Элемент");
}

QZ_PUBLISHED_PROPERTIES(TQZCustomCollectionItem,
                        QZ_PROP(DisplayName)
                            .Default("")
                            .Caption("Caption")
                            .Priority(kItemDisplayNamePriority)
                            .StoredIf<&TQZCustomCollectionItem::StoreDisplayName>()
                            .AbsentMeansDefault())

QZ_PUBLISHED_PROPERTIES(
    TQZCustomCollection,
    CollectionItems<&TQZCustomCollection::LoadItems, &TQZCustomCollection::SaveItems>([] {
      return TQZCustomCollectionItem::ClassSchemeType(TQZCustomCollectionItem::StaticClass());
    }))

// ---------------------------------------------------------------------------------------
// Derived items.

namespace {
class TQZCollectionItemIsDerivedHelper
    : public TQZImplements<TQZCustomInterfacedObject, IQZCollectionItemIsDerived> {
  QZ_CLASS(TQZCollectionItemIsDerivedHelper, TQZCustomInterfacedObject)

 public:
  bool get_IsDerived() override { return true; }
};

// One counted reference to the shared marker, published once.
std::atomic<TQZCollectionItemIsDerivedHelper*> gIsDerivedHelper{nullptr};

TQZCollectionItemIsDerivedHelper* IsDerivedHelper() {
  if (TQZCollectionItemIsDerivedHelper* h = gIsDerivedHelper.load(std::memory_order_acquire))
    return h;
  Ref<TQZCollectionItemIsDerivedHelper> fresh = Make<TQZCollectionItemIsDerivedHelper>();
  TQZCollectionItemIsDerivedHelper* expected = nullptr;
  if (gIsDerivedHelper.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) {
    fresh->AddRef();  // the published reference
    return fresh.get();
  }
  return expected;  // another thread published first; ours goes with `fresh`
}
}  // namespace

Ref<IQZCollectionItemIsDerived> QueryCollectionItemIsDerived(IUnknown* item) {
  auto* ci = RememberedCast<TQZCustomCollectionItem>(item);
  if (!ci || !ci->IsDerived()) return nullptr;
  return Ref<IQZCollectionItemIsDerived>(
      static_cast<IQZCollectionItemIsDerived*>(IsDerivedHelper()));
}

bool IsDerivedCollectionItem(IUnknown* item) noexcept {
  auto* ci = RememberedCast<TQZCustomCollectionItem>(item);
  return ci && ci->IsDerived();
}

void FinalizeCollections() noexcept {
  if (TQZCollectionItemIsDerivedHelper* h = gIsDerivedHelper.exchange(nullptr)) h->Release();
}

TQZCreateDerivedItemsContextGuard::TQZCreateDerivedItemsContextGuard() {
  Ref<TQZCreateDerivedItemsContext> marker = Make<TQZCreateDerivedItemsContext>();
  fGuard = std::make_unique<TQZContextValueGuard>(
      IQZCreateDerivedItemsContext::IID,
      static_cast<IUnknown*>(static_cast<IQZCreateDerivedItemsContext*>(marker.get())));
}

TQZCreateDerivedItemsContextGuard::~TQZCreateDerivedItemsContextGuard() = default;

bool InCreateDerivedItemsContext() {
  Ref<IUnknown> value;
  if (!TryFindContextValue(IQZCreateDerivedItemsContext::IID, value)) return false;
  return dynamic_cast<IQZCreateDerivedItemsContext*>(value.get()) != nullptr;
}

}  // namespace qz
