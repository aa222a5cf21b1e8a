// Notification through a connection point with 1, 10 and 100 subscribers, and one
// subscribe/unsubscribe round trip.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/events/connection_points.h"

namespace qz {
namespace {

class TCountingSink : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TCountingSink, TQZInterfacedObject)

 public:
  void Invoke() override { benchmark::DoNotOptimize(++fCalls); }
  int64_t fCalls = 0;
};

void BM_Notify(benchmark::State& state) {
  auto* point = New<TQZNotifyDelegateConnectionPoint>();
  auto sink = Make<TCountingSink>();
  std::vector<Ref<IQZDelegateConnectionCookie>> cookies;
  for (int64_t i = 0; i < state.range(0); ++i)
    cookies.push_back(point->Advise(static_cast<IQZNotifyDelegate*>(sink.get())));
  for (auto _ : state) point->Notify();
  state.SetItemsProcessed(state.iterations() * state.range(0));
  cookies.clear();
  point->Free();
}

void BM_AdviseUnadvise(benchmark::State& state) {
  auto* point = New<TQZNotifyDelegateConnectionPoint>();
  auto sink = Make<TCountingSink>();
  // A few standing subscriptions, so the new one is appended to a non-empty list.
  std::vector<Ref<IQZDelegateConnectionCookie>> standing;
  for (int i = 0; i < 8; ++i)
    standing.push_back(point->Advise(static_cast<IQZNotifyDelegate*>(sink.get())));
  for (auto _ : state) {
    Ref<IQZDelegateConnectionCookie> c = point->Advise(static_cast<IQZNotifyDelegate*>(sink.get()));
    c->Unadvise();
  }
  standing.clear();
  point->Free();
}

BENCHMARK(BM_Notify)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_AdviseUnadvise);

}  // namespace
}  // namespace qz
