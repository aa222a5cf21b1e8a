/*
 * Exercises the package index through its stored form: the tests save an index, often edit the
 * resulting XML by text replacement, load it into another index and compare names or the error
 * message. Small helpers wrap saving, loading and catching the error, so a test reads as a
 * sequence of those steps. The edits rely on how the writer lays out the XML, such as part
 * elements closing with "/>" and a module entry with "</Item>". The remaining tests cover the
 * paths given to new entries and the rules for part names.
 */
#include "model/workflow/package_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/load_config_context.h"
#include "core/testing/error_of.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

// Owns one index for the length of a test. The arrow gives a mutable index even through a const
// TIndex, which is why Load can take its target by const reference.
struct TIndex {
  Owned<TQZModelPackageIndex> Index = NewOwned<TQZModelPackageIndex>();
  TQZModelPackageIndex* operator->() const { return Index.get(); }
  IQZConfigPersistEx* Persist() const { return static_cast<IQZConfigPersistEx*>(Index.get()); }
};

std::string Save(const TIndex& index, bool binary = false) {
  return testing::SaveObjectBytes(index.Persist(), binary);
}

void Load(const TIndex& index, std::string_view bytes, bool binary = false) {
  // The frame has to be open while the object is read. When reading raises an error, Finish is
  // skipped and the frame is left by unwinding.
  TQZLoadConfigFrame load;
  testing::LoadObjectBytes(index.Persist(), TQZModelPackageIndex::PublishedSchemeType().get(),
                           bytes, binary);
  load.Finish();
}

// The order is folder, Info binary, Info XML, Unit binary, Unit XML; the expected lists below
// depend on it.
std::vector<std::string> Files(TQZModelPackageNode* node) {
  return {node->BasePath(), node->InfoBinFile(), node->InfoXMLFile(), node->UnitBinFile(),
          node->UnitXMLFile()};
}

// Replaces the first `from` of text with `to` (the test fails when there is none).
std::string Replace(std::string text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can't be used in a function that
  // returns a value. The test below is therefore needed: replace at npos would throw.
  EXPECT_NE(at, std::string::npos) << from << " in " << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Gives testing::kNoError when the load succeeds, so one comparison serves both outcomes.
std::string LoadError(const TIndex& index, std::string_view bytes) {
  return testing::ErrorOf<Exception>([&] { Load(index, bytes); });
}

TEST(PackageIndex, ANewIndexHasTheDefaultNamesAndWritesNoUnits) {
  TIndex index;
  EXPECT_EQ((std::vector<std::string>{index->PackageInfoBinFile, index->PackageInfoXMLFile,
                                      index->ReferencesBinFile, index->ReferencesXMLFile,
                                      index->ReportsBinFile, index->ReportsXMLFile,
                                      index->VariablesBinFile, index->VariablesXMLFile}),
            (std::vector<std::string>{"\\PackageInfo.bin", "\\PackageInfo.xml", "\\References.bin",
                                      "\\References.xml", "\\Reports.bin", "\\Reports.xml",
                                      "\\Variables.bin", "\\Variables.xml"}));
  const std::string xml = Save(index);
  for (std::string_view key : {"PackageInfo", "References", "Reports", "Variables"})
    EXPECT_NE(xml.find("<" + std::string(key)), std::string::npos) << key << xml;
  // Compares positions in the text, which pins the order of the elements as well as their
  // presence.
  EXPECT_LT(xml.find("<PackageInfo"), xml.find("<References"));
  EXPECT_LT(xml.find("<References"), xml.find("<Reports"));
  EXPECT_LT(xml.find("<Reports"), xml.find("<Variables"));
  EXPECT_EQ(xml.find("Units"), std::string::npos) << xml;
}

TEST(PackageIndex, EntriesTakeTheFolderOfTheirPlace) {
  TIndex index;
  // Indexes 0, 1 and 2 are all free, so each entry gets the folder of its own index.
  for (int i = 0; i < 3; ++i) index->Units()->AddNode();
  TQZModelPackageNode* third = index->Units()->Node(2);
  EXPECT_EQ(Files(third),
            (std::vector<std::string>{"\\Unit_2", "\\Unit_2\\Info.bin", "\\Unit_2\\Info.xml",
                                      "\\Unit_2\\Unit.bin", "\\Unit_2\\Unit.xml"}));
  EXPECT_TRUE(third->IsTopLevel());

  TQZModelPackageNode* first = index->Units()->Node(0);
  TQZModelPackageNode* nested = first->Models()->AddNode();
  // A nested entry gets a folder beneath its parent's and none of the four file names.
  EXPECT_EQ(Files(nested), (std::vector<std::string>{"\\Unit_0\\Model_0", "", "", "", ""}));
  EXPECT_EQ(nested->Parent(), first);
  EXPECT_EQ(first->Models()->ParentNode(), first);
}

TEST(PackageIndex, ANewEntryNeverTakesTheFolderOfAnother) {
  TIndex index;
  for (int i = 0; i < 3; ++i) index->Units()->AddNode();
  // The first module goes: the new third entry would be \Unit_2, which the last one holds.
  index->Units()->Delete(0);
  // The remaining entries sit at indexes 0 and 1 but still hold "\Unit_1" and "\Unit_2". The new
  // index 2 is therefore taken, and the search from 0 finds "\Unit_0" free.
  TQZModelPackageNode* added = index->Units()->AddNode();
  EXPECT_EQ(Files(added),
            (std::vector<std::string>{"\\Unit_0", "\\Unit_0\\Info.bin", "\\Unit_0\\Info.xml",
                                      "\\Unit_0\\Unit.bin", "\\Unit_0\\Unit.xml"}));
  std::vector<std::string> folders;
  for (int32_t i = 0; i < index->Units()->GetCount(); ++i)
    folders.push_back(index->Units()->Node(i)->BasePath());
  // Deleting an entry doesn't rename the others, and the new one stands last despite its lower
  // number.
  EXPECT_EQ(folders, (std::vector<std::string>{"\\Unit_1", "\\Unit_2", "\\Unit_0"}));
}

TEST(PackageIndex, SaveLoadSaveKeepsTheStoredNamesInBothForms) {
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    TIndex index;
    // A name that differs from the default shows that the value came from the stored index and not
    // from the constructor.
    index->ReportsXMLFile = "\\Custom\\Reports.xml";
    TQZModelPackageNode* unit = index->Units()->AddNode();
    unit->SetGuid(Guid("{4C1B2F3A-5D6E-4F70-8192-A3B4C5D6E7F8}"));
    unit->SetDisplayName("Main");
    // This entry keeps its folder "\Unit_1" and its Info names while its Unit files lie elsewhere,
    // so a loader that recomputed names from the folder would be noticed.
    index->Units()->AddNode()->SetUnitFiles("\\Elsewhere\\U.bin", "\\Elsewhere\\U.xml");
    const std::string first = Save(index, form.Binary);

    TIndex loaded;
    // Stored names win over the computed ones, also in an entry's folder.
    Load(loaded, first, form.Binary);
    // Equal bytes cover everything that is written; the checks after it show that the values also
    // reached the right fields.
    EXPECT_EQ(Save(loaded, form.Binary), first);
    EXPECT_EQ(loaded->ReportsXMLFile, "\\Custom\\Reports.xml");
    ASSERT_EQ(loaded->Units()->GetCount(), 2);
    EXPECT_EQ(loaded->Units()->Node(0)->Guid(), unit->Guid());
    EXPECT_EQ(loaded->Units()->Node(0)->GetDisplayName(), "Main");
    EXPECT_EQ(loaded->Units()->Node(1)->UnitBinFile(), "\\Elsewhere\\U.bin");
  }
}

TEST(PackageIndex, MissingOptionalPartsKeepTheirNames) {
  TIndex source;
  const std::string xml = Save(source);
  std::string reduced = xml;
  for (std::string_view key : {"Reports", "Variables"}) {
    const size_t from = reduced.find("<" + std::string(key));
    // A part element has no children, so the next "/>" is its own end, and the 2 added below takes
    // that mark along. If the element is missing, from is npos, this search fails too and the one
    // assertion covers both cases.
    const size_t to = reduced.find("/>", from);
    ASSERT_NE(to, std::string::npos) << reduced;
    reduced.erase(from, to + 2 - from);
  }
  TIndex index;
  // Set to something other than the default, so the test can tell keeping the current name from
  // resetting it.
  index->ReportsBinFile = "\\Old\\Reports.bin";
  // Gives the load an entry to remove; the source text has no Units element, as its index holds no
  // module.
  index->Units()->AddNode();
  Load(index, reduced);
  EXPECT_EQ(index->ReportsBinFile, "\\Old\\Reports.bin");
  EXPECT_EQ(index->VariablesXMLFile, "\\Variables.xml");
  // No "Units": the entries go.
  EXPECT_EQ(index->Units()->GetCount(), 0);
}

TEST(PackageIndex, RequiredElementsAreNamedWhenMissing) {
  TIndex source;
  source->Units()->AddNode();
  const std::string xml = Save(source);
  // Element is the start of the tag to cut out, Message the full error expected.
  struct TCase {
    const char* Element;
    const char* Message;
  };
  // The trailing space in "Unit " makes the search find the entry's "<Unit " and not the "<Units"
  // that encloses it. "Info" needs no such care, because "<Info" doesn't occur in "<PackageInfo".
  for (const TCase& c :
       {TCase{"PackageInfo", "Configuration element with PackageInfo name not found"},
        TCase{"References", "Configuration element with References name not found"},
        TCase{"Info", "Configuration element with Info name not found"},
        TCase{"Unit ", "Configuration element with Unit name not found"}}) {
    SCOPED_TRACE(c.Element);
    std::string reduced = xml;
    const size_t from = reduced.find("<" + std::string(c.Element));
    ASSERT_NE(from, std::string::npos) << reduced;
    reduced.erase(from, reduced.find("/>", from) + 2 - from);
    TIndex index;
    EXPECT_EQ(LoadError(index, reduced), c.Message);
  }
}

TEST(PackageIndex, OlderEntriesWithViewsAndModelsAreReadAndNotWrittenAgain) {
  TIndex source;
  TQZModelPackageNode* unit = source->Units()->AddNode();
  // Present in memory so that the text saved next proves that nested entries are left out.
  unit->Models()->AddNode();
  const std::string plain = Save(source);
  // The older layout: a "Views" pair and a nested entry of its own.
  const std::string older =
      Replace(plain, "</Item>",
              "<Views BinFile=\"\\Unit_0\\Views.bin\" XMLFile=\"\\Unit_0\\Views.xml\"/>"
              "<Models><Item Name=\"\" Guid=\"{00000000-0000-0000-0000-000000000000}\" "
              "BasePath=\"\\Unit_0\\Model_0\"/></Models></Item>");
  // The inserted nested entry has neither Info nor Unit, so this load also shows that the two are
  // required at the top level only.
  TIndex index;
  Load(index, older);
  TQZModelPackageNode* read = index->Units()->Node(0);
  EXPECT_EQ(read->ViewsBinFile(), "\\Unit_0\\Views.bin");
  EXPECT_EQ(read->ViewsXMLFile(), "\\Unit_0\\Views.xml");
  ASSERT_TRUE(read->HasModels());
  ASSERT_EQ(read->Models()->GetCount(), 1);
  EXPECT_EQ(read->Models()->Node(0)->BasePath(), "\\Unit_0\\Model_0");
  // Saving what was read from the older layout gives the plain text again: the views and the
  // nested entry are dropped and nothing else changes.
  EXPECT_EQ(Save(index), plain);

  // Read again without them: both are gone, whatever the entry held.
  Load(index, plain);
  // The entry is fetched again instead of relying on the earlier pointer, since loading may
  // replace the entries.
  read = index->Units()->Node(0);
  EXPECT_EQ(read->ViewsBinFile(), "");
  EXPECT_EQ(read->ViewsXMLFile(), "");
  EXPECT_FALSE(read->HasModels());
}

// An older entry may record its views in one form only, the other name empty, or in neither
// (no views part at all); a name it gives is checked all the same, and the required parts
// still need both names.
TEST(PackageIndex, OlderViewsMayBeStoredInOneFormOnly) {
  TIndex source;
  source->Units()->AddNode();
  const std::string plain = Save(source);
  // What the entry held before each load.
  const std::string held =
      Replace(plain, "</Item>",
              "<Views BinFile=\"\\Unit_0\\Old.bin\" XMLFile=\"\\Unit_0\\Old.xml\"/></Item>");
  // Bin and Xml are the names expected after the load; a non-empty Error means that the load must
  // fail with that text.
  struct TCase {
    const char* Name;
    std::string Views;  // the entry's "Views" element
    std::string Bin, Xml, Error;
  };
  const TCase cases[] = {
      {"XML only", "<Views BinFile=\"\" XMLFile=\"\\Unit_0\\Views.xml\"/>", "",
       "\\Unit_0\\Views.xml", ""},
      {"binary only", "<Views BinFile=\"\\Unit_0\\Views.bin\" XMLFile=\"\"/>",
       "\\Unit_0\\Views.bin", "", ""},
      {"neither", "<Views BinFile=\"\" XMLFile=\"\"/>", "", "", ""},
      {"a bad name beside an empty one", "<Views BinFile=\"\" XMLFile=\"\\..\\Views.xml\"/>", "",
       "", "Invalid package part name \"\\..\\Views.xml\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIndex index;
    // Loading old view names first gives each case something to overwrite. Without it, an empty
    // expected name would pass even if the loader had skipped it.
    ASSERT_EQ(LoadError(index, held), testing::kNoError);
    ASSERT_EQ(index->Units()->Node(0)->ViewsBinFile(), "\\Unit_0\\Old.bin");
    const std::string text = Replace(plain, "</Item>", c.Views + "</Item>");
    EXPECT_EQ(LoadError(index, text), c.Error.empty() ? testing::kNoError : c.Error);
    // After a refused load there are no new names to compare.
    if (!c.Error.empty()) continue;
    EXPECT_EQ(index->Units()->Node(0)->ViewsBinFile(), c.Bin);
    EXPECT_EQ(index->Units()->Node(0)->ViewsXMLFile(), c.Xml);
  }
  // The module's own parts need both names.
  TIndex index;
  // Leniency about an empty name is limited to Views: the same gap in the Unit element refuses the
  // index, and the message quotes the empty name.
  EXPECT_EQ(LoadError(index, Replace(plain, "BinFile=\"\\Unit_0\\Unit.bin\"", "BinFile=\"\"")),
            "Invalid package part name \"\"");
}

TEST(PackageIndex, PartNamesAreCheckedBeforeTheyAreUsed) {
  struct TCase {
    const char* Name;
    bool Valid;
  };
  // The strings are C++ literals, so "\\\\server\\share" stands for a name with two leading
  // backslashes. "\a..b\c" is the accepted near miss: dots inside a segment are allowed, a segment
  // made up of two dots isn't.
  for (const TCase& c :
       {TCase{"\\PackageInfo.bin", true}, TCase{"\\Unit_0\\Unit.xml", true},
        TCase{"\\a..b\\c", true}, TCase{"", false}, TCase{"PackageInfo.bin", false},
        TCase{"\\", false}, TCase{"\\\\server\\share", false}, TCase{"\\..\\outside.bin", false},
        TCase{"\\Unit_0\\..\\..\\x", false}, TCase{"\\Unit_0\\.\\x", false},
        TCase{"\\Unit_0\\", false}, TCase{"\\C:\\x", false}, TCase{"C:\\x", false},
        TCase{"/etc/passwd", false}, TCase{"\\a/../b", false}, TCase{"\\a\tb", false},
        TCase{"\\a\nb", false}}) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IsValidPackagePartName(c.Name), c.Valid);
  }

  TIndex source;
  source->Units()->AddNode();
  const std::string xml = Save(source);
  // Each bad name breaks a different rule: a ".." segment, a missing leading backslash, a colon.
  for (std::string_view bad : {"\\..\\..\\etc\\passwd", "/tmp/x", "\\C:\\Windows"}) {
    SCOPED_TRACE(bad);
    // The names replaced stand for an XML name of the index itself, a binary name of a module and
    // a module's folder. The closing quote in the last one keeps the search from stopping at a
    // file name that begins with "\Unit_0".
    for (std::string_view good : {"\\PackageInfo.xml", "\\Unit_0\\Unit.bin", "\\Unit_0\""}) {
      SCOPED_TRACE(good);
      std::string replacement(bad);
      // Puts back the quote that was matched along with the folder, so the text remains
      // well-formed XML and the error comes from the name check.
      if (good.back() == '"') replacement += '"';
      TIndex index;
      index->Units()->AddNode();
      EXPECT_EQ(LoadError(index, Replace(xml, good, replacement)),
                "Invalid package part name \"" + std::string(bad) + "\"");
    }
  }
}

}  // namespace
}  // namespace qz
