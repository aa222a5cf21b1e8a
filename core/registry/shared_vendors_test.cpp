#include "core/registry/shared_vendors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <tuple>
#include <vector>

#include "core/base/interfaces.h"

namespace qz {
namespace {

struct IQZTestSharedVendor : IUnknown {
  QZ_INTERFACE(IQZTestSharedVendor, IUnknown, "{5B0C7E61-2D4A-4F8E-9C13-7A2E6B90D4F1}", "QZ_Test")
  virtual int32_t Value() = 0;
};

class TSharedVendor : public TQZImplements<TQZCustomInterfacedObject, IQZTestSharedVendor> {
  QZ_CLASS(TSharedVendor, TQZCustomInterfacedObject)

 public:
  explicit TSharedVendor(int32_t value) : fValue(value) {}
  int32_t Value() override { return fValue; }

 private:
  int32_t fValue;
};

using TKey = std::tuple<uint16_t, bool>;

Ref<IQZTestSharedVendor> MakeVendor(int32_t value) {
  return Ref<IQZTestSharedVendor>(
      static_cast<IQZTestSharedVendor*>(Make<TSharedVendor>(value).get()));
}

TEST(SharedVendors, OneInstancePerKeyMadeOnTheFirstRequest) {
  TQZSharedVendors<IQZTestSharedVendor, TKey> table;
  int32_t made = 0;
  auto make = [&] { return MakeVendor(++made); };
  Ref<IQZTestSharedVendor> a = table.Get({17, false}, make);
  Ref<IQZTestSharedVendor> b = table.Get({17, true}, make);
  Ref<IQZTestSharedVendor> again = table.Get({17, false}, make);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(a.get(), again.get());
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(table.Count(), 2u);
}

TEST(SharedVendors, ANilAnswerIsNotKept) {
  TQZSharedVendors<IQZTestSharedVendor, TKey> table;
  EXPECT_FALSE(table.Get({1, false}, [] { return Ref<IQZTestSharedVendor>(); }));
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.Get({1, false}, [] { return MakeVendor(7); })->Value(), 7);
}

TEST(SharedVendors, ClearLetsGoButHoldersKeepTheirs) {
  TQZSharedVendors<IQZTestSharedVendor, TKey> table;
  Ref<IQZTestSharedVendor> held = table.Get({1, false}, [] { return MakeVendor(1); });
  table.Clear();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(held->Value(), 1);
  Ref<IQZTestSharedVendor> fresh = table.Get({1, false}, [] { return MakeVendor(2); });
  EXPECT_NE(fresh.get(), held.get());
  EXPECT_EQ(fresh->Value(), 2);
}

TEST(SharedVendors, RacingFirstRequestsMakeOneVendor) {
  TQZSharedVendors<IQZTestSharedVendor, TKey> table;
  std::atomic<int32_t> made{0};
  std::atomic<bool> go{false};
  std::vector<IQZTestSharedVendor*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      Ref<IQZTestSharedVendor> v = table.Get({3, true}, [&] { return MakeVendor(++made); });
      seen[i] = v.get();
    });
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  for (IQZTestSharedVendor* v : seen) EXPECT_EQ(v, seen[0]);
}

}  // namespace
}  // namespace qz
