// The scheme types behind the stored forms of the join, the union, the enrichment, the column
// union and their column links: the keys, their kinds, defaults, order and captions.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/testing/golden_file.h"
#include "config/testing/scheme_dump.h"
#include "nodes/transform/colunion/colunion_engine.h"
#include "nodes/transform/join/column_multi_links.h"
#include "nodes/transform/join/join_engine.h"
#include "nodes/transform/transform_module.h"
#include "nodes/transform/union/union_engine.h"

namespace qz {
namespace {

TEST(MultiInputSchemes, SchemeTypesMatchTheirDump) {
  RegisterNodesTransformModule();
  EXPECT_TRUE(testing::MatchesGolden(
      std::filesystem::path("nodes/transform/testdata/golden") / "multi_input_schemes.txt",
      testing::DumpSchemeTypes(
          {TQZJoinDataEngine::PublishedSchemeType(), TQZUnionDataEngine::PublishedSchemeType(),
           TQZEnrichDataEngine::PublishedSchemeType(), TQZColUnionDataEngine::PublishedSchemeType(),
           TQZColumnsPairLinks::PublishedSchemeType(), TQZColumnsMultiLinks::PublishedSchemeType(),
           TQZColumnsPairLink::PublishedSchemeType(),
           TQZColumnsMultiListLink::PublishedSchemeType(),
           TQZColumnInfoGuidedLink::PublishedSchemeType()})));
}

}  // namespace
}  // namespace qz
