// The objects behind the query and reader-context handles of the C interface.
#pragma once

#include <cstdint>
#include <string>

#include "chbridge/chbridge.h"
#include "chbridge/client.h"
#include "chbridge/columns.h"

namespace qz::chbridge {

// A query: its text, its handlers and whether a handler stopped the current execution. Once
// stopped, neither handler is called again until the next execution.
class QueryEx : public TBridgeObject, public TQueryEvents {
 public:
  explicit QueryEx(std::string text);
  bool OnData(TBlock& block) override;
  bool OnProgress(const TProgress& progress) override;

  std::string Text;
  ClickHouseOnDataHandler DataHandler = nullptr;
  void* DataUserData = nullptr;
  ClickHouseOnProgressHandler ProgressHandler = nullptr;
  void* ProgressUserData = nullptr;
  bool Cancelled = false;
};

// The column a reading function reads (borrowed: the column outlives the context).
class ClickHouseColumnReaderContextBase : public TBridgeObject {
 public:
  const TColumn* Column = nullptr;
};

// Real values: the decimal scale (0 for other types).
class ClickHouseColumnReaderContextDouble : public ClickHouseColumnReaderContextBase {
 public:
  uint64_t Scale = 0;
};

// Texts: the enumeration type whose item names are returned (null for String, FixedString).
class ClickHouseColumnReaderContextString : public ClickHouseColumnReaderContextBase {
 public:
  const TType* EnumType = nullptr;
};

}  // namespace qz::chbridge
