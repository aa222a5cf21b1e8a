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
  enum EKind { Plain, Double, String };
  ClickHouseColumnReaderContextBase() = default;
  EKind Kind() const noexcept { return fKind; }

  const TColumn* Column = nullptr;
  // The same column when it holds plain values of the width the reading function reads (no
  // nulls, no dictionary): read straight from its bytes.
  const TFixedColumn* Fixed = nullptr;

 protected:
  explicit ClickHouseColumnReaderContextBase(EKind kind) : fKind(kind) {}

 private:
  EKind fKind = Plain;
};

// Real values: the decimal scale (0 for other types).
class ClickHouseColumnReaderContextDouble : public ClickHouseColumnReaderContextBase {
 public:
  ClickHouseColumnReaderContextDouble() : ClickHouseColumnReaderContextBase(Double) {}
  uint64_t Scale = 0;
};

// Texts: the enumeration type whose item names are returned (null for String, FixedString).
class ClickHouseColumnReaderContextString : public ClickHouseColumnReaderContextBase {
 public:
  ClickHouseColumnReaderContextString() : ClickHouseColumnReaderContextBase(String) {}
  const TType* EnumType = nullptr;
};

}  // namespace qz::chbridge
