#include "server/session_log.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "core/text/date_periods.h"

namespace qz {

namespace {

// The last Id given to a record of any session: Ids are unique in the server's process, so a
// client that met records of an earlier session never takes a new one for one it has.
std::atomic<int64_t> gLastRecordId{0};

// The text cut to at most max bytes, never inside a UTF-8 sequence.
std::string_view Bounded(std::string_view text, size_t max) noexcept {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

void TQZSessionLog::Add(TQZLogLevel level, std::string_view text, std::string_view node) noexcept {
  if (level < llHint) return;
  try {
    TQZSessionLogRecord record;
    record.Time = Now();
    record.Level = level;
    record.Node = Bounded(node, kMaxTextBytes);
    record.Text = Bounded(text, kMaxTextBytes);
    std::lock_guard guard(fLock);
    record.Id = fLastId = gLastRecordId.fetch_add(1, std::memory_order_relaxed) + 1;
    fRecords.push_back(std::move(record));
    while (fRecords.size() > fMaxRecords) fRecords.pop_front();
  } catch (...) {
    // Out of memory: the record is lost, the work that logged it goes on.
  }
}

std::vector<TQZSessionLogRecord> TQZSessionLog::GetRecords(int64_t FromId, int64_t& LastId) {
  std::lock_guard guard(fLock);
  LastId = fLastId;
  auto first = std::upper_bound(
      fRecords.begin(), fRecords.end(), FromId,
      [](int64_t id, const TQZSessionLogRecord& record) { return id < record.Id; });
  return {first, fRecords.end()};
}

}  // namespace qz
