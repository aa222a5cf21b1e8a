// The chained extensions of output definitions follow those of the source node through the
// extension lists' chained helper; binding a source asks the user when they differ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "core/threads/execution_context.h"
#include "data/data_module.h"
#include "data/extensions/testing/extension_fixtures.h"
#include "data/tree/node_def_mappings.h"
#include "data/tree/output_node_defs.h"
#include "data/tree/testing/chained_defs_fixture.h"
#include "data/tree/testing/node_fixtures.h"

namespace qz {
namespace {

using testing::AddNodeDef;
using testing::InfoOf;
using testing::TTestChainedExtension;

// Source Root{Total}; output Root{Total}; both kinds carry the chained test extension.
struct OutputNodeDefsChainedTest : testing::ChainedNodeDefsTest {
  // The base fixture provides both trees, so its set-up has to run before any definition is added
  // to them.
  void SetUp() override {
    ChainedNodeDefsTest::SetUp();
    total = AddNodeDef(source->RootDef(), "Total", dtFloat);
    outTotal = AddNodeDef(output->RootDef(), "Total", dtFloat);
    // Only the source side gets a value here. The 5 is what the tests below expect an output
    // definition to show while it follows Total.
    Chained(total)->SetValue(5);
  }

  TQZDataTreeNodeDef* total = nullptr;
  TQZDataTreeNodeDef* outTotal = nullptr;
};

TEST_F(OutputNodeDefsChainedTest, BindingAsksWhenTheChainedExtensionsDiffer) {
  // With 8 against the source's 5, Yes takes 5 and clears the override, while No keeps 8 but still
  // binds. Cancel keeps 8 and leaves the definition unbound. Without a query the own value is kept
  // and the binding goes through. Equal values raise no question, so the Cancel prepared for that
  // row is never given.
  const struct {
    const char* what;  // also the definition's name
    int32_t own;       // the output definition's value before binding
    // False passes a nil query, and the answer in that row is then unused.
    bool query;
    TQZMessageQueryResult answer;
    int32_t value;
    bool overridden;
    // The source name expected after the binding; empty means that the binding did not take place.
    const char* sourceName;
    int asked;
  } cases[] = {
      {"Yes", 8, true, mqrYes, 5, false, "Total", 1},
      {"No", 8, true, mqrNo, 8, true, "Total", 1},
      {"Cancel", 8, true, mqrCancel, 8, true, "", 1},
      {"Unasked", 8, false, mqrYes, 8, true, "Total", 0},
      {"Equal", 5, true, mqrCancel, 5, false, "Total", 0},
  };
  for (const auto& c : cases) {
    // A fresh definition for each row keeps one row's binding and override from reaching the next.
    TQZDataTreeNodeDef* def = AddNodeDef(output->RootDef(), c.what, dtFloat);
    TTestChainedExtension* chained = Chained(def);
    ASSERT_NE(chained, nullptr) << c.what;
    chained->SetValue(c.own);
    int asked = 0;
    std::string message;
    // The callback writes to locals of this loop pass by reference, so the query must not be
    // called after the pass ends.
    Ref<IQZMessageQueryDelegate> query =
        c.query ? testing::MakeTestMessageQuery([&](const std::string& m) {
          ++asked;
          message = m;
          return c.answer;
        })
                : nullptr;
    NodeDefMappingOf(def)->SetSource(InfoOf(total), query.get());
    EXPECT_EQ(chained->GetValue(), c.value) << c.what;
    EXPECT_EQ(chained->get_Overridden(), c.overridden) << c.what;
    EXPECT_EQ(NodeDefMappingOf(def)->get_SourceName(), c.sourceName) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
    // The text is compared only when a question was asked; in the other rows it stays empty.
    if (asked) {
      EXPECT_EQ(message,
                "The following configured extensions differ from the original ones:\r\nChained "
                "test.\r\n\r\nDo you want to sync all extensions?")
          << c.what;
    }
  }
}

TEST_F(OutputNodeDefsChainedTest, AssignedDefinitionsFollowTheSourceUntilChanged) {
  NodeDefMappingOf(outTotal)->Init(InfoOf(total), false, false);
  TTestChainedExtension* chained = Chained(outTotal);
  EXPECT_EQ(chained->GetValue(), 5);
  EXPECT_FALSE(chained->get_Overridden());
  // Total goes from 5 to 6 and the output value moves with it, so following goes on after the
  // binding and is not a single copy.
  Chained(total)->SetValue(6);
  EXPECT_EQ(chained->GetValue(), 6);
  // An own value ends the following: the later change of Total to 7 leaves the 9 in place.
  chained->SetValue(9);
  EXPECT_TRUE(chained->get_Overridden());
  Chained(total)->SetValue(7);
  EXPECT_EQ(chained->GetValue(), 9);
}

TEST_F(OutputNodeDefsChainedTest, AnOverriddenValueComesBackThroughAFile) {
  // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/outnodes-chained-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/Tree.cfg";
  NodeDefMappingOf(outTotal)->Init(InfoOf(total), false, false);
  TQZDataTreeNodeDef* own = AddNodeDef(output->RootDef(), "Own", dtFloat);
  // Own and the output Total are bound to the same source node, so both are expected to record the
  // source name Total.
  NodeDefMappingOf(own)->Init(InfoOf(total), false, false);
  // From here the two differ in one respect: Own overrides with 9, while Total still follows the
  // 5.
  Chained(own)->SetValue(9);
  ASSERT_TRUE(SaveConfigFileDefault(
      file, [&](IQZConfigWriterElement* w) { output->SaveConfig(w); },
      TQZDataTreeNodeDefTree::PublishedSchemeType().get(), "Tree", false));

  Owned<TQZOutputDataTreeNodeDefTree> loaded = NewOwned<TQZOutputDataTreeNodeDefTree>();
  loaded->SetVendor(static_cast<IQZOutputDataTreeNodeDefsVendor*>(fOutputVendor.get()));
  ASSERT_EQ(LoadConfigFileDefault(
                file, [&](IQZConfigReaderElement* r) { loaded->LoadConfig(r); },
                TQZDataTreeNodeDefTree::PublishedSchemeType().get(), "Tree", false, llError),
            cflLoaded);
  std::error_code ec;
  // The file has been read by now. The error_code overload keeps a failed clean-up from throwing
  // and ending the test.
  std::filesystem::remove_all(folder, ec);
  // Both are saved (they carry more than their mapping); a value that follows the source is
  // left out and taken from the source again once the definition is bound.
  ASSERT_EQ(loaded->RootDef()->SubNodeDefs()->Count(), 2);
  TQZDataTreeNodeDef* following = loaded->RootDef()->SubNodeDefs()->NodeDefAtIndex(0);
  EXPECT_EQ(following->Name(), "Total");
  EXPECT_EQ(NodeDefMappingOf(following)->get_SourceName(), "Total");
  // The 0, where the source has 5, shows that the followed value was not written and that loading
  // alone does not fetch it.
  EXPECT_EQ(Chained(following)->GetValue(), 0);
  // Bound again by name (as the owner's resolution does), it follows the source.
  NodeDefMappingOf(following).As<IQZOutputDataTreeNodeDefMapping>()->SetSourceEx(InfoOf(total),
                                                                                 ecqmChange);
  EXPECT_EQ(Chained(following)->GetValue(), 5);
  EXPECT_FALSE(Chained(following)->get_Overridden());
  TQZDataTreeNodeDef* back = loaded->RootDef()->SubNodeDefs()->NodeDefAtIndex(1);
  EXPECT_EQ(back->Name(), "Own");
  EXPECT_EQ(NodeDefMappingOf(back)->get_SourceName(), "Total");
  // The override needs no new binding: the 9 and its flag come straight from the file.
  EXPECT_EQ(Chained(back)->GetValue(), 9);
  EXPECT_TRUE(Chained(back)->get_Overridden());
}

}  // namespace
}  // namespace qz
