// The engine bases of the views and their vendors.
//
// A view is a node of a module's views workflow that shows the output of a workflow node. It
// never computes while the workflow runs (its Execute does nothing here): what the client sees
// is computed when the client asks, under the view's computation lock, and only while the view
// is prepared (from its node's PrepareExecute to ReleaseResults):
//
//     void TFooView::Refresh() {
//       RunViewComputation([&] { ... GetViewProcess() ...; });   // busy or unprepared: nothing
//     }
//
// A computation that finds the lock taken returns at once (the running one delivers the
// data). ReleaseResults clears the prepared flag first, then cancels a running computation's
// process and waits for the lock, so a computation started afterwards does nothing and the
// view's data is cleared only once the running one has left.
//
// TQZModelViewEngine marks a view engine; TQZModelViewAsyncEngine adds the lock and the
// tracked process; TQZModelViewDataSourceEngine one input table "DataSource". The vendors add
// the views' group and the "DataSource" input with a column-settings vendor that accepts every
// column.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/interfaces.h"
#include "core/log/log.h"
#include "model/engines/dataset_engine_ports.h"
#include "model/engines/engine.h"
#include "model/model_intf_forward.h"
#include "model/vendors/column_vendors.h"
#include "model/vendors/model_vendors.h"
#include "views/views_intf.h"

namespace qz {

inline constexpr std::string_view kViewDataSourcePortName = "DataSource";
inline constexpr std::string_view kViewDataSourcePortCaption = "Data set";
inline constexpr TQZMessage<0> SNoInputDataSet = "No input data set defined";

class TQZModelViewEngine
    : public TQZImplementsForwarding<TQZModelComponentEngine, TQZForwards<IQZModelComponentEngine>,
                                     IQZModelViewEngine> {
  QZ_CLASS(TQZModelViewEngine, TQZModelComponentEngine)

 public:
  explicit TQZModelViewEngine(IQZModelComponentEngineVendor* vendor = nullptr)
      : TQZForward(vendor) {}

 protected:
  // A view computes nothing while its workflow runs.
  void Execute() override {}
};

class TQZModelViewAsyncEngine : public TQZModelViewEngine {
  QZ_CLASS(TQZModelViewAsyncEngine, TQZModelViewEngine)

 public:
  explicit TQZModelViewAsyncEngine(IQZModelComponentEngineVendor* vendor = nullptr)
      : TQZModelViewEngine(vendor) {}

  bool Prepared() const noexcept { return fPrepared.load(std::memory_order_acquire); }
  // The caption of the tracked process a computation starts (empty here).
  virtual std::string ProcessCaption() const { return {}; }

  // The process the current computation reports to: the stored one, else the engine's
  // execution process, else a new tracked process of the session's tracker (stored, started
  // at once, its percent its children's; cancelled at once when the view is no longer
  // prepared). Nil when there is no tracker at all.
  Ref<IQZProgressTrackerProcess> GetViewProcess();
  // Cancels the stored process (nothing without one).
  void CancelViewProcess();
  // Forgets the stored process, completed (cancelled when its cancel was asked for).
  void ClearViewProcess();
  // Returns the engine; views call it first in their Execute.
  TQZModelViewAsyncEngine* BeforeViewExecute() { return this; }

  // One computation under the lock (see above); whether it ran. The final step (the process
  // released, the lock left) runs whatever happens, and an exception passes on.
  template <class F>
  bool RunViewComputation(F&& compute) {
    std::unique_lock lock(fComputeLock, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    struct Final {
      TQZModelViewAsyncEngine* self;
      ~Final() { self->ClearViewProcess(); }
    } final{this};
    if (!Prepared()) return false;
    compute();
    return true;
  }
  // Takes the lock without waiting (for callers that hold it across several steps).
  std::unique_lock<std::mutex> TryComputeLock() {
    return std::unique_lock(fComputeLock, std::try_to_lock);
  }

 protected:
  // Discards the computed data; called by ReleaseResults under the lock.
  virtual void ClearViewData() {}
  // Sets the prepared flag, then the inherited step.
  void PrepareExecute() override;
  // Not prepared; a running computation cancelled and waited for; the data cleared.
  void ReleaseResults() override;
  void DoDispose() override;

 private:
  std::atomic<bool> fPrepared{false};
  std::mutex fComputeLock;
  std::mutex fProcessLock;  // fViewProcess
  Ref<IQZProgressTrackerProcess> fViewProcess;
};

class TQZModelViewDataSourceEngine
    : public TQZImplementsForwarding<TQZModelViewAsyncEngine, TQZForwards<IQZModelComponentEngine>,
                                     IQZModelViewDataSourceEngine> {
  QZ_CLASS(TQZModelViewDataSourceEngine, TQZModelViewAsyncEngine)

 public:
  // The input port item "DataSource" ("Data set").
  explicit TQZModelViewDataSourceEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  // "No input data set defined" without a tuned source on the port, or one without input.
  void Verify() override;

  Ref<IQZDataSource> get_DataSource() override;
  Ref<IQZTuneDataSource> get_TuneDataSource() override;

  TQZTuneDataSourceEngineInputPort* InputPort() const noexcept { return fInputPort; }
  // Keeps the current input table (get_DataSource) until ReleaseResults.
  void CacheDataSource();
  Ref<IQZDataSource> CachedDataSource() const;

 protected:
  void ReleaseResults() override;

 private:
  TQZTuneDataSourceEngineInputPort* fInputPort;  // contained
  mutable std::mutex fCacheLock;
  Ref<IQZDataSource> fCachedDataSource;
};

// Whether a view's input port holds a table: a tuned source whose input is set.
bool ViewInputDefined(TQZTuneDataSourceEngineInputPort* port);

// ---------------------------------------------------------------------------------------
// Vendors

// The column settings of a view's input: every data type and kind is valid.
class TQZModelViewTuneColumnDefsVendor : public TQZAnyTypeTuneColumnDefsVendor {
  QZ_CLASS(TQZModelViewTuneColumnDefsVendor, TQZAnyTypeTuneColumnDefsVendor)

 public:
  using TQZAnyTypeTuneColumnDefsVendor::TQZAnyTypeTuneColumnDefsVendor;
};

// The process-wide one.
Ref<IQZTuneColumnDefsVendor> ModelViewTuneColumnDefsVendor();

// The views' vendor base: after the inherited groups the views' default group; no ports.
class TQZModelViewEngineVendor : public TQZModelComponentEngineVendor {
  QZ_CLASS(TQZModelViewEngineVendor, TQZModelComponentEngineVendor)

 public:
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;

 protected:
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* /*inputs*/,
                       IQZModelOutputSocketDefItemsBuilder* /*outputs*/,
                       IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) override {
  }
};

// The vendor base of the views of one table: the input "DataSource" ("Data set") and its
// column-settings coupler.
class TQZModelViewDataSourceEngineVendor : public TQZModelViewEngineVendor {
  QZ_CLASS(TQZModelViewDataSourceEngineVendor, TQZModelViewEngineVendor)

 public:
  // ModelViewTuneColumnDefsVendor.
  virtual Ref<IQZTuneColumnDefsVendor> CreateColumnDefsVendor();
  // Gives the definition the column-settings vendor; kinds set more after calling it.
  virtual void ConfigureDataSourceSocketDef(IQZTuneDataSourceSocketDefBuilder* builder);

 protected:
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
};

// The logger of a view's node: what the view tells its user. Each record goes to the installed
// logger (looked up when the record is written) at its level, and from the info level up to
// the calling thread's record that takes records (a session's console, about the node being
// run), an info line as a hint, the console's least kind. Records that carry an exception go
// to the installed logger alone (the failure reaches the client as the error of what failed).
class TQZViewNodeLogger : public TQZImplements<TQZCustomInterfacedObject, IQZLogger> {
  QZ_CLASS(TQZViewNodeLogger, TQZCustomInterfacedObject)

 public:
  TQZLogLevels get_LogLevels() override { return GetLogLevels(); }
  void Log(TQZLogLevel level, std::string_view msg) override;
  void LogFmt(TQZLogLevel level, std::string_view fmt, TQZLogArgs args) override;
  void LogFmtEx(TQZLogLevel level, std::string_view fmt, TQZLogArgNames argNames,
                TQZLogArgs args) override;
  void LogException(TQZLogLevel level, std::string_view msg, const std::exception* e) override;
  void Flush() override;

 private:
  static void Take(TQZLogLevel level, std::string_view fmt, TQZLogArgs args) noexcept;
};

// The vendor of a view kind of vendor interface Intf whose engine class is Engine. A view
// that writes log lines (one with SetLogger) gets its node's logger (TQZViewNodeLogger) when
// it is made.
template <Interface Intf, class Engine, class Base>
class TQZViewEngineVendorOf : public TQZModelComponentEngineVendorOf<Base, Intf> {
 protected:
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<Engine> engine =
        Make<Engine>(static_cast<IQZModelComponentEngineVendor*>(static_cast<Intf*>(this)));
    if constexpr (requires { engine->SetLogger(Ref<IQZLogger>()); })
      engine->SetLogger(Ref<IQZLogger>(static_cast<IQZLogger*>(Make<TQZViewNodeLogger>().get())));
    Ref<IUnknown> result;
    GetInterfaceOrRaise(engine.get(), iid, result.put_void());
    return result;
  }
};

}  // namespace qz
