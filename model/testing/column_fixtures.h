// Test helpers of the column-definitions vendors over the tuned column definitions (the columns
// a node expects on a table input): a column added with its type, kind and usage, and the list
// as the interface the tuned vendors verify.
#pragma once

#include <string>

#include "model/ports/tune_column_defs.h"

namespace qz::testing {

// Adds a column named name of type, kind and usage (the usage set last, through its checks).
inline IQZTuneColumnDef* AddTuneColumn(TQZTuneColumnDefs* defs, const std::string& name,
                                       TQZDataType type, TQZDataKind kind, TQZUsageType usage) {
  Ref<IQZTuneColumnDef> def = defs->AddTuneColumnDef();
  def->set_Name(name);
  def->set_DataType(type);
  def->set_DataKind(kind);
  def->set_UsageType(usage);
  return def.get();
}

// The list as the interface the tuned vendors verify.
inline IQZTuneColumnDefs* TuneIntf(TQZTuneColumnDefs* defs) {
  return static_cast<IQZTuneColumnDefs*>(defs);
}

}  // namespace qz::testing
