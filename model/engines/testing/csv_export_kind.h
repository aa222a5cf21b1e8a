// An export kind of the tests on the export engine base: it writes its table as "out.csv" into
// the folder of its file connection (IQZFileConnection.get_FileStorage): a header of the column
// names, then one line per row, fields separated by ";", lines ended by CR LF, nulls empty.
#pragma once

#include <cstdint>
#include <string>

#include "model/engines/export_engine.h"
#include "model/ports/connection_ports.h"

namespace qz::testing {

class TCsvExportEngine : public TQZExportModelComponentEngine {
  QZ_CLASS(TCsvExportEngine, TQZExportModelComponentEngine)

 public:
  using TQZExportModelComponentEngine::TQZExportModelComponentEngine;
  // Placed before the run by the test (a kind's own data source).
  Ref<IQZTuneDataSource> Own;
  int Runs = 0;
  Ref<IQZTuneDataSource> Seen;  // what the last run was to write

 protected:
  void PrepareExecute() override {
    if (Own) SetExportDataSource(Own);
    TQZExportModelComponentEngine::PrepareExecute();
  }
  void Execute() override {
    ++Runs;
    Ref<IQZTuneDataSource> table = GetExportDataSource();
    Seen = table;
    if (!table) CreateErrorFmt("No table to export", {})->Raise();
    Ref<IQZFileConnection> folder = GetConnection().As<IQZFileConnection>();
    Ref<IQZFileStorage> storage = folder ? folder->get_FileStorage() : nullptr;
    if (!storage) CreateErrorFmt("No folder to export to", {})->Raise();
    Ref<IQZDataSource> source(static_cast<IQZDataSource*>(table.get()));
    Ref<IQZColumnInfos> columns = source->get_ColumnDefs();
    std::string text;
    for (int32_t c = 0; c < columns->get_Count(); ++c) {
      if (c > 0) text += ';';
      text += columns->ColumnInfoAt(c)->get_Name();
    }
    text += "\r\n";
    for (int64_t r = 0; r < source->get_RowCount(); ++r) {
      for (int32_t c = 0; c < columns->get_Count(); ++c) {
        if (c > 0) text += ';';
        if (!source->IsNull(r, c)) text += source->AsString(r, c);
      }
      text += "\r\n";
    }
    Ref<IQZStream> stream = storage->CreateFile("out.csv");
    stream->WriteBuffer(
        TQZConstByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
};

class TCsvExportEngineVendor : public TQZExportModelComponentEngineVendor {
  QZ_CLASS(TCsvExportEngineVendor, TQZExportModelComponentEngineVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZModelComponentEngineVendor>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
  const TQZTypeInfo* GetConnectionSocketDefVendorType() const override {
    return TypeInfoOf<IQZFileConnectionInputSocketDefVendor>();
  }
  Ref<TQZExportModelComponentEngine> ExportEngineClass() override {
    return Make<TCsvExportEngine>(AsEngineVendor());
  }
};

}  // namespace qz::testing
