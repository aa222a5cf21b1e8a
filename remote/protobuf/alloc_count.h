// Heap allocations of the whole process, counted by this program's malloc family (which
// forwards to the C library's): operator new comes through malloc, and so does the C code of
// gRPC, which an operator new hook alone would miss.
#pragma once

#include <cstdint>

extern "C" int64_t tavrelo_bench_allocations(void);

namespace qz::testing {

inline int64_t AllocationCount() noexcept { return tavrelo_bench_allocations(); }

}  // namespace qz::testing
