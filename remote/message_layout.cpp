#include "remote/message_layout.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace qz {

namespace {

struct TLayoutRegistry {
  std::shared_mutex lock;
  std::unordered_map<int32_t, const TQZMethodLayout*> byId;
};

TLayoutRegistry& Layouts() noexcept {
  static TLayoutRegistry registry;
  return registry;
}

}  // namespace

void RegisterMethodLayouts(std::span<const TQZMethodLayout> layouts) {
  TLayoutRegistry& r = Layouts();
  std::unique_lock guard(r.lock);
  for (const TQZMethodLayout& l : layouts) r.byId[l.MethodID] = &l;
}

const TQZMethodLayout* FindMethodLayout(int32_t methodId) noexcept {
  TLayoutRegistry& r = Layouts();
  std::shared_lock guard(r.lock);
  auto it = r.byId.find(methodId);
  return it == r.byId.end() ? nullptr : it->second;
}

}  // namespace qz
