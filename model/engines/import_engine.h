// Import engines: the base of every node that brings a table into a workflow from outside
// (files, databases, services). The base fixes the node's shape (inputs "Connection" and
// "ControlVariables", an ordinary control-variables input whose variables the engine keeps
// during a run; output "DataSet"), the string-cache settings of the table it fills and the
// template of one import; a kind supplies its context, Eof and ReadRow:
//
//     class TQZCsvImportEngine : public TQZImportModelComponentEngine {
//      protected:
//       void DoCreateContext(IQZProxyColumnInfosBuilder* columns, TQZGenerateProxyMode mode,
//                            IQZProgressTrackerProcess* process,
//                            std::unique_ptr<TQZImportContext>& context, bool& result) override;
//       void OpenContext(TQZImportContext& c, IQZProgressTrackerProcess* p) override;
//       bool Eof(TQZImportContext& c) override;
//       void ReadRow(IQZDataSetWriter* w, TQZImportContext& c) override;
//     };
//
// One import (Execute): Import, then CloseContext also when Import raised, then the run's
// process is completed unless it already ended. Import opens (a child process captioned
// GetOpenCaption when there is one), sets the table's string cache, and unless the run was
// cancelled reads the rows (ReadRows: Eof, Append, ReadRow, Post, RowCount + 1, a progress
// step; a cancelled step stops after the row it follows and keeps the rows read), completes
// the reading process and calls FinishImport.
//
// The per-row progress step is a relaxed increment of the process's activity counter (a
// changed count is activity when the process's status is read, so a source slower than the
// stride still never reads as not responding) and one relaxed load of a flag that the
// process's OnCancel sets; every kReadProgressStride rows the process itself is stepped (for a
// process without an activity counter that is its only activity), never a clock read or a
// lock per row.
//
// The context is made when the produced table announces its columns (the engine listens to
// its OnProxyColumnsBorn from SyncPorts on): the old context goes, the kind's DoCreateContext
// adds the source's columns to the builder and makes its context over the table's proxy
// column infos. A run without an announcement gets a context made with a nil builder.
// The context maps each proxy column to the column of the table it fills (GetColumnIndex).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/engines/control_variables_engine.h"
#include "model/engines/dataset_engine_ports.h"
#include "model/engines/engine.h"
#include "model/engines/import_engine_types.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"

namespace qz {

// The name and caption of the connection's input unless a kind names it otherwise.
inline constexpr std::string_view kImportConnectionPortName = "Connection";
inline constexpr int64_t kDefaultStringCacheMaxSize = 2097152;  // 0x200000
// Rows between two steps of the reading process.
inline constexpr uint32_t kReadProgressStride = 1024;
// The not-responding time-out of the reading process, in ms.
inline constexpr int32_t kReadProgressTimeout = 1000;

// What one import keeps while it reads; the kinds derive their own contexts.
class TQZImportContext {
 public:
  // columns: the proxy column infos of the produced table (nil: none).
  explicit TQZImportContext(Ref<IQZProxyColumnInfos> columns = nullptr)
      : fProxyColumns(std::move(columns)) {}
  virtual ~TQZImportContext();
  TQZImportContext(const TQZImportContext&) = delete;
  TQZImportContext& operator=(const TQZImportContext&) = delete;

  // RowCount := 0; the kinds' contexts also release what a read held.
  virtual void Reset() { RowCount = 0; }

  // The number of proxy columns.
  int32_t GetProxyColumnCount();
  // The index of the table's column that proxy column ProxyColumnIndex fills (-1: none);
  // outside 0..count-1 the range error naming "ProxyColumnIndex".
  int32_t GetColumnIndex(int32_t ProxyColumnIndex);
  // All of them, one per proxy column, built on first use (without a lock: two readers may
  // both build, the first published copy stays).
  const std::vector<int32_t>& GetColumnIndexes();
  IQZProxyColumnInfos* ProxyColumns() const noexcept { return fProxyColumns.get(); }

  int64_t RowCount = 0;

 private:
  const std::vector<int32_t>& BuildColumnIndexes();

  Ref<IQZProxyColumnInfos> fProxyColumns;
  std::atomic<std::vector<int32_t>*> fColumnIndexes{nullptr};
};

class TQZImportModelComponentEngine
    : public TQZForwarding<
          TQZImplements<TQZControlVariablesModelComponentEngine, IQZImportModelComponentEngine>,
          TQZForwardTo<TQZModelComponentEngine, IQZModelComponentEngine>> {
  QZ_CLASS(TQZImportModelComponentEngine, TQZControlVariablesModelComponentEngine)
  QZ_PUBLISHED(TQZImportModelComponentEngine)

 public:
  // An ordinary control-variables input; the engine keeps its variables during a run.
  QZ_CONTROL_VARIABLES_MODE(2)
  // Adds the input port items "Connection" and "ControlVariables" and the output port item
  // "DataSet".
  explicit TQZImportModelComponentEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  // The same with the connection's input port item named and captioned otherwise (the name
  // is the one the kind's vendor gives its connection input, ConnectionSocketName).
  TQZImportModelComponentEngine(IQZModelComponentEngineVendor* vendor,
                                std::string_view connectionName,
                                std::string_view connectionCaption);
  // The inherited step, then the engine listens to the produced table's announced columns.
  void SyncPorts() override;

  // IQZImportModelComponentEngine: a different value is stored and announced (Changed).
  TQZCacheStringsMode get_CacheStringsMode() override { return fCacheStringsMode.load(); }
  int64_t get_StringCacheMaxSize() override { return fStringCacheMaxSize.load(); }
  void set_CacheStringsMode(TQZCacheStringsMode Value) override;
  void set_StringCacheMaxSize(int64_t Value) override;

  // The stored attributes (loading writes the fields without announcing a change).
  TQZCacheStringsMode GetCacheStringsMode() const { return fCacheStringsMode.load(); }
  void SetCacheStringsMode(TQZCacheStringsMode v) { fCacheStringsMode.store(v); }
  int64_t GetStringCacheMaxSize() const { return fStringCacheMaxSize.load(); }
  void SetStringCacheMaxSize(int64_t v) { fStringCacheMaxSize.store(v); }

  // The string cache a table gets for a mode and size: csmOff (false, 0); csmManual
  // (size > 0, size); csmAuto (true, 2,097,152), then AdjustAutoStringCache.
  void ChooseStringCache(bool& enabled, int64_t& maxSize);

  // The connection of the "Connection" port (nil without one).
  virtual Ref<IQZConnection> GetConnection();
  // The table the import fills: the table of the port behind "DataSet".
  virtual Ref<IQZDataSet> GetDataSet();
  bool IsDataSetSyncRequired();
  virtual void InvalidateDataSet();
  // The context of the current import (nil before the first one).
  TQZImportContext* Context() const noexcept { return fContext.get(); }

 protected:
  // The table announced its columns (columns: the builder of its description; nil for a run
  // that no announcement preceded). The kinds add their source's columns and make their
  // context here (context is nil on entry); result goes back to the table.
  virtual void DoCreateContext(IQZProxyColumnInfosBuilder* /*columns*/,
                               TQZGenerateProxyMode /*mode*/,
                               IQZProgressTrackerProcess* /*process*/,
                               std::unique_ptr<TQZImportContext>& /*context*/, bool& /*result*/) {}
  // DoCreateContext; a kind that made none gets the base's context over the table's proxy
  // column infos.
  virtual void CreateContext(IQZProxyColumnInfosBuilder* columns, TQZGenerateProxyMode mode,
                             IQZProgressTrackerProcess* process,
                             std::unique_ptr<TQZImportContext>& context, bool& result);
  // Handed back to the table that announced its columns.
  virtual bool ColumnsBornResult() { return false; }
  // Stored into the table port when the columns are announced: with it set, a generation
  // that reports no change keeps the column definitions as they are.
  virtual bool DataSetPortFlag() { return false; }
  virtual std::string GetOpenCaption() { return {}; }
  virtual std::string GetReadCaption() { return {}; }
  virtual void Import(TQZImportContext& context);
  virtual void AdjustAutoStringCache(bool& /*enabled*/, int64_t& /*maxSize*/) {}
  virtual void OpenContext(TQZImportContext& /*context*/, IQZProgressTrackerProcess* /*process*/) {}
  virtual void FinishImport(TQZImportContext& /*context*/) {}
  virtual void CloseContext(TQZImportContext& context) { context.Reset(); }
  virtual bool Eof(TQZImportContext& context) = 0;
  virtual void ReadRows(IQZDataSetWriter* writer, TQZImportContext& context,
                        IQZProgressTrackerProcess* process);
  virtual void ReadData(IQZDataSet* dataSet, TQZImportContext& context,
                        IQZProgressTrackerProcess* process);
  virtual void ReadRow(IQZDataSetWriter* /*writer*/, TQZImportContext& /*context*/) {}
  // Starts the process as an open-ended one (not responding after 1000 ms) and listens to
  // its cancellation.
  virtual void BeginReadProgress(TQZImportContext& context, IQZProgressTrackerProcess* process);
  // One row read: false once the process was cancelled.
  virtual bool StepReadProgress(TQZImportContext& context, IQZProgressTrackerProcess* process);
  // Rows read in a run (count of them, at least 1): the steps of this base's StepReadProgress
  // for each, taken at once up to each stride's end. stepped is the rows stepped, up to and
  // including the row after which the process was found cancelled (then false).
  bool StepReadProgressRows(IQZProgressTrackerProcess* process, int64_t count, int64_t& stepped);
  // Called after this base's BeginReadProgress by a kind that steps the process itself (by the
  // bytes it read, say): the strides then only look for a cancel (a step of 0).
  void SetReadProgressSteppedByKind() noexcept { fReadProgress.StrideStep = 0; }
  virtual bool InvalidateOnDisconnect() { return false; }

  void Execute() override;
  void ReleaseResults() override;
  void DoDispose() override;

  TQZConnectionEngineInputPort* ConnectionPort() const noexcept { return fConnectionPort; }
  TQZDataSetColumnsMappingEngineOutputPort* DataSetPort() const noexcept { return fDataSetPort; }

 private:
  class TColumnsBornSink;
  // The produced table announced its columns.
  void ColumnsBorn(IQZProxyColumnInfosBuilder* columns, TQZGenerateProxyMode mode, bool& result);
  void SubscribeDisconnect();

  // The cancellation flag of the reading process, its subscription and its activity counter
  // (nil for a process that has none; the run holds the process while it reads).
  struct TReadProgress {
    std::atomic<bool> Cancelled{false};
    uint32_t Rows = 0;
    // The steps of the process at each stride's end.
    int32_t StrideStep = 1;
    std::atomic<uint64_t>* Activity = nullptr;
    Ref<IQZDelegateConnectionCookie> Cookie;
    Ref<IQZNotifyDelegate> Sink;
  };
  void EndReadProgress() noexcept;

  TQZConnectionEngineInputPort* fConnectionPort;
  TQZDataSetColumnsMappingEngineOutputPort* fDataSetPort;
  bool fDisconnectSubscribed = false;
  Ref<IQZProxyColumnsBornDelegate> fColumnsBornSink;
  TColumnsBornSink* fColumnsBornTarget = nullptr;  // the sink above; dropped at disposal
  Ref<IQZDelegateConnectionCookie> fColumnsBornCookie;
  Ref<IQZNotifyDelegate> fDisconnectSink;
  Ref<IQZDelegateConnectionCookie> fDisconnectCookie;
  std::unique_ptr<TQZImportContext> fContext;
  // An announcement during a run keeps the run's context here until the run ends.
  bool fImporting = false;
  std::vector<std::unique_ptr<TQZImportContext>> fRetiredContexts;
  std::atomic<TQZCacheStringsMode> fCacheStringsMode{csmAuto};
  std::atomic<int64_t> fStringCacheMaxSize{kDefaultStringCacheMaxSize};
  TReadProgress fReadProgress;
};

// Module initialisation: the configuration type of the import engines and the captions of
// their enumerations; the finaliser releases the type.
void RegisterImportEngines();
void FinalizeImportEngines() noexcept;

}  // namespace qz
