// The database layer's module: the captions of its enumerations and of the SQLite connector's.
#pragma once

namespace qz {

void RegisterDatabaseModule();
void FinalizeDatabaseModule() noexcept;

}  // namespace qz
