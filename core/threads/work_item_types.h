// The kind of a thread pool task, apart from core/threads/work_item.h so that the generated
// interface declarations can use it without including the pool.
#pragma once

#include <cstdint>

namespace qz {

enum TQZWorkType : uint8_t {
  wtDefault = 0,     // counts against the pool's busy limit
  wtBackground = 1,  // never counts as busy
};

}  // namespace qz
