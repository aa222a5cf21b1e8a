// The buffers of batch reads (IQZValuesBatchReader), apart from core/values/batch_read.h so
// that the generated interface declarations can use them.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>

namespace qz {

using TQZFloatBatch = std::span<double>;
using TQZIntegerBatch = std::span<int64_t>;
using TQZStringBatch = std::span<std::string_view>;
// 1 for a null cell, 0 else.
using TQZNullsBatch = std::span<uint8_t>;
// Texts converted during a batch read; a deque keeps every text in place as it grows, so the
// views into it stay valid while the store lives.
using TQZStringBatchStore = std::deque<std::string>;

}  // namespace qz
