#include "nodes/io/client_certificates.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/text/date_periods.h"

namespace qz {

namespace {

// The platform's own names of its system stores, in the order they are tried.
struct TKnownStore {
  std::string_view Name;
  std::string_view DisplayName;
};
constexpr TKnownStore kKnownStores[] = {
    {"AuthRoot", "Third-Party Root Certification Authorities"},
    {"CA", "Intermediate Certification Authorities"},
    {"Disallowed", "Untrusted Certificates"},
    {"My", "Personal"},
    {"Root", "Trusted Root Certification Authorities"},
    {"SmartCardRoot", "Smart Card Trusted Roots"},
    {"Trust", "Enterprise Trust"},
    {"TrustedDevices", "Trusted Devices"},
    {"TrustedPeople", "Trusted People"},
    {"TrustedPublisher", "Trusted Publishers"},
    {"UserDS", "Active Directory User Object"},
    {"AddressBook", "Other People"},
};

constexpr std::string_view kCollectionCaptions[] = {"Current user", "Local machine", "Service"};

std::atomic<TQZCertificateListFactory> gListFactory{nullptr};
std::atomic<TQZCertificateStoresFunc> gStoresFunc{nullptr};

}  // namespace

std::string KnownCertificateStoreDisplayName(std::string_view name) {
  for (const TKnownStore& known : kKnownStores) {
    if (name == known.Name) return std::string(known.DisplayName);
    const std::string ending = "\\" + std::string(known.Name);
    if (name.size() >= ending.size() && EndsText(ending, name)) {
      std::string result(name.substr(0, name.size() - known.Name.size()));
      result += known.DisplayName;
      return result;
    }
  }
  return std::string(name);
}

// ---------------------------------------------------------------------------------------
// Stores.

Ref<IUnknown> TQZCertificateStoreList::getItem(int32_t index) { return StoreAt(index); }

Ref<IQZCertificateStore> TQZCertificateStoreList::StoreAt(int32_t index) {
  const int32_t count = get_Count();
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(count))
    CreateIndexError(this, "Items", index, 0, count - 1)->Raise();
  return fStores[static_cast<size_t>(index)];
}

void TQZCertificateStoreList::DoDispose() {
  std::vector<Ref<IQZCertificateStore>> stores;
  stores.swap(fStores);
  TQZCustomInterfacedObject::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Certificates.

std::string TQZHTTPClientCertificate::GetDisplayName() const {
  std::string name = TQZCollectionItem::GetDisplayName();
  return name.empty() ? Subject : name;
}

bool TQZHTTPClientCertificate::get_Expired() { return NowUtc() > Expiry; }

TQZHTTPClientCertificateList::TQZHTTPClientCertificateList(TQZObject* owner,
                                                           std::string defaultStoreName)
    : TQZImplements(owner, ItemClassOf<TQZHTTPClientCertificate>()),
      fDefaultStoreName(std::move(defaultStoreName)) {
  InitPublishedDefaults(this);
  fStoreName = fDefaultStoreName;
}

TQZItemClass TQZHTTPClientCertificateList::ItemBaseClass() const {
  return ItemClassOf<TQZHTTPClientCertificate>();
}

void TQZHTTPClientCertificateList::DoDispose() {
  OnSelect = nullptr;
  fStore = nullptr;
  fPendingHash.clear();
  TQZCollection::DoDispose();
}

TQZHTTPClientCertificate* TQZHTTPClientCertificateList::AddCertificate() {
  return static_cast<TQZHTTPClientCertificate*>(Add());
}

void TQZHTTPClientCertificateList::Select(int32_t index) {
  if (index == fSelectedIndex) return;
  fSelectedIndex = index;
  if (OnSelect) OnSelect(index);
}

void TQZHTTPClientCertificateList::ClearCertificates() {
  Select(-1);
  Clear();
}

void TQZHTTPClientCertificateList::MatchPendingHash() {
  fSelectedIndex = -1;
  if (fPendingHash.empty() || GetCount() == 0) return;
  if (fPendingHash.size() == sizeof(TQZMD5Digest)) {
    for (int32_t i = 0; i < GetCount(); ++i) {
      const auto* item = static_cast<const TQZHTTPClientCertificate*>(GetItem(i));
      if (std::memcmp(item->MD5Hash.data(), fPendingHash.data(), fPendingHash.size()) == 0) {
        fSelectedIndex = i;
        break;
      }
    }
  }
  fPendingHash.clear();
}

void TQZHTTPClientCertificateList::Load() {
  if (fLoading) return;
  fLoading = true;
  try {
    if (!fStore)
      fStore = Make<TQZCertificateStore>(fStoreCollection, fStoreName,
                                         GetStoreDisplayName(fStoreCollection, fStoreName));
    std::vector<uint8_t> pending = fPendingHash;
    ClearCertificates();
    LoadItems();
    fPendingHash = std::move(pending);
    MatchPendingHash();
  } catch (...) {
    fLoading = false;
    throw;
  }
  fLoading = false;
}

void TQZHTTPClientCertificateList::EnsureLoaded() {
  if (!fStore) Load();
}

void TQZHTTPClientCertificateList::Reset() {
  fStore = nullptr;
  fSelectedIndex = -1;
  fPendingHash.clear();
  Clear();
  fStoreCollection = cslCurrentUser;
  fStoreName = fDefaultStoreName;
}

std::string TQZHTTPClientCertificateList::GetStoreDisplayName(TQZCertStoreCollection /*collection*/,
                                                              std::string_view name) {
  return KnownCertificateStoreDisplayName(name);
}

TQZHTTPClientCertificate* TQZHTTPClientCertificateList::GetSelectedCertificate() {
  const int32_t index = get_Selected();
  return index >= 0 && index < GetCount() ? static_cast<TQZHTTPClientCertificate*>(GetItem(index))
                                          : nullptr;
}

bool TQZHTTPClientCertificateList::GetSelectedCertificateRef(TQZStoreCertificateID& ref) const {
  if (fSelectedIndex < 0 || fSelectedIndex >= GetCount()) {
    if (fPendingHash.size() != sizeof(TQZMD5Digest)) return false;
    ref.MD5Hash = fPendingHash;
  } else {
    const auto* item = static_cast<const TQZHTTPClientCertificate*>(GetItem(fSelectedIndex));
    ref.MD5Hash.assign(item->MD5Hash.begin(), item->MD5Hash.end());
  }
  ref.StoreCollection = fStoreCollection;
  ref.StoreName = fStoreName;
  return true;
}

int32_t TQZHTTPClientCertificateList::get_Count() {
  EnsureLoaded();
  return GetCount();
}

Ref<IUnknown> TQZHTTPClientCertificateList::getItem(int32_t index) {
  EnsureLoaded();
  return TQZCollection::getItem(index);
}

Ref<IQZCustomCollectionItem> TQZHTTPClientCertificateList::CustomItemAt(int32_t index) {
  EnsureLoaded();
  return TQZCollection::CustomItemAt(index);
}

Ref<IQZCustomCollectionItemDef> TQZHTTPClientCertificateList::CustomItemDefAt(int32_t index) {
  EnsureLoaded();
  return TQZCollection::CustomItemDefAt(index);
}

Ref<IQZHTTPClientCertificate> TQZHTTPClientCertificateList::CertificateAt(int32_t index) {
  EnsureLoaded();
  return QueryItemInterface<IQZHTTPClientCertificate>(GetItem(index));
}

int32_t TQZHTTPClientCertificateList::get_Selected() {
  if (fSelectedIndex == -1 && fPendingHash.empty()) return -1;
  EnsureLoaded();
  return fSelectedIndex;
}

void TQZHTTPClientCertificateList::set_Selected(int32_t value) {
  if (value < -1) return;
  if (value >= 0) {
    EnsureLoaded();
    if (value >= GetCount()) return;
  }
  if (value == fSelectedIndex) return;
  fPendingHash.clear();
  Select(value);
}

Ref<IQZCertificateStore> TQZHTTPClientCertificateList::get_Store() {
  EnsureLoaded();
  return fStore;
}

void TQZHTTPClientCertificateList::set_Store(IQZCertificateStore* value) {
  Ref<IQZCertificateStore> store(value);
  if (!store)
    store = Make<TQZCertificateStore>(fStoreCollection, fStoreName,
                                      GetStoreDisplayName(fStoreCollection, fStoreName));
  if (fStore && fStore->get_StoreCollection() == store->get_StoreCollection() &&
      fStore->get_Name() == store->get_Name())
    return;
  fStore = store;
  fStoreCollection = store->get_StoreCollection();
  fStoreName = store->get_Name();
  Load();
}

void TQZHTTPClientCertificateList::LoadItemsEx(IQZConfigReaderElement* /*reader*/,
                                               uint8_t /*mode*/) {}

void TQZHTTPClientCertificateList::SaveItems(IQZConfigWriterElement* /*writer*/) {}

void TQZHTTPClientCertificateList::LoadHash(std::span<const uint8_t> hash) {
  fPendingHash.assign(hash.begin(), hash.end());
  fSelectedIndex = -1;
  if (!fStore) return;
  if (fStore->get_StoreCollection() != fStoreCollection || fStore->get_Name() != fStoreName) {
    fStore = nullptr;  // made again when needed
  } else {
    MatchPendingHash();
  }
}

std::optional<std::vector<uint8_t>> TQZHTTPClientCertificateList::StoredHash() const {
  if (fSelectedIndex >= 0 && fSelectedIndex < GetCount()) {
    const auto* item = static_cast<const TQZHTTPClientCertificate*>(GetItem(fSelectedIndex));
    return std::vector<uint8_t>(item->MD5Hash.begin(), item->MD5Hash.end());
  }
  if (fPendingHash.empty()) return std::nullopt;
  return fPendingHash;
}

QZ_PUBLISHED_PROPERTIES(TQZHTTPClientCertificateList,
                        Prop<&TQZHTTPClientCertificateList::GetStoreCollection,
                             &TQZHTTPClientCertificateList::StoreStoreCollection>("StoreCollection")
                            .Default(cslCurrentUser)
                            .Caption("Коллекция хранилищ сертификатов"),
                        Prop<&TQZHTTPClientCertificateList::GetStoreName,
                             &TQZHTTPClientCertificateList::StoreStoreName>("Store")
                            .Default("")
                            .Caption("Имя хранилища сертификатов"),
                        Bytes<&TQZHTTPClientCertificateList::StoredHash,
                              &TQZHTTPClientCertificateList::LoadHash>("CertEncodedMD5")
                            .Caption("MD5 от закодированных данных сертификата"))

// ---------------------------------------------------------------------------------------
// Registration.

void RegisterCertificateListClass(TQZCertificateListFactory factory) noexcept {
  gListFactory.store(factory, std::memory_order_release);
}

void RegisterCertificateStoresFunc(TQZCertificateStoresFunc func) noexcept {
  gStoresFunc.store(func, std::memory_order_release);
}

TQZHTTPClientCertificateList* CreateCertificateList(TQZObject* owner) {
  TQZCertificateListFactory factory = gListFactory.load(std::memory_order_acquire);
  if (!factory) CreateError(SCertificateListNotRegistered)->Raise();
  return factory(owner);
}

Ref<IQZCertificateStoreList> GetCertificateStores() {
  TQZCertificateStoresFunc func = gStoresFunc.load(std::memory_order_acquire);
  if (!func) CreateFuncNotInitializedError(kCertificateStoresFuncName)->Raise();
  return func();
}

void RegisterClientCertificates() {
  RegisterEnumDescriptions(EnumInfoOf<TQZCertStoreCollection>(), "Certificate Store Collections",
                           kCollectionCaptions);
  RegisterPublishedClass<TQZHTTPClientCertificateList>();
}

void FinalizeClientCertificates() noexcept {
  try {
    ReleasePublishedClassTypes<TQZHTTPClientCertificateList>();
    UnregisterEnumDescriptions(EnumInfoOf<TQZCertStoreCollection>());
  } catch (...) {
  }
}

}  // namespace qz
