// The stored forms of the four statistics lists of unique values pinned byte for byte: each
// subject written as XML (with and without the byte order mark) and in the binary form,
// compared with the files in data/testdata/golden/, every golden loading back into a fresh list
// of its class that saves it again unchanged, and the scheme types behind them.
// TAVRELO_UPDATE_GOLDENS=1 rewrites the goldens (see docs/persistence.md).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "config/testing/golden_file.h"
#include "config/testing/scheme_dump.h"
#include "data/table/stat_unique_values.h"
#include "data/table/testing/built_stat_lists.h"

namespace qz {
namespace {

using testing::Built;
using testing::I;
using testing::MatchesGolden;
using testing::ReadGolden;

const std::filesystem::path kGoldenDir = "data/testdata/golden";

// Both factories have to make the same class, because a golden is read through the scheme type of
// the list that Empty returns.
struct TSubject {
  std::string Name;  // the golden files' stem
  std::function<Ref<TQZStatUniqueValues>()> Filled;
  std::function<Ref<TQZStatUniqueValues>()> Empty;  // a list of the class to load into
};

// T is named by each caller, since it can't be deduced from a lambda, and it fixes the class of
// both factories at once. The lambdas around them only turn Ref<T> into a reference to the base
// class.
template <class T>
TSubject Subject(std::string name, std::function<Ref<T>()> filled) {
  return {std::move(name), [filled] { return Ref<TQZStatUniqueValues>(filled()); },
          [] { return Ref<TQZStatUniqueValues>(Make<T>()); }};
}

// Values with a null, counted, and the user's setup over the same values: another order, the
// reference explicitly on 3.
const std::vector<Variant>& SyncedData() {
  // Sorted, this is null, 1, 2, 3 with the counts 1, 1, 2, 3. The null takes index 0, so here the
  // values 1 to 3 sit at the indexes of the same number.
  static const std::vector<Variant> data = {I(1), Variant(), I(2), I(2), I(3), I(3), I(3)};
  return data;
}
Ref<TQZRefOrderedStatUniqueValues> UserSetup() {
  Ref<TQZRefOrderedStatUniqueValues> user = Built<TQZRefOrderedStatUniqueValues>(SyncedData());
  // Swaps user positions 1 and 3, which turns null, 1, 2, 3 into null, 3, 2, 1. The reference id 3
  // below is a sorted index, so the move does not affect which value it means.
  user->Move(1, 3);
  user->set_ReferenceType(etExact);
  user->set_ReferenceId(3);
  return user;
}

// A name given here becomes part of a golden's file name, so renaming a subject means renaming its
// files too. The lists are built only when Filled is called, which the loading test never does.
std::vector<TSubject> Subjects() {
  std::vector<TSubject> s;
  s.push_back(Subject<TQZStatUniqueValues>("stat_unique_values_counted", [] {
    // Stored as null 1, -2 1, 7 3, 8 1.
    return Built<TQZStatUniqueValues>({I(7), I(7), Variant(), I(8), I(7), I(-2)});
  }));
  s.push_back(Subject<TQZStatUniqueValues>("stat_unique_values_no_null", [] {
    return Built<TQZStatUniqueValues>({I(5), I(4), I(5)});
  }));
  s.push_back(Subject<TQZSyncEditableStatUniqueValues>("stat_unique_values_sync", [] {
    return Built<TQZSyncEditableStatUniqueValues>(
        {Variant("b"), Variant("a"), Variant("b"), Variant()}, dtString);
  }));
  s.push_back(Subject<TQZOrderedStatUniqueValues>("stat_unique_values_ordered", [] {
    Ref<TQZOrderedStatUniqueValues> l =
        Built<TQZOrderedStatUniqueValues>({I(1), I(2), I(2), I(3), Variant()});
    // The null is at position 0, so the swap gives the user order 2, 1, null, 3, which needs an
    // explicit order list.
    l->Move(0, 2);
    return l;
  }));
  s.push_back(Subject<TQZOrderedStatUniqueValues>("stat_unique_values_reversed", [] {
    Ref<TQZOrderedStatUniqueValues> l = Built<TQZOrderedStatUniqueValues>({I(1), I(2), I(3)});
    // Reversing the natural order needs only a flag, so this golden covers the form without an
    // order list.
    l->Sort(sdDesc);
    return l;
  }));
  s.push_back(Subject<TQZRefOrderedStatUniqueValues>("stat_unique_values_ref_ordered", [] {
    Ref<TQZRefOrderedStatUniqueValues> l = Built<TQZRefOrderedStatUniqueValues>(
        {Variant("C"), Variant("a"), Variant("a"), Variant("B"), Variant("a"), Variant("C")},
        dtString);
    l->Move(0, 2);
    l->set_ReferenceType(etExact);
    l->set_OrderedReferenceId(1);
    return l;
  }));
  s.push_back(Subject<TQZRefOrderedStatUniqueValues>("stat_unique_values_synced", [] {
    Ref<TQZRefOrderedStatUniqueValues> l = Built<TQZRefOrderedStatUniqueValues>(SyncedData());
    Ref<TQZRefOrderedStatUniqueValues> user = UserSetup();
    // The sort comes after the synchronisation, so the list's own order is reversed while the
    // stored copy keeps the user's order. The golden then holds both, and they differ.
    EXPECT_TRUE(l->SynchroniseWith(user.get()));
    l->Sort(sdDesc);
    return l;
  }));
  return s;
}

std::filesystem::path GoldenPath(const TSubject& subject, const testing::TConfigForm& form) {
  return kGoldenDir / (subject.Name + "." + form.Ext);
}

// The scheme and the root element must use the same name, "List", which the loading test looks up
// again.
std::string Written(TQZStatUniqueValues& list, const testing::TConfigForm& form) {
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("List", list.get_SchemeType().get()).get());
  list.SaveConfig(doc->get_Elements()->Add("List", nullptr).get());
  return form.Write(doc.get());
}

class StatUniqueValuesGolden : public ::testing::Test {
 protected:
  // Runs before each test, so the registration must bear being repeated in one process.
  void SetUp() override { RegisterStatUniqueValues(); }
};

TEST_F(StatUniqueValuesGolden, WrittenFormsMatchGoldens) {
  for (const TSubject& subject : Subjects()) {
    // One list object is written in every form, so saving must leave it unchanged or the later
    // forms would differ.
    Ref<TQZStatUniqueValues> list = subject.Filled();
    for (const testing::TConfigForm& form : testing::kConfigForms) {
      SCOPED_TRACE(subject.Name + "." + form.Ext);
      EXPECT_TRUE(MatchesGolden(GoldenPath(subject, form), Written(*list, form)));
    }
  }
}

TEST_F(StatUniqueValuesGolden, GoldensLoadBackAndSaveAlike) {
  for (const TSubject& subject : Subjects()) {
    for (const testing::TConfigForm& form : testing::kConfigForms) {
      SCOPED_TRACE(subject.Name + "." + form.Ext);
      const std::optional<std::string> golden = ReadGolden(GoldenPath(subject, form));
      // Fatal, because the golden is dereferenced below. It ends the whole test, so the subjects
      // after a missing golden are not tried.
      ASSERT_TRUE(golden);
      Ref<TQZStatUniqueValues> loaded = subject.Empty();
      Ref<IQZConfig> doc = CreateConfig(CreateScheme("List", loaded->get_SchemeType().get()).get());
      form.Read(doc.get(), *golden);
      Ref<IQZConfigReaderElement> root =
          doc->get_Elements()->FindWriter("List").As<IQZConfigReaderElement>();
      ASSERT_TRUE(root);
      loaded->LoadConfig(root.get());
      const std::string again = Written(*loaded, form);
      // A plain comparison with its own message, since EXPECT_EQ would print both texts whole, the
      // binary form included.
      EXPECT_TRUE(again == *golden) << testing::GoldenDifference(*golden, again);
    }
  }
}

TEST_F(StatUniqueValuesGolden, SchemeTypesMatchTheirDump) {
  const std::vector<Ref<IQZConfigSchemeType>> types = {
      TQZStatUniqueValues::ConfigSchemeType(), TQZSyncEditableStatUniqueValues::ConfigSchemeType(),
      TQZOrderedStatUniqueValues::ConfigSchemeType(),
      TQZRefOrderedStatUniqueValues::ConfigSchemeType()};
  EXPECT_TRUE(MatchesGolden(kGoldenDir / "stat_unique_values_scheme_types.txt",
                            testing::DumpSchemeTypes(types)));
}

}  // namespace
}  // namespace qz
