// The test-table node of the program's test build ("Test Table"): no inputs but the service
// port "ControlVariables", one output "Table" showing the engine's TTestRowsTable
// (test_rows_table.h): closed until a run opens it with Rows rows from Seed, its cells
// computed as they are read; released results close it again. With RowDelay > 0 a run is
// slow: it pauses that many milliseconds per row and steps the run's process per row, and a
// refused step (the run was cancelled) ends it cancelled with the table closed. While its Label
// is "unreadable" its settings cannot be read (the published "Details" raises), as a node's
// whose inspection fails. Never part of the product.
//
//     RegisterTestTableNode();   // after the server's modules; FinalizeTestTableNode() at the end
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "desktop/testing/test_rows_table.h"
#include "desktop/testing/test_table_intf.h"
#include "model/engines/control_variables_engine.h"
#include "model/engines/engine_ports.h"
#include "model/model_intf_forward.h"

namespace qz {

struct IQZTestTableEngineVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZTestTableEngineVendor, IQZModelComponentEngineVendor,
               "{B7C1E0A2-5D43-4F8E-9A61-3E2F7C9D4B18}", "QZ_TestTable")
};
struct IQZTestTableComponentVendor : IQZModelBaseComponentVendor {
  QZ_INTERFACE(IQZTestTableComponentVendor, IQZModelBaseComponentVendor,
               "{4E9A2C71-0B36-4D5F-8C27-A1D6E3F58B94}", "QZ_TestTable")
};

}  // namespace qz

namespace qz::desktop::testing {

inline constexpr std::string_view kTestTableCaption = "Test Table";
inline constexpr std::string_view kTestTableOutputName = "Table";
inline constexpr std::string_view kUnreadableLabel = "unreadable";
inline constexpr TQZMessage<0> SUnreadableSettings = "Test Table settings cannot be read";

class TTestTableEngine
    : public TQZImplementsForwarding<TQZControlVariablesModelComponentEngine,
                                     TQZForwards<IQZModelComponentEngine>, IQZTestTableEngine> {
  QZ_CLASS(TTestTableEngine, TQZControlVariablesModelComponentEngine)
  QZ_PUBLISHED(TTestTableEngine)

 public:
  // "ControlVariables" is an ordinary input, so the canvas can link a variables node to it.
  QZ_CONTROL_VARIABLES_MODE(2)
  explicit TTestTableEngine(IQZModelComponentEngineVendor* vendor = nullptr);

  int32_t GetRows() const;
  void SetRows(int32_t value);
  int32_t GetSeed() const;
  void SetSeed(int32_t value);
  int32_t GetRowDelay() const;
  void SetRowDelay(int32_t value);
  // The settings as the property inspector reads and writes them.
  int32_t get_Rows() override { return GetRows(); }
  void set_Rows(int32_t value) override { SetRows(value); }
  int32_t get_Seed() override { return GetSeed(); }
  void set_Seed(int32_t value) override { SetSeed(value); }
  int32_t get_RowDelay() override { return GetRowDelay(); }
  void set_RowDelay(int32_t value) override { SetRowDelay(value); }
  // Settings of the other kinds the inspector edits (string, float, Boolean, enumeration, date
  // and time, a secret): kept and saved, not used by the run. A negative scale is refused.
  std::string get_Label() override;
  void set_Label(std::string_view value) override;
  double get_Scale() override;
  void set_Scale(double value) override;
  bool get_Shuffled() override;
  void set_Shuffled(bool value) override;
  // The output's columns changed (test_rows_table.h), used by the run.
  bool get_Retyped() override;
  void set_Retyped(bool value) override;
  TQZSortDirection get_Order() override;
  void set_Order(TQZSortDirection value) override;
  double get_Stamp() override;
  void set_Stamp(double value) override;
  // The secret as the inspector reads it: "********" once one is given, else empty.
  std::string get_Password() override;
  void set_Password(std::string_view value) override;
  bool get_PasswordGiven() override;
  // The secret itself, as the package keeps it.
  std::string GetStoredPassword() const;
  void SetStoredPassword(std::string_view value);
  // Nil, or while the Label is kUnreadableLabel "Test Table settings cannot be read": the
  // settings of such a node cannot be inspected.
  Ref<IUnknown> get_Details() override;

  // The inherited step, then the output shows the table.
  void SyncPorts() override;

  // The table the output shows (open from a completed run until the results are released).
  TTestRowsTable* Table() const { return fTable.get(); }

 protected:
  void Execute() override;
  void ReleaseResults() override;
  void DoDispose() override;

 private:
  void SetOutput(TTestRowsTable* table);

  mutable std::mutex fLock;
  int32_t fRows = 1000;
  int32_t fSeed = 0;
  int32_t fRowDelay = 0;
  std::string fLabel;
  double fScale = 1.0;
  bool fShuffled = false;
  TQZSortDirection fOrder = sdAsc;
  bool fRetyped = false;
  double fStamp = 0;
  std::string fPassword;
  TQZModelEngineOutputPort* fOutput;  // contained
  Owned<TTestRowsTable> fTable;
};

class TTestTableEngineVendor
    : public TQZControlVariablesEngineVendorOf<IQZTestTableEngineVendor, TTestTableEngine> {
  QZ_CLASS(TTestTableEngineVendor, TQZControlVariablesModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZControlVariablesModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZTestTableComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kTestTableCaption); }
  std::string GetDescription() override { return "Generated rows for tests"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;

 protected:
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder*, IQZModelOutputSocketDefItemsBuilder*,
                       IQZModelComponentSocketCouplerDefItemsBuilder*) override {}
};

// Registers the node kind and the metadata of its settings (before the server loads the
// interface metadata).
void RegisterTestTableNode();
void FinalizeTestTableNode() noexcept;

}  // namespace qz::desktop::testing
