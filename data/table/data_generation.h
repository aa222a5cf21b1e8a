// One generation of a table's data: alive from the moment the data is set up (a table opened,
// a row store set up) until it is dropped (closed, cleared, written anew). Readers keep a
// reference to the generation they were made in and check Alive() before touching the data,
// so a reader that outlives its data raises "Data set is not in the opened state" instead of
// reading freed or foreign rows. Reference counted; Alive() may be asked from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace qz {

class TQZDataGeneration {
 public:
  TQZDataGeneration() noexcept = default;
  TQZDataGeneration(const TQZDataGeneration&) = delete;
  TQZDataGeneration& operator=(const TQZDataGeneration&) = delete;

  bool Alive() const noexcept { return fAlive.load(std::memory_order_acquire); }
  void End() noexcept { fAlive.store(false, std::memory_order_release); }
  void AddRef() noexcept { fRefCount.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept {
    if (fRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  std::atomic<int32_t> fRefCount{0};
  std::atomic<bool> fAlive{true};
};

}  // namespace qz
