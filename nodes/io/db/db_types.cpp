/*
 * Builds and compares field-definition records, and gives the database option enumerations their
 * display captions. Both builders yield the same record type, so FieldDefRecsEqual can compare
 * lists whichever way they were made. The captions sit in constant arrays that
 * RegisterDatabaseTypes hands to the enum registry and FinalizeDatabaseTypes takes out again.
 */
#include "nodes/io/db/db_types.h"

#include <utility>

namespace qz {

// A size given for a type other than dtString is dropped, so records that differ only in a
// meaningless size compare equal.
TQZSQLFieldDefRec MakeFieldDefRec(std::string name, TQZDataType dataType, int32_t size,
                                  bool required) {
  return {std::move(name), dataType, dataType == dtString ? size : 0, required};
}

// A bool as third argument matches this overload exactly, so true means required here and not a
// size of 1.
TQZSQLFieldDefRec MakeFieldDefRec(std::string name, TQZDataType dataType, bool required) {
  return {std::move(name), dataType, 0, required};
}

bool FieldDefRecsEqual(std::span<const TQZSQLFieldDefRec> a, std::span<const TQZSQLFieldDefRec> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

namespace {
// Captions follow the enumerators' order: index 5, "InterBase", belongs to dstInterbase. A new
// enumerator needs its caption at the same position.
constexpr std::string_view kServerTypes[] = {"Unknown",    "Oracle",    "MS SQL",   "Sybase",
                                             "DB2",        "InterBase", "Firebird", "MySQL",
                                             "PostgreSQL", "SQLite"};
constexpr std::string_view kQuotes[] = {"Square brackets []", "Double quotes \"\"",
                                        "Apostrophes ``"};
constexpr std::string_view kIsolation[] = {"Read uncommitted", "Read committed", "Repeatable Read",
                                           "Snapshot", "Serializable"};
constexpr std::string_view kSSLModes[] = {"Disable", "Allow",     "Prefer",
                                          "Require", "Verify CA", "Verify Full"};
}  // namespace

void RegisterDatabaseTypes() {
  RegisterEnumDescriptions(EnumInfoOf<TQZDBServerType>(), "Database Type", kServerTypes);
  RegisterEnumDescriptions(EnumInfoOf<TQZObjectQuotesType>(), "Identifier Quotes", kQuotes);
  RegisterEnumDescriptions(EnumInfoOf<TQZTransactionIsolationLevel>(),
                           "Transaction Isolation Level", kIsolation);
  RegisterEnumDescriptions(EnumInfoOf<TQZSSLMode>(), "Use SSL", kSSLModes);
}

void FinalizeDatabaseTypes() noexcept {
  // Removed in the reverse order of registration.
  UnregisterEnumDescriptions(EnumInfoOf<TQZSSLMode>());
  UnregisterEnumDescriptions(EnumInfoOf<TQZTransactionIsolationLevel>());
  UnregisterEnumDescriptions(EnumInfoOf<TQZObjectQuotesType>());
  UnregisterEnumDescriptions(EnumInfoOf<TQZDBServerType>());
}

}  // namespace qz
