/*
 * Checks how a client certificate list reads its store only on demand and keeps a selection
 * through saving, loading and changes of store. TFakeCertificateList replaces the read with the
 * fixed table of FakeStores and records loads and selection events, so the tests can assert when
 * the store was read and whether a listener was told. StoredList makes config input by saving a
 * real list and splicing a hash into the text. A loaded hash stays pending until it is matched
 * against an open store, when it becomes an index. The last tests cover store display names and
 * the process-wide registration of the implementation.
 */
#include "nodes/io/client_certificates.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/error_of.h"
#include "core/text/date_periods.h"
#include "nodes/io/certificate_stores.h"
#include "nodes/io/testing/config_text.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::LoadConfigBinary;
using testing::LoadConfigXml;
using testing::SaveConfigBinary;
using testing::SaveConfigXml;

// A platform of fixed stores: each certificate is known by its subject, its hash is the MD5 of
// the subject.
using TStoreKey = std::pair<TQZCertStoreCollection, std::string>;
// "Empty" is a store that exists but holds nothing. The tests need it because an empty store keeps
// a stored hash pending, while a filled store without a match drops it.
const std::map<TStoreKey, std::vector<std::string>>& FakeStores() {
  static const std::map<TStoreKey, std::vector<std::string>> stores = {
      {{cslCurrentUser, "My"}, {"CN=one", "CN=two", "CN=three"}},
      {{cslLocalMachine, "Other"}, {"CN=four", "CN=five"}},
      {{cslCurrentUser, "Empty"}, {}},
  };
  return stores;
}

// Returned as a vector so that it compares with references and pending hashes, and so that a test
// can cut it short.
std::vector<uint8_t> HashOf(std::string_view subject) {
  TQZMD5Digest digest;
  MD5Digest(digest, subject.data(), static_cast<int64_t>(subject.size()));
  return std::vector<uint8_t>(digest.begin(), digest.end());
}

class TFakeCertificateList : public TQZHTTPClientCertificateList {
  QZ_CLASS(TFakeCertificateList, TQZHTTPClientCertificateList)

 public:
  TFakeCertificateList() : TQZHTTPClientCertificateList(nullptr, "My") {
    // Records the index of each event; an entry of -1 means that the selection was cleared.
    OnSelect = [this](int32_t index) { Selections.push_back(index); };
  }
  // Counts calls of LoadItems, so 0 proves that the store has not been opened.
  int32_t Loads = 0;
  std::vector<int32_t> Selections;

 protected:
  void LoadItems() override {
    // Counted before the lookup, so that reading an empty or unknown store also shows as a load.
    ++Loads;
    auto found = FakeStores().find({GetStoreCollection(), GetStoreName()});
    if (found == FakeStores().end()) return;
    for (const std::string& subject : found->second) {
      TQZHTTPClientCertificate* item = AddCertificate();
      item->Subject = subject;
      const std::vector<uint8_t> hash = HashOf(subject);
      // Copies all 16 bytes of the digest; this is the value a stored selection is matched by.
      std::copy(hash.begin(), hash.end(), item->MD5Hash.begin());
    }
  }
};

IQZConfigPersistEx* PersistOf(TFakeCertificateList* list) {
  return static_cast<IQZConfigPersistEx*>(list);
}

// The stored form of a list naming a store and, unless empty, a hash.
std::string StoredList(TQZCertStoreCollection collection, const std::string& store,
                       const std::vector<uint8_t>& hash) {
  // The text comes from the real saver, so the store attributes have its exact form, including the
  // omission of a default collection.
  Owned<TFakeCertificateList> list = NewOwned<TFakeCertificateList>();
  list->set_Store(Make<TQZCertificateStore>(collection, store, store).get());
  std::string text = SaveConfigXml(PersistOf(list.get()));
  if (!hash.empty()) {
    std::string items;
    // The byte is promoted to an integer, so it is written as a decimal number, not as a
    // character: 255 gives the three digits 255.
    for (uint8_t b : hash) items += "<I>" + std::to_string(b) + "</I>";
    // A full MD5 gives a Count of 16 and the 15-byte case gives 15, so the count agrees with the
    // items even for a hash of the wrong length.
    const std::string element = "<CertEncodedMD5 Count=\"" + std::to_string(hash.size()) + "\">" +
                                items + "</CertEncodedMD5>";
    // The list without a selection is an empty element.
    text.replace(text.rfind("/>"), 2, ">" + element + "</Root>");
  }
  return text;
}

TEST(ClientCertificateList, OpensItsStoreOnlyWhenNeeded) {
  Owned<TFakeCertificateList> list = NewOwned<TFakeCertificateList>();
  // With no index and no pending hash the answer is -1 without a read. A pending hash would make
  // the same call open the store.
  EXPECT_EQ(list->get_Selected(), -1);
  TQZStoreCertificateID ref;
  EXPECT_FALSE(list->GetSelectedCertificateRef(ref));
  EXPECT_EQ(list->GetSelectedCertificate(), nullptr);
  EXPECT_EQ(list->Loads, 0);

  EXPECT_EQ(list->get_Count(), 3);
  // The second call must use the items already read, so the load count stays at 1.
  EXPECT_EQ(list->get_Count(), 3);
  EXPECT_EQ(list->Loads, 1);
  Ref<IQZCertificateStore> store = list->get_Store();
  EXPECT_EQ(store->get_StoreCollection(), cslCurrentUser);
  EXPECT_EQ(store->get_Name(), "My");
  // The list was given only the name "My", so the display name has to come from the table of known
  // stores.
  EXPECT_EQ(store->get_DisplayName(), "Personal");
  EXPECT_EQ(list->CertificateAt(1)->get_Subject(), "CN=two");
  EXPECT_EQ(list->CertificateAt(1)->get_DisplayName(), "CN=two");
  // Index 3 equals the count and is the first one out of range.
  EXPECT_EQ(ErrorOf([&] { list->CertificateAt(3); }), Format(SListIndexError, {3}));

  // Each access through an interface opens the store first.
  Owned<TFakeCertificateList> other = NewOwned<TFakeCertificateList>();
  Ref<IQZCustomCollection> items(static_cast<IQZHTTPClientCertificateList*>(other.get()));
  EXPECT_TRUE(items->CustomItemAt(2));
  EXPECT_EQ(other->Loads, 1);
}

TEST(ClientCertificateList, SelectingByIndex) {
  Owned<TFakeCertificateList> list = NewOwned<TFakeCertificateList>();
  list->set_Selected(-2);  // ignored, without opening the store
  EXPECT_EQ(list->Loads, 0);
  list->set_Selected(3);  // the count: ignored
  // Whether 3 is too large is known only after reading the store, hence one load; -2 could be
  // refused without it.
  EXPECT_EQ(list->Loads, 1);
  EXPECT_EQ(list->get_Selected(), -1);
  list->set_Selected(1);
  // Repeating the current index must fire no second event, which the check of Selections below
  // relies on.
  list->set_Selected(1);
  EXPECT_EQ(list->get_Selected(), 1);
  EXPECT_EQ(list->GetSelectedCertificate()->Subject, "CN=two");
  TQZStoreCertificateID ref;
  ASSERT_TRUE(list->GetSelectedCertificateRef(ref));
  EXPECT_EQ(ref.MD5Hash, HashOf("CN=two"));
  EXPECT_EQ(ref.StoreName, "My");
  EXPECT_EQ(ref.StoreCollection, cslCurrentUser);
  list->set_Selected(-1);
  EXPECT_EQ(list->get_Selected(), -1);
  // Five calls gave two events: -2, 3 and the repeated 1 left no trace.
  EXPECT_EQ(list->Selections, (std::vector<int32_t>{1, -1}));
  EXPECT_EQ(list->Loads, 1);
}

TEST(ClientCertificateList, AStoredSelectionIsFoundByItsHash) {
  // "CN=five" is the second certificate of its store, so the match must give index 1.
  const std::string stored = StoredList(cslLocalMachine, "Other", HashOf("CN=five"));
  Owned<TFakeCertificateList> list = NewOwned<TFakeCertificateList>();
  LoadConfigXml(PersistOf(list.get()), stored);
  EXPECT_EQ(list->GetStoreName(), "Other");
  EXPECT_EQ(list->GetStoreCollection(), cslLocalMachine);

  // The reference is there without opening the store.
  TQZStoreCertificateID ref;
  // Until the store is opened the reference is made of the pending hash and the loaded store name
  // and collection.
  ASSERT_TRUE(list->GetSelectedCertificateRef(ref));
  EXPECT_EQ(ref.MD5Hash, HashOf("CN=five"));
  EXPECT_EQ(ref.StoreName, "Other");
  EXPECT_EQ(ref.StoreCollection, cslLocalMachine);
  EXPECT_EQ(list->Loads, 0);

  EXPECT_EQ(list->get_Selected(), 1);
  EXPECT_EQ(list->Loads, 1);
  // The index has taken over from the pending hash; only one of them holds the selection after a
  // match.
  EXPECT_TRUE(list->PendingHash().empty());
  EXPECT_TRUE(list->Selections.empty());  // found again, not chosen

  // Saved again with the certificate's hash, and found again from that.
  Owned<TFakeCertificateList> again = NewOwned<TFakeCertificateList>();
  // The pending hash of the first list is gone by now, so the saved hash has to come from the
  // selected item. This also takes the selection through the binary format.
  LoadConfigBinary(PersistOf(again.get()), SaveConfigBinary(PersistOf(list.get())));
  EXPECT_EQ(again->get_Selected(), 1);
  EXPECT_EQ(again->GetSelectedCertificate()->Subject, "CN=five");
}

TEST(ClientCertificateList, AStoredSelectionNoLongerInTheStore) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Hash;
  };
  std::vector<uint8_t> shortHash = HashOf("CN=two");
  // The first 15 of 16 bytes still agree with a certificate in the store, so this case fails if
  // only a common prefix is compared.
  shortHash.pop_back();
  const Case cases[] = {{"gone", HashOf("CN=gone")}, {"15 bytes", shortHash}};
  for (const Case& c : cases) {
    Owned<TFakeCertificateList> list = NewOwned<TFakeCertificateList>();
    LoadConfigXml(PersistOf(list.get()), StoredList(cslCurrentUser, "My", c.Hash));
    // This call opens the store and tries the match, so it has to come before the save below: the
    // failed match is what discards the hash.
    EXPECT_EQ(list->get_Selected(), -1) << c.Name;
    EXPECT_EQ(list->Loads, 1) << c.Name;
    EXPECT_EQ(list->GetSelectedCertificate(), nullptr) << c.Name;
    TQZStoreCertificateID ref;
    EXPECT_FALSE(list->GetSelectedCertificateRef(ref)) << c.Name;
    const std::string saved = SaveConfigXml(PersistOf(list.get()));
    EXPECT_EQ(saved.find("CertEncodedMD5"), std::string::npos) << c.Name << saved;
  }
  // A store without certificates keeps the stored selection pending, and it is saved again.
  Owned<TFakeCertificateList> list = NewOwned<TFakeCertificateList>();
  LoadConfigXml(PersistOf(list.get()), StoredList(cslCurrentUser, "Empty", HashOf("CN=four")));
  EXPECT_EQ(list->get_Selected(), -1);
  // The failed search in an empty store must not discard the hash, unlike in the cases above.
  EXPECT_EQ(list->PendingHash(), HashOf("CN=four"));
  EXPECT_NE(SaveConfigXml(PersistOf(list.get())).find("CertEncodedMD5"), std::string::npos);
}

TEST(ClientCertificateList, ChoosingAnotherStore) {
  Owned<TFakeCertificateList> list = NewOwned<TFakeCertificateList>();
  // Opens the store, which is the one load still counted after the two calls below.
  list->set_Selected(2);
  // The same store (also nil: the current one) changes nothing.
  list->set_Store(nullptr);
  // The display name "x" differs, but the collection and name decide whether it is the same store.
  list->set_Store(Make<TQZCertificateStore>(cslCurrentUser, "My", "x").get());
  EXPECT_EQ(list->Loads, 1);
  EXPECT_EQ(list->get_Selected(), 2);
  // Another store loses a selection made by index.
  list->set_Store(Make<TQZCertificateStore>(cslLocalMachine, "Other", "Other store").get());
  // The list was open, so the new store is read at once and not at the next access.
  EXPECT_EQ(list->Loads, 2);
  EXPECT_EQ(list->get_Selected(), -1);
  // Losing the selection to a change of store is announced with -1, whereas matching a stored hash
  // is silent.
  EXPECT_EQ(list->Selections, (std::vector<int32_t>{2, -1}));
  EXPECT_EQ(list->GetStoreName(), "Other");
  EXPECT_EQ(list->GetStoreCollection(), cslLocalMachine);
  EXPECT_EQ(list->get_Store()->get_DisplayName(), "Other store");
  EXPECT_EQ(list->get_Count(), 2);

  // A stored selection that was not matched yet is kept and matched in the new store.
  Owned<TFakeCertificateList> stored = NewOwned<TFakeCertificateList>();
  LoadConfigXml(PersistOf(stored.get()), StoredList(cslCurrentUser, "Empty", HashOf("CN=four")));
  // Opens the empty store, so the hash has already failed to match once before the store is
  // changed.
  EXPECT_EQ(stored->get_Count(), 0);
  stored->set_Store(Make<TQZCertificateStore>(cslLocalMachine, "Other", "Other").get());
  // "CN=four" comes first in the new store, so the hash kept from the old one gives index 0.
  EXPECT_EQ(stored->get_Selected(), 0);
  EXPECT_TRUE(stored->PendingHash().empty());
}

TEST(ClientCertificateList, LoadingTheSameOrAnotherStore) {
  Owned<TFakeCertificateList> list = NewOwned<TFakeCertificateList>();
  // Opens the list before loading; the rest of the test depends on an open store.
  EXPECT_EQ(list->get_Count(), 3);
  // The open store is the stored one: matched at once, without reading the store again.
  LoadConfigXml(PersistOf(list.get()), StoredList(cslCurrentUser, "My", HashOf("CN=three")));
  EXPECT_EQ(list->SelectedIndex(), 2);
  EXPECT_EQ(list->Loads, 1);
  // Another store: the open one is dropped and the new one read when needed.
  LoadConfigXml(PersistOf(list.get()), StoredList(cslLocalMachine, "Other", HashOf("CN=four")));
  // SelectedIndex reports the index as it stands and opens nothing, so it is -1 here while
  // get_Selected below reads the store and finds 0.
  EXPECT_EQ(list->SelectedIndex(), -1);
  EXPECT_EQ(list->Loads, 1);
  EXPECT_EQ(list->get_Store()->get_Name(), "Other");
  EXPECT_EQ(list->get_Selected(), 0);
  EXPECT_EQ(list->Loads, 2);
  EXPECT_TRUE(list->Selections.empty());
}

TEST(ClientCertificateList, StoredForm) {
  Owned<TFakeCertificateList> list = NewOwned<TFakeCertificateList>();
  // Defaults: the current user's collection is not written, the store name is.
  EXPECT_EQ(SaveConfigXml(PersistOf(list.get())),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root Store=\"My\"/>\n");
  list->set_Store(Make<TQZCertificateStore>(cslLocalMachine, "Other", "Other").get());
  list->set_Selected(0);
  const std::string text = SaveConfigXml(PersistOf(list.get()));
  std::string hash;
  // One line for each of the 16 bytes, indented by two tabs as the saver nests them.
  for (uint8_t b : HashOf("CN=four")) hash += "\t\t<I>" + std::to_string(b) + "</I>\n";
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Root StoreCollection=\"cslLocalMachine\" Store=\"Other\">\n"
            "\t<CertEncodedMD5 Count=\"16\">\n" +
                hash + "\t</CertEncodedMD5>\n</Root>\n");
  // The certificates themselves are never stored.
  EXPECT_EQ(text.find("Item"), std::string::npos) << text;
  EXPECT_EQ(text.find("CN=four"), std::string::npos) << text;
}

TEST(ClientCertificateList, ResetForgetsTheStoreAndTheSelection) {
  Owned<TFakeCertificateList> list = NewOwned<TFakeCertificateList>();
  list->set_Store(Make<TQZCertificateStore>(cslLocalMachine, "Other", "Other").get());
  list->set_Selected(1);
  list->Reset();
  EXPECT_EQ(list->SelectedIndex(), -1);
  EXPECT_TRUE(list->PendingHash().empty());
  EXPECT_EQ(list->GetStoreName(), "My");
  EXPECT_EQ(list->GetStoreCollection(), cslCurrentUser);
  // No -1 follows the 1: Reset clears the selection without an event, unlike a change of store.
  EXPECT_EQ(list->Selections, (std::vector<int32_t>{1}));
  EXPECT_EQ(list->get_Count(), 3);  // read again
  EXPECT_EQ(list->Loads, 2);
}

TEST(ClientCertificateList, ExpiredComparesWithTheTimeInUtc) {
  Owned<TFakeCertificateList> list = NewOwned<TFakeCertificateList>();
  ASSERT_EQ(list->get_Count(), 3);
  Ref<IQZHTTPClientCertificate> cert = list->CertificateAt(0);
  auto* item = static_cast<TQZHTTPClientCertificate*>(list->GetItem(0));
  // Times are counted in days, so 1.0 / 24 / 60 is one minute. With a minute on either side,
  // comparing with a local time that is hours ahead of or behind UTC would fail one of the two
  // checks.
  item->Expiry = NowUtc() - 1.0 / 24 / 60;
  EXPECT_TRUE(cert->get_Expired());
  item->Expiry = NowUtc() + 1.0 / 24 / 60;
  EXPECT_FALSE(cert->get_Expired());
}

TEST(CertificateStores, KnownStoreDisplayNames) {
  // A name without a backslash must match exactly. After a backslash only the ending is
  // translated, in any case, and the prefix is kept even when empty; a forward slash does not
  // separate.
  const std::pair<const char*, const char*> cases[] = {
      {"My", "Personal"},
      {"Root", "Trusted Root Certification Authorities"},
      {"AddressBook", "Other People"},
      {"CA", "Intermediate Certification Authorities"},
      {"my", "my"},  // a system name is compared exactly
      {"MyService\\My", "MyService\\Personal"},
      {"MyService\\my", "MyService\\Personal"},  // an ending without regard to case
      {"Svc\\TrustedPeople", "Svc\\Trusted People"},
      {"\\Root", "\\Trusted Root Certification Authorities"},
      {"Svc/My", "Svc/My"},
      {"Custom", "Custom"},
      {"", ""},
  };
  for (const auto& [name, display] : cases)
    EXPECT_EQ(KnownCertificateStoreDisplayName(name), display) << name;
}

TEST(CertificateStores, TheRegisteredImplementation) {
  {
    // The inner block destroys the list before the implementation is unregistered below.
    Owned<TQZHTTPClientCertificateList> list(CreateCertificateList(nullptr));
    EXPECT_EQ(list->ClassName(), "TQZHTTPClientFolderCertificateList");
    EXPECT_EQ(list->GetStoreName(), "My");
  }
  EXPECT_TRUE(GetCertificateStores());

  // Clears both registrations, so each accessor must raise its own error and not return null.
  FinalizeCertificateStores();
  EXPECT_EQ(ErrorOf([] { CreateCertificateList(nullptr); }),
            "Certificate list implementation not registered");
  EXPECT_EQ(ErrorOf([] { GetCertificateStores(); }),
            "Reference to CertificateStoresFunc function must be initialized");
  // Registration is shared by the whole process, so it is restored for tests that run later.
  RegisterCertificateStores();
  EXPECT_TRUE(GetCertificateStores());
}

}  // namespace
}  // namespace qz
