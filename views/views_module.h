// The views' module: the view kinds and their stored forms.
#pragma once

namespace qz {

void RegisterViewsModule();
void FinalizeViewsModule() noexcept;

}  // namespace qz
