/*
 * Checks the list an enumerator turns into, with a small range enumerator whose elements are boxed
 * integers. ListOf asks for IQZList through the interface cast, so the tests pass through
 * DoQueryInterface, GetList and FillFrom. They cover the reset before filling, growth, the index
 * error and a list built directly from a vector.
 */
#include "core/containers/enumerators.h"

#include <gtest/gtest.h>

#include "core/errors/exceptions.h"

namespace qz {
namespace {

struct IIntBox : IUnknown {
  QZ_INTERFACE(IIntBox, IUnknown, "{5B0E2C64-3F0A-4C55-9A3E-0C2F6D3B7A11}", "Tests")
  virtual int Value() = 0;
};

class TIntBox : public TQZImplements<TQZCustomInterfacedObject, IIntBox> {
  QZ_CLASS(TIntBox, TQZCustomInterfacedObject)

 public:
  explicit TIntBox(int v) : fV(v) {}
  int Value() override { return fV; }

 private:
  int fV;
};

// Enumerates 0..n-1 as boxes.
class TRangeEnumerator : public TQZCustomEnumerator {
  QZ_CLASS(TRangeEnumerator, TQZCustomEnumerator)

 public:
  explicit TRangeEnumerator(int n) : fN(n) {}
  Ref<IUnknown> get_Current() override {
    if (fI < 0 || fI >= fN) return nullptr;
    // The temporary box lives until the end of the full expression, so the returned reference is
    // taken before the first one goes.
    return Ref<IUnknown>(static_cast<IIntBox*>(Make<TIntBox>(fI).get()));
  }
  bool MoveNext() override {
    // Stops at fN, so further calls keep answering false: for n = 2 the index goes -1, 0, 1, 2, 2.
    if (fI < fN) ++fI;
    return fI < fN;
  }
  void Reset() override { fI = -1; }

 private:
  int fN;
  int fI = -1;
};

int BoxValue(const Ref<IUnknown>& item) { return item.As<IIntBox>()->Value(); }

Ref<IQZList> ListOf(const Ref<IQZEnumerator>& e) { return e.As<IQZList>(); }

Ref<IQZEnumerator> Range(int n) {
  auto e = Make<TRangeEnumerator>(n);
  return Ref<IQZEnumerator>(static_cast<IQZEnumerator*>(e.get()));
}

TEST(EnumeratorsTest, AskingForAListResetsAndTakesEveryElement) {
  Ref<IQZEnumerator> e = Range(5);
  ASSERT_TRUE(e->MoveNext());
  ASSERT_TRUE(e->MoveNext());
  EXPECT_EQ(BoxValue(e->get_Current()), 1);
  Ref<IQZList> list = ListOf(e);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->get_Count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(BoxValue(list->getItem(i)), i);
  EXPECT_FALSE(e->MoveNext());  // left at its end
  e->Reset();
  EXPECT_TRUE(e->MoveNext());
}

TEST(EnumeratorsTest, ListGrowsPastTheCapacityHintInOrder) {
  // 300 elements exceed the hint of 128, so the buffer grows twice and is then cut to 300. The
  // enumerator is a temporary; the list is read after it has gone.
  Ref<IQZList> list = ListOf(Range(300));
  ASSERT_EQ(list->get_Count(), 300);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(BoxValue(list->getItem(i)), i);
}

TEST(EnumeratorsTest, IndexOutsideTheListRaises) {
  struct Case {
    int Count, Index;
    const char* Message;
  };
  // The upper bound in the message is count - 1, hence [0; -1] for the empty list.
  const Case cases[] = {
      {0, 0, "Index value 0 of \"Items\" parameter is out of [0; -1] range"},
      {3, -1, "Index value -1 of \"Items\" parameter is out of [0; 2] range"},
      {3, 3, "Index value 3 of \"Items\" parameter is out of [0; 2] range"},
  };
  for (const Case& c : cases) {
    Ref<IQZList> list = ListOf(Range(c.Count));
    EXPECT_EQ(list->get_Count(), c.Count);
    try {
      list->getItem(c.Index);
      ADD_FAILURE() << "no error for " << c.Index;
    } catch (const EQZException& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}

TEST(EnumeratorsTest, ListFromArraySharesTheReferences) {
  Ref<IUnknown> box(static_cast<IIntBox*>(Make<TIntBox>(7).get()));
  auto list = Make<TQZEnumeratorList>(std::vector<Ref<IUnknown>>{box, box});
  EXPECT_EQ(list->get_Count(), 2);
  EXPECT_EQ(list->getItem(1), box);
}

}  // namespace
}  // namespace qz
