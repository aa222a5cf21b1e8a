// Canvas blocks and annotations: bounds, defaults, change reports, notifications to the
// workflow, scope chaining, backup points, and the stored forms (XML and binary, save -> load
// -> save identical).

#include "model/workflow/blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "config/config_backup.h"
#include "config/config_binary.h"
#include "config/config_tree.h"
#include "config/config_xml.h"
#include "config/testing/config_forms.h"
#include "config/testing/golden_file.h"
#include "core/testing/error_of.h"
#include "model/model_module.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

using testing::ErrorOf;

// The suite hook is inherited: the Annotations fixture derives from this class, so gtest calls it
// once for each of the two suites and RegisterModelModule runs twice in one process. It has to
// come before any test asks an object for its scheme type.
class Blocks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterModelModule(); }
};

// ---------------------------------------------------------------------------------------
// Stored forms.

Ref<IQZConfig> NewConfig(IQZConfigSchemeType* type) {
  // "Root" has to match the name that the WriteObjectEx and ReadObject calls below pass. Every
  // call builds a new scheme and document, so no two saves share state.
  return CreateConfig(CreateScheme("Root", type).get());
}

std::string XmlOf(IQZConfig* config) { return testing::WriteConfigXmlBytes(config, false); }

std::string BinaryOf(IQZConfig* config) { return testing::WriteConfigBinaryBytes(config); }

// The text is read against the scheme of type, so the defaults of absent attributes come from the
// type and not from the text. The fragments passed below carry no declaration line.
Ref<IQZConfig> ParseXml(IQZConfigSchemeType* type, const std::string& text) {
  Ref<IQZConfig> config = NewConfig(type);
  testing::ReadConfigXmlBytes(config.get(), text);
  return config;
}

Ref<IQZConfig> ParseBinary(IQZConfigSchemeType* type, const std::string& bytes) {
  Ref<IQZConfig> config = NewConfig(type);
  testing::ReadConfigBinaryBytes(config.get(), bytes);
  return config;
}

// The document holding persist as "Root".
Ref<IQZConfig> Saved(IQZConfigPersistEx* persist) {
  // The object supplies its own scheme type, so the same helper serves blocks, single annotations
  // and whole collections.
  Ref<IQZConfig> config = NewConfig(persist->get_SchemeType().get());
  config->WriteObjectEx("Root", persist);
  return config;
}

// The element body of the XML form (the declaration line dropped).
std::string Body(const std::string& xml) { return xml.substr(xml.find('\n') + 1); }

// The upcast is settled at compile time: a T that does not implement IQZConfigPersistEx does not
// compile. The Ref is mostly used as a temporary, which lives until the end of the full expression
// and so covers the call it is passed to.
template <class T>
Ref<IQZConfigPersistEx> PersistOf(T* obj) {
  return Ref<IQZConfigPersistEx>(static_cast<IQZConfigPersistEx*>(obj));
}

// Saves source, reads each form into a new document, loads a fresh object of the same kind
// from it and saves that again: both forms must come out byte for byte as they went in.
template <class T, class Make>
void ExpectRoundTrip(T* source, Make&& make) {
  // One saved document feeds both forms, so the XML and the binary text describe the same state of
  // source.
  Ref<IQZConfig> first = Saved(PersistOf(source).get());
  const std::string xml = XmlOf(first.get());
  const std::string bin = BinaryOf(first.get());
  Ref<IQZConfigSchemeType> type = PersistOf(source)->get_SchemeType();
  {
    // Each form gets its own fresh target. A target reused from the XML pass would already hold
    // the right values and hide an attribute that the binary form lost.
    auto target = make();
    ParseXml(type.get(), xml)->ReadObject("Root", PersistOf(target.get()).get());
    // Comparing saved text instead of members covers every stored attribute without naming it, and
    // it also notices an attribute that appears or disappears because its value moved to or from
    // its default.
    EXPECT_EQ(XmlOf(Saved(PersistOf(target.get()).get()).get()), xml);
  }
  {
    auto target = make();
    ParseBinary(type.get(), bin)->ReadObject("Root", PersistOf(target.get()).get());
    EXPECT_EQ(BinaryOf(Saved(PersistOf(target.get()).get()).get()), bin);
  }
}

template <class T>
Owned<T> NewBlock() {
  return NewOwned<T>();
}

// ---------------------------------------------------------------------------------------
// Geometry.

TEST_F(Blocks, BoundsAnswerWhetherAnyValueIsSetAndKeepTheSizeSigned) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Left to Height are the input, Answer is the expected result of GetBounds, and Right and Bottom
  // are the edges it should compute.
  struct Case {
    double Left, Top, Width, Height;
    bool Answer;
    double Right, Bottom;
  };
  // The second row sets Left alone: Right is 5 + 0 = 5. The third sets Height alone: Bottom is 0 +
  // 3 = 3, and the answer is true although the position is 0, 0.
  for (const Case c : {Case{0, 0, 0, 0, false, 0, 0}, Case{5, 0, 0, 0, true, 5, 0},
                       Case{0, 0, 0, 3, true, 0, 3}, Case{-2, 4, 2, -4, true, 0, 0}}) {
    auto rect = NewBlock<TQZBlockRect>();
    rect->SetPosition(c.Left, c.Top);
    rect->SetSize(c.Width, c.Height);
    // The outputs start at 1 so that one left unwritten shows. In the all-zero row GetBounds
    // answers false and must still store four zeros.
    double l = 1, t = 1, r = 1, b = 1;
    // -2 + 2 and 4 - 4 are 0 again, but Left and Top are not.
    EXPECT_EQ(rect->GetBounds(l, t, r, b), c.Answer) << c.Left << " " << c.Width;
    EXPECT_EQ(l, c.Left);
    EXPECT_EQ(t, c.Top);
    EXPECT_EQ(r, c.Right);
    EXPECT_EQ(b, c.Bottom);
  }
  auto rect = NewBlock<TQZBlockRect>();
  // Left is 0, so Right is 0 + NaN, which is NaN again. It is tested with isnan because a NaN is
  // unequal even to itself.
  rect->set_Width(nan);
  double l, t, r, b;
  EXPECT_TRUE(rect->GetBounds(l, t, r, b));  // a NaN counts as not 0
  EXPECT_TRUE(std::isnan(r));

  // Width becomes 5 - 10 = -5 and Height 25 - 20 = 5. The call replaces all four values, so the
  // NaN width from above is gone.
  rect->SetBounds(10, 20, 5, 25);  // not normalised
  EXPECT_EQ(rect->get_Left(), 10);
  EXPECT_EQ(rect->get_Top(), 20);
  EXPECT_EQ(rect->get_Width(), -5);
  EXPECT_EQ(rect->get_Height(), 5);
}

TEST_F(Blocks, ANewCommentIsExpandedAndVisibleAndResetRestoresThat) {
  auto comment = NewBlock<TQZModelNodeComment>();
  EXPECT_TRUE(comment->get_IsExpanded());
  EXPECT_TRUE(comment->get_IsVisible());
  double l, t, r, b;
  // False means that all four values are 0: a new comment does not start at the 80, -80, 100, 64
  // its scheme declares.
  EXPECT_FALSE(comment->GetBounds(l, t, r, b));

  // Four different numbers make swapped arguments visible, and both flags get the opposite of
  // their initial value so that Reset has something to restore.
  comment->SetParams(1, 2, 3, 4, false, false);
  EXPECT_EQ(comment->get_Left(), 1);
  EXPECT_EQ(comment->get_Top(), 2);
  EXPECT_EQ(comment->get_Width(), 3);
  EXPECT_EQ(comment->get_Height(), 4);
  EXPECT_FALSE(comment->get_IsExpanded());
  EXPECT_FALSE(comment->get_IsVisible());
  // Reset is virtual and each level calls the one below it: the comment restores the flags, the
  // rectangle the size, the position the coordinates. An override that skipped its base would
  // leave some of 1, 2, 3, 4 behind.
  comment->Reset();
  EXPECT_FALSE(comment->GetBounds(l, t, r, b));
  EXPECT_TRUE(comment->get_IsExpanded());
  EXPECT_TRUE(comment->get_IsVisible());

  // The interfaces a node hands out for its blocks.
  Ref<IQZModelNodeComment> asComment(static_cast<IQZModelNodeComment*>(comment.get()));
  EXPECT_TRUE(asComment.As<IQZBlockRect>());
  EXPECT_TRUE(asComment.As<IQZBlockPosition>());
  EXPECT_TRUE(asComment.As<IQZConfigPersistEx>());
  auto position = NewBlock<TQZModelNodePosition>();
  Ref<IQZModelNodePosition> asPosition(static_cast<IQZModelNodePosition*>(position.get()));
  EXPECT_TRUE(asPosition.As<IQZBlockPosition>());
  // The node position is built over TQZCustomBlockPosition, which has no size, so a query for the
  // rectangle interface comes back empty.
  EXPECT_FALSE(asPosition.As<IQZBlockRect>());
}

// ---------------------------------------------------------------------------------------
// Stored forms of the blocks.

TEST_F(Blocks, PositionsStoreOnlyCoordinatesOtherThanZero) {
  auto position = NewBlock<TQZModelNodePosition>();
  // Both coordinates equal their default of 0, so the element has no attributes at all.
  EXPECT_EQ(Body(XmlOf(Saved(PersistOf(position.get()).get()).get())), "<Root/>\n");
  position->SetPosition(12.5, 0);
  EXPECT_EQ(Body(XmlOf(Saved(PersistOf(position.get()).get()).get())), "<Root Left=\"12.5\"/>\n");
  // Neither coordinate is 0, so both attributes are written and take part in the round trip; both
  // numbers are exact in binary floating point.
  position->SetPosition(-3, 7.25);
  ExpectRoundTrip(position.get(), [] { return NewBlock<TQZModelNodePosition>(); });

  // A missing coordinate loads as 0.
  auto loaded = NewBlock<TQZModelNodePosition>();
  // The target starts at 9, 9 so that the load has to write the default: a Left that was merely
  // skipped would still be 9.
  loaded->SetPosition(9, 9);
  ParseXml(PersistOf(loaded.get())->get_SchemeType().get(), "<Root Top=\"4\"/>")
      ->ReadObject("Root", PersistOf(loaded.get()).get());
  EXPECT_EQ(loaded->get_Left(), 0);
  EXPECT_EQ(loaded->get_Top(), 4);
}

TEST_F(Blocks, RectanglesAlwaysStoreTheirSize) {
  auto rect = NewBlock<TQZBlockRect>();
  EXPECT_EQ(Body(XmlOf(Saved(PersistOf(rect.get()).get()).get())),
            "<Root Width=\"0\" Height=\"0\"/>\n");
  // SetBounds takes edges while the stored form holds a size: 11 - 1 = 10 and 32 - 2 = 30.
  rect->SetBounds(1, 2, 11, 32);
  EXPECT_EQ(Body(XmlOf(Saved(PersistOf(rect.get()).get()).get())),
            "<Root Left=\"1\" Top=\"2\" Width=\"10\" Height=\"30\"/>\n");
  ExpectRoundTrip(rect.get(), [] { return NewBlock<TQZBlockRect>(); });
}

TEST_F(Blocks, CommentsReadMissingAttributesAsTheSchemeDefaults) {
  // A new comment holds zeros, which differ from the declared defaults and are stored; the
  // flags equal theirs and are not.
  auto comment = NewBlock<TQZModelNodeComment>();
  EXPECT_EQ(Body(XmlOf(Saved(PersistOf(comment.get()).get()).get())),
            "<Root Left=\"0\" Top=\"0\" Width=\"0\" Height=\"0\"/>\n");
  // Five of the six values equal their declared defaults and are left out; only IsExpanded
  // differs.
  comment->SetParams(80, -80, 100, 64, false, true);
  EXPECT_EQ(Body(XmlOf(Saved(PersistOf(comment.get()).get()).get())),
            "<Root IsExpanded=\"false\"/>\n");
  // The stored element names only IsExpanded, while a fresh target starts with zeros. The target
  // must therefore take 80, -80, 100 and 64 from the scheme, or the second save would write
  // Left="0" and the rest.
  ExpectRoundTrip(comment.get(), [] { return NewBlock<TQZModelNodeComment>(); });

  auto loaded = NewBlock<TQZModelNodeComment>();
  // None of these values equals a default, so each expectation below can hold only if the load
  // assigned that default.
  loaded->SetParams(1, 1, 1, 1, false, false);
  ParseXml(PersistOf(loaded.get())->get_SchemeType().get(), "<Root/>")
      ->ReadObject("Root", PersistOf(loaded.get()).get());
  EXPECT_EQ(loaded->get_Left(), 80);
  EXPECT_EQ(loaded->get_Top(), -80);
  EXPECT_EQ(loaded->get_Width(), 100);
  EXPECT_EQ(loaded->get_Height(), 64);
  EXPECT_TRUE(loaded->get_IsExpanded());
  EXPECT_TRUE(loaded->get_IsVisible());
}

// The blocks' stored forms, XML and binary, byte for byte as the files kept in
// model/testdata/golden hold them (taken from the forms the blocks' own streaming wrote before
// their tables declared them).
TEST_F(Blocks, StoredFormsMatchTheGoldenFiles) {
  // Each helper returns a closure that builds and saves its block later, in the loop. The capture
  // is by value because the helper's parameters no longer exist by then.
  auto position = [](double left, double top) {
    return [=] {
      auto b = NewBlock<TQZModelNodePosition>();
      b->SetPosition(left, top);
      return Saved(PersistOf(b.get()).get());
    };
  };
  // The arguments are edges, not a size: rect(1, 2, 11, 32.5) stores Width 10 and Height 30.5.
  auto rect = [](double left, double top, double right, double bottom) {
    return [=] {
      auto b = NewBlock<TQZBlockRect>();
      b->SetBounds(left, top, right, bottom);
      return Saved(PersistOf(b.get()).get());
    };
  };
  // With set false the other arguments are ignored and the block is saved as constructed, which is
  // how comment_new differs from comment_defaults.
  auto comment = [](bool set, double left, double top, double width, double height, bool expanded,
                    bool visible) {
    return [=] {
      auto b = NewBlock<TQZModelNodeComment>();
      if (set) b->SetParams(left, top, width, height, expanded, visible);
      return Saved(PersistOf(b.get()).get());
    };
  };
  // Every closure has its own type, so std::function is what lets them share one table.
  const struct {
    const char* Name;
    std::function<Ref<IQZConfig>()> Save;
  } cases[] = {
      {"position_zero", position(0, 0)},
      {"position", position(-3, 7.25)},
      {"rect_zero", rect(0, 0, 0, 0)},
      {"rect", rect(1, 2, 11, 32.5)},
      {"comment_new", comment(false, 0, 0, 0, 0, true, true)},
      {"comment_defaults", comment(true, 80, -80, 100, 64, true, true)},
      {"comment", comment(true, 1.5, -2, 300, 40.25, false, false)},
  };
  for (const auto& c : cases) {
    Ref<IQZConfig> saved = c.Save();
    // The row name is part of the file name: "rect" is compared with blocks_rect.xml and
    // blocks_rect.bin. Renaming a row means renaming both files.
    const std::string base = std::string("model/testdata/golden/blocks_") + c.Name;
    EXPECT_TRUE(testing::MatchesGolden(base + ".xml", XmlOf(saved.get()))) << c.Name;
    EXPECT_TRUE(testing::MatchesGolden(base + ".bin", BinaryOf(saved.get()))) << c.Name;
  }
}

// ---------------------------------------------------------------------------------------
// Annotations.

// A workflow as the annotations see it: a scope, a backup service, and a record of the
// annotation changes it was told about.
class TTestWorkFlow : public TQZImplements<TQZInterfacedObject, IQZInterfacesScopeContainer,
                                           IQZModelAnnotationsOwner> {
  QZ_CLASS(TTestWorkFlow, TQZInterfacedObject)

 public:
  TTestWorkFlow()
      : Scope(TQZInterfacesScope::Create(nullptr)), Service(Make<TQZConfigBackupService>()) {}
  // Members would otherwise be destroyed in reverse order of declaration, with the scope last. The
  // explicit reset lets the scope go while the backup service and the change list still exist.
  ~TTestWorkFlow() override { Scope.reset(); }
  Ref<IQZInterfacesScope> get_Scope() override { return Ref<IQZInterfacesScope>(Scope->AsScope()); }
  Ref<IQZConfigBackupService> GetConfigBackupService() override {
    return Ref<IQZConfigBackupService>(Service.get());
  }
  // Membership is recorded at the moment of the call, because a deleted item has left its
  // collection by the time a test looks at the record.
  void AnnotationChanged(IQZModelAnnotation* annotation, uint8_t syncType) override {
    auto* item = dynamic_cast<TQZModelAnnotation*>(annotation);
    Changes.push_back({annotation, syncType, item && item->Collection() != nullptr});
  }

  struct Change {
    // A plain pointer, compared for identity only. It does not keep the annotation alive, so a
    // test that compares it holds its own Ref.
    IQZModelAnnotation* Annotation;
    uint8_t SyncType;
    bool InCollection;
  };
  Owned<TQZInterfacesScope> Scope;
  Ref<TQZConfigBackupService> Service;
  std::vector<Change> Changes;
};

// Counts the change reports of the items.
class TCountingAnnotations : public TQZModelAnnotations {
  QZ_CLASS(TCountingAnnotations, TQZModelAnnotations)

 public:
  using TQZModelAnnotations::TQZModelAnnotations;
  void Update(TQZBaseCollectionItem* item) override {
    // An update that names no item is passed on but not counted. The inherited call follows in
    // both cases, so counting does not change how the collection behaves.
    if (item) ++ItemUpdates;
    TQZModelAnnotations::Update(item);
  }
  int ItemUpdates = 0;
};

// Records what the backup service captured, and whether the annotation was still in its
// collection at that moment.
struct TCapture {
  TGUID Kind;
  // The identity pointer of the annotation, without a reference; null when the captured instance
  // is not an annotation.
  IUnknown* Instance;
  bool InCollection;
};
// Global because the backup service creates the managers from their registered class and the tests
// never hold one. The fixture clears it before each test.
std::vector<TCapture> gCaptures;

void RecordCapture(const TGUID& kind, IQZConfigPersistEx* instance) {
  auto* item = dynamic_cast<TQZModelAnnotation*>(instance);
  gCaptures.push_back(
      {kind, item ? item->GetUnknownEntry() : nullptr, item && item->Collection() != nullptr});
}

class TAddManager : public TQZCustomBackupManager {
  QZ_CLASS(TAddManager, TQZCustomBackupManager)

 public:
  bool InitializeBackup(IQZConfigPersistEx* instance, std::string_view caption) override {
    // When the inherited initialisation declines, nothing is recorded, so gCaptures holds accepted
    // captures only.
    if (!TQZCustomBackupManager::InitializeBackup(instance, caption)) return false;
    RecordCapture(IQZAddAnnotationBackupManager::IID, instance);
    return true;
  }
  // No test here rolls back, so an empty result is enough.
  Ref<IQZConfigBackupManager> RollBack() override { return {}; }
};

class TDeleteManager : public TQZCustomBackupManager {
  QZ_CLASS(TDeleteManager, TQZCustomBackupManager)

 public:
  bool InitializeBackup(IQZConfigPersistEx* instance, std::string_view caption) override {
    if (!TQZCustomBackupManager::InitializeBackup(instance, caption)) return false;
    // Apart from the kind recorded here this manager equals TAddManager; the kind tells a test
    // which of the two the collection asked for.
    RecordCapture(IQZDeleteAnnotationBackupManager::IID, instance);
    return true;
  }
  Ref<IQZConfigBackupManager> RollBack() override { return {}; }
};

// A service the workflow's scope offers.
class TScopeService : public TQZImplements<TQZInterfacedObject, IQZBackupContext> {
  QZ_CLASS(TScopeService, TQZInterfacedObject)
};

// A workflow and a collection owned by it, made anew for each test. The two hold on to each other
// only from the collection's side, by a plain pointer, which fixes the order in TearDown.
class Annotations : public Blocks {
 protected:
  void SetUp() override {
    gCaptures.clear();
    fWorkFlow = Make<TTestWorkFlow>();
    // The workflow is complete when it is passed as owner, so the constructor's cast to
    // IQZModelAnnotationsOwner finds it.
    fAnnotations = NewOwned<TCountingAnnotations>(fWorkFlow.get());
  }
  void TearDown() override {
    // The collection and its items keep plain pointers to the workflow and must be gone before the
    // last reference to it is dropped.
    fAnnotations.reset();
    fWorkFlow = nullptr;
  }
  // Not part of SetUp, because the test of the failing backup needs a service that knows no
  // manager for the add kind.
  void RegisterManagers() {
    fWorkFlow->Service->RegisterManagerClass(IQZAddAnnotationBackupManager::IID,
                                             TQZBackupManagerClass::Of<TAddManager>());
    fWorkFlow->Service->RegisterManagerClass(IQZDeleteAnnotationBackupManager::IID,
                                             TQZBackupManagerClass::Of<TDeleteManager>());
  }
  IQZModelAnnotations* Intf() { return static_cast<IQZModelAnnotations*>(fAnnotations.get()); }

  Ref<TTestWorkFlow> fWorkFlow;
  Owned<TCountingAnnotations> fAnnotations;
};

TEST_F(Annotations, AdditionsAndDeletionsAreToldToTheWorkFlow) {
  EXPECT_EQ(fAnnotations->WorkFlow(), static_cast<IQZModelAnnotationsOwner*>(fWorkFlow.get()));
  Ref<IQZModelAnnotation> a = Intf()->get_Add();
  Ref<IQZModelAnnotation> b = Intf()->AddModelAnnotation(false);
  // ASSERT rather than EXPECT, since the lines below index the vector.
  ASSERT_EQ(fWorkFlow->Changes.size(), 2u);
  EXPECT_EQ(fWorkFlow->Changes[0].Annotation, a.get());
  EXPECT_EQ(fWorkFlow->Changes[0].SyncType, 0);
  EXPECT_EQ(fWorkFlow->Changes[1].Annotation, b.get());
  EXPECT_EQ(fAnnotations->Count(), 2);
  EXPECT_EQ(fWorkFlow->Service->get_UndoPointsCount(), 0);  // no backup without the flag
  EXPECT_EQ(dynamic_cast<TQZModelAnnotation*>(a.get())->WorkFlow(),
            static_cast<IQZModelAnnotationsOwner*>(fWorkFlow.get()));

  fWorkFlow->Changes.clear();
  // The Ref in a outlives the removal, so its pointer can still be compared with the recorded one.
  Intf()->Delete(a.get(), false);
  // Told while the annotation is still in the collection, and only once.
  ASSERT_EQ(fWorkFlow->Changes.size(), 1u);
  EXPECT_EQ(fWorkFlow->Changes[0].Annotation, a.get());
  EXPECT_EQ(fWorkFlow->Changes[0].SyncType, 2);
  EXPECT_TRUE(fWorkFlow->Changes[0].InCollection);
  EXPECT_EQ(fAnnotations->Count(), 1);

  // The collection's own index form deletes as well.
  Intf()->get_Add();
  // Drops the report of the addition just made, so that only the deletion is counted.
  fWorkFlow->Changes.clear();
  // After a was deleted the list is b and the new item, so index 1 is the new one and b stays for
  // the next call.
  fAnnotations->Delete(1);
  ASSERT_EQ(fWorkFlow->Changes.size(), 1u);
  EXPECT_EQ(fWorkFlow->Changes[0].SyncType, 2);
  fAnnotations->Delete(b.get(), false);
  EXPECT_EQ(fAnnotations->Count(), 0);

  // Moving an item within the collection tells nothing.
  Intf()->get_Add();
  Intf()->get_Add();
  fWorkFlow->Changes.clear();
  fAnnotations->Move(0, 1);
  EXPECT_TRUE(fWorkFlow->Changes.empty());

  // A collection outside a workflow tells nobody.
  Owned<TQZModelAnnotations> loose = NewOwned<TQZModelAnnotations>();
  EXPECT_EQ(loose->WorkFlow(), nullptr);
  Ref<IQZModelAnnotation> c = static_cast<IQZModelAnnotations*>(loose.get())->get_Add();
  EXPECT_EQ(dynamic_cast<TQZModelAnnotation*>(c.get())->WorkFlow(), nullptr);
  // Without a workflow there is no backup service to record into.
  EXPECT_EQ(
      ErrorOf([&] { static_cast<IQZModelAnnotations*>(loose.get())->AddModelAnnotation(true); }),
      "WorkFlow parameter of BackupService method must be initialized");
  // Only c is left: the failed call adds nothing that stays.
  EXPECT_EQ(loose->Count(), 1);
}

TEST_F(Annotations, TheScopeOfAnAnnotationHangsBelowTheWorkFlowScope) {
  auto service = Make<TScopeService>();
  // The service goes into the workflow's scope alone. When the annotation's scope finds it below,
  // the lookup must have gone on to the parent.
  fWorkFlow->Scope->Add(static_cast<IQZBackupContext*>(service.get()));

  Ref<IQZModelAnnotation> a = Intf()->get_Add();
  Ref<IQZInterfacesScope> scope = a.As<IQZInterfacesScopeContainer>()->get_Scope();
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->get_Parent().get(), fWorkFlow->Scope->AsScope());
  Ref<IUnknown> found;
  EXPECT_TRUE(scope->FindObject(IQZBackupContext::IID, found));
  // The scope's owner is the annotation itself.
  EXPECT_TRUE(scope->FindObject(IQZModelAnnotation::IID, found));
  EXPECT_EQ(found.As<IQZModelAnnotation>().get(), a.get());

  // An annotation made outside a collection has a scope without parent until it joins one.
  Ref<TQZModelAnnotation> detached = TQZIntfCollectionItem::CreateDetached<TQZModelAnnotation>();
  // The constructor path already provides a scope, so get_Scope has one to hand out before any
  // collection is set.
  ASSERT_TRUE(detached->Scope());
  EXPECT_FALSE(detached->get_Scope()->get_Parent());
}

TEST_F(Annotations, StyleAndTextReportChangesOnlyWhenTheyChange) {
  Ref<IQZModelAnnotation> a = Intf()->get_Add();
  // Adding the item may have been counted too, so counting starts here.
  fAnnotations->ItemUpdates = 0;
  // 0 and the empty text are what a new annotation holds, so neither call changes anything.
  a->set_StyleNum(0);
  a->set_Text("");
  EXPECT_EQ(fAnnotations->ItemUpdates, 0);
  a->set_StyleNum(3);
  a->set_Text("Note");
  EXPECT_EQ(fAnnotations->ItemUpdates, 2);
  EXPECT_EQ(a->get_StyleNum(), 3);
  EXPECT_EQ(a->get_Text(), "Note");

  fAnnotations->ItemUpdates = 0;
  a->SetParams(0, 0, 0, 0, 3, "Note");  // all equal
  EXPECT_EQ(fAnnotations->ItemUpdates, 0);
  a->SetParams(0, 0, 0, 0, 3, "Other");  // only the text
  EXPECT_EQ(fAnnotations->ItemUpdates, 1);
  // Five of the six values change in one call, yet the counter rises only from 1 to 2; separate
  // setters would report style and text one by one.
  a->SetParams(1, 2, 3, 4, 5, "Other");
  EXPECT_EQ(fAnnotations->ItemUpdates, 2);
  Ref<IQZBlockRect> rect = a->get_Position();
  EXPECT_EQ(rect->get_Left(), 1);
  EXPECT_EQ(rect->get_Top(), 2);
  EXPECT_EQ(rect->get_Width(), 3);
  EXPECT_EQ(rect->get_Height(), 4);
  EXPECT_EQ(a->get_StyleNum(), 5);

  // The rectangle is the annotation's own: a change through it is not reported.
  rect->SetPosition(7, 8);
  EXPECT_EQ(fAnnotations->ItemUpdates, 2);
  EXPECT_EQ(a->get_Position()->get_Left(), 7);
  // Left and Top were last changed through the rectangle, without a report. SetParams compares
  // with what the rectangle holds now, finds 7, 8, 3, 4 equal, and stays silent.
  a->SetParams(7, 8, 3, 4, 5, "Other");
  EXPECT_EQ(fAnnotations->ItemUpdates, 2);
}

TEST_F(Annotations, AddingWithBackupLeavesOneBackupPoint) {
  RegisterManagers();
  Ref<IQZModelAnnotation> a = Intf()->AddModelAnnotation(true);
  ASSERT_TRUE(a);
  EXPECT_EQ(fAnnotations->Count(), 1);
  // One undo point, however many captures were taken for it.
  EXPECT_EQ(fWorkFlow->Service->get_UndoPointsCount(), 1);
  // The point was captured when the cookie was opened, and once more when it was released.
  ASSERT_FALSE(gCaptures.empty());
  for (const TCapture& c : gCaptures) {
    EXPECT_EQ(c.Kind, IQZAddAnnotationBackupManager::IID);
    EXPECT_EQ(c.Instance, dynamic_cast<TQZModelAnnotation*>(a.get())->GetUnknownEntry());
    // The annotation is already an item when the cookie is opened, and still one when it is
    // released.
    EXPECT_TRUE(c.InCollection);
  }
  ASSERT_EQ(fWorkFlow->Changes.size(), 1u);
  EXPECT_EQ(fWorkFlow->Changes[0].SyncType, 0);
}

TEST_F(Annotations, AFailingBackupTakesTheNewAnnotationBackAndPassesTheErrorOn) {
  // No manager registered for the add kind: the cookie cannot be opened.
  EXPECT_EQ(ErrorOf([&] { Intf()->AddModelAnnotation(true); }),
            "Class not registered for \"{37A7CC73-C1D4-49FD-82E1-E3C3CE3E9774}\" identifier");
  // The annotation was added before the cookie was asked for, so an empty collection means that it
  // was disposed again.
  EXPECT_EQ(fAnnotations->Count(), 0);
  EXPECT_EQ(fWorkFlow->Service->get_UndoPointsCount(), 0);
  // The workflow saw it come and go.
  ASSERT_EQ(fWorkFlow->Changes.size(), 2u);
  EXPECT_EQ(fWorkFlow->Changes[0].SyncType, 0);
  EXPECT_EQ(fWorkFlow->Changes[1].SyncType, 2);
}

TEST_F(Annotations, DeletingWithBackupRecordsThePointFirst) {
  RegisterManagers();
  Ref<IQZModelAnnotation> a = Intf()->get_Add();
  // A second annotation that is not deleted, so the count below must be 1 and not 0.
  Intf()->get_Add();
  Intf()->Delete(a.get(), true);
  EXPECT_EQ(fAnnotations->Count(), 1);
  EXPECT_EQ(fWorkFlow->Service->get_UndoPointsCount(), 1);
  // Deleting records its point once, unlike an addition, whose cookie captures on opening and on
  // release.
  ASSERT_EQ(gCaptures.size(), 1u);
  EXPECT_EQ(gCaptures[0].Kind, IQZDeleteAnnotationBackupManager::IID);
  // Captured while still an item, which shows that the point is recorded ahead of the removal.
  EXPECT_TRUE(gCaptures[0].InCollection);

  // An annotation of another collection is refused before anything is recorded.
  Owned<TQZModelAnnotations> other = NewOwned<TQZModelAnnotations>();
  Ref<IQZModelAnnotation> foreign = static_cast<IQZModelAnnotations*>(other.get())->get_Add();
  EXPECT_EQ(ErrorOf([&] { Intf()->Delete(foreign.get(), true); }),
            "The processed item does not belong to the specified list");
  // Still the one point of the first deletion.
  EXPECT_EQ(fWorkFlow->Service->get_UndoPointsCount(), 1);
  EXPECT_EQ(other->Count(), 1);
}

TEST_F(Annotations, TheyAreStoredWithTheirKeysStyleTextAndPosition) {
  Ref<IQZModelAnnotation> a = Intf()->get_Add();
  // Non-ASCII letters plus the characters XML has to escape inside an attribute: angle brackets,
  // an ampersand and quotation marks. The text is compared again after loading.
  a->SetParams(10, 20, 200, 50, 2, "Первая <заметка> & \"кавычки\"");
  Ref<IQZModelAnnotation> b = Intf()->get_Add();  // all zero, empty text
  Ref<IQZConfig> config = Saved(static_cast<IQZConfigPersistEx*>(fAnnotations.get()));
  const std::string xml = XmlOf(config.get());
  // Searching from the first item on keeps attributes of the enclosing element out of the
  // positions. If no item was written, find returns npos and substr throws.
  const std::string item = xml.substr(xml.find("<Item "));
  // Keys first, then the style and the text, then the rectangle as a child.
  const size_t guid = item.find("Guid="), id = item.find("ID="),
               style = item.find("StyleNum=\"2\""), text = item.find("Text=\""),
               position = item.find("<Position Left=\"10\"");
  // The search is case-sensitive, so "ID=" does not match inside "Guid=".
  EXPECT_LT(guid, id) << xml;
  EXPECT_LT(id, style) << xml;
  EXPECT_LT(style, text) << xml;
  EXPECT_LT(text, position) << xml;
  // The second one stores its zero style and empty text (no defaults) and its rectangle.
  EXPECT_NE(xml.find("StyleNum=\"0\" Text=\"\">"), std::string::npos) << xml;
  // Left and Top equal their default of 0 and are omitted, while the size has no default and is
  // written.
  EXPECT_NE(xml.find("<Position Width=\"0\" Height=\"0\"/>"), std::string::npos) << xml;

  Ref<IQZConfigSchemeType> type =
      static_cast<IQZConfigPersistEx*>(fAnnotations.get())->get_SchemeType();
  const std::string bin = BinaryOf(config.get());
  for (bool binary : {false, true}) {
    // A workflow of its own for each pass, so that Changes counts the additions of this load only.
    // It is declared before the collection and therefore destroyed after it.
    auto workflow = Make<TTestWorkFlow>();
    Owned<TQZModelAnnotations> loaded = NewOwned<TQZModelAnnotations>(workflow.get());
    Ref<IQZConfig> read = binary ? ParseBinary(type.get(), bin) : ParseXml(type.get(), xml);
    read->ReadObject("Root", static_cast<IQZConfigPersist*>(loaded.get()));
    ASSERT_EQ(loaded->Count(), 2);
    TQZModelAnnotation* first = loaded->AnnotationItem(0);
    // The stored key is taken over on loading; a newly generated one would also break the
    // comparison of the second save.
    EXPECT_EQ(first->Guid(), dynamic_cast<TQZModelAnnotation*>(a.get())->Guid());
    EXPECT_EQ(first->GetText(), a->get_Text());
    EXPECT_EQ(first->GetStyleNum(), 2);
    EXPECT_EQ(first->Position()->GetWidth(), 200);
    // Loaded annotations join the workflow as added ones do.
    EXPECT_EQ(workflow->Changes.size(), 2u);
    EXPECT_EQ(first->get_Scope()->get_Parent().get(), workflow->Scope->AsScope());
    Ref<IQZConfig> again = Saved(static_cast<IQZConfigPersistEx*>(loaded.get()));
    if (binary) {
      EXPECT_EQ(BinaryOf(again.get()), bin);
    } else {
      EXPECT_EQ(XmlOf(again.get()), xml);
    }
  }
}

TEST_F(Annotations, AnAnnotationStoredWithoutPositionLoadsAnAllZeroRectangle) {
  Ref<IQZModelAnnotation> a = Intf()->get_Add();
  // Every value is set to something else first, so the zeros found below come from the load and
  // not from a new annotation.
  a->SetParams(1, 2, 3, 4, 1, "x");
  Ref<IQZConfigSchemeType> type = a.As<IQZConfigPersistEx>()->get_SchemeType();
  Ref<IQZConfig> config = ParseXml(type.get(), "<Root StyleNum=\"7\" Text=\"y\"/>");
  config->ReadObject("Root", a.As<IQZConfigPersist>().get());
  double l, t, r, b;
  // False stands for all four values being 0, so the old 1, 2, 3, 4 did not survive the absent
  // element.
  EXPECT_FALSE(a->get_Position()->GetBounds(l, t, r, b));
  EXPECT_EQ(a->get_StyleNum(), 7);
  EXPECT_EQ(a->get_Text(), "y");
}

}  // namespace
}  // namespace qz
