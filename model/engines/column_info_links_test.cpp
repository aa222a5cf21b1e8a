// Column info links: binding by name on demand, renamed and rebuilt columns, refused types,
// the failures of Resolve, and the stored form.
#include "model/engines/column_info_links.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config_tree.h"
#include "config/config_xml.h"
#include "core/testing/error_of.h"
#include "data/table/column_defs.h"
#include "model/model_module.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

using testing::ErrorOf;

class TLinkOwner : public TQZImplements<TQZInterfacedObject, IQZColumnInfoLinkOwner> {
  QZ_CLASS(TLinkOwner, TQZInterfacedObject)

 public:
  void LinkChanged() override { ++Changes; }
  Ref<IQZColumnInfos> GetLinkColumns() override {
    return Columns ? Ref<IQZColumnInfos>(static_cast<IQZColumnInfos*>(Columns.get())) : nullptr;
  }
  bool AcceptsLinkDataType(TQZDataType type) override {
    if (OnTypeCheck) std::exchange(OnTypeCheck, nullptr)();
    return type != Refused;
  }

  // A new list of the columns (name, type) in order, replacing the old one.
  void Rebuild(const std::vector<std::pair<std::string, TQZDataType>>& columns) {
    Columns = NewOwned<TQZColumnInfos>();
    for (const auto& [name, type] : columns) {
      auto* info = static_cast<TQZColumnInfo*>(Columns->Add());
      info->SetName(name);
      info->SetDisplayName(name + " label");
      info->SetDataType(type);
    }
  }
  TQZColumnInfo* Column(int32_t i) { return static_cast<TQZColumnInfo*>(Columns->GetItem(i)); }
  TQZObject* ColumnObject(int32_t i) { return Column(i); }
  IQZColumnInfo* ColumnIntf(int32_t i) { return static_cast<IQZColumnInfo*>(Column(i)); }

  Owned<TQZColumnInfos> Columns;
  TQZDataType Refused = dtNone;
  int Changes = 0;
  // Runs once, inside the next type check (while a lookup is between finding and publishing).
  std::function<void()> OnTypeCheck;
};

class ColumnInfoLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterModelModule();
    fOwner = Make<TLinkOwner>();
    fOwner->Rebuild({{"A", dtFloat}, {"B", dtString}, {"C", dtInteger}});
  }
  IQZColumnInfoLinkOwner* Owner() { return static_cast<IQZColumnInfoLinkOwner*>(fOwner.get()); }

  Ref<TLinkOwner> fOwner;
};

std::string Save(TQZColumnInfoLink* link, IQZConfigSchemeType* type) {
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Link", type).get());
  config->WriteObjectEx("Link", static_cast<IQZConfigPersistEx*>(link));
  auto* mem = new TQZMemoryStream();
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
  WriteConfigXML(config.get(), stream.get(), false);
  return std::string(mem->Data().begin(), mem->Data().end());
}

void Load(TQZColumnInfoLink* link, IQZConfigSchemeType* type, std::string_view text) {
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Link", type).get());
  auto* mem = new TQZMemoryStream(std::vector<uint8_t>(text.begin(), text.end()));
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, true, true);
  ReadConfigXML(config.get(), stream.get());
  config->ReadObject("Link", static_cast<IQZConfigPersist*>(link));
}

TEST_F(ColumnInfoLinks, NamedLinkBindsOnDemandAndFollowsARename) {
  Ref<TQZColumnInfoLink> link = Make<TQZColumnInfoLink>(Owner());
  EXPECT_FALSE(link->get_Assigned());
  EXPECT_EQ(link->get_Name(), "");
  link->set_Name("B");
  EXPECT_EQ(fOwner->Changes, 1);
  EXPECT_TRUE(SameInstance(link->get_Column().get(), fOwner->ColumnObject(1)));
  // The same name again changes nothing and tells nobody.
  link->set_Name("B");
  EXPECT_EQ(fOwner->Changes, 1);
  // A renamed column keeps its link, and the link saves the new name.
  fOwner->Column(1)->SetName("B2");
  EXPECT_TRUE(SameInstance(link->get_Column().get(), fOwner->ColumnObject(1)));
  EXPECT_EQ(link->get_Name(), "B2");
  EXPECT_EQ(link->StoredName(), "B");
  const std::string xml = Save(link.get(), TQZColumnInfoLink::PublishedSchemeType().get());
  EXPECT_NE(xml.find("Name=\"B2\""), std::string::npos) << xml;
}

TEST_F(ColumnInfoLinks, RebuiltListRebindsByName) {
  Ref<TQZColumnInfoLink> link = Make<TQZColumnInfoLink>(Owner());
  link->set_Column(fOwner->ColumnIntf(2));
  EXPECT_EQ(link->StoredName(), "C");
  EXPECT_EQ(fOwner->Changes, 1);
  fOwner->Rebuild({{"C", dtInteger}, {"A", dtFloat}});  // the old columns are freed
  Ref<IQZColumnInfo> column = link->get_Column();
  EXPECT_TRUE(SameInstance(column.get(), fOwner->ColumnObject(0)));
  EXPECT_TRUE(link->get_Assigned());
  // A list without the name leaves the link named but unbound.
  fOwner->Rebuild({{"A", dtFloat}});
  EXPECT_FALSE(link->get_Column());
  EXPECT_FALSE(link->get_Assigned());
  EXPECT_EQ(link->get_Name(), "C");
  // Its column coming back binds it again.
  fOwner->Rebuild({{"A", dtFloat}, {"C", dtInteger}});
  EXPECT_TRUE(SameInstance(link->get_Column().get(), fOwner->ColumnObject(1)));
}

TEST_F(ColumnInfoLinks, RefusedTypeIsNeverReturned) {
  Ref<TQZColumnInfoLink> link = Make<TQZColumnInfoLink>(Owner());
  link->set_Name("B");
  ASSERT_TRUE(link->get_Column());
  // The owner stops accepting the bound column's type.
  fOwner->Refused = dtString;
  EXPECT_FALSE(link->get_Column());
  EXPECT_FALSE(link->get_Assigned());
  // A named, unbound link of a refused column stays unbound.
  fOwner->Rebuild({{"B", dtString}});
  EXPECT_FALSE(link->get_Column());
  // A column of that type set directly is held, never answered.
  link->set_Column(fOwner->ColumnIntf(0));
  EXPECT_FALSE(link->get_Column());
  EXPECT_EQ(link->get_Name(), "B");
  // A link without owner never answers a column.
  Ref<TQZColumnInfoLink> orphan = Make<TQZColumnInfoLink>();
  orphan->set_Name("X");
  EXPECT_EQ(orphan->get_Name(), "X");
  EXPECT_FALSE(orphan->get_Column());
}

TEST_F(ColumnInfoLinks, ResolveFailuresByFlags) {
  fOwner->Refused = dtString;
  struct TCase {
    const char* Name;  // the stored name
    TQZLinkResolveOptions Options;
    std::string Error;
    std::string NameAfter;
  };
  const std::string kType = "B column type is not compatible with the source column type";
  const std::string kMissing = "Column with Z name not found";
  const TQZLinkResolveOptions kNone, kRaise{lroRaiseError}, kClear{lroClearName},
      kBoth{lroRaiseError, lroClearName};
  const std::vector<TCase> cases = {
      {"B", kNone, testing::kNoError, "B"}, {"B", kRaise, kType, "B"},
      {"B", kClear, testing::kNoError, ""}, {"B", kBoth, kType, ""},
      {"Z", kNone, testing::kNoError, "Z"}, {"Z", kRaise, kMissing, "Z"},
      {"Z", kClear, testing::kNoError, ""}, {"Z", kBoth, kMissing, ""},
      {"A", kBoth, testing::kNoError, "A"},  // found and accepted: bound
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " options " + std::to_string(c.Options.Bits()));
    Ref<TQZColumnInfoLink> link = Make<TQZColumnInfoLink>(Owner());
    link->LoadStoredName(c.Name);
    EXPECT_EQ(ErrorOf([&] { link->Resolve(c.Options, true); }), c.Error);
    EXPECT_EQ(link->StoredName(), c.NameAfter);
  }
  // Without the type check a refused column is bound (and still not answered).
  Ref<TQZColumnInfoLink> link = Make<TQZColumnInfoLink>(Owner());
  link->LoadStoredName("B");
  link->Resolve({lroRaiseError}, false);
  EXPECT_EQ(link->StoredName(), "B");
  EXPECT_FALSE(link->get_Column());
}

TEST_F(ColumnInfoLinks, AChangeMadeWhileALookupRunsWins) {
  // The name changes after the lookup found "A" and before the found column is published: the
  // link keeps the new name and does not bind "A" under it.
  Ref<TQZColumnInfoLink> link = Make<TQZColumnInfoLink>(Owner());
  link->LoadStoredName("A");
  fOwner->OnTypeCheck = [&] { link->LoadStoredName("C"); };
  EXPECT_FALSE(link->get_Column());
  EXPECT_EQ(link->get_Name(), "C");
  EXPECT_TRUE(SameInstance(link->get_Column().get(), fOwner->ColumnObject(2)));
  // A column set meanwhile is kept as well.
  link->LoadStoredName("A");
  fOwner->OnTypeCheck = [&] { link->set_Column(fOwner->ColumnIntf(1)); };
  link->Resolve({}, true);
  EXPECT_TRUE(SameInstance(link->get_Column().get(), fOwner->ColumnObject(1)));
  EXPECT_EQ(link->get_Name(), "B");
  // A failed lookup that would forget the name leaves the new one.
  Ref<TQZColumnInfoLink> failing = Make<TQZColumnInfoLink>(Owner());
  failing->LoadStoredName("A");
  fOwner->Refused = dtFloat;
  fOwner->OnTypeCheck = [&] { failing->LoadStoredName("C"); };
  EXPECT_EQ(ErrorOf([&] {
              failing->Resolve({lroRaiseError, lroClearName}, true);
            }),
            "A column type is not compatible with the source column type");
  EXPECT_EQ(failing->StoredName(), "C");
}

TEST_F(ColumnInfoLinks, ReadsFromASecondThreadWhileTheLinkChanges) {
  // Readers only ever see a name and a column that belong together (or none): A with column
  // 0, C with column 2.
  std::vector<Ref<TQZColumnInfoLink>> links;
  for (int i = 0; i < 8; ++i) {
    links.push_back(Make<TQZColumnInfoLink>(Owner()));
    links.back()->LoadStoredName("A");
  }
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  auto reader = [&] {
    while (!stop.load(std::memory_order_acquire))
      for (const Ref<TQZColumnInfoLink>& link : links) {
        Ref<IQZColumnInfo> column = link->get_Column();
        if (column && !SameInstance(column.get(), fOwner->ColumnObject(0)) &&
            !SameInstance(column.get(), fOwner->ColumnObject(2)))
          ++wrong;
      }
  };
  std::thread first(reader);
  std::thread second(reader);
  for (int round = 0; round < 2000; ++round)
    for (const Ref<TQZColumnInfoLink>& link : links) link->LoadStoredName(round % 2 ? "A" : "C");
  stop.store(true, std::memory_order_release);
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const Ref<TQZColumnInfoLink>& link : links) {
    EXPECT_TRUE(SameInstance(link->get_Column().get(), fOwner->ColumnObject(0)));
    EXPECT_EQ(link->get_Name(), "A");
  }
}

TEST_F(ColumnInfoLinks, SetNameWithAndWithoutAList) {
  Ref<TQZColumnInfoLink> link = Make<TQZColumnInfoLink>(Owner());
  EXPECT_EQ(ErrorOf([&] { link->set_Name("Z"); }), "Column with \"Z\" name not found");
  EXPECT_EQ(link->StoredName(), "");
  link->set_Name("A");
  link->set_Name("");
  EXPECT_EQ(link->StoredName(), "");
  EXPECT_FALSE(link->get_Column());
  EXPECT_EQ(fOwner->Changes, 2);
  // Without a list the name is stored as given.
  fOwner->Columns.reset();
  link->set_Name("Later");
  EXPECT_EQ(link->StoredName(), "Later");
  EXPECT_EQ(fOwner->Changes, 3);
  EXPECT_FALSE(link->get_Column());
}

TEST_F(ColumnInfoLinks, ExLinkRemembersTheColumn) {
  Ref<TQZColumnInfoLinkEx> link = Make<TQZColumnInfoLinkEx>(Owner());
  link->set_Column(fOwner->ColumnIntf(0));
  EXPECT_EQ(link->DisplayName(), "A label");
  EXPECT_EQ(link->DataType(), dtFloat);
  const std::string xml = Save(link.get(), TQZColumnInfoLinkEx::PublishedSchemeType().get());
  EXPECT_NE(xml.find("Name=\"A\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("DisplayName=\"A label\""), std::string::npos) << xml;
  // Cleared with nil.
  link->set_Column(nullptr);
  EXPECT_EQ(link->StoredName(), "");
  EXPECT_EQ(link->DisplayName(), "");
  EXPECT_EQ(link->DataType(), dtNone);
  EXPECT_EQ(link->DataKind(), dkUndefined);
  // Loaded while its column is absent, it reports what was remembered, and binds once the
  // column is there, taking the column's values.
  fOwner->Rebuild({{"B", dtString}});
  Ref<TQZColumnInfoLinkEx> loaded = Make<TQZColumnInfoLinkEx>(Owner());
  Load(loaded.get(), TQZColumnInfoLinkEx::PublishedSchemeType().get(), xml);
  EXPECT_EQ(loaded->StoredName(), "A");
  EXPECT_FALSE(loaded->get_Column());
  EXPECT_EQ(loaded->DisplayName(), "A label");
  EXPECT_EQ(loaded->DataType(), dtFloat);
  fOwner->Rebuild({{"A", dtInteger}});
  fOwner->Column(0)->SetDisplayName("New label");
  ASSERT_TRUE(loaded->get_Column());
  EXPECT_EQ(loaded->DisplayName(), "New label");
  EXPECT_EQ(loaded->DataType(), dtInteger);
}

TEST_F(ColumnInfoLinks, SchemeOfTheStoredForm) {
  struct TAttr {
    const char* Name;
    const char* Caption;
  };
  const std::vector<TAttr> expected = {{"Name", "Имя столбца"},
                                       {"DisplayName", "Метка столбца"},
                                       {"DataType", "Тип данных столбца"},
                                       {"DataKind", "Вид данных столбца"}};
  // The Ex type is based on the link's, which holds "Name".
  Ref<IQZConfigSchemeType> base = TQZColumnInfoLink::PublishedSchemeType();
  Ref<IQZConfigSchemeType> ex = TQZColumnInfoLinkEx::PublishedSchemeType();
  ASSERT_EQ(base->get_Attributes()->get_Count(), 1);
  ASSERT_EQ(ex->get_Attributes()->get_Count(), 3);
  for (int32_t i = 0; i < 4; ++i) {
    Ref<IQZConfigSchemeAttribute> a =
        i == 0 ? base->get_Attributes()->getItem(0) : ex->get_Attributes()->getItem(i - 1);
    EXPECT_EQ(a->get_Name(), expected[i].Name);
    EXPECT_EQ(a->get_Caption(), expected[i].Caption);
  }
}

}  // namespace
}  // namespace qz
