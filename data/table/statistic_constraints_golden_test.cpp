// The stored forms of a variable's statistic constraints pinned byte for byte: each subject
// written as XML (with and without the byte order mark) and in the binary form, compared with
// the files in data/testdata/golden/, every golden loading back into constraints holding other
// values that save it again unchanged, and the scheme type behind them.
// TAVRELO_UPDATE_GOLDENS=1 rewrites the goldens (see docs/persistence.md).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "config/testing/golden_file.h"
#include "config/testing/scheme_dump.h"
#include "data/table/statistic_constraints.h"

namespace qz {
namespace {

using testing::MatchesGolden;
using testing::ReadGolden;

const std::filesystem::path kGoldenDir = "data/testdata/golden";

struct TSubject {
  std::string Name;  // the golden files' stem
  TQZDataType Type;
  std::vector<Variant> Allowed;
};

const TSubject kSubjects[] = {
    {"statistic_constraints_none", dtInteger, {}},
    {"statistic_constraints_integer",
     dtInteger,
     {Variant(int64_t{4}), Variant::Null(), Variant(int64_t{-2})}},
    {"statistic_constraints_string", dtString, {Variant("b"), Variant("a")}},
    {"statistic_constraints_null_only", dtFloat, {Variant::Null()}},
};

Ref<TQZStatisticConstraints> Constraints(TQZDataType type, const std::vector<Variant>& allowed) {
  Ref<TQZStatisticConstraints> c = Make<TQZStatisticConstraints>();
  c->SetDataType(type, true);
  for (const Variant& v : allowed) c->UniqueValues()->AddVariant(v);
  return c;
}

Ref<IQZConfig> NewDocument() {
  return CreateConfig(
      CreateScheme("Constraints", TQZStatisticConstraints::ConfigSchemeType().get()).get());
}

std::string Written(TQZStatisticConstraints* c, const testing::TConfigForm& form) {
  Ref<IQZConfig> doc = NewDocument();
  c->SaveConfig(doc->get_Elements()->Add("Constraints", nullptr).get());
  return form.Write(doc.get());
}

std::filesystem::path GoldenPath(const TSubject& s, const testing::TConfigForm& form) {
  return kGoldenDir / (s.Name + "." + form.Ext);
}

class StatisticConstraintsGolden : public ::testing::Test {
 protected:
  void SetUp() override { RegisterStatisticConstraints(); }
};

TEST_F(StatisticConstraintsGolden, WrittenFormsMatchGoldens) {
  for (const TSubject& s : kSubjects)
    for (const testing::TConfigForm& form : testing::kConfigForms) {
      SCOPED_TRACE(s.Name + "." + form.Ext);
      EXPECT_TRUE(
          MatchesGolden(GoldenPath(s, form), Written(Constraints(s.Type, s.Allowed).get(), form)));
    }
}

TEST_F(StatisticConstraintsGolden, GoldensLoadBackAndSaveAlike) {
  for (const TSubject& s : kSubjects)
    for (const testing::TConfigForm& form : testing::kConfigForms) {
      SCOPED_TRACE(s.Name + "." + form.Ext);
      const std::optional<std::string> golden = ReadGolden(GoldenPath(s, form));
      ASSERT_TRUE(golden);
      Ref<IQZConfig> doc = NewDocument();
      form.Read(doc.get(), *golden);
      Ref<IQZConfigReaderElement> root =
          doc->get_Elements()->FindWriter("Constraints").As<IQZConfigReaderElement>();
      ASSERT_TRUE(root);
      // Other values (and no null) before the load: a form without values clears them.
      Ref<TQZStatisticConstraints> loaded = Constraints(s.Type, {Variant(int64_t{99})});
      loaded->UniqueValues()->SetAllowNulls(false);
      loaded->UniqueValues()->SetNullAsValue(false);
      loaded->LoadConfig(root.get());
      EXPECT_TRUE(loaded->EqualTo(Constraints(s.Type, s.Allowed).get()));
      // Only a form without values resets how nulls count; the values' load keeps it.
      EXPECT_EQ(loaded->UniqueValues()->get_AllowNulls(), s.Allowed.empty());
      EXPECT_EQ(loaded->UniqueValues()->get_NullAsValue(), s.Allowed.empty());
      const std::string again = Written(loaded.get(), form);
      EXPECT_TRUE(again == *golden) << testing::GoldenDifference(*golden, again);
    }
}

TEST_F(StatisticConstraintsGolden, TheSchemeTypeMatchesItsDump) {
  EXPECT_TRUE(
      MatchesGolden(kGoldenDir / "statistic_constraints_scheme_types.txt",
                    testing::DumpSchemeTypes({TQZStatisticConstraints::ConfigSchemeType()})));
}

}  // namespace
}  // namespace qz
