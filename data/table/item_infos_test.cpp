/*
 * Tests how TQZMappingSource links to a source item, records its name and copes with losing it.
 * One item class implements the reference interface on itself and can pretend to be deleted, while
 * its base class lacks that interface and so makes Assign raise. The tests change the item's
 * public fields directly and then check what Get, Name and Differs report.
 */
#include "data/table/item_infos.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

struct IQZTestItem : IUnknown {
  QZ_INTERFACE(IQZTestItem, IUnknown, "{3E8F2A71-6C4B-4D19-8A5E-0B7C9D2E4F61}", "QZ_Test")
  virtual std::string get_Name() = 0;
};
struct IQZTestItemReference : IUnknown {
  QZ_INTERFACE(IQZTestItemReference, IUnknown, "{3E8F2A71-6C4B-4D19-8A5E-0B7C9D2E4F62}", "QZ_Test")
  virtual Ref<IQZTestItem> GetItemTarget() = 0;
};

// An item without a weak reference.
class TPlainItem : public TQZImplements<TQZCustomInterfacedObject, IQZTestItem> {
  QZ_CLASS(TPlainItem, TQZCustomInterfacedObject)

 public:
  explicit TPlainItem(std::string name) : Name(std::move(name)) {}
  std::string get_Name() override { return Name; }
  std::string Name;
};

// An item that is its own reference; Gone stands for the item having been deleted.
class TLinkedItem : public TQZImplements<TPlainItem, IQZTestItemReference> {
  QZ_CLASS(TLinkedItem, TPlainItem)

 public:
  using TQZImplements::TQZImplements;
  Ref<IQZTestItem> GetItemTarget() override {
    // The object itself stays alive through the test's own Ref; only the answer turns nil, which
    // is what Get then returns.
    return Gone ? nullptr : Ref<IQZTestItem>(static_cast<IQZTestItem*>(this));
  }
  bool Gone = false;
};

using TTestMappingSource =
    TQZMappingSource<IQZTestItemReference, IQZTestItem, &IQZTestItemReference::GetItemTarget>;

Ref<TLinkedItem> Linked(const char* name) { return Make<TLinkedItem>(std::string(name)); }
IQZTestItem* AsItem(TPlainItem* item) { return static_cast<IQZTestItem*>(item); }

TEST(MappingSource, FollowsALiveSourceAndKeepsTheLastNameOnceItIsGone) {
  TTestMappingSource source;
  EXPECT_FALSE(source.Get());
  EXPECT_EQ(source.Name(), "");
  Ref<TLinkedItem> price = Linked("Price");
  source.Assign(AsItem(price.get()));
  EXPECT_EQ(source.Get().get(), AsItem(price.get()));
  EXPECT_FALSE(source.Differs(AsItem(price.get())));
  // Nil compares as the empty name, so the recorded "Price" differs from it.
  EXPECT_TRUE(source.Differs(nullptr));

  price->Name = "Cost";  // a live source's new name is recorded on reading
  EXPECT_EQ(source.Name(), "Cost");
  price->Name = "";  // an empty live name does not replace the recorded one
  EXPECT_EQ(source.Name(), "Cost");
  price->Name = "Amount";
  // Set before any read of "Amount", so that name is never recorded and "Cost" remains the last
  // one seen.
  price->Gone = true;
  EXPECT_FALSE(source.Get());
  EXPECT_EQ(source.Name(), "Cost");
  // Differs takes the name straight from the item passed in, without asking whether the link still
  // yields it: "Cost" against "Amount".
  EXPECT_TRUE(source.Differs(AsItem(price.get())));

  // The link to price is still held here but yields no target. With a live source, the next Name
  // call would replace "Loaded" by the live name.
  source.StoreName("Loaded");  // a load restores the name, not the link
  EXPECT_EQ(source.Name(), "Loaded");
  source.Assign(nullptr);
  EXPECT_FALSE(source.Get());
  EXPECT_EQ(source.Name(), "");
}

TEST(MappingSource, ASourceWithoutAWeakReferenceRaisesAndChangesNothing) {
  TTestMappingSource source;
  Ref<TLinkedItem> price = Linked("Price");
  source.Assign(AsItem(price.get()));
  Ref<TPlainItem> plain = Make<TPlainItem>(std::string("Plain"));
  // Assign queries for the reference interface before it touches its fields, so the raise leaves
  // the earlier link and name in place. The identifier in the message is that of
  // IQZTestItemReference.
  EXPECT_EQ(ErrorOf([&] { source.Assign(AsItem(plain.get())); }),
            "Interface with {3E8F2A71-6C4B-4D19-8A5E-0B7C9D2E4F62} identifier not supported by "
            "the object");
  EXPECT_EQ(source.Get().get(), AsItem(price.get()));
  EXPECT_EQ(source.Name(), "Price");
  // Unlike Assign with nil, this drops the link but keeps the recorded name.
  source.Unlink();
  EXPECT_FALSE(source.Get());
  EXPECT_EQ(source.Name(), "Price");
}

TEST(MappingSource, ReadersOnSeveralThreadsRecordTheLiveName) {
  TTestMappingSource source;
  Ref<TLinkedItem> price = Linked("Price");
  source.Assign(AsItem(price.get()));
  // Renamed before the threads start, so they only read the item's name; what they write
  // concurrently is the recorded name, which still holds "Price" until the first Name call.
  price->Name = "A name long enough to live outside the string's own buffer";
  std::vector<std::thread> readers;
  // Each thread counts in its own element, so the counters need no lock; they are read only after
  // the joins.
  std::vector<int> wrong(4, 0);
  for (size_t i = 0; i < wrong.size(); ++i)
    readers.emplace_back([&, i] {
      // Differs calls Name again, so a pass without a mismatch records the name twice: 4 threads
      // of 500 passes make 4000 recordings under the lock.
      for (int n = 0; n < 500; ++n)
        if (source.Name() != price->Name || source.Differs(AsItem(price.get()))) ++wrong[i];
    });
  for (std::thread& t : readers) t.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace qz
