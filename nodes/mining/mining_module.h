// The initialisation of the learning-data preparation library: the statistics classes and the
// factory through which every table gets its statistics (the layers below first).
#pragma once

namespace qz {

void RegisterNodesMiningModule();
void FinalizeNodesMiningModule() noexcept;

}  // namespace qz
