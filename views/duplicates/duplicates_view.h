// The duplicates view ("Duplicates and Contradictions"): the table view of a duplicates-
// detection node's output, whose rows tell their groups. Its input "Component" refers to the
// node itself; the node's engine answers IQZDuplicatesViewProvider (taken when the view runs),
// which gives the output table, the names of its service columns and each output row's
// duplicate and contradiction groups.
//
// A row is drsDup, drsCon or drsDupCon by its groups. With a row of a contradiction group
// selected (SelectRow), each row of that group also tells the first output column (an input
// column's index) whose value differs from the selected row's; -1 for the selected row itself,
// for rows of other groups and without a selection. Rows compare as tuples of the output
// columns' layout (their data types, the view's format settings): a null equals a null and
// differs from a value, two values compare by their type's comparison (texts by the locale's
// collation, reals with NaN equal to NaN). The duplicate and contradiction columns start hidden.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/table/tuple.h"
#include "model/engines/generic_engine_ports.h"
#include "views/duplicates/duplicates_types.h"
#include "views/table/browse_view.h"
#include "views/views_intf_forward.h"

namespace qz {

inline constexpr std::string_view kDuplicatesViewCaption = "Duplicates and Contradictions";
inline constexpr std::string_view kDuplicatesViewDescription =
    "Show duplicates and contradictions in table";
inline constexpr std::string_view kDuplicatesViewPortName = "Component";
inline constexpr TQZMessage<0> SUndefinedDuplicatesComponent =
    "Undefined Duplicates Detection component";

class TQZDuplicatesView
    : public TQZImplementsForwarding<TQZBrowseView, TQZForwards<IQZBrowseView>, IQZDuplicatesView> {
  QZ_CLASS(TQZDuplicatesView, TQZBrowseView)
  QZ_PUBLISHED(TQZDuplicatesView)

 public:
  // The input port item "Component" ("Component").
  explicit TQZDuplicatesView(IQZModelComponentEngineVendor* vendor = nullptr);
  // "Undefined Duplicates Detection component" while the port refers to no node. A node whose
  // engine reports no groups leaves the view without input: empty names, its table closed,
  // the statuses failing with the closed table's error.
  void Verify() override;

  // ---- IQZDuplicatesView ----
  std::string get_DuplicateColumnName() override;
  std::string get_DuplicateIndexColumnName() override;
  std::string get_ContradictionColumnName() override;
  std::string get_ContradictionIndexColumnName() override;
  std::vector<std::string> get_InputColumnNames() override;
  std::vector<std::string> get_OutputColumnNames() override;
  // The statuses of the view rows [FirstRow, LastRow] (clipped to the last row). The view's
  // table not open: "Data set is not in the opened state"; a range above the page cap: the
  // range error naming "LastRow".
  std::vector<TQZDuplicatesRowInfo> GetDuplicatesStatusRange(int64_t FirstRow,
                                                             int64_t LastRow) override;
  // -1 or a view row (else the range error naming "ARowIndex", nothing changed).
  void SelectRow(int64_t ARowIndex) override;

  // The provider's duplicate and contradiction columns.
  std::vector<std::string> HiddenColumnNames() override;
  // The table view's step, then the output columns located in the view's table.
  void SyncViewColumns() override;
  // The provider's output table; nil without a provider.
  Ref<IQZDataSource> GetInputDataSource() override;

  TQZComponentInputReferencePort* ComponentPort() const noexcept { return fComponentPort; }

 protected:
  // Prepared, then the provider taken from the referenced node.
  void PrepareExecute() override;
  // The selection forgotten, then the table view's release.
  void ReleaseResults() override;

 private:
  // The output columns and their tuple layout, built by SyncViewColumns; immutable once
  // published, held by every reader.
  struct TOutputLayout {
    TQZSharedLocaleSettingsRef FormatSettings;  // the layout's, kept alive with it
    std::vector<int32_t> Columns;               // input column indexes of the output columns
    std::unique_ptr<TQZTupleMetaData> Layout;   // their data types, FormatSettings
  };
  // A selected row of a contradiction group: its group and its output values.
  struct TSelection {
    std::shared_ptr<const TOutputLayout> Output;
    int64_t Group = 0;
    TQZTuple Values;  // of Output->Layout
  };

  Ref<IQZDuplicatesViewProvider> Provider() const;
  // The output columns' values of input row row of rows into tuple (of output's layout).
  static void ReadOutputTuple(const TOutputLayout& output, const TQZBrowseViewRows& rows,
                              int64_t row, TQZTuple& tuple);
  // The statuses of view rows FirstRow to LastRow of rows, appended to out.
  static void ReadStatuses(const TQZBrowseViewRows& rows, IQZDuplicatesViewProvider& p,
                           int64_t FirstRow, int64_t LastRow, const TSelection* selection,
                           std::vector<TQZDuplicatesRowInfo>& out);

  TQZComponentInputReferencePort* fComponentPort;  // contained
  mutable std::mutex fDuplicatesLock;              // the fields below
  Ref<IQZDuplicatesViewProvider> fProvider;
  std::shared_ptr<const TOutputLayout> fOutput;  // nil until the columns are synchronised
  std::shared_ptr<const TSelection> fSelection;  // nil: no row of a contradiction group
};

class TQZDuplicatesViewEngineVendor
    : public TQZViewEngineVendorOf<IQZDuplicatesViewEngineVendor, TQZDuplicatesView,
                                   TQZModelViewEngineVendor> {
  QZ_CLASS(TQZDuplicatesViewEngineVendor, TQZModelViewEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDuplicatesView>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZDuplicatesViewVendor>();
  }
  std::string GetCaption() override { return std::string(kDuplicatesViewCaption); }
  std::string GetDescription() override { return std::string(kDuplicatesViewDescription); }
  // The views' default group only.
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;

 protected:
  // The input "Component": a reference to a node whose engine answers the provider.
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
};

void RegisterDuplicatesView();
void FinalizeDuplicatesView() noexcept;

}  // namespace qz
