// Counting replacements of the malloc family for the benchmarks of this folder: every call
// that hands out a new block counts once, then the C library's allocator serves it. The
// counts are kept per thread in padded slots (no shared cache line between client threads)
// and summed on demand.
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

enum { kSlots = 64 };

struct Slot {
  _Alignas(64) atomic_llong count;
};

static struct Slot gSlots[kSlots];
static atomic_int gNextSlot;
static _Thread_local int tSlot = -1;

static void Count(void) {
  if (tSlot < 0) tSlot = atomic_fetch_add_explicit(&gNextSlot, 1, memory_order_relaxed) % kSlots;
  atomic_fetch_add_explicit(&gSlots[tSlot].count, 1, memory_order_relaxed);
}

int64_t tavrelo_bench_allocations(void) {
  int64_t sum = 0;
  for (int i = 0; i < kSlots; ++i)
    sum += atomic_load_explicit(&gSlots[i].count, memory_order_relaxed);
  return sum;
}

void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
  if (p == NULL) Count();
  return __libc_realloc(p, size);
}

void free(void* p) { __libc_free(p); }

void* memalign(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  Count();
  void* p = __libc_memalign(alignment, size);
  if (p == NULL) return ENOMEM;
  *result = p;
  return 0;
}
