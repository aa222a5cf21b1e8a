// Test helper: a plain stream over another one that fails where a fault plan says.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/errors/exceptions.h"
#include "core/testing/fault_plan.h"
#include "storage/plain_stream.h"

namespace qz::testing {

// Passes every call on to the inner stream (an empty memory stream when none is given) unless
// the plan fails it: a failing Read or Write first moves Partial bytes, then returns 0 (Short)
// or raises EQZException with the fault's text. Commit and Abort are noted before they are
// passed on (the flags outlive the stream).
class TFailingStream : public TQZPlainStream {
 public:
  explicit TFailingStream(TFaultPlan& plan, std::unique_ptr<TQZPlainStream> inner = {})
      : fPlan(plan), fInner(inner ? std::move(inner) : std::make_unique<TQZMemoryStream>()) {}

  int32_t Read(void* buffer, int32_t count) override {
    if (auto f = fPlan.Next(TFaultOp::Read))
      return Fail(
          *f, [&](int32_t n) { return fInner->Read(buffer, n); }, count);
    return fInner->Read(buffer, count);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (auto f = fPlan.Next(TFaultOp::Write))
      return Fail(
          *f, [&](int32_t n) { return fInner->Write(buffer, n); }, count);
    return fInner->Write(buffer, count);
  }
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override {
    if (auto f = fPlan.Next(TFaultOp::Seek)) Raise(*f);
    return fInner->Seek(offset, origin);
  }
  int64_t GetSize() override { return fInner->GetSize(); }
  void SetSize(int64_t size) override {
    if (auto f = fPlan.Next(TFaultOp::SetSize)) Raise(*f);
    fInner->SetSize(size);
  }
  void Commit() override {
    if (Committed) *Committed = true;
    if (auto f = fPlan.Next(TFaultOp::Commit)) Raise(*f);
    fInner->Commit();
  }
  void Abort() noexcept override {
    if (Aborted) *Aborted = true;
    fInner->Abort();
  }

  TQZPlainStream& Inner() { return *fInner; }
  bool* Committed = nullptr;
  bool* Aborted = nullptr;

 private:
  [[noreturn]] static void Raise(const TFault& f) { throw EQZException(f.Text()); }
  template <class Move>
  static int32_t Fail(const TFault& f, Move move, int32_t count) {
    const int32_t moved = f.Partial > 0 ? move(std::min(count, f.Partial)) : 0;
    if (f.Short) return moved;
    Raise(f);
  }

  TFaultPlan& fPlan;
  std::unique_ptr<TQZPlainStream> fInner;
};

}  // namespace qz::testing
