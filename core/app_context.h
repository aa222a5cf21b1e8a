// Application and processing contexts: small value holders placed into interface scopes, so
// that code running in a session or a workflow can ask in which mode the application runs
// and what the processing is doing. The value is one byte, read and written without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/enum_registry.h"
#include "core/object.h"

namespace qz {

QZ_ENUM(QZ_Types, TQZProcessingState, uint8_t, psNone, psExecute, psTeach)

struct IQZApplicationContext : IUnknown {
  QZ_INTERFACE(IQZApplicationContext, IUnknown, "{87F379D4-B74C-49F0-9710-E6D05EF567C5}",
               "QZ_Interfaces")
  virtual TQZApplicationMode get_ApplicationMode() = 0;
};

struct IQZEditableApplicationContext : IQZApplicationContext {
  QZ_INTERFACE(IQZEditableApplicationContext, IQZApplicationContext,
               "{C594BDFD-FAE1-4E2F-ABA0-E170570C4385}", "QZ_Interfaces")
  virtual void set_ApplicationMode(TQZApplicationMode value) = 0;
};

struct IQZProcessingContext : IUnknown {
  QZ_INTERFACE(IQZProcessingContext, IUnknown, "{60B87681-049D-43DC-BD98-BAD9F9A3C2CE}",
               "QZ_Interfaces")
  virtual TQZProcessingState get_ProcessingState() = 0;
};

struct IQZEditableProcessingContext : IQZProcessingContext {
  QZ_INTERFACE(IQZEditableProcessingContext, IQZProcessingContext,
               "{ECC12A1F-B354-4C81-B905-1C937B840A5A}", "QZ_Interfaces")
  virtual void set_ProcessingState(TQZProcessingState value) = 0;
};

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
