// Test helper: a plan of injected faults. A test says which operation of a kind fails (the
// N-th one, and optionally every later one) and how; a test double (a failing stream, a failing
// file system) asks the plan before each operation.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz::testing {

enum class TFaultOp : uint8_t {
  Read,
  Write,
  Seek,
  SetSize,
  Commit,
  Open,
  Create,
  Rename,
  Remove,
  Close
};

// How an operation fails.
struct TFault {
  int Error = EIO;      // the errno the failure carries
  std::string Message;  // the raised text; empty: strerror(Error)
  bool Short = false;   // the call returns a short count (0 bytes) instead of raising
  int32_t Partial = 0;  // bytes still transferred (and the position moved) before the failure

  // Raises Message (strerror(error) when empty) after moving up to partial bytes.
  static TFault Raising(std::string message = {}, int32_t partial = 0, int error = EIO) {
    TFault f;
    f.Error = error;
    f.Message = std::move(message);
    f.Partial = partial;
    return f;
  }
  // Returns a short count: the up to partial bytes it moved.
  static TFault ShortCount(int32_t partial = 0) {
    TFault f;
    f.Short = true;
    f.Partial = partial;
    return f;
  }

  std::string Text() const { return Message.empty() ? std::string(std::strerror(Error)) : Message; }
};

class TFaultPlan {
 public:
  // The nth operation of op (1-based) fails as fault describes; with andLater every later one too.
  TFaultPlan& Fail(TFaultOp op, int64_t nth, TFault fault = {}, bool andLater = false) {
    fRules[op].push_back({nth, andLater ? INT64_MAX : nth, std::move(fault)});
    return *this;
  }
  // Every operation of op fails from the first one on.
  TFaultPlan& FailAll(TFaultOp op, TFault fault = {}) {
    return Fail(op, 1, std::move(fault), true);
  }

  // The next `allowed` operations of op pass; every later one fails.
  TFaultPlan& FailAfter(TFaultOp op, int64_t allowed, TFault fault = {}) {
    return Fail(op, Count(op) + allowed + 1, std::move(fault), true);
  }
  // The next `allowed` operations of op pass, the `times` after them fail, then op works again.
  TFaultPlan& FailTimes(TFaultOp op, int64_t allowed, int64_t times, TFault fault = {}) {
    if (times <= 0) return *this;
    const int64_t first = Count(op) + allowed + 1;
    fRules[op].push_back({first, first + times - 1, std::move(fault)});
    return *this;
  }
  // Operations of op no longer fail.
  TFaultPlan& Heal(TFaultOp op) {
    fRules.erase(op);
    return *this;
  }

  // Counts one operation of op; the fault it meets, if any.
  std::optional<TFault> Next(TFaultOp op) {
    const int64_t n = ++fCounts[op];
    auto it = fRules.find(op);
    if (it == fRules.end()) return std::nullopt;
    for (const TRule& r : it->second)
      if (n >= r.First && n <= r.Last) return r.Fault;
    return std::nullopt;
  }
  // How many operations of op were asked about.
  int64_t Count(TFaultOp op) const {
    auto it = fCounts.find(op);
    return it == fCounts.end() ? 0 : it->second;
  }

 private:
  struct TRule {
    int64_t First;  // the operations First..Last (1-based) fail
    int64_t Last;
    TFault Fault;
  };
  std::map<TFaultOp, std::vector<TRule>> fRules;
  std::map<TFaultOp, int64_t> fCounts;
};

}  // namespace qz::testing
