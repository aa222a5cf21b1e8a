// A module of test kinds on every engine base, for the tests that run one end to end: a source
// of three towns on the multi-input base with one output table and no table inputs ("Towns"),
// a computed column "Next" = Id + 1 on the data-set base, an append of two tables on the
// multi-input data-set base, two CSV exports on the export base, each into the folder of its own
// file connection, a computed variable on the variables base and a tree passed through on the
// data-tree base.
//
//     class MyTest : public testing::EngineBasesModuleFixture {};
//     TQZModelUnit* unit = NewUnit();   // or a module of a package placed under fOwnerScope
//     Build(unit);
//     EXPECT_EQ(Run(unit), Expected());  // the files written, the variable, the tree
//
// The module finds its kinds and the progress tracker through fOwnerScope; a module made
// elsewhere (a package's) is placed below that scope before its nodes are made or read.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/testing/file_text.h"
#include "core/threads/progress_tracker.h"
#include "data/table/data_set.h"
#include "data/tree/cached_data_tree.h"
#include "data/tree/testing/tree_fixtures.h"
#include "data/tree/testing/writable_fixtures.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/datatree_engine.h"
#include "model/engines/export_engine.h"
#include "model/engines/multi_input_dataset_engine.h"
#include "model/engines/multi_input_table_engine.h"
#include "model/engines/testing/csv_export_kind.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/engines/variables_engine.h"
#include "model/ports/connection_ports.h"
#include "model/testing/engine_fixtures.h"
#include "model/testing/variables_port_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/vendors/connection_component_vendor.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/module.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "storage/file_storage_engine.h"

namespace qz {

// Adds no methods to the base interface; it only gives this kind an interface id of its own. The
// vendor template takes it as its first argument, and AddKind names it to choose the cast. Each
// test interface needs a different id, because lookups by id would otherwise confuse two kinds.
struct IQZTownsSourceTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZTownsSourceTestVendor, IQZModelComponentEngineVendor,
               "{7A1E0C52-3B94-4D61-8F2A-5C0D9E1B4A71}", "QZ_Test")
};
struct IQZNextIdTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZNextIdTestVendor, IQZModelComponentEngineVendor,
               "{7A1E0C52-3B94-4D61-8F2A-5C0D9E1B4A72}", "QZ_Test")
};
struct IQZAppendIdsTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZAppendIdsTestVendor, IQZModelComponentEngineVendor,
               "{7A1E0C52-3B94-4D61-8F2A-5C0D9E1B4A73}", "QZ_Test")
};
struct IQZDoubleTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZDoubleTestVendor, IQZModelComponentEngineVendor,
               "{7A1E0C52-3B94-4D61-8F2A-5C0D9E1B4A74}", "QZ_Test")
};

namespace testing {

// Keys of the node kinds: AddKind and its siblings file a component vendor under one, and AddNode
// looks it up again and stamps it on the node. They must differ, since filing a second vendor
// under the same key replaces the first.
inline const TGUID kTownsKind = Guid("{2E5B7C10-6A4F-4B8D-9C21-0F3E5A7B9D01}");
inline const TGUID kNextIdKind = Guid("{2E5B7C10-6A4F-4B8D-9C21-0F3E5A7B9D02}");
inline const TGUID kAppendKind = Guid("{2E5B7C10-6A4F-4B8D-9C21-0F3E5A7B9D03}");
inline const TGUID kCsvKind = Guid("{2E5B7C10-6A4F-4B8D-9C21-0F3E5A7B9D04}");
inline const TGUID kDoubleKind = Guid("{2E5B7C10-6A4F-4B8D-9C21-0F3E5A7B9D05}");
inline const TGUID kVariablesSourceKind = Guid("{2E5B7C10-6A4F-4B8D-9C21-0F3E5A7B9D07}");
inline const TGUID kNextFolderKind = Guid("{2E5B7C10-6A4F-4B8D-9C21-0F3E5A7B9D08}");
inline const TGUID kIdsFolderKind = Guid("{2E5B7C10-6A4F-4B8D-9C21-0F3E5A7B9D09}");
inline const TGUID kTreeSourceKind = Guid("{2E5B7C10-6A4F-4B8D-9C21-0F3E5A7B9D0A}");
inline const TGUID kPassTreeKind = Guid("{2E5B7C10-6A4F-4B8D-9C21-0F3E5A7B9D0B}");

// Answers -1 for a null set and for a name it does not find, so a stored -1 looks the same as a
// missing variable. Callers that must tell these apart need their own lookup.
inline int64_t IntegerOf(IQZVariables* vars, const std::string& name) {
  Ref<IQZVariable> v = vars ? vars->get_Elements()->FindVariableItem(name) : nullptr;
  return v ? v->get_Value()->get_AsInteger() : -1;
}

// When set, the towns source fails after writing its second row.
inline bool gTownsFail = false;

// "Id" (Integer) and "Town" (String) of three towns, the second without a name.
class TTownsEngine : public TQZDataSourceMultiInputDataSetOutputModelComponentEngine {
  QZ_CLASS(TTownsEngine, TQZDataSourceMultiInputDataSetOutputModelComponentEngine)

 public:
  using TQZDataSourceMultiInputDataSetOutputModelComponentEngine::
      TQZDataSourceMultiInputDataSetOutputModelComponentEngine;
  // No table inputs: the rows come from the literals in Execute.
  static int32_t GetDefaultInputCount() { return 0; }

 protected:
  // Execute writes by position, index 0 for "Id" and 1 for "Town", while the tokens here start at
  // 1. Reordering these two columns means changing the indexes there as well.
  void DoProxyColumnsBorn(IQZProxyColumnInfosBuilder* infos, TQZGenerateProxyMode,
                          bool& result) override {
    infos->AddColumnType(1, "Id", "", dtInteger, prtOptional);
    infos->AddColumnType(2, "Town", "", dtString, prtOptional);
    result = true;
  }
  void Execute() override {
    Ref<IQZDataSetWriter> writer = OutputDataSet().As<IQZDataSetWriter>();
    const char* towns[] = {"Oslo", nullptr, "Riga"};
    for (int64_t id = 1; id <= 3; ++id) {
      writer->Append();
      OutputDataSet()->SetAsInteger(0, id);
      // The null entry skips the write, which leaves the cell null; for id 2 the export then shows
      // an empty field.
      if (const char* town = towns[id - 1]) OutputDataSet()->SetAsString(1, town);
      writer->Post();
      // Thrown after Post, so two rows are already in the output when the run fails, and
      // PublishOutput is not reached.
      if (gTownsFail && id == 2) throw EQZException("The towns are not there");
    }
    // Comes after the last Post, so only a run that wrote all its rows publishes. The 3 goes with
    // the loop's bound: change both together.
    PublishOutput(3, false);
  }
};

// The template ties the test interface to the engine class, which leaves only the two interface
// types to be answered here.
class TTownsVendor
    : public TQZMultiInputDataSetOutputEngineVendorOf<IQZTownsSourceTestVendor, TTownsEngine> {
  QZ_CLASS(TTownsVendor, TQZDataSourceMultiInputDataSetOutputModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceMultiInputDataSetOutputModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

// The input's columns passed through and "Next" = Id + 1 (token 1).
class TNextIdEngine : public TQZDataSourceModelComponentEngine {
  QZ_CLASS(TNextIdEngine, TQZDataSourceModelComponentEngine)

 public:
  using TQZDataSourceModelComponentEngine::TQZDataSourceModelComponentEngine;
  // Works out the cell each time it is read and stores nothing: Id 2 gives 3. A null Id answers
  // false before the increment. The column argument is ignored because this engine computes a
  // single column.
  bool GetValueAsInteger(int64_t row, int32_t, int64_t& value) override {
    if (!fId->GetValueAsInteger(row, value)) return false;
    ++value;
    return true;
  }
  // "Next" is null in exactly the rows where "Id" is, matching the false that GetValueAsInteger
  // returns there.
  bool IsValueNull(int64_t row, int32_t) override { return fId->IsNull(row); }

 protected:
  void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                         IProxyColumnInfoListBuilder*) override {
    builder->AddColumnType(1, "Next", "Id + 1", dtInteger, prtOptional);
  }
  // A run computes no values; it only fetches the reader that the two value methods above use. The
  // input must have a column named "Id", as ColumnIndex answers -1 for a name it does not find.
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) override {
    Ref<IQZTuneDataSource> input = InputDataSource();
    input->GetColumnReader(ColumnIndex(input.get(), "Id"), fId);
  }

 private:
  // Set by ExecuteEngine and used without a null check, so values may be read only after a run.
  Ref<IQZValuesReader> fId;
};

class TNextIdVendor : public TQZDataSourceEngineVendorOf<IQZNextIdTestVendor, TNextIdEngine> {
  QZ_CLASS(TNextIdVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

// "Id": the first input's "Id" followed by the second input's "Next" (token 1).
class TAppendIdsEngine : public TQZDataSourceMultiInputModelComponentEngine {
  QZ_CLASS(TAppendIdsEngine, TQZDataSourceMultiInputModelComponentEngine)

 public:
  using TQZDataSourceMultiInputModelComponentEngine::TQZDataSourceMultiInputModelComponentEngine;
  // Two inputs, matching the two-element fColumns and the fixed loop in ExecuteEngine.
  static int32_t GetDefaultInputCount() { return 2; }

  // Rows below fFirstRows come from the first input, and later ones from the second with the
  // offset taken off. With three rows in the first, row 2 reads its row 2, and row 4 reads row 1
  // of the second.
  bool GetValueAsInteger(int64_t row, int32_t, int64_t& value) override {
    const int64_t first = fFirstRows;
    return row < first ? fColumns[0]->GetValueAsInteger(row, value)
                       : fColumns[1]->GetValueAsInteger(row - first, value);
  }
  // Asks for the value and reports null when there is none, so the split between the two inputs is
  // decided in one place only.
  bool IsValueNull(int64_t row, int32_t column) override {
    int64_t v = 0;
    return !GetValueAsInteger(row, column, v);
  }

 protected:
  void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                         IProxyColumnInfoListBuilder*) override {
    builder->AddColumnType(1, "Id", "", dtInteger, prtOptional);
  }
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) override {
    // The name at position i belongs to input i, so the two inputs are not interchangeable: the
    // first is read by "Id", the second by "Next".
    const char* names[] = {"Id", "Next"};
    for (int32_t i = 0; i < 2; ++i) {
      Ref<IQZTuneDataSource> input = InputDataSources()[static_cast<size_t>(i)];
      input->GetColumnReader(ColumnIndex(input.get(), names[i]), fColumns[i]);
    }
    // The boundary between the inputs is taken once per run; GetValueAsInteger relies on it for
    // each row it maps.
    fFirstRows = InputDataSources()[0]->get_RowCount();
  }
  // Replaces the count passed in with the sum over the inputs, skipping those that are unset or
  // not open. Two inputs of three rows give 6, which is the range of rows GetValueAsInteger can
  // map.
  void AdjustRowCount(int64_t& rowCount) override {
    rowCount = 0;
    for (const Ref<IQZTuneDataSource>& input : InputDataSources())
      if (input && input->get_Active()) rowCount += input->get_RowCount();
  }

 private:
  Ref<IQZValuesReader> fColumns[2];
  int64_t fFirstRows = 0;
};

class TAppendIdsVendor
    : public TQZMultiInputDataSourceEngineVendorOf<IQZAppendIdsTestVendor, TAppendIdsEngine> {
  QZ_CLASS(TAppendIdsVendor, TQZDataSourceMultiInputModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceMultiInputModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

// "Twice" (token 1): the input's "A" doubled.
class TDoubleEngine : public TQZVariablesModelComponentEngine {
  QZ_CLASS(TDoubleEngine, TQZVariablesModelComponentEngine)

 public:
  using TQZVariablesModelComponentEngine::TQZVariablesModelComponentEngine;
  // What the last run computed (kept after the engine is deactivated).
  int64_t LastTwice() const noexcept { return fTwice; }
  // A run whose A has this value fails with "A %d refused" (none by default).
  static std::atomic<int64_t>& RefusedA() noexcept {
    // One value shared by all engines of the process, and atomic so that a test can set it while a
    // run reads it on another thread. A test that changes it should put the minimum back, or later
    // runs with that A fail too.
    static std::atomic<int64_t> refused{std::numeric_limits<int64_t>::min()};
    return refused;
  }

 protected:
  void ProxyVariablesBorn(IQZDeriveProxyVariableInfosBuilder* builder) override {
    builder->AddVariable(1, "Twice", "", dtInteger, prtOptional);
  }
  // With A = 4 the result is 8. When there is no A, IntegerOf gives -1 and the result is -2. A
  // refused A raises before the assignment, so fTwice keeps the result of the run before.
  void ExecuteEngine() override {
    const int64_t a = IntegerOf(get_TuneVariables().get(), "A");
    if (a == RefusedA()) CreateErrorFmt("A %d refused", {a})->Raise();
    fTwice = 2 * a;
  }
  // Only hands over what ExecuteEngine stored. The token is ignored because "Twice" is the sole
  // variable added, and the variable passed in must offer the editable interface.
  void GetDerivedVariableValue(IQZVariable* variable, int32_t) override {
    Ref<IQZVariable>(variable).As<IQZEditableVariable>()->GetEditableValue()->set_AsInteger(fTwice);
  }

 private:
  int64_t fTwice = 0;
};

class TDoubleVendor
    : public TQZControlVariablesEngineVendorOf<IQZDoubleTestVendor, TDoubleEngine,
                                               TQZVariablesModelComponentEngineVendor> {
  QZ_CLASS(TDoubleVendor, TQZVariablesModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZVariablesModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

// Computes nothing: the output tree passes every node of the input tree through.
class TPassTreeEngine : public TQZDataTreeModelComponentEngine {
  QZ_CLASS(TPassTreeEngine, TQZDataTreeModelComponentEngine)

 public:
  using TQZDataTreeModelComponentEngine::TQZDataTreeModelComponentEngine;

 protected:
  void ExecuteEngine() override {}
};

class TPassTreeVendor : public TQZDataTreeModelComponentEngineVendor {
  QZ_CLASS(TPassTreeVendor, TQZDataTreeModelComponentEngineVendor)

 public:
  // This kind has no interface of its own, so it answers the general one, the same that SetUp
  // names when it calls AddKind for it.
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZModelComponentEngineVendor>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
  // Despite its name this returns an engine object, a new one on each call, tied to this vendor.
  Ref<TQZDataTreeModelComponentEngine> DataTreeEngineClass() override {
    return Make<TPassTreeEngine>(AsEngineVendor());
  }
};

// The tree the tree source shows: Root{Towns[]{Id: Integer, Town: String}} holding one record,
// Towns [{1, "Oslo"}, {2, "Riga"}].
inline Owned<TQZVariantCachedDataTree> NewTownsTree() {
  Owned<TQZVariantCachedDataTree> tree = NewOwned<TQZVariantCachedDataTree>();
  tree->NodeDefTree()->SetVendor(
      GetOutputDataTreeNodeDefsVendor(TQZUsageTypes{utUnspecified}, false).get());
  auto born = Make<TBornShape>();
  // Lists only what lies under the root: a repeated "Towns" without a value of its own and its two
  // fields. The root is not named here, yet the paths looked up below begin with it.
  born->Nodes = {{"Towns", dtNone, true, prtRequired, {{"Id", dtInteger}, {"Town", dtString}}}};
  // Connects the shape to the event through which the tree asks for its nodes. This must come
  // before GenerateProxyNodeInfos, and the connection is ended once the definitions have been
  // synchronized, as nothing later needs it.
  Ref<IQZDelegateConnectionCookie> cookie = tree->get_OnProxyNodesBorn()->Advise(
      static_cast<IQZProxyDataTreeNodesBornDelegate*>(born.get()));
  bool changed = false;
  tree->GenerateProxyNodeInfos(gpmGenerate, changed);
  tree->SyncNodeDefs({roCanRaiseError}, false, changed);
  UnadviseCookie(cookie, true);

  // Looked up only after SyncNodeDefs, which is what brings these nodes into the tree; the writer
  // addresses its fields through them.
  Ref<IQZDataTreeNodeInfo> root = NodeAt(tree.get(), "Root"),
                           towns = NodeAt(tree.get(), "Root/Towns"),
                           id = NodeAt(tree.get(), "Root/Towns/Id"),
                           town = NodeAt(tree.get(), "Root/Towns/Town");
  Ref<IQZBracketedActivatable> brackets = tree->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> operation;
  // The writing below happens inside this operation: it is begun and executed first, and ended
  // only after the root record is posted.
  brackets->BeginOperation(operation);
  brackets->ExecuteEx(nullptr);
  Ref<IQZDataTreeWriter> w = tree->GetWriter();
  // Records nest: the root is appended first and posted last, and each town is appended and posted
  // while the root record is still open.
  w->Append(root.get());
  // Only the first element spells out the pair type; the second brace list takes its type from it.
  for (const auto& [i, name] : {std::pair<int64_t, const char*>{1, "Oslo"}, {2, "Riga"}}) {
    w->Append(towns.get());
    w->SetAsInteger(id.get(), i);
    w->SetAsString(town.get(), name);
    w->Post(towns.get());
  }
  w->Post(root.get());
  brackets->EndOperation(operation, false);
  return tree;
}

// The towns of a tree shaped as above, as "<id> <town>" joined by ";".
inline std::string TownsOf(IQZDataTree* tree) {
  // A missing tree gives its own text, so a failed comparison shows whether there was no tree or a
  // tree without towns, which gives an empty string.
  if (!tree) return "(no tree)";
  // The order here sets the reader's indexes used below: 0 for the towns, 1 for the id, 2 for the
  // name.
  TQZDataTreeNodeList nodes = {NodeAt(tree, "Root/Towns"), NodeAt(tree, "Root/Towns/Id"),
                               NodeAt(tree, "Root/Towns/Town")};
  Ref<IQZDataTreeReader> reader = tree->GetReader(nodes);
  std::string text;
  for (int64_t row = 0; row < reader->GetRowCount(0); ++row) {
    if (!text.empty()) text += ";";
    text += std::to_string(reader->AsInteger(1, row)) + " " + reader->AsString(2, row);
  }
  return text;
}

// A file connection to the folder its kind names at the time of use.
class TFolderConnection
    : public TQZImplements<TQZInterfacedObject, IQZFileConnection, IQZConnectionConfigurator> {
  QZ_CLASS(TFolderConnection, TQZInterfacedObject)

 public:
  // Keeps the pointer and not a copy of the text, so the string must outlive the connection, and a
  // path assigned later is seen at the next use.
  explicit TFolderConnection(const std::string* folder) : Folder(folder) {}
  // Reports itself connected at all times, which is why Connect, Disconnect and the checks below
  // have nothing to do.
  bool get_Connected() override { return true; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return nullptr; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDisconnect() override { return nullptr; }
  void Connect() override {}
  void Disconnect() override {}
  void TestConnection() override {}
  void Verify() override {}
  Ref<IQZOperationBrackets> get_OperationBrackets() override { return {}; }
  // Builds a new storage on each call, rooted at whatever path the string holds at that moment.
  // That lets Run point the same connection kind at a new folder for each run.
  Ref<IQZFileStorage> get_FileStorage() override {
    Ref<TQZSimpleRootFileStorage> storage = Make<TQZSimpleRootFileStorage>();
    storage->SetRootPath(*Folder);
    storage->Connect();
    return Ref<IQZFileStorage>(static_cast<IQZRootFileStorage*>(storage.get()));
  }
  const std::string* Folder;
};

// The two folders the exports write into; each connection kind names one.
inline std::string gFolders[2];

// The two folder kinds share all their code; a separate interface each lets them be told apart as
// vendors.
struct IQZNextFolderTestConnectionVendor : IQZConnectionVendor {
  QZ_INTERFACE(IQZNextFolderTestConnectionVendor, IQZConnectionVendor,
               "{7A1E0C52-3B94-4D61-8F2A-5C0D9E1B4A81}", "QZ_Test")
};
struct IQZIdsFolderTestConnectionVendor : IQZConnectionVendor {
  QZ_INTERFACE(IQZIdsFolderTestConnectionVendor, IQZConnectionVendor,
               "{7A1E0C52-3B94-4D61-8F2A-5C0D9E1B4A82}", "QZ_Test")
};

// Folder is an index into gFolders, so only 0 and 1 are valid. Connections made by one
// instantiation all write into the same folder.
template <class Intf, int Folder>
class TFolderKind : public TQZConnectionVendorOf<TQZConnectionVendor, Intf> {
  QZ_CLASS(TFolderKind, TQZConnectionVendor)

 public:
  using TIntf = Intf;
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZConnection>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> made;
    // The new connection is held by a temporary that ends with this statement; the reference
    // QueryInterface adds is what keeps it alive in made. If the object lacks the requested
    // interface, made stays empty.
    static_cast<IQZFileConnection*>(Make<TFolderConnection>(&gFolders[Folder]).get())
        ->QueryInterface(iid, made.put_void());
    return made;
  }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    types.push_back(TypeInfoOf<IQZDatabaseConnectionVendorGroup>());
  }
  // Names the output kind that RegisterFolderOutputKind makes available, so the two must refer to
  // the same interface.
  const TQZTypeInfo* OutputSocketDefVendorType() const override {
    return TypeInfoOf<IQZFileConnectionOutputSocketDefVendor>();
  }
};
using TNextFolderKind = TFolderKind<IQZNextFolderTestConnectionVendor, 0>;
using TIdsFolderKind = TFolderKind<IQZIdsFolderTestConnectionVendor, 1>;

// A temporary folder of its own.
class TTempDir {
 public:
  TTempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string and not a
    // constant. The name it makes is unique, which keeps folders of parallel test runs apart.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavrelo_module_XXXXXX").string();
    Path = mkdtemp(pattern.data());
  }
  ~TTempDir() {
    // The overload with an error code does not throw when removal fails, which matters in a
    // destructor: an exception leaving it would end the program.
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::string Path;
};

class EngineBasesModuleFixture : public ComponentFixture {
 protected:
  void SetUp() override {
    // The base runs first because AddKind and AddConnectionKind place scopes under fRoot, which
    // this class uses but does not create.
    ComponentFixture::SetUp();
    RegisterFolderOutputKind();
    fVendors = Make<TTestComponentVendors>();
    AddKind<IQZTownsSourceTestVendor>(kTownsKind, Make<TTownsVendor>());
    AddKind<IQZNextIdTestVendor>(kNextIdKind, Make<TNextIdVendor>());
    AddKind<IQZAppendIdsTestVendor>(kAppendKind, Make<TAppendIdsVendor>());
    AddKind<IQZModelComponentEngineVendor>(kCsvKind, Make<TCsvExportEngineVendor>());
    AddKind<IQZDoubleTestVendor>(kDoubleKind, Make<TDoubleVendor>());
    AddSourceKind(kVariablesSourceKind, "Variables", IQZOutputVariablesSocketDefVendor::IID);
    AddKind<IQZModelComponentEngineVendor>(kPassTreeKind, Make<TPassTreeVendor>());
    AddSourceKind(kTreeSourceKind, "DataTree", IQZOutputDataTreeSocketDefVendor::IID);
    fTownsTree = NewTownsTree();
    AddConnectionKind(kNextFolderKind, Make<TNextFolderKind>());
    AddConnectionKind(kIdsFolderKind, Make<TIdsFolderKind>());
    // This A = 4 is what makes Twice 8 in Expected; change both together.
    fVariables = NewVariables({{"A", dtInteger, Variant(int64_t{4})}});
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(options);
    // Units find their kinds and the tracker by way of this scope. It is placed under the root, so
    // what the root serves can be reached from a unit as well.
    fOwnerScope.reset(TQZInterfacesScope::Create(nullptr));
    fRoot->Place(fOwnerScope->AsScope());
    fOwnerScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fOwnerScope->Add(static_cast<IQZProgressTracker*>(fTracker.get()));
  }
  void TearDown() override {
    // The units go first, while the vendors, scopes and tracker their nodes use still exist. The
    // owner scope follows before the tracker, since it was given a pointer to it.
    fUnits.clear();
    fOwnerScope.reset();
    fTracker.reset();
    fKinds.clear();
    fEngineVendors.clear();
    // fVendors still refers to these vendors, so clearing the list would not end them; hence the
    // explicit Dispose. The component vendors go before the engine vendors they were built over.
    for (auto& v : fConnectionVendors) v->Dispose();
    for (auto& v : fConnectionEngineVendors) v->Dispose();
    fConnectionVendors.clear();
    fConnectionEngineVendors.clear();
    fConnectionKinds.clear();
    fVendors = nullptr;
    fVariables.reset();
    fTownsTree.reset();
    UnregisterFolderOutputKind();
    ComponentFixture::TearDown();
  }
  template <class Intf, class TVendor>
  void AddKind(const TGUID& kind, Ref<TVendor> engineVendor) {
    // Places the engine vendor's scope in the root chain before a component vendor is built over
    // it.
    fRoot->Place(engineVendor->get_Scope().get());
    IQZModelComponentEngineVendor* intf = static_cast<Intf*>(engineVendor.get());
    auto vendor = Make<TQZModelCommonComponentVendor>(intf);
    fEngineVendors.push_back(Ref<IUnknown>(intf));
    fKinds.push_back(vendor);
    fVendors->Vendors[kind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  }
  // The output kind of file connections, as a registered file-connection kind would bring it
  // (unless one already did).
  void RegisterFolderOutputKind() {
    const TGUID guid = IQZFileConnectionOutputSocketDefVendor::IID;
    Ref<IQZInterfaceInfo> info = InterfaceInfoOf<IQZFileConnectionOutputSocketDefVendor>();
    Ref<IUnknown> held;
    // If a definition is already registered, it is left alone and fDefVendor stays null, which
    // later tells UnregisterFolderOutputKind to leave it alone too. The mapping below is tested
    // separately, because either one may be present without the other.
    if (!ModelOutputSocketDefVendors().GetLocator()->FindObject(guid, held)) {
      fDefVendor = Make<TQZConnectionOutputSocketDefVendor>(info);
      RegisterVendorInLocator(ModelOutputSocketDefVendors().GetLocator(), guid,
                              static_cast<IQZConnectionOutputSocketDefVendor*>(fDefVendor.get()));
    }
    TQZVendorsLocator* mapping = MappingLocator();
    if (!mapping->FindObject(guid, held)) {
      fPortVendor = Make<TQZConnectionOutputSocketVendor>(info);
      RegisterVendorInLocator(mapping, guid,
                              static_cast<IQZConnectionOutputSocketVendor*>(fPortVendor.get()));
    }
  }
  void UnregisterFolderOutputKind() {
    const TGUID guid = IQZFileConnectionOutputSocketDefVendor::IID;
    // The exchange tests and clears the field in one step, so only an entry this fixture added is
    // removed, and a second call does nothing.
    if (std::exchange(fDefVendor, nullptr))
      ModelOutputSocketDefVendors().GetLocator()->Unregister(guid);
    if (std::exchange(fPortVendor, nullptr)) MappingLocator()->Unregister(guid);
  }
  static TQZVendorsLocator* MappingLocator() {
    Ref<IQZModelOutputSocketMappingVendorsLocator> locator =
        ModelOutputSocketMappingVendorsLocator();
    // Goes from the interface to the object behind it, because the callers need the class's own
    // methods. The answer is null if that object has another type. The pointer carries no
    // reference and relies on the registry staying alive.
    TQZObject* obj = nullptr;
    return TryGetInterfaceObject(locator.get(), obj) ? dynamic_cast<TQZVendorsLocator*>(obj)
                                                     : nullptr;
  }
  // A connection node kind over the connection kind.
  template <class TKind>
  void AddConnectionKind(const TGUID& kind, Ref<TKind> connectionKind) {
    // A connection node needs one layer more than other kinds: the connection kind, an engine
    // vendor over it and a component vendor over that. The scopes of the first two are placed in
    // the root chain.
    fRoot->Place(connectionKind->get_Scope().get());
    IQZConnectionVendor* intf = static_cast<typename TKind::TIntf*>(connectionKind.get());
    fConnectionKinds.push_back(Ref<IUnknown>(intf));
    auto engineVendor = Make<TQZModelConnectionComponentEngineVendor>(intf);
    fRoot->Place(engineVendor->get_Scope().get());
    auto vendor = Make<TQZModelConnectionComponentVendor>(
        static_cast<IQZModelConnectionComponentEngineVendor*>(engineVendor.get()));
    fConnectionEngineVendors.push_back(engineVendor);
    fConnectionVendors.push_back(vendor);
    fVendors->Vendors[kind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelConnectionComponentVendor*>(vendor.get()));
  }
  // A kind whose only output, name, shows what the test places on its socket.
  void AddSourceKind(const TGUID& kind, const std::string& name, const TGUID& defVendor) {
    // No inputs and a single output, whose socket kind comes from defVendor. Run fills that output
    // through Show before it activates the workflow.
    Ref<TScriptedEngineVendor> engine = EngineVendor({}, {{name, name, false, 1, -1, defVendor}});
    auto vendor =
        Make<TQZModelCommonComponentVendor>(static_cast<IQZItemsTestEngineVendor*>(engine.get()));
    fKinds.push_back(vendor);
    fVendors->Vendors[kind] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  }
  TQZModelUnit* NewUnit() {
    auto* unit = New<TQZModelUnit>();
    // Done before the unit is handed out, because its nodes look up their kinds through this
    // scope. The fixture owns the unit, so the pointer returned is good until TearDown.
    InitializeChildScope(fOwnerScope.get(), unit->GetScope()->AsScope());
    fUnits.emplace_back(unit);
    return unit;
  }
  TQZModelNode* AddNode(TQZModelWorkFlow* flow, std::string_view name, const TGUID& kind) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    // Uses at() so that a kind nobody registered throws here, where operator[] would quietly add
    // an empty entry.
    node->Initialize(fVendors->Vendors.at(kind).get());
    node->SetVendorGuid(kind);
    node->SetDisplayName(name);
    node->SetGlobalNodeID(node->Guid());
    return node;
  }
  static void Link(TQZModelWorkFlow* flow, TQZModelNode* from, TQZModelNode* to,
                   std::string_view input) {
    TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
    // Takes the first output of the source node; a kind with several outputs could not choose
    // another one here.
    link->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(0));
    TQZWorkFlowInputPort* port = to->ModelInputPorts()->FindInputPortByName(input);
    // On failure this returns from Link alone, so Build carries on with the next link and the test
    // is marked as failed.
    ASSERT_TRUE(port) << input;
    link->SetTargetPort(port);
  }
  // Towns → Next; Towns and Next → Append; Next → "Export next", Append → "Export ids".
  void Build(TQZModelUnit* unit) {
    TQZModelWorkFlow* flow = unit->WorkFlow();
    TQZModelNode* towns = AddNode(flow, "Towns", kTownsKind);
    TQZModelNode* next = AddNode(flow, "Next", kNextIdKind);
    TQZModelNode* append = AddNode(flow, "Append", kAppendKind);
    TQZModelNode* exportNext = AddNode(flow, "ExportNext", kCsvKind);
    TQZModelNode* exportIds = AddNode(flow, "ExportIds", kCsvKind);
    Link(flow, towns, next, "DataSource");
    // Order matters for the append: it reads "Id" from the first input and "Next" from the second,
    // so Towns must go to "DataSource" and Next to "DataSource_2".
    Link(flow, towns, append, "DataSource");
    Link(flow, next, append, "DataSource_2");
    Link(flow, next, exportNext, "DataSource");
    Link(flow, append, exportIds, "DataSource");
    // Both exports write a file of the same name, so each needs its own folder connection, or one
    // would overwrite the other.
    Link(flow, AddNode(flow, "NextFolder", kNextFolderKind), exportNext, kExportConnectionPortName);
    Link(flow, AddNode(flow, "IdsFolder", kIdsFolderKind), exportIds, kExportConnectionPortName);
    // The variables pair and the tree pair have no links to the table nodes, so they show that
    // separate parts of one workflow run in the same activation.
    TQZModelNode* variables = AddNode(flow, "VariablesSource", kVariablesSourceKind);
    TQZModelNode* twice = AddNode(flow, "Double", kDoubleKind);
    Link(flow, variables, twice, "Variables");
    Link(flow, AddNode(flow, "TreeSource", kTreeSourceKind),
         AddNode(flow, "PassTree", kPassTreeKind), "DataTree");
  }
  static TQZModelNode* NodeNamed(TQZModelUnit* unit, std::string_view name) {
    // The callers below use the result without a check, so the name must be that of a node in the
    // unit.
    return static_cast<TQZModelNode*>(unit->WorkFlow()->FindNodeByName(name));
  }
  static Ref<IQZModelSocket> OutputSocketOf(TQZModelUnit* unit, std::string_view name) {
    return NodeNamed(unit, name)
        ->GetComponent()
        ->get_OutputSockets()
        ->SocketItemAt(0)
        ->get_Socket();
  }
  // Gives what the first output carries at this moment, not the socket; the caller asks it for the
  // interface it expects.
  static Ref<IUnknown> OutputOf(TQZModelUnit* unit, std::string_view name) {
    return NodeNamed(unit, name)
        ->GetComponent()
        ->get_OutputSockets()
        ->OutputSocketItemAt(0)
        ->GetOutputSocket()
        ->get_Output();
  }
  // Puts a value on the node's output from outside, which is how the source kinds get their
  // content. Passing null takes it off again.
  static void Show(TQZModelUnit* unit, std::string_view name, IUnknown* what) {
    NodeNamed(unit, name)
        ->GetComponent()
        ->get_OutputSockets()
        ->SocketItemAt(0)
        ->get_Socket()
        .As<IQZModelComponentSocketCouplerSlot>()
        ->set_Input(what);
  }
  struct TResults {
    std::string Next, Ids;  // the two files written
    int64_t Twice = -1;     // the computed variable
    std::string Towns;      // what the passed tree holds
    bool operator==(const TResults&) const = default;
    // Prints the texts through the test library, which quotes them and escapes CR and LF, so a
    // difference in line ends can be seen in a failure message.
    friend void PrintTo(const TResults& r, std::ostream* os) {
      *os << "{" << ::testing::PrintToString(r.Next) << ", " << ::testing::PrintToString(r.Ids)
          << ", " << r.Twice << ", " << ::testing::PrintToString(r.Towns) << "}";
    }
  };
  // What a run of the module built by Build gives.
  static TResults Expected() {
    // Row 2 has a null town, so "3;2;" ends in an empty field. The ids are 1, 2, 3 from Towns
    // followed by 2, 3, 4 from Next. Riga is 2 in the tree but 3 in the table, as the two sources
    // are separate.
    return {"Next;Id;Town\r\n2;1;Oslo\r\n3;2;\r\n4;3;Riga\r\n",
            "Id\r\n1\r\n2\r\n3\r\n2\r\n3\r\n4\r\n", 8, "1 Oslo;2 Riga"};
  }
  // Runs the module's workflow and answers what it gave.
  TResults Run(TQZModelUnit* unit) {
    // Both folders are deleted when this method returns, so the files must be read into the
    // results before that. gFolders keeps the old paths until the next run sets them.
    TTempDir next, ids;
    gFolders[0] = next.Path;
    gFolders[1] = ids.Path;
    // The sources must be filled before activation, because they compute nothing themselves.
    Show(unit, "VariablesSource", Vars(fVariables));
    Show(unit, "TreeSource", fTownsTree->DataTreeIntf());
    // Synchronous, so the states, files and outputs can be read as soon as the call returns.
    unit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
    for (const char* name : {"Towns", "Next", "Append", "ExportNext", "ExportIds", "NextFolder",
                             "IdsFolder", "VariablesSource", "Double", "TreeSource", "PassTree"})
      EXPECT_EQ(NodeNamed(unit, name)->Status(), mnsActive) << name;
    TResults results;
    results.Next = ReadFileText(std::filesystem::path(next.Path) / "out.csv");
    results.Ids = ReadFileText(std::filesystem::path(ids.Path) / "out.csv");
    results.Twice = IntegerOf(OutputOf(unit, "Double").As<IQZVariables>().get(), "Twice");
    results.Towns = TownsOf(OutputOf(unit, "PassTree").As<IQZDataTree>().get());
    // Takes the tree off the node once the result has been read as text, so the unit does not go
    // on showing a tree that the fixture owns.
    Show(unit, "TreeSource", nullptr);
    return results;
  }

  // The processes a run adds to the caller's tracker: ProcessRoots before the run, then
  // NodeProcessCounts gives "Name:n " for each node of the module (a node's process, not its
  // engine's process beneath it of the same caption); a run shows every node once.
  size_t ProcessRoots() { return fTracker->ListProcesses(kAllStatuses, 1000).size(); }
  std::string NodeProcessCounts(size_t before) {
    std::vector<Ref<TQZProgressTrackerProcess>> roots = fTracker->ListProcesses(kAllStatuses, 1000);
    std::vector<Ref<IQZProgressTrackerProcess>> all;
    // Skips the roots that were there before the run. This relies on new processes being listed
    // after the old ones, and on the total staying within the limit of 1000.
    for (size_t i = before; i < roots.size(); ++i)
      CollectProcesses(static_cast<IQZProgressTrackerProcess*>(roots[i].get()), all);
    std::string counts;
    for (const char* name : kModuleNodeNames) {
      int n = 0;
      for (const auto& p : all) {
        if (p->get_Caption() != name) continue;
        Ref<IQZProgressTrackerProcess> parent;
        p->GetParentProcess(parent);
        // A process counts only if its parent has another caption or there is none. A node process
        // "Towns" with an engine process "Towns" beneath it thus gives 1, not 2.
        if (!parent || parent->get_Caption() != name) ++n;
      }
      counts += std::string(name) + ":" + std::to_string(n) + " ";
    }
    return counts;
  }
  // Built from the same names in the same order and with the same trailing space as
  // NodeProcessCounts, so the two strings can be compared directly.
  static std::string EveryNodeOnce() {
    std::string once;
    for (const char* name : kModuleNodeNames) once += std::string(name) + ":1 ";
    return once;
  }
  // Names the same nodes as the list in Run; a node added to Build belongs in both.
  static constexpr const char* kModuleNodeNames[] = {
      "Towns",     "Next",   "Append",          "ExportNext", "ExportIds", "NextFolder",
      "IdsFolder", "Double", "VariablesSource", "TreeSource", "PassTree"};
  // Every process under root (root included), depth first.
  static void CollectProcesses(IQZProgressTrackerProcess* root,
                               std::vector<Ref<IQZProgressTrackerProcess>>& out) {
    // The root is added before its children, and each child's whole subtree before the next child.
    out.emplace_back(root);
    std::vector<Ref<IQZProgressTrackerProcess>> children;
    root->GetChildProcesses(children);
    for (const auto& child : children) CollectProcesses(child.get(), out);
  }

  Ref<TTestComponentVendors> fVendors;
  // Held only to keep the engine vendors alive; nothing reads the list.
  std::vector<Ref<IUnknown>> fEngineVendors;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  Owned<TQZProgressTracker> fTracker;
  Owned<TQZInterfacesScope> fOwnerScope;
  std::vector<Owned<TQZModelUnit>> fUnits;
  std::vector<Ref<IUnknown>> fConnectionKinds;
  std::vector<Ref<TQZModelConnectionComponentEngineVendor>> fConnectionEngineVendors;
  std::vector<Ref<TQZModelConnectionComponentVendor>> fConnectionVendors;
  // This and fPortVendor are set only while a registration made by this fixture is in place.
  Ref<TQZConnectionOutputSocketDefVendor> fDefVendor;
  Ref<TQZConnectionOutputSocketVendor> fPortVendor;
  Owned<TQZVariables> fVariables;
  Owned<TQZVariantCachedDataTree> fTownsTree;
};

}  // namespace testing
}  // namespace qz
