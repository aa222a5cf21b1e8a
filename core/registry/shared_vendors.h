// Process-wide vendors shared per key: the first request for a key makes the vendor (under the
// table's lock, so it is made once however many threads ask), every later one answers that same
// instance. The table holds one reference per vendor until Clear (module finalisation); holders
// keep theirs.
//
//     TQZSharedVendors<IQZFooVendor, uint32_t>& FooVendors() {
//       static TQZSharedVendors<IQZFooVendor, uint32_t> vendors;
//       return vendors;
//     }
//     Ref<IQZFooVendor> v = FooVendors().Get(key, [&] { return MakeFooVendor(key); });
#pragma once

#include <cstddef>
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
  ~TQZSharedVendors() { Clear(); }

  // The vendor of key; make() (a callable answering Ref<Intf>) runs under the table's lock, once
  // per key. A nil answer is not kept: the next request makes again.
  template <class Make>
  Ref<Intf> Get(const Key& key, Make&& make) {
    std::lock_guard lock(fLock);
    auto it = fVendors.find(key);
    if (it != fVendors.end()) return it->second;
    Ref<Intf> made = make();
    if (made) fVendors.emplace(key, made);
    return made;
  }
  // Lets go of every vendor, outside the lock (a vendor's release may reach other tables).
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
