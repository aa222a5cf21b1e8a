// The large buffers kept for reuse (wire.h's AllocateBuffer).
#include <bit>
#include <cstdint>
#include <new>

#include "chbridge/wire.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define CHBRIDGE_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define CHBRIDGE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define CHBRIDGE_POISON(p, n) ((void)(p), (void)(n))
#define CHBRIDGE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace qz::chbridge {

namespace {

// Buffers from 256 KiB (smaller ones the heap serves without mapping pages) to 64 MiB, at most
// four of each size and 64 MiB in all for each thread: two blocks of a result in flight and the
// one being read. Each thread keeps its own, so the library takes no locks; a thread's kept
// buffers go back to the heap when it ends.
constexpr size_t kSmallest = size_t{1} << 18;
constexpr int kFirstClass = 18;
constexpr int kClasses = 27 - kFirstClass;
constexpr size_t kPerClass = 4;
constexpr size_t kMostKept = size_t{1} << 26;

// Set once the thread's kept buffers are gone (trivially destructible, so still readable while
// the thread's other objects end and free their buffers).
thread_local bool tKeptGone = false;

struct TKept {
  void* Buffers[kClasses][kPerClass] = {};
  size_t Counts[kClasses] = {};
  size_t Bytes = 0;

  TKept() = default;
  TKept(const TKept&) = delete;
  TKept& operator=(const TKept&) = delete;
  ~TKept() {
    tKeptGone = true;
    for (int c = 0; c < kClasses; ++c)
      for (size_t i = 0; i < Counts[c]; ++i) {
        CHBRIDGE_UNPOISON(Buffers[c][i], size_t{1} << (c + kFirstClass));
        ::operator delete(Buffers[c][i]);
      }
  }
};

// This thread's kept buffers, or null while the thread ends.
TKept* Kept() noexcept {
  if (tKeptGone) return nullptr;
  thread_local TKept kept;
  return &kept;
}

// The class of a size kept for reuse, or -1.
int ClassOf(size_t bytes) noexcept {
  if (bytes < kSmallest) return -1;
  const int c = std::bit_width(bytes - 1) - kFirstClass;
  return c < kClasses ? c : -1;
}

}  // namespace

void* AllocateBuffer(size_t bytes) {
  const int c = ClassOf(bytes);
  if (c < 0) return ::operator new(bytes);
  const size_t size = size_t{1} << (c + kFirstClass);
  if (TKept* kept = Kept(); kept && kept->Counts[c] > 0) {
    void* p = kept->Buffers[c][--kept->Counts[c]];
    kept->Bytes -= size;
    CHBRIDGE_UNPOISON(p, size);
    return p;
  }
  return ::operator new(size);
}

void FreeBuffer(void* p, size_t bytes) noexcept {
  if (!p) return;
  const int c = ClassOf(bytes);
  if (c >= 0) {
    const size_t size = size_t{1} << (c + kFirstClass);
    if (TKept* kept = Kept();
        kept && kept->Counts[c] < kPerClass && kept->Bytes + size <= kMostKept) {
      CHBRIDGE_POISON(p, size);
      kept->Buffers[c][kept->Counts[c]++] = p;
      kept->Bytes += size;
      return;
    }
  }
  ::operator delete(p);
}

}  // namespace qz::chbridge
