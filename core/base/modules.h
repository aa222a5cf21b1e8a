// Explicit module initialisation: every library registers its classes, enumerations and
// factories in one fixed order, called by the program's entry and by every test main.
#pragma once

namespace qz {

// Runs the registrations of every linked library once, in their fixed order.
void InitializeModules();
// Runs the finalisations in reverse order.
void FinalizeModules();

}  // namespace qz
