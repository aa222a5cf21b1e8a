#include "data/table/counted_string.h"

#include <cstring>
#include <new>

namespace qz {

TQZStringRef::TQZStringRef(std::string_view s) : fData(NewData(s)) {}

const char* TQZStringRef::NewData(std::string_view s) {
  if (s.empty()) return nullptr;
  void* block = ::operator new (sizeof(Header) + s.size(), std::align_val_t{16});
  auto* h = new (block) Header{{1}, {0}, static_cast<int64_t>(s.size())};
  char* data = reinterpret_cast<char*>(h + 1);
  std::memcpy(data, s.data(), s.size());
  return data;
}

void TQZStringRef::ReleaseHeader(Header* h) noexcept {
  if (h->RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    h->~Header();
    ::operator delete (static_cast<void*>(h), std::align_val_t{16});
  }
}

int32_t TQZStringRef::RefCount() const noexcept {
  return fData ? HeaderOf(fData)->RefCount.load(std::memory_order_relaxed) : 0;
}

}  // namespace qz
