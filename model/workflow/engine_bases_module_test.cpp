// The module of test kinds on every engine base (model/engines/testing/engine_bases_module.h):
// a run of its workflow writes the expected bytes and values; the module saved into a ZIP
// package part and read back into a new module gives the same again. (The same module in a
// package file the package file manager writes and reads is tested with the server.)
#include "model/engines/testing/engine_bases_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/load_config_context.h"
#include "core/testing/error_of.h"
#include "storage/testing/zip_part.h"

namespace qz {
namespace {

using testing::gFolders;
using testing::gTownsFail;
using testing::TTempDir;

constexpr std::string_view kModulePart = "Unit_0\\Unit.xml";

class EngineBasesInAModule : public testing::EngineBasesModuleFixture {
 protected:
  // The module's stored form written as a package part of a ZIP archive and read back.
  static std::string ThroughZip(const std::string& bytes) {
    return testing::ThroughZipPart(kModulePart, bytes);
  }
};

TEST_F(EngineBasesInAModule, ARunWritesTheExpectedFilesAndAPackageRoundTripKeepsThem) {
  const TResults expected = Expected();
  TQZModelUnit* unit = NewUnit();
  Build(unit);
  const TResults first = Run(unit);
  EXPECT_EQ(first.Next, expected.Next);
  EXPECT_EQ(first.Ids, expected.Ids);
  EXPECT_EQ(first.Twice, expected.Twice);
  EXPECT_EQ(first.Towns, expected.Towns);

  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string stored =
        testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(unit), form.Binary);
    const std::string read = ThroughZip(stored);
    ASSERT_EQ(read, stored);
    TQZModelUnit* loaded = NewUnit();
    EXPECT_EQ(testing::QueuedMessages([&] {
                TQZLoadConfigFrame load;
                testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(loaded),
                                         TQZModelUnit::PublishedSchemeType().get(), read,
                                         form.Binary);
                load.Finish();
              }),
              std::vector<std::string>{});
    EXPECT_EQ(loaded->WorkFlow()->ModelNodes()->GetCount(), 11);
    EXPECT_EQ(loaded->WorkFlow()->ModelLinks()->GetCount(), 9);
    const TResults again = Run(loaded);
    EXPECT_EQ(again.Next, expected.Next);
    EXPECT_EQ(again.Ids, expected.Ids);
    EXPECT_EQ(again.Twice, expected.Twice);
    EXPECT_EQ(again.Towns, expected.Towns);
    EXPECT_EQ(testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(loaded), form.Binary),
              stored);
  }
}

// A run failing while the source writes its own output table leaves that table closed, the
// node failed and its dependents inactive; the next run writes the table anew.
TEST_F(EngineBasesInAModule, ARunThatFailsWhileWritingLeavesTheTableClosedAndTheNextRunWritesIt) {
  TQZModelUnit* unit = NewUnit();
  Build(unit);
  gTownsFail = true;
  struct TReset {
    ~TReset() { gTownsFail = false; }
  } reset;
  TTempDir next, ids;
  gFolders[0] = next.Path;
  gFolders[1] = ids.Path;
  EXPECT_EQ(testing::ErrorOf([&] { unit->WorkFlow()->ActivateAll(pmExecute, namSynchronous); }),
            "The towns are not there");
  EXPECT_EQ(NodeNamed(unit, "Towns")->Status(), mnsInactiveError);
  for (const char* name : {"Next", "Append", "ExportNext", "ExportIds"})
    EXPECT_EQ(NodeNamed(unit, name)->Status(), mnsInactive) << name;
  Ref<IQZDataSource> towns = OutputOf(unit, "Towns").As<IQZDataSource>();
  ASSERT_TRUE(towns);
  EXPECT_LT(towns->get_State(), dssActive);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(next.Path) / "out.csv"));

  gTownsFail = false;
  const TResults again = Run(unit);
  EXPECT_EQ(again.Next, Expected().Next);
  EXPECT_EQ(again.Ids, Expected().Ids);
}

}  // namespace
}  // namespace qz
