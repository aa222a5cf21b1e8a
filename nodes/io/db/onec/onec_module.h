#pragma once

namespace qz {

// The 1C:Enterprise connection kind (after the database layer, which it initialises first).
void RegisterOneCModule();
void FinalizeOneCModule() noexcept;

}  // namespace qz
