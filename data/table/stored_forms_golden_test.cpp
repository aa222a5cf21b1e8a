// The stored forms of the value containers (typed lists, unique values, typed persisted values)
// pinned byte for byte: each subject written as XML (with and without the byte order mark) and
// in the binary form, compared with the files in data/testdata/golden/, and every golden loads
// back into a fresh object that saves it again unchanged. TAVRELO_UPDATE_GOLDENS=1 rewrites the
// goldens (see docs/persistence.md).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "config/testing/golden_file.h"
#include "config/testing/scheme_dump.h"
#include "data/table/typed_lists.h"
#include "data/table/typed_value.h"
#include "data/table/unique_values.h"

namespace qz {
namespace {

using testing::MatchesGolden;
using testing::ReadGolden;

const std::filesystem::path kGoldenDir = "data/testdata/golden";

// One object of a subject's kind: its save and its load.
struct TStored {
  std::function<void(IQZConfigWriterElement*)> Save;
  std::function<void(IQZConfigReaderElement*)> Load;
};

struct TSubject {
  std::string Name;  // the golden files' stem
  std::string Root;  // the root element's name
  std::function<Ref<IQZConfigSchemeType>()> Type;
  // filled: the subject's values; else an object of its kind to load into.
  std::function<TStored(bool filled)> Make;
};

using TListPtr = std::shared_ptr<TQZCustomTypedList>;

TListPtr NewList(TQZDataType dt) {
  return TListPtr(NewTypedList(dt), [](TQZCustomTypedList* l) { l->Free(); });
}

TSubject ListSubject(std::string name, TQZDataType dt, std::vector<Variant> values,
                     bool sorted = false) {
  return {std::move(name), "List", [dt] { return TQZCustomTypedList::ConfigSchemeType(dt); },
          [dt, values, sorted](bool filled) {
            TListPtr list = NewList(dt);
            if (filled) {
              list->SetCount(static_cast<int64_t>(values.size()));
              // A Variant list holds Null as a value; the other lists leave such items as
              // they are made.
              for (size_t i = 0; i < values.size(); ++i)
                if (dt == dtVariant || !values[i].IsNullOrEmpty())
                  list->SetAsVariant(static_cast<int64_t>(i), values[i]);
              list->SetSorted(sorted);
            }
            return TStored{[list](IQZConfigWriterElement* w) { list->SaveConfig(w); },
                           [list](IQZConfigReaderElement* r) { list->LoadConfig(r); }};
          }};
}

TSubject UniqueSubject(std::string name, TQZDataType dt, std::vector<Variant> values) {
  return {std::move(name), "Values", [] { return TQZUniqueValues::ConfigSchemeType(); },
          [dt, values](bool filled) {
            Ref<TQZEditableUniqueValues> list = Make<TQZEditableUniqueValues>();
            if (filled) {
              list->SetDataType(dt, true);
              for (const Variant& v : values) list->AddVariant(v);
            }
            return TStored{[list](IQZConfigWriterElement* w) { list->SaveConfig(w); },
                           [list](IQZConfigReaderElement* r) { list->LoadConfig(r); }};
          }};
}

TSubject ValueSubject(std::string name, TQZDataType dt, bool stored, Variant value) {
  return {std::move(name), "Value", [] { return TQZValue::ConfigSchemeType(); },
          [dt, stored, value](bool filled) {
            // The object to load into has another type: a stored type must come back.
            Ref<TQZValue> v = filled ? Make<TQZValue>(dt, nullptr, stored)
                                     : Make<TQZValue>(stored ? dtString : dt);
            if (filled) v->set_Value(value);
            return TStored{[v](IQZConfigWriterElement* w) { v->SaveConfig(w); },
                           [v](IQZConfigReaderElement* r) { v->LoadConfig(r); }};
          }};
}

std::vector<TSubject> Subjects() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<TSubject> s;
  s.push_back(ListSubject("typed_list_none", dtNone, {Variant(), Variant()}));
  s.push_back(ListSubject("typed_list_boolean", dtBoolean, {Variant(false), Variant(true)}, true));
  s.push_back(ListSubject("typed_list_datetime", dtDateTime,
                          {Variant::Date(45000.5), Variant::Date(0.25)}));
  s.push_back(ListSubject("typed_list_float", dtFloat,
                          {Variant(nan), Variant(-0.125), Variant(1e300)}, true));
  s.push_back(ListSubject("typed_list_integer", dtInteger,
                          {Variant(int64_t{3}), Variant(int64_t{-1}), Variant(int64_t{9})}));
  s.push_back(ListSubject("typed_list_string", dtString,
                          {Variant("b"), Variant(""), Variant("Größe <&\">")}));
  s.push_back(ListSubject(
      "typed_list_variant", dtVariant,
      {Variant(2.5), Variant::Null(), Variant("x"), Variant(int64_t{7}), Variant("7")}));
  s.push_back(ListSubject("typed_list_empty", dtInteger, {}));
  s.push_back(UniqueSubject("unique_values_integer", dtInteger,
                            {Variant(int64_t{7}), Variant(), Variant(int64_t{-3})}));
  s.push_back(UniqueSubject("unique_values_string", dtString, {Variant("z"), Variant("a")}));
  s.push_back(UniqueSubject("unique_values_empty", dtFloat, {}));
  s.push_back(ValueSubject("typed_value_float_stored", dtFloat, true, Variant(0.5)));
  s.push_back(ValueSubject("typed_value_string", dtString, false, Variant("text")));
  s.push_back(ValueSubject("typed_value_null", dtInteger, true, Variant()));
  s.push_back(ValueSubject("typed_value_variant", dtVariant, true, Variant("42")));
  return s;
}

Ref<IQZConfig> NewDocument(const TSubject& subject) {
  return CreateConfig(CreateScheme(subject.Root, subject.Type().get()).get());
}

std::filesystem::path GoldenPath(const TSubject& subject, const testing::TConfigForm& form) {
  return kGoldenDir / (subject.Name + "." + form.Ext);
}

std::string Written(const TSubject& subject, const TStored& stored,
                    const testing::TConfigForm& form) {
  Ref<IQZConfig> doc = NewDocument(subject);
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add(subject.Root, nullptr);
  stored.Save(root.get());
  return form.Write(doc.get());
}

TEST(StoredFormsGolden, WrittenFormsMatchGoldens) {
  for (const TSubject& subject : Subjects()) {
    for (const testing::TConfigForm& form : testing::kConfigForms) {
      SCOPED_TRACE(subject.Name + "." + form.Ext);
      EXPECT_TRUE(
          MatchesGolden(GoldenPath(subject, form), Written(subject, subject.Make(true), form)));
    }
  }
}

TEST(StoredFormsGolden, GoldensLoadBackAndSaveAlike) {
  for (const TSubject& subject : Subjects()) {
    for (const testing::TConfigForm& form : testing::kConfigForms) {
      SCOPED_TRACE(subject.Name + "." + form.Ext);
      const std::optional<std::string> golden = ReadGolden(GoldenPath(subject, form));
      ASSERT_TRUE(golden);
      Ref<IQZConfig> doc = NewDocument(subject);
      form.Read(doc.get(), *golden);
      Ref<IQZConfigReaderElement> root =
          doc->get_Elements()->FindWriter(subject.Root).As<IQZConfigReaderElement>();
      ASSERT_TRUE(root);
      TStored loaded = subject.Make(false);
      loaded.Load(root.get());
      const std::string again = Written(subject, loaded, form);
      EXPECT_TRUE(again == *golden) << testing::GoldenDifference(*golden, again);
    }
  }
}

// The scheme types behind the files (attributes, their kinds, defaults, optionality and captions,
// the elements and their types).
TEST(StoredFormsGolden, SchemeTypesMatchTheirDump) {
  std::vector<Ref<IQZConfigSchemeType>> types;
  for (const TSubject& subject : Subjects()) types.push_back(subject.Type());
  EXPECT_TRUE(MatchesGolden(kGoldenDir / "scheme_types.txt", testing::DumpSchemeTypes(types)));
}

}  // namespace
}  // namespace qz
