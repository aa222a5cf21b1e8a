// Process-wide vendors shared per key: the first request for a key makes the vendor, every later
// one answers that same instance, whichever thread asks. The cache holds one reference per
// vendor until Clear (module finalisation).
//
//     TQZSharedVendors<IQZFooVendor, uint32_t> gFoo;
//     Ref<IQZFooVendor> v = gFoo.Get(key, [&] { return MakeFooVendor(key); });
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "core/base/object.h"

namespace qz {

template <Interface Intf, class Key>
class TQZSharedVendors {
 public:
  TQZSharedVendors() = default;
  TQZSharedVendors(const TQZSharedVendors&) = delete;
  TQZSharedVendors& operator=(const TQZSharedVendors&) = delete;

  // The vendor of key; make() (a callable answering Ref<Intf>) runs under the cache's lock,
  // once per key.
  template <class Make>
  Ref<Intf> Get(const Key& key, Make&& make) {
    std::lock_guard lock(fLock);
    auto it = fVendors.find(key);
    if (it != fVendors.end()) return it->second;
    Ref<Intf> made = make();
    if (made) fVendors.emplace(key, made);
    return made;
  }
  // Lets go of every vendor (their holders keep theirs).
  void Clear() noexcept {
    std::map<Key, Ref<Intf>> vendors;
    {
      std::lock_guard lock(fLock);
      vendors.swap(fVendors);
    }
  }
  size_t Count() {
    std::lock_guard lock(fLock);
    return fVendors.size();
  }

 private:
  std::mutex fLock;
  std::map<Key, Ref<Intf>> fVendors;
};

}  // namespace qz
