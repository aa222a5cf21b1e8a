// The partition settings' stored form pinned byte for byte: each case saved as the element
// "Partition" in XML (with and without the byte order mark) and in the binary form, compared
// with nodes/transform/testdata/golden/ (and the scheme type with its dump), and every golden
// loaded into fresh settings that save it again unchanged; then the loads of "PartitionOrder" that
// a save does not write. TAVRELO_UPDATE_GOLDENS=1 rewrites the goldens (see docs/persistence.md).
#include "nodes/transform/partition/partition_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "config/testing/golden_file.h"
#include "config/testing/scheme_dump.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::MatchesGolden;
using testing::ReadGolden;

const std::filesystem::path kGoldenDir = "nodes/transform/testdata/golden";
constexpr std::string_view kRoot = "Partition";

struct TCase {
  std::string Name;  // the golden files' stem
  std::function<void(TQZPartitionSettings&)> Fill;
};

std::vector<TCase> Cases() {
  return {
      {"partition_settings_defaults", [](TQZPartitionSettings&) {}},
      {"partition_settings_random_uniform",
       [](TQZPartitionSettings& s) {
         s.set_TestPriority(true);
         s.set_TestPriorityPosition(tpBegin);
         s.set_PartitionMethod(smRandomUniform);
         s.set_CompleteUniqueValues(true);
         s.SetRowCount(10);
         s.SetSamplingType(dstTest, stAbsolute);
         s.SetSamplingRecordCount(dstTeach, 70);
         s.SetSamplingRecordCount(dstTest, 3);
         s.SetGroupSamplingType(dstTeach, stAbsolute);
         s.SetGroupSize(dstTeach, 4);
         s.SetGroupSize(dstTest, 12.5);
       }},
      // The sequence method writes its order, also the first one.
      {"partition_settings_sequence_first_order",
       [](TQZPartitionSettings& s) { s.set_PartitionMethod(smSequence); }},
      {"partition_settings_sequence",
       [](TQZPartitionSettings& s) {
         s.set_PartitionMethod(smSequence);
         s.set_PartitionOrder(poTestOtherTeach);
         s.SetRowCount(7);
       }},
  };
}

class PartitionSettingsForm : public ::testing::Test {
 protected:
  void SetUp() override { RegisterNodesTransformModule(); }

  static Ref<TQZPartitionSettings> NewSettings() {
    return Make<TQZPartitionSettings>(nullptr, nullptr);
  }
  static Ref<IQZConfig> NewDocument() {
    return CreateConfig(
        CreateScheme(kRoot, TQZPartitionSettings::PublishedSchemeType().get()).get());
  }
  static std::string Written(TQZPartitionSettings& s, const testing::TConfigForm& form) {
    Ref<IQZConfig> doc = NewDocument();
    doc->WriteObjectEx(kRoot, static_cast<IQZConfigPersistEx*>(&s));
    return form.Write(doc.get());
  }
  static void Load(TQZPartitionSettings& s, const testing::TConfigForm& form,
                   std::string_view bytes) {
    Ref<IQZConfig> doc = NewDocument();
    form.Read(doc.get(), bytes);
    doc->ReadObject(kRoot, static_cast<IQZConfigPersistEx*>(&s));
  }
  static std::filesystem::path GoldenPath(const TCase& c, const testing::TConfigForm& form) {
    return kGoldenDir / (c.Name + "." + form.Ext);
  }
};

TEST_F(PartitionSettingsForm, WrittenFormsMatchGoldens) {
  for (const TCase& c : Cases()) {
    for (const testing::TConfigForm& form : testing::kConfigForms) {
      SCOPED_TRACE(c.Name + "." + form.Ext);
      Ref<TQZPartitionSettings> s = NewSettings();
      c.Fill(*s);
      EXPECT_TRUE(MatchesGolden(GoldenPath(c, form), Written(*s, form)));
    }
  }
}

TEST_F(PartitionSettingsForm, GoldensLoadBackAndSaveAlike) {
  for (const TCase& c : Cases()) {
    for (const testing::TConfigForm& form : testing::kConfigForms) {
      SCOPED_TRACE(c.Name + "." + form.Ext);
      const std::optional<std::string> golden = ReadGolden(GoldenPath(c, form));
      ASSERT_TRUE(golden);
      // Loaded over settings of other values: what the golden leaves out loads its default.
      Ref<TQZPartitionSettings> s = NewSettings();
      s->set_PartitionMethod(smSequence);
      s->set_PartitionOrder(poOtherTestTeach);
      s->set_TestPriority(true);
      s->SetGroupSize(dstTest, 9);
      Load(*s, form, *golden);
      Ref<TQZPartitionSettings> expected = NewSettings();
      c.Fill(*expected);
      EXPECT_EQ(s->get_PartitionOrder(), expected->get_PartitionOrder());
      EXPECT_EQ(s->get_TestPriority(), expected->get_TestPriority());
      EXPECT_EQ(s->GroupSize(dstTest), expected->GroupSize(dstTest));
      const std::string again = Written(*s, form);
      EXPECT_TRUE(again == *golden) << testing::GoldenDifference(*golden, again);
    }
  }
}

// The scheme type behind the files (attributes, their kinds, defaults, optionality and
// captions, the per-set elements).
TEST_F(PartitionSettingsForm, SchemeTypeMatchesItsDump) {
  EXPECT_TRUE(
      MatchesGolden(kGoldenDir / "partition_settings_scheme.txt",
                    testing::DumpSchemeTypes({TQZPartitionSettings::PublishedSchemeType()})));
}

// An order stored beside another method (a file edited by hand) loads as the first order, as
// does a sequence without its order.
TEST_F(PartitionSettingsForm, OrderOutsideTheSequenceMethodLoadsTheFirstOrder) {
  const testing::TConfigForm& xml = testing::kConfigForms[1];
  Ref<TQZPartitionSettings> sequence = NewSettings();
  sequence->set_PartitionMethod(smSequence);
  sequence->set_PartitionOrder(poTestOtherTeach);
  const std::string text = Written(*sequence, xml);
  struct TEdit {
    std::string From, To;
    TQZSamplingMethod Method;
  };
  const TEdit edits[] = {
      {"PartitionMethod=\"smSequence\"", "PartitionMethod=\"smRandom\"", smRandom},
      {"PartitionMethod=\"smSequence\"", "PartitionMethod=\"smRandomUniform\"", smRandomUniform},
      {"PartitionOrder=\"poTestOtherTeach\"", "", smSequence},
  };
  for (const TEdit& edit : edits) {
    SCOPED_TRACE(edit.To);
    std::string edited = text;
    const size_t at = edited.find(edit.From);
    ASSERT_NE(at, std::string::npos) << edited;
    edited.replace(at, edit.From.size(), edit.To);
    Ref<TQZPartitionSettings> s = NewSettings();
    s->set_PartitionOrder(poOtherTestTeach);
    Load(*s, xml, edited);
    EXPECT_EQ(s->get_PartitionMethod(), edit.Method);
    EXPECT_EQ(s->get_PartitionOrder(), poTeachTestOther);
  }
}

// The binary form keeps ordinals: an order past the last one (another version's) loads as the
// first order, the method as stored.
TEST_F(PartitionSettingsForm, OrderPastTheLastLoadsTheFirstOrder) {
  const testing::TConfigForm& binary = testing::kConfigForms[2];
  Ref<TQZPartitionSettings> sequence = NewSettings();
  sequence->set_PartitionMethod(smSequence);
  sequence->set_PartitionOrder(poTestOtherTeach);
  std::string bytes = Written(*sequence, binary);
  const std::string_view name = "PartitionOrder";
  const size_t at = bytes.find(name);
  ASSERT_NE(at, std::string::npos);
  // The name, its value's kind, then the ordinal.
  const size_t ordinal = at + name.size() + 1;
  ASSERT_LT(ordinal, bytes.size());
  ASSERT_EQ(bytes[ordinal], static_cast<char>(poTestOtherTeach));
  for (const int past : {poOtherTestTeach + 1, 0x7F}) {
    SCOPED_TRACE(past);
    bytes[ordinal] = static_cast<char>(past);
    Ref<TQZPartitionSettings> s = NewSettings();
    s->set_PartitionOrder(poOtherTestTeach);
    Load(*s, binary, bytes);
    EXPECT_EQ(s->get_PartitionMethod(), smSequence);
    EXPECT_EQ(s->get_PartitionOrder(), poTeachTestOther);
  }
}

}  // namespace
}  // namespace qz
