// Load-configuration context: work that can only finish once a whole configuration has been
// read. While a load runs, code deep inside it registers config-loaded handlers with the
// context that the load pushed on the thread's execution context; the party that began the
// load runs them, priority 0 first, when reading is complete:
//
//     TQZLoadConfigContext* ctx = BeginLoadConfig();
//     try {
//       ReadObjects();            // calls AddConfigLoadedHandler(...)
//       ctx->Finish();
//     } catch (...) {
//       EndLoadConfig(ctx);
//       throw;
//     }
//     EndLoadConfig(ctx);
//
// (TQZLoadConfigFrame does the same with a guard object.) Nested loads stack: an inner context
// knows the outer one and, with DeferToParent set, hands handlers it cannot complete outward.
// A context is used from the thread that began the load only; it takes no locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "config/config_intf.h"
#include "config/load_config_types.h"
#include "core/base/object.h"
#include "core/events/connection_points.h"
#include "core/text/format.h"

namespace qz {

// IQZConfigLoadedDelegate, IQZConfigLoadedExDelegate and IQZLoadConfigContext are declared
// by the generated config/config_intf.h (described in config/config.idl).

inline constexpr TQZMessage<0> SFailedToLoadSomeElements =
    "Failed to load some configuration elements";
// AddHandler on a context whose load has ended.
inline constexpr TQZMessage<0> SLoadConfigContextDisposed =
    "The load configuration context has been disposed";

class TQZLoadConfigContext : public TQZImplements<TQZObject, IQZLoadConfigContext> {
  QZ_CLASS(TQZLoadConfigContext, TQZObject)

 public:
  static constexpr int kPriorityCount = 8;

  void AddHandler(IQZDelegate* handler, TQZConfigLoadedEventPriority priority) override;
  bool get_DeferToParent() override { return fDeferToParent; }
  void set_DeferToParent(bool value) override { fDeferToParent = value; }

  // Runs the handlers, priority by priority: passes without force while a pass changes
  // something; then the rest go to the parent (DeferToParent) or get one forced pass. Handlers
  // still not done are reported once: "Failed to load some configuration elements" (error).
  void Finish();

  const Ref<IQZLoadConfigContext>& Parent() const noexcept { return fParent; }
  bool Finishing() const noexcept { return fFinishing; }
  // Handlers waiting in a priority's list (for diagnostics and tests).
  size_t PendingCount(TQZConfigLoadedEventPriority priority) const;

 protected:
  // Passes a handler that could not complete to the parent context.
  virtual void PassToParent(IQZDelegate* handler, TQZConfigLoadedEventPriority priority);
  void DoDispose() override;

 private:
  friend TQZLoadConfigContext* BeginLoadConfigOf(TQZLoadConfigContext* (*)());
  friend void EndLoadConfig(TQZLoadConfigContext*&);
  using THandlers = std::vector<Ref<IQZDelegate>>;
  // One pass over a priority; true when it changed something.
  bool RunPass(int priority, bool force);

  std::array<THandlers, kPriorityCount> fHandlers;
  std::array<THandlers, kPriorityCount> fLate;
  bool fDeferToParent = true;
  bool fFinishing = false;
  Ref<IQZLoadConfigContext> fParent;
  Ref<IUnknown> fExecutionContext;  // the context it was pushed on
};

// Creates a context through the factory (a descendant class may be passed), links it to the
// current load's context as parent and pushes it on the thread's execution context.
TQZLoadConfigContext* BeginLoadConfigOf(TQZLoadConfigContext* (*factory)());
template <class T = TQZLoadConfigContext>
T* BeginLoadConfig() {
  return static_cast<T*>(BeginLoadConfigOf([]() -> TQZLoadConfigContext* { return New<T>(); }));
}
// Pops the context (checking that it is on top), destroys it and clears the variable; a nil
// variable does nothing. A context that is not on top raises "Failed to retrieve the element
// with %s key from the execution context that does not match the current element in the
// context"; it is still taken off the stack and destroyed (the variable is cleared).
void EndLoadConfig(TQZLoadConfigContext*& context);
template <class T>
requires std::is_base_of_v<TQZLoadConfigContext, T>
void EndLoadConfig(T*& context) {
  TQZLoadConfigContext* c = context;
  context = nullptr;
  EndLoadConfig(c);
}

// Begin in the constructor, EndLoadConfig in the destructor (it never raises there: a
// mismatch is logged).
class TQZLoadConfigFrame {
 public:
  TQZLoadConfigFrame() : fContext(BeginLoadConfig()) {}
  ~TQZLoadConfigFrame();
  TQZLoadConfigFrame(const TQZLoadConfigFrame&) = delete;
  TQZLoadConfigFrame& operator=(const TQZLoadConfigFrame&) = delete;
  TQZLoadConfigContext* Context() const noexcept { return fContext; }
  void Finish() { fContext->Finish(); }

 private:
  TQZLoadConfigContext* fContext;
};

// Handlers for the current load; with no load in progress they raise "No element with %s key
// in the execution context".
void AddConfigLoadedHandler(std::function<void()> handler, TQZConfigLoadedEventPriority priority);
void AddConfigLoadedExHandler(std::function<bool(bool force)> handler,
                              TQZConfigLoadedEventPriority priority);
// The delegates the two routines above wrap their handlers into.
Ref<IQZConfigLoadedDelegate> MakeConfigLoadedDelegate(std::function<void()> handler);
Ref<IQZConfigLoadedExDelegate> MakeConfigLoadedExDelegate(std::function<bool(bool)> handler);

}  // namespace qz
