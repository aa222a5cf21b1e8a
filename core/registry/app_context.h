// Application and processing contexts: small value holders placed into interface scopes, so
// that code running in a session or a workflow can ask in which mode the application runs
// and what the processing is doing. The value is one byte, read and written without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/values/enum_registry.h"

namespace qz {

// IQZApplicationContext, IQZEditableApplicationContext, IQZProcessingContext and
// IQZEditableProcessingContext are declared by the generated core/core_intf.h.

// Created with amDesign.
class TQZInterfacedApplicationContext
    : public TQZImplements<TQZCustomInterfacedObject, IQZEditableApplicationContext> {
  QZ_CLASS(TQZInterfacedApplicationContext, TQZCustomInterfacedObject)

 public:
  TQZApplicationMode get_ApplicationMode() override {
    return fMode.load(std::memory_order_relaxed);
  }
  void set_ApplicationMode(TQZApplicationMode value) override {
    fMode.store(value, std::memory_order_relaxed);
  }

 private:
  std::atomic<TQZApplicationMode> fMode{amDesign};
};

// Created with psNone.
class TQZInterfacedProcessingContext
    : public TQZImplements<TQZCustomInterfacedObject, IQZEditableProcessingContext> {
  QZ_CLASS(TQZInterfacedProcessingContext, TQZCustomInterfacedObject)

 public:
  TQZProcessingState get_ProcessingState() override {
    return fState.load(std::memory_order_relaxed);
  }
  void set_ProcessingState(TQZProcessingState value) override {
    fState.store(value, std::memory_order_relaxed);
  }

 private:
  std::atomic<TQZProcessingState> fState{psNone};
};

}  // namespace qz
