// The table-to-variables node ("Table to Variables", palette group Variables): a whole table
// reduced to single values, one output variable per used column (usage utActive) and
// aggregation function chosen in the column's group settings (the grouping node's
// TQZGroupDataColumnDefExtension): X_Sum captioned "X|Sum", X_Median … in the columns' Order
// (ties: column order), the functions in their ordinal order.
//
// The aggregation is the grouping's one pass without key columns (TQZDataToVariables over the
// group data set's summary group): the same accumulators (exact integer sums, Welford's
// deviation, Mode null without values), the median in its second pass. A cancelled run
// publishes nothing; a value read outside a run's results is null.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/text/locale_settings.h"
#include "data/table/filtered_data_source.h"
#include "data/table/group_data_set.h"
#include "model/engines/control_variables_engine.h"
#include "model/engines/derived_outputs.h"
#include "model/engines/engine_ports.h"
#include "nodes/transform/conversion/conversion_intf.h"
#include "nodes/transform/conversion/conversion_intf_forward.h"
#include "nodes/transform/conversion/derived_variables_link.h"

namespace qz {

inline constexpr std::string_view kDataToVariablesCaption = "Table to Variables";
inline constexpr TQZMessage<1> SNoFieldFunctions =
    "At least one aggregation option for \"%s\" field must be specified";
inline constexpr TQZMessage<2> SFunctionNotForField =
    "Aggregation option \"%s\" cannot be computed for \"%s\" field";

// The functions the node offers for a column of type: all but List for Float and Integer, all
// but List and Sum for Date/time (a sum of dates is no date), all but Sum, Average, Median and
// Standard deviation for String, all but those four and List for the other types (Boolean,
// Variant: the aggregation leaves those open).
TQZGroupDataFunctions DataToVariablesFunctionsFor(TQZDataType type) noexcept;

// One value per (column, function) pair of a table: the grouping's pass without keys. Unique
// count and Mode of a number, Date/time or Boolean column are counted over the column's values
// sorted in core's total order (NaN first, -0 equal to 0, the first of equal values kept, as
// the grouping's value trees keep it) instead of a value tree per value: the same results
// without a tree node per distinct value. The values are sorted as order keys (unsigned numbers
// that compare as the values do) by a radix sort, read in blocks where the column's reader
// answers batch reads. The Median of a Float or Integer column is taken from the same sorted
// values (the middle one, or MedianAverage of the two) unless a NaN or a -0 is among them:
// then a grouping's median pass of that column computes it, which settles its choice among
// equal values. A column the grouping's pass reads in blocks for the other functions (Sum,
// Count, deviation...) gives the sort its values on the way: it is read once.
// The aggregates are independent of each other: each reads its column's values in row order
// alone. The one-thread pass (threads 1, or threads 0 under 65,536 rows) runs on the calling
// thread: one group pass over every column (the source read once for all of them, the sorted
// columns' values taken from its blocks), then each column's sorted values in column order.
// Otherwise the work runs side by side on the process pool
// (threads workers at most, 0: the pool's processor count): the Float and Integer columns read
// in blocks are first copied from the source by row chunks (every column of a block read
// together; for a String column's unique Lists the first row of each distinct text), then each
// column's group pass (each Standard deviation in a pass of its own, the unique Lists in one
// over those first rows alone), its sorted values (a Median alone from its middle keys, counted
// by a histogram, not sorted) and its median pass are tasks of their own, each computed by one
// thread in row order as the one-thread pass computes it: the results are the same bit for bit.
// A Standard deviation of a copied column is its chain of Welford steps alone (the longest
// task): it begins with the copy, on a worker of its own, and takes the rows chunk by chunk in
// row order, from the copy where the chunk is copied, else read itself. A column's copy is
// freed with its last task. progress is called one call at a time (from the
// workers; a task finding a call under way goes on without waiting for it), never backwards, told
// the mean share of the tasks done; a false answer stops every task
// and the run (Stopped()), and progress is not called again. A failure side by side stops the
// other tasks and the one-thread pass is run instead: the failure raised is the one it raises
// (the first in its order), or its values stand (the same median step too). A false answer of
// progress ends the run stopped whatever the tasks met before or after it (their failures and
// aborts may come from the cancel, and one met while the user was asked is told before the
// answer): nothing is raised and the one-thread pass is not run. Without one, the first of the
// tasks' stops decides: an abort (EAbort) first raises that abort, whatever failures came after
// it; a failure first is settled by the one-thread pass as above, though an abort came after it.
//
// The non-null values of one column as order keys, a column's copy (data_to_variables.cpp).
struct TQZDataToVariablesKeys;
struct TQZDataToVariablesCopy;

class TQZDataToVariables {
 public:
  // The pass runs here; a false answer of progress stops it (Stopped()).
  TQZDataToVariables(Ref<IQZDataSource> source, std::span<const int32_t> columns,
                     std::span<const TQZGroupDataFunction> functions,
                     std::span<const TQZGroupDataConcatInfo> concatInfos,
                     const TQZLocaleSettings* formatSettings, const TQZGroupProgress& progress,
                     int32_t threads = 0);
  static bool HasMedian(std::span<const TQZGroupDataFunction> functions) noexcept;
  // The stop of a run side by side that decides it: none, a task's failure, an abort (the first
  // of them), a false answer of progress (whenever it came).
  enum class TFirstStop : uint8_t { None, Failure, Abort, Cancel };
  // Tests: noted is told each stop the tasks of a run note (a task's failure or abort, a false
  // answer of progress), on the noting thread once it is kept; nil (always outside the tests)
  // tells none. Set only while no run is under way.
  static void SetStopNotedForTesting(std::function<void(TFirstStop)> noted);
  static void StopNotedForTesting(TFirstStop stop) noexcept;
  // The exact medians (the columns side by side as above, on the calling thread where the pass
  // ran there); false when progress stopped them (then Stopped()).
  bool CalculateMedians(const TQZGroupStepProgress& progress);
  bool Stopped() const noexcept;
  int32_t Count() const noexcept { return static_cast<int32_t>(fSlots.size()); }
  // The result of slot as a Variant of type (a Date/time as a date, a Boolean as a Boolean); Null
  // outside the slots and after a stopped run.
  Variant Result(int32_t slot, TQZDataType type) const;

 private:
  // A slot's place: an aggregate of its column's group pass, a value counted over the column's
  // sorted values, or a median the sorted values leave to the column's median pass.
  struct TSlot {
    enum TPlace : uint8_t { kGroup, kSorted, kMedian } Place;
    int32_t Part;   // the column's entry of fParts
    int32_t Pass;   // kGroup: the part's group pass, -1 the one-thread pass's (fOnePass)
    int32_t Index;  // the aggregate, the entry of the part's Sorted, or the median pass's aggregate
  };
  // One group pass of a column: its slots, the view of the source it reads side by side (the
  // column's copy inside), its groups.
  struct TGroupPass {
    std::vector<size_t> Slots;
    // Side by side, the unique Lists of a String column: read over the first row of each
    // distinct text alone (the rows the list's values come from, in row order).
    bool Distinct = false;
    // Side by side, a Standard deviation alone over a column's copy: no group pass; its chain
    // runs over the copy's rows chunk by chunk as they are copied (Chained once it took them
    // all), its steps the pass's.
    bool Deviation = false;
    bool Chained = false;
    TQZDeviationState Chain;
    Owned<TQZFilteredDataSource> View;
    Owned<TQZGroupDataSet> Groups;
  };
  // One column's work: its group passes (one, or side by side each deviation in a pass of its
  // own: the longest chain), its slots of the sorted values, their results.
  struct TPart {
    int32_t Column = -1;
    TQZDataType Type = dtNone;
    std::vector<std::pair<size_t, TQZGroupDataFunction>> SortedSlots;
    std::shared_ptr<TQZDataToVariablesCopy> Copy;  // side by side: the column's copy, or nil
    std::vector<TGroupPass> Passes;
    Owned<TQZGroupDataSet> Medians;  // the medians the sorted values leave open
    std::vector<Variant> Sorted;
  };
  // The slots by column (fSlots, fParts) for a run, its results gone.
  void Lay();
  // The one-thread pass on the calling thread (false when progress stopped it).
  bool RunOneThread(const TQZGroupProgress& progress);
  // The pass side by side on workers (false when progress stopped it); raises a task's failure.
  bool RunSideBySide(int64_t workers, const TQZGroupProgress& progress);
  // A group pass over its slots' columns; blockSink is told the blocks it reads (false when
  // progress stopped it).
  bool RunGroupPass(TGroupPass& pass, const Ref<IQZDataSource>& source,
                    const TQZGroupProgress& progress, const TQZGroupBlockSink& blockSink);
  // The part's sorted values (keys when they hold every row's value, else read here), then its
  // median pass for the medians they leave open (false when progress stopped it).
  bool RunSortedPass(TPart& part, const Ref<IQZDataSource>& source, TQZDataToVariablesKeys* keys,
                     const TQZGroupProgress& progress);
  // The copies of the parts' Float and Integer columns read in blocks and the first rows of the
  // distinct texts of the Distinct passes' columns: laid out (the copies made empty, each part's
  // Copy set), then copied by row chunks on workers, then the Distinct passes' views made (false
  // when progress stopped the copy).
  struct TChunks;  // the row chunks of a run's copies (data_to_variables.cpp)
  std::unique_ptr<TChunks> LayCopies(IQZDataSource* source, int64_t workers);
  bool CopyColumns(TChunks& chunks, int64_t workers);
  // Side by side, a Deviation pass's chain over its part's column, chunk by chunk in row order:
  // a chunk the copy has copied from the copy, else its rows of the column read here as the copy
  // reads them (false when progress or the copy stopped it).
  bool RunDeviationChain(TGroupPass& pass, const TPart& part, TChunks& chunks,
                         const TQZGroupProgress& progress);
  // After a failure side by side (raised, cancelled: progress answered false): false when the run
  // ends here (stopped by the cancel; an abort first is raised), true when the one-thread pass is
  // to settle it.
  bool SettleSideBySide(const std::exception_ptr& raised, bool cancelled);
  // Result before a Boolean's conversion.
  Variant SlotResult(int32_t slot, TQZDataType type) const;
  // The median passes of the run's group data sets (false when progress stopped them).
  bool MedianStep(const TQZGroupProgress& progress);
  // Sorts the keys and stores the part's slots' values; answers the Median slots left to the
  // median pass.
  std::vector<size_t> CountSorted(TPart& part, TQZDataToVariablesKeys& keys);
  // Stores the part's slots' values from the facts of its count sorted keys (the number of
  // distinct keys, the first longest run's key, the middle keys); answers the Median slots left
  // to the median pass.
  std::vector<size_t> StoreSorted(TPart& part, const TQZDataToVariablesKeys& values, size_t count,
                                  int64_t unique, uint64_t modeKey,
                                  std::pair<uint64_t, uint64_t> middle);

  // The run's request: the source, each slot's column, function and list settings.
  Ref<IQZDataSource> fSource;
  std::vector<int32_t> fColumns;
  std::vector<TQZGroupDataFunction> fFunctions;
  std::vector<TQZGroupDataConcatInfo> fConcatInfos;
  const TQZLocaleSettings* fFormatSettings = nullptr;
  std::vector<TSlot> fSlots;
  std::vector<TPart> fParts;
  TGroupPass fOnePass;   // the one-thread pass's group pass over every column
  int64_t fWorkers = 1;  // the pass's workers: 1, the one-thread pass on the calling thread
  bool fStopped = false;
  TFirstStop fFirstStop = TFirstStop::None;  // of the last step side by side
  std::exception_ptr fFirstFailure;          // its failure (nil for none and a cancel)
};

// The engine base: the input "DataSource" ("Input data source", a tuned table), the output
// "Variables" ("Output variables", derived variables the engine builds and fills); no control
// variables. The input's tuned source is held from PrepareExecute to ReleaseResults.
class TQZDataToVariablesModelComponentEngine
    : public TQZImplementsForwarding<TQZControlVariablesModelComponentEngine,
                                     TQZForwards<IQZModelComponentEngine>,
                                     IQZDataToVariablesModelComponentEngine> {
  QZ_CLASS(TQZDataToVariablesModelComponentEngine, TQZControlVariablesModelComponentEngine)

 public:
  explicit TQZDataToVariablesModelComponentEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  // The inherited step, then the output's events and the input's change are subscribed anew.
  void SyncPorts() override;

  Ref<IQZTuneColumnDefs> get_ColumnDefs() override;
  Ref<IQZTuneDataSource> get_TuneDataSource() override;

  TQZDerivedVariablesMappingEngineOutputPort* OutputPort() const noexcept { return fOutputPort; }
  Ref<IQZDerivedVariables> OutputVariables() const;

 protected:
  friend class TQZDerivedVariablesLink<TQZDataToVariablesModelComponentEngine>;
  // The output's variables are being built; nothing here.
  virtual void BuildOutputVariables(IQZDeriveProxyVariableInfosBuilder* /*builder*/) {}
  // The value of the output variable of key is read; here the abstract-method error.
  virtual void GetOutputValue(IQZVariable* target, uint32_t key);
  virtual void ExecuteEngine() {}
  void InvalidateOutput();
  const Ref<IQZTuneDataSource>& PreparedSource() const noexcept { return fPrepared; }

  void PrepareExecute() override;
  void Execute() override { ExecuteEngine(); }
  void FinishExecute() override;
  void ReleaseResults() override;
  void DoDispose() override;

 private:
  void InputChanged() { InvalidateOutput(); }
  using TInputChangeSink =
      TQZDetachableNotifySink<TQZDataToVariablesModelComponentEngine,
                              &TQZDataToVariablesModelComponentEngine::InputChanged>;

  TQZTuneDataSourceEngineInputPort* fInputPort = nullptr;
  TQZDerivedVariablesMappingEngineOutputPort* fOutputPort = nullptr;
  Ref<IQZTuneDataSource> fPrepared;
  TQZDerivedVariablesLink<TQZDataToVariablesModelComponentEngine> fOutputLink;
  Ref<TInputChangeSink> fInputChangeSink;
  Ref<IQZDelegateConnectionCookie> fInputChangeCookie;
};

class TQZDataToVariablesEngine
    : public TQZImplementsForwarding<TQZDataToVariablesModelComponentEngine,
                                     TQZForwards<IQZDataToVariablesModelComponentEngine>,
                                     IQZDataToVariablesEngine> {
  QZ_CLASS(TQZDataToVariablesEngine, TQZDataToVariablesModelComponentEngine)

 public:
  QZ_CONTROL_VARIABLES_MODE(0)
  using TQZForward::TQZForward;
  // "No columns for processing specified"; "At least one aggregation option for "%s" field
  // must be specified"; a function the node does not offer for the column's type: "Aggregation
  // option "%s" cannot be computed for "%s" field" (the function's caption, the display name).
  void Verify() override;

  // One result slot: the source column, the function, its list settings, the output variable.
  struct TSlot {
    int32_t Column;
    TQZGroupDataFunction Function;
    TQZGroupDataConcatInfo Concat;
    // Name: the column's name and the function's suffix; NameBase: the column's name, which
    // the variable takes instead when no other variable holds or claims it.
    std::string Name, NameBase, DisplayName;
    TQZDataType Type;
    TQZUsageType Usage;
  };
  // The slots of the column settings as they are now.
  std::vector<TSlot> BuildSlots();

 protected:
  void BuildOutputVariables(IQZDeriveProxyVariableInfosBuilder* builder) override;
  void GetOutputValue(IQZVariable* target, uint32_t key) override;
  void ExecuteEngine() override;
  void ReleaseResults() override;
  void DoDispose() override;

 private:
  const TQZLocaleSettings* FormatSettings();

  std::mutex fLock;
  TQZSharedLocaleSettingsRef fFormatSettings;
  std::vector<TSlot> fSlots;  // of the run's results
  std::unique_ptr<TQZDataToVariables> fResults;
};

// The vendor base: the tuned input "DataSource" with the column-settings coupler, the derived
// variables output "Variables".
class TQZDataToVariablesModelComponentEngineVendor
    : public TQZControlVariablesModelComponentEngineVendor {
  QZ_CLASS(TQZDataToVariablesModelComponentEngineVendor,
           TQZControlVariablesModelComponentEngineVendor)

 public:
  virtual Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() { return nullptr; }
  virtual TQZUsageTypes GetValidUsageTypes() { return TQZUsageTypes{utUnspecified}; }
  virtual TQZDerivedProxyProduceType GetDefaultProduceType() { return dptDefault; }

 protected:
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
};

// The node's column settings: unspecified or used, every type and kind, the group settings.
Ref<IQZTuneColumnDefsVendor> GetDataToVariablesColumnDefsVendor();

class TQZDataToVariablesEngineVendor
    : public TQZControlVariablesEngineVendorOf<IQZDataToVariablesEngineVendor,
                                               TQZDataToVariablesEngine,
                                               TQZDataToVariablesModelComponentEngineVendor> {
  QZ_CLASS(TQZDataToVariablesEngineVendor, TQZDataToVariablesModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataToVariablesEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZDataToVariablesComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kDataToVariablesCaption); }
  std::string GetDescription() override { return "Aggregate data into variables"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override {
    return GetDataToVariablesColumnDefsVendor();
  }
};

void RegisterDataToVariablesNode();
void FinalizeDataToVariablesNode() noexcept;

}  // namespace qz
