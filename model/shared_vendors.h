// Pieces shared by the definition vendors of variables and columns: the table of shared vendors
// per key and the extension vendor list a vendor collects once.
//
//     TQZSharedVendors<uint32_t, IQZFooVendor>& Table() { static TQZSharedVendors<...> t; ... }
//     Ref<IQZFooVendor> v = Table().Get(key, [&] { return MakeFooVendor(key); });
//
//     TQZExtensionVendorsCache fCache;                       // a vendor's member
//     Ref<IQZExtensionVendors> list = fCache.Get([&](auto& vendors) { Collect(vendors); });
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/base/object.h"
#include "core/threads/atomics.h"
#include "data/data_intf.h"
#include "data/extensions/extensions.h"

namespace qz {

// One instance per key for the whole process: the first request of a key makes it (under the
// table's lock, so it is made once however many threads ask), every later one answers it.
// Clear (module finalisation) drops the table's references; holders keep theirs.
template <class Key, Interface Intf>
class TQZSharedVendors {
 public:
  TQZSharedVendors() = default;
  TQZSharedVendors(const TQZSharedVendors&) = delete;
  TQZSharedVendors& operator=(const TQZSharedVendors&) = delete;
  ~TQZSharedVendors() { Clear(); }

  template <class Make>
  Ref<Intf> Get(const Key& key, Make&& make) {
    std::lock_guard lock(fLock);
    if (!fItems) fItems = new std::map<Key, Ref<Intf>>();
    auto it = fItems->find(key);
    if (it != fItems->end()) return it->second;
    Ref<Intf> made = make();
    if (made) fItems->emplace(key, made);
    return made;
  }
  size_t Count() {
    std::lock_guard lock(fLock);
    return fItems ? fItems->size() : 0;
  }
  void Clear() noexcept {
    std::map<Key, Ref<Intf>>* items;
    {
      std::lock_guard lock(fLock);
      items = fItems;
      fItems = nullptr;
    }
    delete items;  // releases outside the lock
  }

 private:
  std::mutex fLock;
  std::map<Key, Ref<Intf>>* fItems = nullptr;
};

// The extension vendor list of a vendor: collected on the first request and published once
// (a thread that loses the race releases its own list and answers the published one).
class TQZExtensionVendorsCache {
 public:
  TQZExtensionVendorsCache() = default;
  TQZExtensionVendorsCache(const TQZExtensionVendorsCache&) = delete;
  TQZExtensionVendorsCache& operator=(const TQZExtensionVendorsCache&) = delete;
  ~TQZExtensionVendorsCache() { Clear(); }

  template <class Collect>
  Ref<IQZExtensionVendors> Get(Collect&& collect) {
    if (IQZExtensionVendors* v = fList.load(std::memory_order_acquire)) return Ref(v);
    std::vector<Ref<IQZExtensionVendor>> vendors;
    collect(vendors);
    Ref<IQZExtensionVendors> made(Make<TQZInterfacedExtensionVendors>(std::move(vendors)).get());
    PublishOnce(fList, made.detach(), [](IQZExtensionVendors* x) { x->Release(); });
    return Ref(fList.load(std::memory_order_acquire));
  }
  void Clear() noexcept {
    if (IQZExtensionVendors* v = fList.exchange(nullptr, std::memory_order_acq_rel)) v->Release();
  }

 private:
  std::atomic<IQZExtensionVendors*> fList{nullptr};
};

}  // namespace qz
