#include "core/base/remembered_cast.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <utility>
#include <vector>

namespace qz {
namespace {

struct IFirst {
  virtual ~IFirst() = default;
  int first = 1;
};
struct ISecond {
  virtual ~ISecond() = default;
  int second = 2;
};
struct IThird {
  virtual ~IThird() = default;
};

// What a base's destructor sees of the object it belongs to, cast from one of its faces.
struct TBase : IFirst, ISecond {
  std::function<void(TBase*)> onDestroy;
  ~TBase() override {
    if (onDestroy) onDestroy(this);
  }
};
struct TDerived : TBase, IThird {
  int own = 3;
};
struct TOther : ISecond, IFirst {};
// Two copies of IFirst: a cast to it from outside is ambiguous.
struct TLeft : IFirst {};
struct TRight : IFirst {};
struct TTwice : TLeft, TRight, ISecond {};

// Each cast is asked twice (remembered the second time) and answers as dynamic_cast does.
template <class To, class From>
void ExpectAsDynamicCast(From* from) {
  To* expected = dynamic_cast<To*>(from);
  EXPECT_EQ(RememberedCast<To>(from), expected);
  EXPECT_EQ(RememberedCast<To>(from), expected);
}

TEST(RememberedCast, AnswersAsDynamicCastAcrossTypesAndPlaces) {
  TDerived derived;
  TBase base;
  TOther other;
  TTwice twice;
  for (int round = 0; round < 2; ++round) {
    ExpectAsDynamicCast<TDerived>(static_cast<IFirst*>(&derived));
    ExpectAsDynamicCast<TDerived>(static_cast<ISecond*>(&derived));
    ExpectAsDynamicCast<ISecond>(static_cast<IFirst*>(&derived));
    ExpectAsDynamicCast<IFirst>(static_cast<IThird*>(&derived));
    ExpectAsDynamicCast<TDerived>(static_cast<IFirst*>(&base));
    ExpectAsDynamicCast<IThird>(static_cast<ISecond*>(&base));
    ExpectAsDynamicCast<TBase>(static_cast<ISecond*>(&base));
    // The same faces in another order: other places inside the object.
    ExpectAsDynamicCast<ISecond>(static_cast<IFirst*>(&other));
    ExpectAsDynamicCast<IFirst>(static_cast<ISecond*>(&other));
    ExpectAsDynamicCast<TBase>(static_cast<IFirst*>(&other));
    // Each copy of a repeated base is a place of its own; the ambiguous cast finds none.
    ExpectAsDynamicCast<TTwice>(static_cast<IFirst*>(static_cast<TLeft*>(&twice)));
    ExpectAsDynamicCast<TTwice>(static_cast<IFirst*>(static_cast<TRight*>(&twice)));
    ExpectAsDynamicCast<IFirst>(static_cast<ISecond*>(&twice));
    ExpectAsDynamicCast<TRight>(static_cast<IFirst*>(static_cast<TLeft*>(&twice)));
    ExpectAsDynamicCast<const TDerived>(static_cast<const IFirst*>(&derived));
  }
  EXPECT_EQ(RememberedCast<TDerived>(static_cast<IFirst*>(nullptr)), nullptr);
  EXPECT_EQ(RememberedCast<TDerived>(static_cast<IFirst*>(&derived))->own, 3);
}

TEST(RememberedCast, AnObjectUnderDestructionHasTheTypeOfTheClassTornDown) {
  std::vector<const void*> seen;
  {
    TDerived first;
    // Remembered for a whole TDerived first: the base's destructor must not get it.
    ASSERT_EQ(RememberedCast<TDerived>(static_cast<ISecond*>(&first)), &first);
    first.onDestroy = [&](TBase* self) {
      seen.push_back(RememberedCast<TDerived>(static_cast<ISecond*>(self)));
      seen.push_back(RememberedCast<TBase>(static_cast<ISecond*>(self)));
      seen.push_back(dynamic_cast<TBase*>(static_cast<ISecond*>(self)));
    };
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], nullptr);
  EXPECT_NE(seen[1], nullptr);
  EXPECT_EQ(seen[1], seen[2]);
  // The torn-down type remembered does not answer for a whole object of the derived type.
  TDerived second;
  EXPECT_EQ(RememberedCast<TDerived>(static_cast<ISecond*>(&second)), &second);
}

// Many types, each with its faces at places of its own, cast to three targets: more casts than
// the table has slots.
template <int N>
struct TMany : ISecond, IFirst {
  char pad[N % 5 + 1] = {};
};

template <int... N>
void CastMany(std::integer_sequence<int, N...>) {
  std::tuple<TMany<N>...> objects;
  for (int round = 0; round < 3; ++round) {
    (ExpectAsDynamicCast<TMany<N>>(static_cast<IFirst*>(&std::get<N>(objects))), ...);
    (ExpectAsDynamicCast<ISecond>(static_cast<IFirst*>(&std::get<N>(objects))), ...);
    (ExpectAsDynamicCast<TBase>(static_cast<ISecond*>(&std::get<N>(objects))), ...);
  }
}

TEST(RememberedCast, MoreTypesThanSlotsEachKeepTheirOwnAnswer) {
  CastMany(std::make_integer_sequence<int, 100>{});
}

}  // namespace
}  // namespace qz
