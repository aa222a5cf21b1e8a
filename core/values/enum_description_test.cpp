/*
 * Tests the description service against the process-wide registry, using the sort direction
 * enumeration as the sample. The captions must already be registered when these tests run, since
 * nothing here registers them. A small fake type supplies namespace and name, so the by-type
 * methods can be checked against the by-name ones.
 */
#include "core/values/enum_description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/testing/error_of.h"
#include "core/values/enum_registry.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Implements just the two getters that QualifiedTypeName reads.
class TTypeInfo : public TQZImplements<TQZCustomInterfacedObject, IQZTypeInfo> {
  QZ_CLASS(TTypeInfo, TQZCustomInterfacedObject)

 public:
  TTypeInfo(std::string ns, std::string name) : fNs(std::move(ns)), fName(std::move(name)) {}
  std::string get_Name() override { return fName; }
  std::string get_Namespace() override { return fNs; }

 private:
  std::string fNs, fName;
};

// The object made here is a temporary, so the returned reference has to hold its own count on it.
Ref<IQZTypeInfo> Type(const char* ns, const char* name) {
  return Ref<IQZTypeInfo>(static_cast<IQZTypeInfo*>(Make<TTypeInfo>(ns, name).get()));
}

TEST(EnumTypeInfoService, QualifiedNames) {
  struct Case {
    const char* ns;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {{"QZ_Types", "TQZSortDirection", "QZ_Types.TQZSortDirection"},
                        {"", "TQZSortDirection", "TQZSortDirection"},
                        {"QZ_Types", "", "QZ_Types"},
                        {"", "", ""}};
  // The temporary reference lives to the end of the whole expression, so the raw pointer stays
  // valid during the call.
  for (const Case& c : cases) EXPECT_EQ(QualifiedTypeName(Type(c.ns, c.name).get()), c.expected);
  EXPECT_EQ(QualifiedTypeName(nullptr), "");
}

TEST(EnumTypeInfoService, ForwardsToTheDescriptionManager) {
  Ref<TQZEnumTypeInfoService> s = Make<TQZEnumTypeInfoService>();
  const std::string name = "QZ_Types.TQZSortDirection";
  Ref<IQZTypeInfo> type = Type("QZ_Types", "TQZSortDirection");

  EXPECT_EQ(s->GetEnumDesc(name), "Sort Direction");
  EXPECT_EQ(s->GetEnumDescByType(type.get()), "Sort Direction");
  EXPECT_EQ(s->GetEnumItemDesc(name, 1), "Descending");
  EXPECT_EQ(s->GetEnumItemDescByType(type.get(), 0), "Ascending");
  std::vector<std::string> names, descs;
  s->GetEnumInfo(name, names, descs);
  EXPECT_EQ(names, (std::vector<std::string>{"sdAsc", "sdDesc"}));
  EXPECT_EQ(descs, (std::vector<std::string>{"Ascending", "Descending"}));
  // The same vectors are passed again while still full; a size of 2 and not 4 shows that the lists
  // are replaced, not appended to.
  s->GetEnumInfoByType(type.get(), names, descs);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(s->GetEnumDescs(name), descs);
  EXPECT_EQ(s->GetEnumDescsByType(type.get()), descs);

  const std::vector<TQZEnumTypeDesc> all = s->GetAllEnumDescs();
  auto it = std::find_if(all.begin(), all.end(),
                         [&](const TQZEnumTypeDesc& d) { return d.QualifiedName == name; });
  ASSERT_NE(it, all.end());
  EXPECT_EQ(it->Name, "TQZSortDirection");
  EXPECT_EQ(it->Namespace, "QZ_Types");
  EXPECT_EQ(it->Caption, "Sort Direction");
  EXPECT_EQ(it->Descs, descs);
  // The service must pass on as many entries as the registry lists, with none dropped or doubled.
  EXPECT_EQ(all.size(), GetAllEnumInfos().size());
}

TEST(EnumTypeInfoService, WithoutAManagerEveryCallRaises) {
  Ref<TQZEnumTypeInfoService> s = Make<TQZEnumTypeInfoService>();
  // This removes the manager for the whole process, so it has to be put back below before other
  // tests ask for captions.
  SetEnumDescriptionManager(nullptr);
  std::vector<std::string> n, d;
  // The by-type methods are not listed, as they run through the by-name calls that are.
  const std::function<void()> calls[] = {
      [&] { s->GetEnumDesc("QZ_Types.TQZSortDirection"); },
      [&] { s->GetEnumItemDesc("QZ_Types.TQZSortDirection", 0); },
      [&] { s->GetEnumInfo("QZ_Types.TQZSortDirection", n, d); },
      [&] { s->GetEnumDescs("QZ_Types.TQZSortDirection"); },
      [&] { s->GetAllEnumDescs(); },
  };
  for (const auto& call : calls)
    EXPECT_EQ(ErrorOf(call), "Enumeration description manager not registered");
  SetEnumDescriptionManager(TQZEnumVendorInfoManager::Instance());
  // The caption is there again without a new registration: taking the manager away leaves the
  // registered entries in place.
  EXPECT_EQ(s->GetEnumDesc("QZ_Types.TQZSortDirection"), "Sort Direction");
}

}  // namespace
}  // namespace qz
