// Client certificates chosen from a certificate store, platform-neutral part: the stores and
// their list, the certificates of one store with the selection and its stored form, and the
// registration of the platform implementation (nodes/io/certificate_stores.h on this system).
//
// A selection is stored as store collection, store name and the MD5 of the certificate's DER
// encoding (CertEncodedMD5), and found again by that hash when the list is next loaded:
//
//     TQZHTTPClientCertificateList* list = CreateCertificateList(owner);
//     list->set_Selected(0);                  // opens the store, selects its first certificate
//     TQZStoreCertificateID ref;
//     list->GetSelectedCertificateRef(ref);   // the store and the hash, for the TLS layer
//     list->Free();
//
// The list opens its store and reads its certificates only when they are first needed (the
// store, the count, an item, or the selection while a stored one is pending). A stored hash
// is matched against the certificates once they are read: the first certificate with that
// hash is selected, and the stored hash is dropped whenever the store had certificates, so a
// selection whose certificate is gone is neither selected nor saved again.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_intf_forward.h"
#include "config/named_collection.h"
#include "core/text/format.h"
#include "core/values/md5.h"
#include "nodes/io/auth_types.h"
#include "nodes/io/http_intf.h"

namespace qz {

inline constexpr TQZMessage<0> SCertificateListNotRegistered =
    "Certificate list implementation not registered";
// The name of the store enumeration in "Reference to %s function must be initialized".
inline constexpr std::string_view kCertificateStoresFuncName = "CertificateStoresFunc";
// The store a new or reset list of the platform opens.
inline constexpr std::string_view kDefaultCertificateStoreName = "My";

// The display name of a store that the platform does not name itself: the fixed name of a
// known system store when name is its system name ("My" -> "Personal"), or, for a name that
// ends with "\" and a known system name (compared without regard to case), the text before
// that system name followed by the fixed name ("Service\My" -> "Service\Personal"); the known
// names are tried in a fixed order, each first exactly and then as such an ending. Otherwise
// name itself.
std::string KnownCertificateStoreDisplayName(std::string_view name);

// ---------------------------------------------------------------------------------------
// Stores.

class TQZCertificateStore : public TQZImplements<TQZCustomInterfacedObject, IQZCertificateStore> {
  QZ_CLASS(TQZCertificateStore, TQZCustomInterfacedObject)

 public:
  TQZCertificateStore(TQZCertStoreCollection collection, std::string name, std::string displayName)
      : fCollection(collection), fName(std::move(name)), fDisplayName(std::move(displayName)) {}

  TQZCertStoreCollection get_StoreCollection() override { return fCollection; }
  std::string get_Name() override { return fName; }
  std::string get_DisplayName() override { return fDisplayName; }

 private:
  const TQZCertStoreCollection fCollection;
  const std::string fName;
  const std::string fDisplayName;
};

// An ordered list of stores.
class TQZCertificateStoreList
    : public TQZImplements<TQZCustomInterfacedObject, IQZCertificateStoreList> {
  QZ_CLASS(TQZCertificateStoreList, TQZCustomInterfacedObject)

 public:
  void Add(Ref<IQZCertificateStore> store) { fStores.push_back(std::move(store)); }

  int32_t get_Count() override { return static_cast<int32_t>(fStores.size()); }
  // The list's index error ("Items") outside 0..count-1.
  Ref<IUnknown> getItem(int32_t index) override;
  Ref<IQZCertificateStore> StoreAt(int32_t index) override;

 protected:
  void DoDispose() override;

 private:
  std::vector<Ref<IQZCertificateStore>> fStores;
};

// ---------------------------------------------------------------------------------------
// Certificates.

// One certificate of a store. Its fields are filled by the platform's LoadItems.
class TQZHTTPClientCertificate
    : public TQZImplementsForwarding<TQZCollectionItem, TQZForwards<IQZCustomCollectionItem>,
                                     IQZHTTPClientCertificate> {
  QZ_CLASS(TQZHTTPClientCertificate, TQZCollectionItem)

 public:
  // Validity (UTC, as the certificate states it), names and serial number as the platform
  // writes them, and the MD5 of the DER encoding.
  TDateTime Expiry = 0;
  TDateTime Start = 0;
  std::string Subject;
  std::string Issuer;
  std::string SerialNumber;
  TQZMD5Digest MD5Hash{};

  // The subject unless a display name was set.
  std::string GetDisplayName() const override;

  TDateTime get_Expiry() override { return Expiry; }
  TDateTime get_Start() override { return Start; }
  std::string get_Subject() override { return Subject; }
  std::string get_Issuer() override { return Issuer; }
  std::string get_SerialNumber() override { return SerialNumber; }
  // The current time (UTC, as Expiry is) is later than Expiry.
  bool get_Expired() override;
};

// The certificates of one store, the selection and its stored form. The platform subclass
// supplies LoadItems, GetStoreDisplayName and the default store of Reset.
class TQZHTTPClientCertificateList
    : public TQZImplements<TQZCollection, IQZHTTPClientCertificateList> {
  QZ_CLASS(TQZHTTPClientCertificateList, TQZCollection)
  QZ_PUBLISHED(TQZHTTPClientCertificateList)

 public:
  // defaultStoreName: the store of a new or reset list (the platform's "My").
  explicit TQZHTTPClientCertificateList(TQZObject* owner = nullptr,
                                        std::string defaultStoreName = {});
  TQZItemClass ItemBaseClass() const override;

  // The selected index (-1 for none) and the stored selection not yet matched (empty: none).
  int32_t SelectedIndex() const noexcept { return fSelectedIndex; }
  const std::vector<uint8_t>& PendingHash() const noexcept { return fPendingHash; }
  TQZCertStoreCollection GetStoreCollection() const noexcept { return fStoreCollection; }
  const std::string& GetStoreName() const noexcept { return fStoreName; }
  // Called with the new index when the selection changes (set by the owning credentials).
  std::function<void(int32_t)> OnSelect;

  // Opens the store and reads its certificates when that was not done yet.
  void EnsureLoaded();
  // Back to the defaults: no store object, no certificates, nothing selected, no stored
  // selection, the platform's default store. OnSelect is not called.
  virtual void Reset();

  // The selected certificate (a pending selection is matched first); nil when none.
  TQZHTTPClientCertificate* GetSelectedCertificate();
  // The store and hash of the selection without opening the store: the selected
  // certificate's hash, or else the stored hash, which must have 16 bytes. False when there
  // is neither.
  bool GetSelectedCertificateRef(TQZStoreCertificateID& ref) const;

  // Interfaces. The count and the items open the store first.
  int32_t get_Count() override;
  Ref<IUnknown> getItem(int32_t index) override;
  Ref<IQZCustomCollectionItem> CustomItemAt(int32_t index) override;
  Ref<IQZCustomCollectionItemDef> CustomItemDefAt(int32_t index) override;
  Ref<IQZHTTPClientCertificate> CertificateAt(int32_t index) override;
  // -1 at once when nothing is selected or pending; otherwise the store is opened when needed.
  int32_t get_Selected() override;
  // Below -1, or not below the count: ignored (an index of 0 or more opens the store). A new
  // index drops the stored selection and is passed to OnSelect.
  void set_Selected(int32_t value) override;
  Ref<IQZCertificateStore> get_Store() override;
  // Another store (nil: the store of the current collection and name) is opened and read; a
  // selection made by index is lost (OnSelect with -1), a stored one is matched again.
  void set_Store(IQZCertificateStore* value) override;

  // The certificates come from the store, never from the configuration.
  void LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode) override;
  void SaveItems(IQZConfigWriterElement* writer) override;

 protected:
  // Fills the list from the store of StoreCollection and StoreName (AddCertificate for each);
  // a store that cannot be opened leaves it empty. Nothing here.
  virtual void LoadItems() {}
  // The display name of a store; KnownCertificateStoreDisplayName here.
  virtual std::string GetStoreDisplayName(TQZCertStoreCollection collection, std::string_view name);
  // A new certificate at the end of the list.
  TQZHTTPClientCertificate* AddCertificate();
  void DoDispose() override;

 private:
  // Reads the store into the list (the store object is made when there is none).
  void Load();
  // Empties the list; a selection is lost (OnSelect with -1).
  void ClearCertificates();
  void MatchPendingHash();
  void Select(int32_t index);

  // The stored form: StoreCollection, Store and the binary element CertEncodedMD5 (the selected
  // certificate's hash, else the pending one). Loading stores the values silently; after them
  // the hash's setter sets the pending selection and matches it at once when the list's store
  // is the stored one.
  void StoreStoreCollection(TQZCertStoreCollection value) { fStoreCollection = value; }
  void StoreStoreName(std::string value) { fStoreName = std::move(value); }
  std::optional<std::vector<uint8_t>> StoredHash() const;
  void LoadHash(std::span<const uint8_t> hash);

  const std::string fDefaultStoreName;
  Ref<IQZCertificateStore> fStore;
  TQZCertStoreCollection fStoreCollection = cslCurrentUser;
  std::string fStoreName;
  int32_t fSelectedIndex = -1;
  std::vector<uint8_t> fPendingHash;
  bool fLoading = false;
};

// ---------------------------------------------------------------------------------------
// The platform implementation, registered when its module initialises.

// Makes a certificate list of the platform's class with owner as its owner (owner-held).
using TQZCertificateListFactory = TQZHTTPClientCertificateList* (*)(TQZObject* owner);
// A new list of every store of every collection.
using TQZCertificateStoresFunc = Ref<IQZCertificateStoreList> (*)();

// Nil withdraws the registration.
void RegisterCertificateListClass(TQZCertificateListFactory factory) noexcept;
void RegisterCertificateStoresFunc(TQZCertificateStoresFunc func) noexcept;
// A list of the registered class; raises "Certificate list implementation not registered"
// without one.
TQZHTTPClientCertificateList* CreateCertificateList(TQZObject* owner);
// The stores of the registered enumeration; raises "Reference to %s function must be
// initialized" (CertificateStoresFunc) without one.
Ref<IQZCertificateStoreList> GetCertificateStores();

// Registers the enumeration captions and the list's stored form (module initialisation),
// and withdraws them.
void RegisterClientCertificates();
void FinalizeClientCertificates() noexcept;

}  // namespace qz
