// Reference links: resolution on first read, renamed and removed targets, refused types, the
// setters, Resolve's options and messages, field links to columns and variables, the stored
// form, and reads from a second thread while the link changes.
#include "model/control/reference_links.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/config_tree.h"
#include "config/config_xml.h"
#include "core/testing/error_of.h"
#include "data/table/column_defs.h"
#include "data/variables/variable_infos.h"
#include "model/control/control_module.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// The owner of the links: a list of variables, a list of columns, a refused type and a count
// of change notices. Hooks run inside the owner's answers.
class TLinkOwner : public TQZImplements<TQZInterfacedObject, IQZVariableInfoLinkController,
                                        IQZFieldInfoLinkController> {
  QZ_CLASS(TLinkOwner, TQZInterfacedObject)

 public:
  TLinkOwner() {
    Variables = NewOwned<TQZVariableInfos>();
    Columns = NewOwned<TQZColumnInfos>();
  }
  void Changed() override { ++Changes; }
  Ref<IQZVariableInfos> GetVariableInfos() override {
    if (!UseVariables) return nullptr;
    return Ref<IQZVariableInfos>(static_cast<IQZVariableInfos*>(Variables.get()));
  }
  Ref<IQZCollection> GetLinkedFieldInfos() override {
    if (FieldsAreColumns) return Ref<IQZCollection>(static_cast<IQZColumnInfos*>(Columns.get()));
    return Ref<IQZCollection>(static_cast<IQZVariableInfos*>(Variables.get()));
  }
  bool IsDataTypeAllowed(TQZDataType type) override {
    if (OnTypeCheck) {
      auto hook = std::move(OnTypeCheck);
      OnTypeCheck = nullptr;
      hook();
    }
    return type != Refused;
  }

  TQZVariableInfo* AddVariable(const std::string& name, TQZDataType type) {
    auto* v = static_cast<TQZVariableInfo*>(Variables->Add());
    v->SetName(name);
    v->SetDataType(type);
    return v;
  }
  TQZColumnInfo* AddColumn(const std::string& name, TQZDataType type) {
    auto* c = static_cast<TQZColumnInfo*>(Columns->Add());
    c->SetName(name);
    c->SetDataType(type);
    return c;
  }
  IQZVariableInfoLinkController* VariableFace() {
    return static_cast<IQZVariableInfoLinkController*>(this);
  }
  IQZFieldInfoLinkController* FieldFace() { return static_cast<IQZFieldInfoLinkController*>(this); }

  Owned<TQZVariableInfos> Variables;
  Owned<TQZColumnInfos> Columns;
  bool UseVariables = true;
  bool FieldsAreColumns = true;
  TQZDataType Refused = dtNone;
  std::function<void()> OnTypeCheck;
  int Changes = 0;
};

bool Same(IUnknown* i, TQZObject* o) { return SameInstance(i, o); }
IQZVariableInfo* Intf(TQZVariableInfo* v) { return static_cast<IQZVariableInfo*>(v); }
IQZColumnInfo* Intf(TQZColumnInfo* c) { return static_cast<IQZColumnInfo*>(c); }

std::string Save(TQZCustomConfigPersistHybridObject* link, IQZConfigPersistEx* persist) {
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Link", persist->get_SchemeType().get()).get());
  config->WriteObjectEx("Link", persist);
  auto* mem = new TQZMemoryStream();
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
  WriteConfigXML(config.get(), stream.get(), false);
  (void)link;
  return std::string(mem->Data().begin(), mem->Data().end());
}

void Load(IQZConfigPersistEx* persist, std::string_view text) {
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Link", persist->get_SchemeType().get()).get());
  auto* mem = new TQZMemoryStream(std::vector<uint8_t>(text.begin(), text.end()));
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, true, true);
  ReadConfigXML(config.get(), stream.get());
  config->ReadObject("Link", persist);
}

class ReferenceLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterModelControlModule();
    fOwner = Make<TLinkOwner>();
    fX = fOwner->AddVariable("x", dtFloat);
    fS = fOwner->AddVariable("s", dtString);
    fA = fOwner->AddColumn("A", dtInteger);
  }
  Ref<TQZVariableInfoLink> VariableLink() {
    return Make<TQZVariableInfoLink>(fOwner->VariableFace());
  }
  Ref<TQZFieldInfoLink> FieldLink() { return Make<TQZFieldInfoLink>(fOwner->FieldFace()); }
  static IQZConfigPersistEx* Persist(TQZVariableInfoLink* l) {
    return static_cast<IQZConfigPersistEx*>(l);
  }

  Ref<TLinkOwner> fOwner;
  TQZVariableInfo* fX = nullptr;
  TQZVariableInfo* fS = nullptr;
  TQZColumnInfo* fA = nullptr;
};

TEST_F(ReferenceLinks, LoadedLinkResolvesOnFirstReadAndFollowsARename) {
  Ref<TQZVariableInfoLink> link = VariableLink();
  Load(Persist(link.get()), R"(<Link Name="x"/>)");
  EXPECT_EQ(fOwner->Changes, 0);  // loading tells nobody
  EXPECT_FALSE(link->HoldsReference());
  EXPECT_TRUE(Same(link->get_Variable().get(), fX));
  EXPECT_TRUE(link->get_Assigned());
  fX->SetName("y");
  EXPECT_EQ(link->get_Name(), "y");
  EXPECT_EQ(link->StoredName(), "x");
  const std::string xml = Save(link.get(), Persist(link.get()));
  EXPECT_NE(xml.find("Name=\"y\""), std::string::npos) << xml;
  // Reloaded, the saved name finds the renamed variable.
  Ref<TQZVariableInfoLink> again = VariableLink();
  Load(Persist(again.get()), xml);
  EXPECT_TRUE(Same(again->get_Variable().get(), fX));
}

TEST_F(ReferenceLinks, RemovedTargetFallsBackToTheStoredName) {
  Ref<TQZVariableInfoLink> link = VariableLink();
  link->set_Variable(Intf(fX));
  fX->Free();  // the variable leaves its list and is gone
  EXPECT_FALSE(link->get_Variable());
  EXPECT_FALSE(link->HoldsReference());
  EXPECT_EQ(link->get_Name(), "x");
  // A new variable of that name is found on the next read.
  TQZVariableInfo* fresh = fOwner->AddVariable("x", dtInteger);
  EXPECT_TRUE(Same(link->get_Variable().get(), fresh));
}

TEST_F(ReferenceLinks, RefusedTypeReadsNilWhileTheNameStays) {
  fOwner->Refused = dtString;
  Ref<TQZVariableInfoLink> link = VariableLink();
  // Held directly (no check when set): never handed out, and the reference stays.
  link->set_Variable(Intf(fS));
  EXPECT_FALSE(link->get_Variable());
  EXPECT_FALSE(link->get_Assigned());
  EXPECT_TRUE(link->HoldsReference());
  EXPECT_EQ(link->get_Name(), "s");
  // Loaded by name: the type-testing resolution does not bind it.
  Ref<TQZVariableInfoLink> loaded = VariableLink();
  loaded->LoadStoredName("s");
  EXPECT_FALSE(loaded->get_Variable());
  EXPECT_FALSE(loaded->HoldsReference());
  EXPECT_EQ(loaded->get_Name(), "s");
  // The owner accepting the type again hands it out.
  fOwner->Refused = dtNone;
  EXPECT_TRUE(Same(link->get_Variable().get(), fS));
  EXPECT_TRUE(Same(loaded->get_Variable().get(), fS));
  // A link without an owner never answers a target.
  Ref<TQZVariableInfoLink> orphan = Make<TQZVariableInfoLink>();
  orphan->set_Variable(Intf(fX));
  EXPECT_EQ(orphan->get_Name(), "x");
  EXPECT_FALSE(orphan->get_Variable());
}

TEST_F(ReferenceLinks, SettersTellTheOwnerOnlyOfChanges) {
  Ref<TQZVariableInfoLink> link = VariableLink();
  link->set_Name("x");
  EXPECT_EQ(fOwner->Changes, 1);
  EXPECT_TRUE(link->HoldsReference());
  link->set_Name("x");  // the same name: nothing
  link->set_Variable(Intf(fX));
  EXPECT_EQ(fOwner->Changes, 1);
  // A name the list lacks fails with the list's error and leaves the link as it was.
  EXPECT_EQ(ErrorOf([&] { link->set_Name("z"); }), "Variable with \"z\" name not found");
  EXPECT_EQ(link->StoredName(), "x");
  EXPECT_EQ(fOwner->Changes, 1);
  // An empty name empties the link, once.
  link->set_Name("");
  EXPECT_EQ(fOwner->Changes, 2);
  EXPECT_EQ(link->StoredName(), "");
  EXPECT_FALSE(link->HoldsReference());
  link->set_Name("");
  EXPECT_EQ(fOwner->Changes, 2);
  // Without a list the name is stored as given and resolves once a list is there.
  fOwner->UseVariables = false;
  link->set_Name("later");
  EXPECT_EQ(fOwner->Changes, 3);
  EXPECT_EQ(link->StoredName(), "later");
  fOwner->UseVariables = true;
  TQZVariableInfo* later = fOwner->AddVariable("later", dtFloat);
  EXPECT_TRUE(Same(link->get_Variable().get(), later));
  // Clear forgets everything without a notice.
  link->Clear();
  EXPECT_EQ(link->get_Name(), "");
  EXPECT_FALSE(link->get_Variable());
  EXPECT_EQ(fOwner->Changes, 3);
}

TEST_F(ReferenceLinks, ResolveOptionsAndMessages) {
  fOwner->Refused = dtString;
  struct TCase {
    const char* Name;
    TQZLinkResolveOptions Options;
    std::string Error;
    std::string NameAfter;
    bool Bound;
  };
  const std::string kType = "s variable type is not compatible with the source variable type";
  const std::string kMissing = "Variable with z name not found";
  const TQZLinkResolveOptions kBoth{lroRaiseError, lroClearName};
  const std::vector<TCase> cases = {
      {"z", {}, kNoError, "z", false},
      {"z", {lroRaiseError}, kMissing, "z", false},
      {"z", {lroClearName}, kNoError, "", false},
      {"z", kBoth, kMissing, "", false},
      {"s", {lroRaiseError}, kType, "s", false},
      {"s", kBoth, kType, "", false},
      {"x", kBoth, kNoError, "x", true},  // found and accepted
      {"", kBoth, kNoError, "", false},   // nothing to resolve
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " options " + std::to_string(c.Options.Bits()));
    Ref<TQZVariableInfoLink> link = VariableLink();
    link->LoadStoredName(c.Name);
    EXPECT_EQ(ErrorOf([&] { link->Resolve(c.Options, true); }), c.Error);
    EXPECT_EQ(link->StoredName(), c.NameAfter);
    EXPECT_EQ(link->HoldsReference(), c.Bound);
  }
  // Without the type test a refused variable is bound, and still not handed out.
  Ref<TQZVariableInfoLink> link = VariableLink();
  link->LoadStoredName("s");
  link->Resolve({lroRaiseError}, false);
  EXPECT_TRUE(link->HoldsReference());
  EXPECT_FALSE(link->get_Variable());
  // ResolveVariable: a missing variable raises only when asked to.
  Ref<TQZVariableInfoLink> missing = VariableLink();
  missing->LoadStoredName("z");
  EXPECT_EQ(ErrorOf([&] { missing->ResolveVariable({}, false); }), kNoError);
  EXPECT_EQ(ErrorOf([&] { missing->ResolveVariable({}, true); }),
            "No reference to variable specified");
  EXPECT_EQ(ErrorOf([&] { missing->ResolveVariable({lroRaiseError}, true); }), kMissing);
  Ref<TQZVariableInfoLink> present = VariableLink();
  present->LoadStoredName("x");
  EXPECT_TRUE(Same(present->ResolveVariable({lroRaiseError}, true).get(), fX));
  TQZDataType type = dtNone;
  EXPECT_TRUE(present->GetLinkedDataType(type));
  EXPECT_EQ(type, dtFloat);
  EXPECT_FALSE(missing->GetLinkedDataType(type));
}

TEST_F(ReferenceLinks, FieldLinksToColumnsAndVariables) {
  Ref<TQZFieldInfoLink> link = FieldLink();
  link->set_Name("A");
  EXPECT_TRUE(link->get_IsColumnLink());
  EXPECT_FALSE(link->get_IsVariableLink());
  EXPECT_TRUE(Same(link->get_Column().get(), fA));
  EXPECT_TRUE(Same(link->get_Field().get(), fA));
  EXPECT_FALSE(link->get_Variable());
  // A variable (set directly: no membership check) answers the variable faces.
  link->set_Variable(Intf(fX));
  EXPECT_EQ(fOwner->Changes, 2);
  EXPECT_TRUE(link->get_IsVariableLink());
  EXPECT_FALSE(link->get_IsColumnLink());
  EXPECT_FALSE(link->get_Column());
  EXPECT_TRUE(Same(link->get_Variable().get(), fX));
  // Loaded by name against the variables.
  fOwner->FieldsAreColumns = false;
  Ref<TQZFieldInfoLink> loaded = FieldLink();
  Load(static_cast<IQZConfigPersistEx*>(loaded.get()), R"(<Link Name="x"/>)");
  EXPECT_TRUE(Same(loaded->get_Variable().get(), fX));
  // Messages of the field kind.
  loaded->LoadStoredName("z");
  EXPECT_EQ(ErrorOf([&] { loaded->Resolve({lroRaiseError}, true); }),
            "Field with z name not found");
  fOwner->Refused = dtString;
  loaded->LoadStoredName("s");
  EXPECT_EQ(ErrorOf([&] { loaded->Resolve({lroRaiseError}, true); }),
            "s field type is not compatible with the source field type");
  EXPECT_EQ(LinkTargetDataType(Intf(fA)), dtInteger);
  EXPECT_EQ(LinkTargetDataType(Intf(fS)), dtString);
  EXPECT_EQ(LinkTargetDataType(nullptr), dtNone);
}

TEST_F(ReferenceLinks, AChangeMadeWhileALookupRunsWins) {
  // The name changes after the lookup found "x" and before the found variable is published:
  // the link keeps the new name and does not bind "x" under it.
  Ref<TQZVariableInfoLink> link = VariableLink();
  link->LoadStoredName("x");
  fOwner->OnTypeCheck = [&] { link->LoadStoredName("s"); };
  EXPECT_FALSE(link->get_Variable());
  EXPECT_FALSE(link->HoldsReference());
  EXPECT_EQ(link->get_Name(), "s");
  EXPECT_TRUE(Same(link->get_Variable().get(), fS));
  // The same for a failed resolution that would forget the name.
  Ref<TQZVariableInfoLink> failing = VariableLink();
  failing->LoadStoredName("x");
  fOwner->Refused = dtFloat;
  fOwner->OnTypeCheck = [&] { failing->LoadStoredName("s"); };
  EXPECT_EQ(ErrorOf([&] {
              failing->Resolve({lroRaiseError, lroClearName}, true);
            }),
            "x variable type is not compatible with the source variable type");
  EXPECT_EQ(failing->StoredName(), "s");
}

TEST_F(ReferenceLinks, ReadsFromASecondThreadWhileTheLinksChange) {
  TQZVariableInfo* b = fOwner->AddVariable("b", dtFloat);
  std::vector<Ref<TQZVariableInfoLink>> links;
  for (int i = 0; i < 8; ++i) {
    links.push_back(VariableLink());
    links.back()->LoadStoredName("x");
  }
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int64_t> reads{0};
  auto reader = [&] {
    while (!stop.load(std::memory_order_acquire)) {
      for (const Ref<TQZVariableInfoLink>& link : links) {
        Ref<IQZVariableInfo> v = link->get_Variable();
        if (v && !Same(v.get(), fX) && !Same(v.get(), b)) ++wrong;
        const std::string name = link->get_Name();
        if (name != "x" && name != "b" && !name.empty()) ++wrong;
        link->get_Assigned();
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    }
  };
  std::thread first(reader);
  std::thread second(reader);
  for (int round = 0; round < 4000; ++round) {
    for (size_t i = 0; i < links.size(); ++i) {
      TQZVariableInfoLink* link = links[i].get();
      switch ((round + i) % 4) {
        case 0:
          link->LoadStoredName("b");
          break;
        case 1:
          link->set_Variable(Intf(fX));
          break;
        case 2:
          link->Clear();
          break;
        default:
          link->Resolve({}, true);
          break;
      }
    }
  }
  // Let the readers see the final state at least once.
  const int64_t seen = reads.load();
  for (const Ref<TQZVariableInfoLink>& link : links) link->LoadStoredName("b");
  while (reads.load() < seen + 2 * static_cast<int64_t>(links.size())) std::this_thread::yield();
  stop = true;
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const Ref<TQZVariableInfoLink>& link : links)
    EXPECT_TRUE(Same(link->get_Variable().get(), b));
}

}  // namespace
}  // namespace qz
