// A session's log: the events, warnings and errors that the session's work logs (the runs of
// its nodes, on its threads and in the work they queue), kept for its client's console. The
// session's thread record hands them over (TQZLogRecordSink, core/log/log.h); the client reads
// them through IQZSessionLog from the session's interface scope.
//
// Bounded: the log keeps the latest kMaxRecords records (the oldest go first) and at most
// kMaxTextBytes bytes of a record's text. Records hold the logged message and the node's
// caption only, never the named values a record carries to the log files.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/base/object.h"
#include "core/log/log.h"
#include "server/server_intf.h"
#include "server/session_types.h"

namespace qz {

class TQZSessionLog : public TQZImplements<TQZInterfacedObject, IQZSessionLog> {
  QZ_CLASS(TQZSessionLog, TQZInterfacedObject)

 public:
  static constexpr size_t kMaxRecords = 1000;
  static constexpr size_t kMaxTextBytes = 4096;

  explicit TQZSessionLog(size_t maxRecords = kMaxRecords) : fMaxRecords(maxRecords) {}

  // Adds a record stamped with the current time; levels below llHint are not kept.
  void Add(TQZLogLevel level, std::string_view text, std::string_view node) noexcept;

  // IQZSessionLog
  std::vector<TQZSessionLogRecord> GetRecords(int64_t FromId, int64_t& LastId) override;

 private:
  const size_t fMaxRecords;
  std::mutex fLock;
  std::deque<TQZSessionLogRecord> fRecords;
  int64_t fLastId = 0;  // of the newest record
};

}  // namespace qz
