/*
 * Registers the model layer, the statistics classes and their factory once per process, however
 * often it is called; finalising covers the statistics factory alone.
 */
#include "nodes/mining/mining_module.h"

#include <mutex>

#include "model/model_module.h"
#include "nodes/mining/statistics.h"
#include "nodes/mining/statistics_builder.h"

namespace qz {

void RegisterNodesMiningModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterModelModule();  // the layers below first
    RegisterStatistics();
    RegisterStatisticsFactory();
  });
}

void FinalizeNodesMiningModule() noexcept { FinalizeStatisticsFactory(); }

}  // namespace qz
