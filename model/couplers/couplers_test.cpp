/*
 * Exercises the basic coupler, which takes the output of a source's plug, hands it to a
 * destination's slot and remembers both ends without keeping them alive. Each test starts with one
 * source, one destination and an uncoupled coupler, and the inputs recorded by the destination
 * show how many transfers happened and what they carried. Ends are passed as IUnknown pointers, so
 * a plug or slot is discovered only at run time. Two subclasses relax the rules on nil ends and on
 * repeated coupling, and one test lets several threads compete for the same coupler.
 */
#include "model/couplers/couplers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// A source that puts out a fixed product.
class TPlugSource : public TQZImplements<TQZReferencedInterfacedObject, IQZCouplerPlug> {
  QZ_CLASS(TPlugSource, TQZReferencedInterfacedObject)

 public:
  // The product may be nil; the recoupling test uses such a source to show that a nil output is
  // still passed on.
  explicit TPlugSource(Ref<IUnknown> product) : fProduct(std::move(product)) {}
  Ref<IUnknown> get_Output() override { return fProduct; }

 private:
  Ref<IUnknown> fProduct;
};

// A destination that records every input it receives.
class TSlotDest : public TQZImplements<TQZReferencedInterfacedObject, IQZCouplerSlot> {
  QZ_CLASS(TSlotDest, TQZReferencedInterfacedObject)

 public:
  // A nil input gets an entry as well, so the size of inputs counts transfers and not just the
  // objects received.
  void set_Input(IUnknown* AInput) override { inputs.push_back(Ref<IUnknown>(AInput)); }
  std::vector<Ref<IUnknown>> inputs;
};

// An end without plug or slot.
class TPlainEnd : public TQZReferencedInterfacedObject {
  QZ_CLASS(TPlainEnd, TQZReferencedInterfacedObject)
};

// Permits nil for both ends, so Couple accepts a missing one instead of raising the parameter
// error.
class TNilEndsCoupler : public TQZCoupler {
  QZ_CLASS(TNilEndsCoupler, TQZCoupler)

 protected:
  bool AllowNilSource() const override { return true; }
  bool AllowNilDest() const override { return true; }
};

// Lifts the "Already coupled" refusal, so each Couple transfers again even when the ends are the
// same.
class TAlwaysRecoupler : public TQZCoupler {
  QZ_CLASS(TAlwaysRecoupler, TQZCoupler)

 protected:
  bool AlwaysRecouple() const override { return true; }
};

class CouplerTest : public ::testing::Test {
 protected:
  // Must be declared before source, whose initializer takes product; members are initialized in
  // declaration order.
  Ref<IUnknown> product = Make<TPlainEnd>().As<IUnknown>();
  Ref<TPlugSource> source = Make<TPlugSource>(product);
  Ref<TSlotDest> dest = Make<TSlotDest>();
  Ref<TQZCoupler> coupler = Make<TQZCoupler>();

  IUnknown* Src() { return source->GetUnknownEntry(); }
  IUnknown* Dst() { return dest->GetUnknownEntry(); }
};

TEST_F(CouplerTest, CoupleTransfersThePlugOutputToTheSlotOnce) {
  coupler->Couple(Src(), Dst());
  ASSERT_EQ(dest->inputs.size(), 1U);
  EXPECT_TRUE(SameInterfaceInstance(dest->inputs[0].get(), product.get()));
  EXPECT_TRUE(SameInterfaceInstance(coupler->get_Source().get(), Src()));
  EXPECT_TRUE(SameInterfaceInstance(coupler->get_Dest().get(), Dst()));
}

TEST_F(CouplerTest, SecondCoupleRaisesAndKeepsTheFirstEnds) {
  coupler->Couple(Src(), Dst());
  Ref<TSlotDest> other = Make<TSlotDest>();
  EXPECT_EQ(ErrorOf([&] { coupler->Couple(Src(), Dst()); }), "Already coupled");
  // A different destination is refused just like the same one, and the checks below show that the
  // refused port neither replaces the first nor receives anything.
  EXPECT_EQ(ErrorOf([&] { coupler->Couple(Src(), other->GetUnknownEntry()); }), "Already coupled");
  EXPECT_TRUE(SameInterfaceInstance(coupler->get_Dest().get(), Dst()));
  EXPECT_EQ(dest->inputs.size(), 1U);
  EXPECT_TRUE(other->inputs.empty());
}

TEST_F(CouplerTest, RecoupleWithTheSameEndsDoesNothing) {
  coupler->Couple(Src(), Dst());
  coupler->Recouple(Src(), Dst());
  EXPECT_EQ(dest->inputs.size(), 1U);
}

TEST_F(CouplerTest, RecoupleWithAnotherEndReplacesBothAndTransfersAgain) {
  coupler->Couple(Src(), Dst());
  Ref<TSlotDest> other = Make<TSlotDest>();
  coupler->Recouple(Src(), other->GetUnknownEntry());
  EXPECT_TRUE(SameInterfaceInstance(coupler->get_Dest().get(), other->GetUnknownEntry()));
  EXPECT_EQ(other->inputs.size(), 1U);
  EXPECT_EQ(dest->inputs.size(), 1U);

  Ref<TPlugSource> second = Make<TPlugSource>(nullptr);
  // This time only the source differs, and that alone triggers a transfer. The count for other
  // goes from 1 to 2, and the new entry is the nil that second puts out.
  coupler->Recouple(second->GetUnknownEntry(), other->GetUnknownEntry());
  EXPECT_TRUE(SameInterfaceInstance(coupler->get_Source().get(), second->GetUnknownEntry()));
  ASSERT_EQ(other->inputs.size(), 2U);
  EXPECT_EQ(other->inputs[1], nullptr);
}

TEST_F(CouplerTest, RecoupleOfAnUncoupledCouplerCouples) {
  coupler->Recouple(Src(), Dst());
  EXPECT_EQ(dest->inputs.size(), 1U);
  // Recouple on a fresh coupler leaves it in the same state as Couple would, so a later Couple is
  // refused.
  EXPECT_EQ(ErrorOf([&] { coupler->Couple(Src(), Dst()); }), "Already coupled");
}

// Ends without a plug or a slot are stored; nothing is passed and nothing raised.
TEST_F(CouplerTest, EndsWithoutPlugOrSlotAreKeptWithoutTransfer) {
  Ref<TPlainEnd> plainDest = Make<TPlainEnd>();
  coupler->Couple(Src(), plainDest->GetUnknownEntry());
  EXPECT_TRUE(SameInterfaceInstance(coupler->get_Dest().get(), plainDest->GetUnknownEntry()));
  EXPECT_TRUE(SameInterfaceInstance(coupler->get_Source().get(), Src()));

  Ref<TPlainEnd> plainSource = Make<TPlainEnd>();
  Ref<TQZCoupler> second = Make<TQZCoupler>();
  second->Couple(plainSource->GetUnknownEntry(), Dst());
  // The first coupler had a plug but no slot, the second a slot but no plug. The slot stays
  // untouched, so a missing plug does not count as a nil output.
  EXPECT_TRUE(dest->inputs.empty());
  EXPECT_TRUE(SameInterfaceInstance(second->get_Source().get(), plainSource->GetUnknownEntry()));
}

TEST_F(CouplerTest, FreedEndsReadAsNil) {
  coupler->Couple(Src(), Dst());
  // The fixture holds the only lasting reference to each end, so clearing it frees the object. The
  // two ends are tracked separately: the destination is still there after the source has gone.
  source = nullptr;
  EXPECT_EQ(coupler->get_Source(), nullptr);
  EXPECT_NE(coupler->get_Dest(), nullptr);
  dest = nullptr;
  EXPECT_EQ(coupler->get_Dest(), nullptr);
}

TEST_F(CouplerTest, MissingEndsRaiseUnlessAllowed) {
  Ref<TQZCoupler> c = Make<TQZCoupler>();
  const std::string source = ErrorOf([&] { c->Couple(nullptr, Dst()); });
  EXPECT_EQ(source, "ASource parameter of TQZCoupler.DoCouple method must be initialized");
  // The failed attempt before this one did not mark c as coupled; otherwise this call would raise
  // "Already coupled" instead of the error for the destination.
  const std::string destMsg = ErrorOf([&] { c->Couple(Src(), nullptr); });
  EXPECT_EQ(destMsg, "ADest parameter of TQZCoupler.DoCouple method must be initialized");
  EXPECT_EQ(c->get_Source(), nullptr);
  EXPECT_EQ(c->get_Dest(), nullptr);

  Ref<TNilEndsCoupler> nils = Make<TNilEndsCoupler>();
  EXPECT_EQ(ErrorOf([&] { nils->Couple(nullptr, Dst()); }), kNoError);
  EXPECT_EQ(nils->get_Source(), nullptr);
  // An allowed nil source has no plug to read, so the destination receives nothing.
  EXPECT_TRUE(dest->inputs.empty());
}

TEST_F(CouplerTest, AlwaysRecoupleCouplesEveryTime) {
  Ref<TAlwaysRecoupler> c = Make<TAlwaysRecoupler>();
  c->Couple(Src(), Dst());
  EXPECT_EQ(ErrorOf([&] { c->Couple(Src(), Dst()); }), kNoError);
  EXPECT_EQ(dest->inputs.size(), 2U);
}

// Threads coupling one coupler at once: exactly one coupling stands, every other raises.
TEST_F(CouplerTest, ConcurrentCouplingsLeaveExactlyOne) {
  constexpr int kThreads = 8;
  std::atomic<int> coupled{0};
  std::atomic<int> refused{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      // The threads wait for go so that their calls overlap as far as possible. An unexpected
      // error raises neither counter, so with 8 threads only 1 success and 7 refusals satisfy the
      // checks.
      const std::string error = ErrorOf([&] { coupler->Couple(Src(), Dst()); });
      if (error == kNoError) {
        ++coupled;
      } else if (error == "Already coupled") {
        ++refused;
      }
    });
  }
  go.store(true);
  // All threads have to finish before inputs is read, because it is a plain vector without a lock.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(coupled.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  EXPECT_EQ(dest->inputs.size(), 1U);
}

TEST_F(CouplerTest, AnswersItsLinkInterfaces) {
  Ref<IQZCoupler> intf = coupler.As<IQZCoupler>();
  ASSERT_NE(intf, nullptr);
  EXPECT_NE(coupler.As<IQZLink>(), nullptr);
  EXPECT_NE(coupler.As<IQZCouplerLink>(), nullptr);
  intf->Couple(Src(), Dst());
  EXPECT_TRUE(SameInterfaceInstance(coupler.As<IQZLink>()->get_Source().get(), Src()));
}

}  // namespace
}  // namespace qz
