// What the editing operations of a model workflow and its runs of one node on substituted
// inputs pass around (model/workflow/workflow_editing.cpp, model/workflow/node_data_runs.cpp;
// the operations are members of TQZModelWorkFlow):
//
//     flow->CloneModelNode(node, true);                 // one undo step ""%s" Element Copied"
//     flow->DeleteItems(nodes, links, true, false);     // one undo step "Elements deleted"
//     auto rows = flow->RunNodeOnData(node, pmExecute, input, process);
//
// A cleanup list holds the backup managers of temporary changes (made by the backup service's
// IQZConfigBackupManagerFactory, recorded in no undo history) and rolls them back from the last
// to the first, which puts the workflow back as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/object.h"
#include "core/values/variant.h"
#include "model/model_intf.h"
#include "model/workflow/workflow_types.h"

namespace qz {

inline constexpr TQZMessage<1> SElementCopied = "\"%s\" Element Copied";
inline constexpr TQZMessage<0> SElementsDeleted = "Elements deleted";
inline constexpr TQZMessage<1> SSupernodeExpanded = "Expanded \"%s\" supernode";
inline constexpr TQZMessage<1> SSupernodeExpansionNotUndoable =
    "The expansion of \"%s\" supernode cannot be undone: some nodes stayed inside it";
inline constexpr TQZMessage<0> SRequestedNodeNotInWorkFlow =
    "The requested node does not belong to the workflow";
inline constexpr TQZMessage<0> SRequestProcessingCancelled = "Request processing cancelled";
inline constexpr TQZMessage<1> SOutputPortCountChanged =
    "Number of output ports was changed for \"%s\" node";
inline constexpr TQZMessage<2> SOutputPortTypeChanged =
    "Type of output \"%1:s\" port was changed for \"%0:s\" node";
inline constexpr TQZMessage<1> SColumnDataTypeChanged = "\"%s\" column data type changed";
inline constexpr TQZMessage<1> SVariableDataTypeChanged = "\"%s\" variable data type changed";
inline constexpr TQZMessage<1> STreeNodeParametersChanged = "\"%s\" tree node parameters changed";
inline constexpr TQZMessage<0> SVariableValuesInOneArray =
    "Variable values must be contained in one array only";
inline constexpr TQZMessage<0> SVariableNamesValuesCount =
    "Number of names and variables values must be the same";
inline constexpr TQZMessage<1> SMultipleVariablesFound =
    "Multiple variables with \"%s\" name found";
inline constexpr TQZMessage<1> SVariableNotFound = "Variable with \"%s\" name not found";
inline constexpr TQZMessage<0> SBackupConfigurationRestoring = "Backup configuration restoring";

// The node kind of the data-source node that a run on substituted inputs puts in front of the
// node (found through the module's component-vendors locator; its component or engine answers
// IQZDataInputComponent). The built-in kind is model/control/data_input.h.
inline constexpr TGUID kDataInputNodeKindGuid = {
    0x6B1E2F40, 0x93C7, 0x4D5A, {0x8E, 0x21, 0x5F, 0x0A, 0xC4, 0x7D, 0x39, 0xB2}};

// The backup manager kind that records a node's whole stored form and loads it back (its
// ports made again, its links tied to them): model/control/backup_managers.h.
inline constexpr TGUID kConfigureNodeBackupKindGuid = {
    0xD3B591DD, 0xDC48, 0x4951, {0xB1, 0xF4, 0xE7, 0xD1, 0x00, 0x74, 0xE2, 0x5F}};

// The undo entries of temporary changes, rolled back from the last to the first.
class TQZBackupCleanupList {
 public:
  TQZBackupCleanupList() = default;
  TQZBackupCleanupList(const TQZBackupCleanupList&) = delete;
  TQZBackupCleanupList& operator=(const TQZBackupCleanupList&) = delete;
  // Rolls back what is left (errors are logged).
  ~TQZBackupCleanupList();

  // A manager of the kind over instance, made by the service's factory; "Interface with %s
  // identifier not supported by the object" when the service has none.
  void Register(IQZConfigBackupService* service, IUnknown* instance, const TGUID& kind);
  void Add(Ref<IQZConfigBackupManager> manager);
  // Rolls every entry back, the last first, and empties the list; the first failure is raised
  // after all were tried.
  void Undo();
  bool Empty() const noexcept { return fEntries.empty(); }
  size_t Count() const noexcept { return fEntries.size(); }

 private:
  std::vector<Ref<IQZConfigBackupManager>> fEntries;
};

// The kinds of data that an output port carries, as an expected shape names them.
enum class TQZOutputKind : uint8_t { Table = 0, Variables = 1, DataTree = 2 };

// One expected column or variable.
struct TQZExpectedField {
  std::string Name;
  TQZDataType DataType = dtNone;
};

// One expected node of a data tree: its name, its data type (the node's parameters) and its
// children.
struct TQZExpectedTreeNode {
  std::string Name;
  TQZDataType DataType = dtNone;
  std::vector<TQZExpectedTreeNode> Children;
};

// What one data-carrying output port is expected to give.
struct TQZExpectedOutput {
  TQZOutputKind Kind = TQZOutputKind::Table;
  std::vector<TQZExpectedField> Fields;  // columns or variables
  TQZExpectedTreeNode Tree;              // the root of a data tree
};

// The inputs of one run on substituted inputs: per input port of the node (data-carrying
// ports, in port order) the data placed on it and whether that port is substituted, and the
// output shape expected.
struct TQZNodeInputDescription {
  std::vector<Ref<IUnknown>> Data;
  std::vector<bool> Substituted;
  std::vector<TQZExpectedOutput> Expected;
};

// The values read from one output port: one row per table row (one value per expected column,
// empty where the table lacks it), one row for variables; for a data tree one row per expected
// node definition, depth first, with that node's values in the tree's row order (empty for a
// container), none when the root's name differs.
struct TQZNodeOutputRecord {
  TQZOutputKind Kind = TQZOutputKind::Table;
  std::vector<std::vector<Variant>> Rows;
};

// Values of named input variables: exactly one of the two value arrays is used.
struct TQZVariableValues {
  std::vector<std::string> Names;
  std::vector<std::string> StringValues;
  std::vector<Variant> Values;
};

}  // namespace qz
