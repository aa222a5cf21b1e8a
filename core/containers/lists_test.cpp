#include "core/containers/lists.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

std::string IndexMsg(int64_t v, const char* param, int64_t lo, int64_t hi) {
  return "Index value " + std::to_string(v) + " of \"" + param + "\" parameter is out of [" +
         std::to_string(lo) + "; " + std::to_string(hi) + "] range";
}

template <class T>
std::vector<T> Contents(IList<T>* l) {
  std::vector<T> r;
  for (int64_t i = 0; i < l->get_Count(); ++i) r.push_back(l->get_Items(i));
  return r;
}

using IntList = TQZBaseIntList<int64_t>;
using V = std::vector<int64_t>;

Ref<IList<int64_t>> IntsOf(const V& v) {
  auto l = IntList::New();
  l->AddRange(std::span<const int64_t>(v));
  return l;
}

TEST(ListGrowth, AppendingOneByOneFollowsTheGrowthRule) {
  auto l = IntList::New();
  std::vector<int64_t> caps;
  for (int i = 0; i < 150; ++i) {
    const int64_t before = l->get_Capacity();
    l->Add(i);
    if (l->get_Capacity() != before) caps.push_back(l->get_Capacity());
    if (i == 12) {
      EXPECT_EQ(l->get_Capacity(), 28);  // 13 elements
    }
  }
  EXPECT_EQ(caps, (V{2, 4, 8, 12, 28, 44, 60, 76, 95, 118, 147, 183}));
  l->set_Count(200);
  EXPECT_EQ(l->get_Capacity(), 200);
}

TEST(ListGrowth, InsertRangeGrowsFromCountPlusRunMinusOne) {
  auto l = IntsOf({1, 2});
  EXPECT_EQ(l->get_Capacity(), 2);
  const V run{7, 8, 9};
  l->InsertRange(1, std::span<const int64_t>(run));
  EXPECT_EQ(l->get_Capacity(), ListGrowCapacity(2 + 3 - 1));
  EXPECT_EQ(Contents(l.get()), (V{1, 7, 8, 9, 2}));
}

TEST(ListIndexErrors, EmptyListReportsItemsZeroAgainstMinusOne) {
  auto l = IntList::New();
  auto other = IntList::New();
  const std::string want = IndexMsg(0, "Items", 0, -1);
  EXPECT_EQ(ErrorOf([&] { l->get_Items(0); }), want);
  EXPECT_EQ(ErrorOf([&] { l->Delete(0, 1); }), want);
  EXPECT_EQ(ErrorOf([&] { l->Reverse(0, 0); }), want);
  EXPECT_EQ(ErrorOf([&] { l->GetRange(0, 0); }), want);
  EXPECT_EQ(ErrorOf([&] { l->CopyTo(other.get(), 0, 0); }), want);
  EXPECT_EQ(ErrorOf([&] { l->set_Items(-1, 0); }), IndexMsg(-1, "Items", 0, -1));
}

TEST(ListIndexErrors, FailedChecksChangeNothing) {
  auto l = IntsOf({1, 2, 3});
  EXPECT_EQ(ErrorOf([&] { l->Insert(4, 9); }), IndexMsg(4, "Items", 0, 3));
  EXPECT_EQ(ErrorOf([&] { l->Exchange(0, 3); }), IndexMsg(3, "Items", 0, 2));
  EXPECT_EQ(ErrorOf([&] { l->Exchange(-1, 0); }), IndexMsg(-1, "Items", 0, 2));
  EXPECT_EQ(Contents(l.get()), (V{1, 2, 3}));
  l->Insert(3, 4);  // Insert(count) appends
  EXPECT_EQ(Contents(l.get()), (V{1, 2, 3, 4}));
}

TEST(ListIndexErrors, ErrorIsAnEQZExceptionWithTheListAsSender) {
  auto l = IntList::New();
  try {
    l->get_Items(5);
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_EQ(e.SenderClass(), IntList::StaticClass());
  }
}

TEST(ListInsertRange, KeepsOldElementsAfterTheRun) {
  auto l = IntsOf({1, 2, 3, 4, 5});
  const V run{10, 11};
  l->InsertRange(0, std::span<const int64_t>(run));
  EXPECT_EQ(Contents(l.get()), (V{10, 11, 1, 2, 3, 4, 5}));
}

TEST(ListInsertRange, CountZeroEmptySourceAndStartChecks) {
  auto l = IntsOf({1, 2});
  const V none;
  const V two{7, 8};
  l->InsertRange(99, std::span<const int64_t>(two), 0, 0);  // no check at all
  l->InsertRange(1, std::span<const int64_t>(none), 0);
  EXPECT_EQ(Contents(l.get()), (V{1, 2}));
  EXPECT_EQ(ErrorOf([&] { l->InsertRange(1, std::span<const int64_t>(none), 1); }),
            IndexMsg(1, "AItems", 0, -1));
  EXPECT_EQ(ErrorOf([&] { l->InsertRange(1, std::span<const int64_t>(two), 2); }),
            IndexMsg(2, "AItems", 0, 1));
  EXPECT_EQ(ErrorOf([&] { l->InsertRange(3, std::span<const int64_t>(two), 0); }),
            IndexMsg(3, "Items", 0, 2));
  l->InsertRange(1, std::span<const int64_t>(two), 1, -1);  // -1: up to the end
  EXPECT_EQ(Contents(l.get()), (V{1, 8, 2}));
  l->InsertRange(1, std::span<const int64_t>(two), 0, 50);  // too long: the rest
  EXPECT_EQ(Contents(l.get()), (V{1, 7, 8, 8, 2}));
}

TEST(ListInsertRange, FromInterfacesOfSameAndOtherClassAndFromItself) {
  auto src = IntsOf({1, 2, 3, 4, 5, 6});
  auto plain = TQZInterfacedList<int64_t>::New();
  plain->AddRange(src.get(), 1, 2);
  EXPECT_EQ(Contents(plain.get()), (V{2, 3}));
  auto l = IntsOf({0});
  l->AddRange(src.get());  // same class, more than four: storage copy
  EXPECT_EQ(Contents(l.get()), (V{0, 1, 2, 3, 4, 5, 6}));
  l->InsertRange(1, l.get(), 0, -1);  // itself, into the middle of its own range
  EXPECT_EQ(Contents(l.get()), (V{0, 0, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}));
  l->InsertRange(0, static_cast<IArray<int64_t>*>(nullptr), 0);  // absent source = empty
  EXPECT_EQ(l->get_Count(), 14);
}

TEST(ListDelete, CountBelowOneChangesNothingAndVacatedSlotsAreReleased) {
  auto l = IntsOf({1, 2, 3, 4});
  l->Delete(1, 0);
  l->Delete(1, -1);
  EXPECT_EQ(Contents(l.get()), (V{1, 2, 3, 4}));
  l->Delete(1, 2);
  EXPECT_EQ(Contents(l.get()), (V{1, 4}));
  EXPECT_EQ(l->get_Capacity(), 4);
  l->Delete(1, 100);
  EXPECT_EQ(Contents(l.get()), (V{1}));

  auto strings = TQZStringList<std::string>::New();
  strings->Add("a");
  strings->Add("b");
  strings->Delete(0);
  strings->set_Count(2);  // the vacated slot is empty again
  EXPECT_EQ(Contents(strings.get()), (std::vector<std::string>{"b", ""}));
}

TEST(ListRuns, ReverseGetRangeAndExchange) {
  auto l = IntsOf({1, 2, 3, 4, 5});
  l->Reverse(1, -1);
  EXPECT_EQ(Contents(l.get()), (V{1, 5, 4, 3, 2}));
  l->Reverse();
  EXPECT_EQ(Contents(l.get()), (V{2, 3, 4, 5, 1}));
  l->Exchange(0, 4);
  EXPECT_EQ(Contents(l.get()), (V{1, 3, 4, 5, 2}));
  auto r = l->GetRange(1, 3);
  EXPECT_EQ(Contents(r.get()), (V{3, 4, 5}));
  EXPECT_EQ(r->get_Capacity(), 3);
  EXPECT_EQ(r->IndexOf(5), 2);  // a typed list again
  auto plain = TQZInterfacedList<int64_t>::New();
  plain->Add(1);
  auto pr = plain->GetRange(0);
  TQZObject* obj = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(pr.get(), obj, false));
  EXPECT_EQ(obj->ClassName(), "TQZInterfacedList");
}

TEST(ListCopyTo, FillsToTheLastSlotAndReportsTheFirstBeyond) {
  auto l = IntsOf({1, 2, 3, 4, 5, 6});
  auto dest = TQZInterfacedList<int64_t>::New();
  dest->set_Count(8);
  l->CopyTo(dest.get(), 2);  // 6 elements into slots 2..7
  EXPECT_EQ(Contents(dest.get()), (V{0, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ErrorOf([&] { l->CopyTo(dest.get(), 3); }), IndexMsg(8, "Dest.Items", 0, 7));
  EXPECT_EQ(ErrorOf([&] { l->CopyTo(dest.get(), 8, 0, 0); }), IndexMsg(8, "Dest.Items", 0, 7));
  EXPECT_EQ(ErrorOf([&] { l->CopyTo(nullptr, 0); }), IndexMsg(0, "Dest.Items", 0, -1));
  auto same = IntsOf({0, 0, 0, 0, 0, 0, 0});
  l->CopyTo(same.get(), 1);  // same class: storage to storage
  EXPECT_EQ(Contents(same.get()), (V{0, 1, 2, 3, 4, 5, 6}));
  same->CopyTo(same.get(), 0, 1);  // onto itself, overlapping
  EXPECT_EQ(Contents(same.get()), (V{1, 2, 3, 4, 5, 6, 6}));
}

TEST(ListStorage, CapacityCountAndArrays) {
  auto l = IntList::New(8);
  EXPECT_EQ(l->get_Capacity(), 8);
  l->Add(1);
  l->Add(2);
  l->Add(3);
  EXPECT_EQ(l->ToArray().Length(), 3);
  EXPECT_EQ(l->EnsureCapacity(4), 8);
  EXPECT_EQ(l->EnsureCapacity(9), 9);
  auto a = l->ExtractArray();
  EXPECT_EQ(a.Length(), 3);
  EXPECT_EQ(l->get_Count(), 0);
  EXPECT_EQ(l->get_Capacity(), 0);
  EXPECT_EQ(l->SetArray(a), 3);
  l->set_Items(0, 42);
  EXPECT_EQ(a[0], 42);  // shared until the list resizes
  l->Add(4);            // growth: private copy
  l->set_Items(1, 43);
  EXPECT_EQ(a[1], 2);
  l->set_Capacity(2);
  EXPECT_EQ(Contents(l.get()), (V{42, 43}));
  l->Clear();
  EXPECT_EQ(l->get_Capacity(), 0);
  EXPECT_TRUE(l->ToArray().Empty());
  EXPECT_EQ(ErrorOf([&] { l->set_Count(-1); }), ErrorOf([&] { l->set_Capacity(-1); }));
  EXPECT_NE(ErrorOf([&] { l->set_Count(-1); }), testing::kNoError);
}

TEST(ListStorage, LoweredCountKeepsPlainValues) {
  auto l = IntsOf({1, 2, 3});
  l->set_Count(1);
  l->set_Count(3);
  EXPECT_EQ(Contents(l.get()), (V{1, 2, 3}));
}

// A counted object whose lifetime the tests watch.
class TProbe : public TQZInterfacedObject {
  QZ_CLASS(TProbe, TQZInterfacedObject)
 public:
  explicit TProbe(int* alive) : fAlive(alive) { ++*fAlive; }
  ~TProbe() override { --*fAlive; }

 private:
  int* fAlive;
};

TEST(ListReferences, InterfaceListReleasesAndComparesByReference) {
  int alive = 0;
  {
    auto l = TQZInterfaceList<Ref<IUnknown>>::New();
    Ref<IUnknown> a(Make<TProbe>(&alive).get()->GetUnknownEntry());
    Ref<IUnknown> b(Make<TProbe>(&alive).get()->GetUnknownEntry());
    l->Add(a);
    l->Add(b);
    l->Add(a);
    a = nullptr;
    b = nullptr;
    EXPECT_EQ(alive, 2);
    l->set_Capacity(1);  // cut-off references are released
    EXPECT_EQ(alive, 1);
    Ref<IUnknown> first = l->get_Items(0);
    EXPECT_EQ(l->IndexOf(first), 0);
    Ref<IUnknown> other(Make<TProbe>(&alive).get()->GetUnknownEntry());
    EXPECT_EQ(l->IndexOf(other), -1);
  }
  EXPECT_EQ(alive, 0);
}

TEST(ListTypedEquality, FloatsStringsDuplicatesAndObjects) {
  auto f = TQZFloatList<double>::New();
  f->Add(std::numeric_limits<double>::quiet_NaN());
  f->Add(0.0);
  EXPECT_EQ(f->IndexOf(std::numeric_limits<double>::quiet_NaN()), -1);
  EXPECT_EQ(f->Remove(std::numeric_limits<double>::quiet_NaN()), -1);
  EXPECT_EQ(f->get_Count(), 2);
  EXPECT_EQ(f->IndexOf(-0.0), 1);

  auto s = TQZStringList<std::string>::New();
  s->Add("ABC");
  s->Add("");
  EXPECT_EQ(s->IndexOf("abc"), -1);
  EXPECT_EQ(s->IndexOf(""), 1);

  auto d = IntsOf({5, 7, 5});
  EXPECT_EQ(d->Remove(5), 0);
  EXPECT_EQ(Contents(d.get()), (V{7, 5}));

  auto obj = NewOwned<TQZObject>();
  {
    auto o = TQZObjectList<TQZObject*>::New();
    o->Add(obj.get());
    EXPECT_EQ(o->Remove(obj.get()), 0);
    o->Add(obj.get());
  }
  EXPECT_FALSE(obj->IsDisposed());
}

TEST(ListTypedEquality, VariantsCompareByTheVariantOperators) {
  auto l = TQZVariantListOf::New();
  l->Add(Variant());
  l->Add(Variant(int32_t{2}));
  l->Add(Variant("3"));
  l->Add(Variant::Null());
  l->Add(Variant(2.0));
  EXPECT_EQ(l->IndexOf(Variant()), 0);
  EXPECT_EQ(l->IndexOf(Variant::Null()), 3);      // Null does not equal Empty
  EXPECT_EQ(l->IndexOf(Variant(2.0)), 1);         // kinds convert: 2 equals 2.0
  EXPECT_EQ(l->IndexOf(Variant(int64_t{3})), 2);  // and "3" reads as 3
  EXPECT_EQ(l->IndexOf(Variant(std::nan(""))), -1);
  EXPECT_EQ(l->Remove(Variant(int64_t{2})), 1);  // only the first of the equal ones goes
  EXPECT_EQ(l->get_Count(), 4);
  EXPECT_EQ(l->IndexOf(Variant(2.0)), 3);

  // A text meets a number that it cannot be read as: the comparison error passes through
  // and the list is unchanged.
  auto n = TQZVariantListOf::New();
  n->Add(Variant(int32_t{7}));
  EXPECT_THROW(n->IndexOf(Variant("seven")), EConvertError);
  EXPECT_THROW(n->Remove(Variant("seven")), EConvertError);
  EXPECT_EQ(n->get_Count(), 1);
  EXPECT_EQ(n->IndexOf(Variant("7")), 0);
  auto t = TQZVariantListOf::New();
  t->Add(Variant("abc"));
  t->Add(Variant("ABC"));
  EXPECT_EQ(t->IndexOf(Variant("ABC")), 1);  // texts are case-sensitive

  // GetRange keeps the typed class, so the copy searches too.
  auto r = l->GetRange(1, 2);
  EXPECT_EQ(r->IndexOf(Variant::Null()), 1);
  // Elements are stored with the Variant copy and released with the list (ASan checks).
  l->Add(Variant(std::string(200, 'x')));
}

TEST(ListTypedEquality, AbstractSearchOfPlainLists) {
  auto l = TQZInterfacedList<int64_t>::New();
  EXPECT_EQ(ErrorOf([&] { l->IndexOf(1); }), "Abstract method calling TQZInterfacedList.IndexOf");
  EXPECT_EQ(ErrorOf([&] { l->Remove(1); }), "Abstract method calling TQZInterfacedList.Remove");
}

TEST(ListLifetime, NewReturnsTheOnlyReferenceAndOwnedListsAreFreedByTheirCreator) {
  auto l = TQZIntegerList<int32_t>::New();
  TQZObject* obj = nullptr;
  ASSERT_TRUE(TryGetInterfaceObject(l.get(), obj, false));
  EXPECT_EQ(obj->RefCount(), 1);

  auto owned = NewOwned<TQZList<int32_t>>();
  EXPECT_EQ(owned->RefCount(), 1);
  {
    Ref<IList<int32_t>> view = owned->AsList();
    view->Add(3);
    EXPECT_EQ(owned->RefCount(), 2);
  }
  EXPECT_EQ(owned->get_Count(), 1);
}

TEST(ListCasts, WrongElementTypeNeverComesBack) {
  auto l = TQZStringList<std::string>::New();
  l->Add("x");
  EXPECT_FALSE(l.As<IList<double>>());
  EXPECT_FALSE(l.As<IArray<int64_t>>());
  EXPECT_TRUE(l.As<IArray<std::string>>());
  EXPECT_TRUE(l.As<IArrayLength>());
  EXPECT_FALSE(ArrayCast<IArray<double>>(l.get()));
  auto back = ArrayCast<IWriteArray<std::string>>(l.get());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->get_Items(0), "x");
  // The wire GUID is one for every element type.
  EXPECT_EQ(IList<double>::WireIID, IList<std::string>::WireIID);
  EXPECT_NE(IList<double>::IID, IList<std::string>::IID);
  void* raw = nullptr;
  ASSERT_EQ(l->QueryInterface(IList<double>::WireIID, &raw), S_OK);
  static_cast<IUnknown*>(raw)->Release();
}

TEST(TArrayTest, SharingCopyOnResizeAndEmpty) {
  TArray<std::string> a{"a", "b"};
  TArray<std::string> b = a;
  EXPECT_EQ(a.RefCount(), 2);
  b[0] = "z";
  EXPECT_EQ(a[0], "z");  // writes are shared
  b.SetLength(3);
  EXPECT_EQ(a.Length(), 2);
  EXPECT_EQ(b[2], "");
  b[1] = "y";
  EXPECT_EQ(a[1], "b");
  b.SetLength(0);
  EXPECT_TRUE(b.Empty());
}

}  // namespace
}  // namespace qz
