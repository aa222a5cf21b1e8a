/*
 * Drives TQZConfigBackupService with fake documents and fake managers, so each check compares
 * plain text values instead of real workflow state. A test edits a document through Edit, which
 * records a point holding the old value, and then rolls points back; the manager writes the old
 * value into the document and hands back a manager for the opposite direction. The documents
 * append to one shared log, which shows the order of restores across them, while Names turns a
 * stack into a string such as "paste[x,y]". Switches on a document make capture or rollback fail
 * in a chosen way. The last tests cover containers left open by failed operations and lock counts
 * changed from several threads.
 */
#include "config/config_backup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config/load_config_context.h"
#include "config/scheme_model.h"
#include "core/base/types.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/errors/queued_exceptions.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Both this kind and the next are registered with TFakeManager in SetUp. The other two are not, so
// a service knows them only after a test registers them.
constexpr TGUID kEditKind = Guid("{61286C65-3508-4767-AD76-F604287C7931}");
constexpr TGUID kOtherKind = Guid("{02195E6F-8D05-4C15-A0C9-1A72AE7A65E9}");
constexpr TGUID kUnknownKind = Guid("{883B68D7-92B7-4540-81F1-C423E6A47BBC}");
constexpr TGUID kGlobalKind = Guid("{6139D180-6AA1-481E-8B9B-173F20955688}");

// An edited object: one text value; the fakes below capture and restore it.
class TFakeDoc : public TQZImplements<TQZCustomInterfacedObject, IQZConfigPersistEx> {
  QZ_CLASS(TFakeDoc, TQZCustomInterfacedObject)

 public:
  TFakeDoc(std::string name, std::vector<std::string>* log) : Name(std::move(name)), Log(log) {}
  void Load(IQZConfigReaderElement*) override {}
  void Save(IQZConfigWriterElement*) override {}
  Ref<IQZConfigSchemeType> get_SchemeType() override { return {}; }

  std::string Name;
  std::string Value;
  // Uncounted pointer to the fixture's log; the log has to outlive the document and any manager or
  // handler that still writes through it.
  std::vector<std::string>* Log;
  // These switches are read at the moment of capture or rollback, so a test can flip them after
  // the point has been recorded.
  bool FailInit = false;
  bool ThrowInit = false;
  // Rollback yields no manager and leaves Value as it was, which the service reports as a failed
  // restore.
  bool RollBackNil = false;
  bool RollBackThrows = false;
  // Rollback reports a message but goes on and succeeds, unlike the two switches before it.
  bool QueueOnRollBack = false;
  bool DeferOnRollBack = false;
};

// Captures Value and swaps it back on rollback. With Value "" at capture and "a1" after the edit,
// RollBack writes "" and returns a manager holding "a1", which is what a later redo writes.
class TFakeManager : public TQZCustomBackupManager {
  QZ_CLASS(TFakeManager, TQZCustomBackupManager)

 public:
  bool InitializeBackup(IQZConfigPersistEx* instance, std::string_view caption) override {
    // The base answers false for a nil instance, which keeps the dereferences below from being
    // reached without a document.
    if (!TQZCustomBackupManager::InitializeBackup(instance, caption)) return false;
    fDoc = Ref<TFakeDoc>(dynamic_cast<TFakeDoc*>(instance));
    // Raising is tested before the plain refusal, so ThrowInit wins when both are set. In either
    // case fSaved is not filled.
    if (fDoc->ThrowInit) CreateError("capture failed")->Raise();
    if (fDoc->FailInit) return false;
    fSaved = fDoc->Value;
    return true;
  }
  std::string GetDefaultCaption(IQZConfigPersistEx* instance) override {
    return "Edit " + dynamic_cast<TFakeDoc*>(instance)->Name;
  }
  Ref<IQZConfigBackupManager> RollBack() override {
    // Logged ahead of the failure switches, so a rollback that fails afterwards still leaves an
    // entry.
    fDoc->Log->push_back(fDoc->Name + "=" + fSaved);
    if (fDoc->QueueOnRollBack) QueueOrRaise(*CreateError("minor restore problem"), false);
    if (fDoc->DeferOnRollBack) {
      // The handler holds its own counted reference, since it may run after this manager has been
      // released.
      Ref<TFakeDoc> doc = fDoc;
      AddConfigLoadedHandler([doc] { doc->Log->push_back(doc->Name + " loaded"); }, epPriority0);
    }
    // Both failure exits come before Value is written, so a failed rollback leaves the document in
    // its edited state.
    if (fDoc->RollBackThrows) CreateErrorFmt("cannot restore %s", {fDoc->Name})->Raise();
    if (fDoc->RollBackNil) return {};
    auto back = Make<TFakeManager>();
    back->fDoc = fDoc;
    // Has to be read before the next line overwrites Value; the other way round, redo would write
    // the undone value again.
    back->fSaved = fDoc->Value;
    fDoc->Value = fSaved;
    return Ref<IQZConfigBackupManager>(back.get());
  }

 private:
  Ref<TFakeDoc> fDoc;
  std::string fSaved;
};

// The display names of a list; a container as "name[child,child]".
std::string Names(IQZConfigBackupPoints* list) {
  std::string s;
  for (int32_t i = 0; i < list->get_Count(); ++i) {
    Ref<IQZConfigBackupPoint> p = list->getItem(i);
    if (i) s += ",";
    s += p->get_DisplayName();
    auto* obj = dynamic_cast<TQZConfigBackupPoint*>(p.get());
    // IsContainer is asked on the point class, hence the cast. A container without points still
    // shows its brackets, as in "paste[]", which tells it apart from a plain point.
    if (obj && obj->IsContainer()) s += "[" + Names(p->get_SubItems().get()) + "]";
  }
  return s;
}

// The message of the aggregate body raises, followed by the messages of its items.
template <class F>
std::vector<std::string> AggregateMessages(F&& body) {
  try {
    body();
  } catch (const EQZAggregateException& e) {
    std::vector<std::string> r{e.Message()};
    for (int32_t i = 0; i < e.Count(); ++i) r.push_back(e.GetItem(i)->Message());
    return r;
  }
  // Empty means that body raised nothing; an exception of another type passes through to the test.
  return {};
}

// The messages body reports without raising, collected by a queued-exception block.
template <class F>
std::vector<std::string> QueuedMessages(F&& body) {
  std::vector<std::string> messages;
  try {
    // The block gathers what body queues and raises it as one aggregate at the end. Nothing queued
    // means no aggregate, and so an empty result.
    RunQueued(qeaRaise, "queued", body, true);
  } catch (const EQZAggregateException& e) {
    for (const ExceptionPtr& item : e.Items()) messages.push_back(item->Message());
  }
  return messages;
}

// Gives every test a new service with its own class table and two documents that write to the same
// log.
class ConfigBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One test calls this again in a loop to start over. It replaces the service and the documents
    // but does not empty the log.
    service = Make<TQZConfigBackupService>();
    service->RegisterManagerClass(kEditKind, TQZBackupManagerClass::Of<TFakeManager>());
    service->RegisterManagerClass(kOtherKind, TQZBackupManagerClass::Of<TFakeManager>());
    a = Make<TFakeDoc>("a", &log);
    b = Make<TFakeDoc>("b", &log);
  }

  // Records a point for doc, then changes its value.
  void Edit(TFakeDoc* doc, std::string value, std::string_view caption = {}) {
    // The point comes first because the manager captures Value as it stands now; after the
    // assignment it would record the new value and undo would change nothing.
    service->CreateBackupPoint(doc, kEditKind, caption);
    doc->Value = std::move(value);
  }
  // Only lists the stack as text, oldest point first, and rolls nothing back; the same goes for
  // Redo below.
  std::string Undo() { return Names(service->get_UndoStack().get()); }
  std::string Redo() { return Names(service->get_RedoStack().get()); }
  // The pointer is uncounted: once the point is undone or trimmed it must not be used unless a Ref
  // was taken.
  TQZConfigBackupPoint* UndoPoint(int32_t i) { return service->UndoTree()->Points()->Item(i); }

  // Declared before the service and the documents so that it is destroyed after them, as they hold
  // a bare pointer to it.
  std::vector<std::string> log;
  Ref<TQZConfigBackupService> service;
  Ref<TFakeDoc> a, b;
};

TEST_F(ConfigBackupTest, UndoAndRedoWalkTheHistoryInOrder) {
  EXPECT_EQ(service->Limit(), 100);
  EXPECT_FALSE(service->get_IsUndoPossible());
  service->UndoBackupHistory();  // nothing to undo: nothing happens
  EXPECT_TRUE(log.empty());

  // The three points capture "" for a, "" for b and "a1" for a, in that order; these are the
  // values the log shows below, last one first.
  Edit(a.get(), "a1", "first");
  Edit(b.get(), "b1");  // caption from the manager
  Edit(a.get(), "a2", "third");
  EXPECT_EQ(Undo(), "first,Edit b,third");
  EXPECT_TRUE(service->get_IsUndoPossible());
  EXPECT_EQ(service->get_UndoPointsCount(), 3);

  // Without a target just the last point is rolled back, here from "a2" to "a1".
  service->UndoBackupHistory();
  EXPECT_EQ(a->Value, "a1");
  EXPECT_EQ(Undo(), "first,Edit b");
  EXPECT_EQ(Redo(), "third");

  // Undo down to a given point: the later points go first; redo ends with the earliest.
  service->UndoBackupHistory(UndoPoint(0));
  EXPECT_EQ(a->Value, "");
  EXPECT_EQ(b->Value, "");
  EXPECT_EQ(log, (std::vector<std::string>{"a=a1", "b=", "a="}));
  // Each undone point is appended to the redo list, so that list runs backwards in time and its
  // last entry is the next one to redo.
  EXPECT_EQ(Redo(), "third,Edit b,first");
  EXPECT_FALSE(service->get_IsUndoPossible());

  // Redo without a point re-applies the earliest undone edit.
  service->RedoBackupHistory();
  EXPECT_EQ(a->Value, "a1");
  EXPECT_EQ(Undo(), "first");
  // The redo list is now "third,Edit b". Aiming at item 0 takes "Edit b" first and then "third",
  // which puts the edits back in their original order.
  service->RedoBackupHistory(service->RedoTree()->Points()->Item(0));
  EXPECT_EQ(a->Value, "a2");
  EXPECT_EQ(b->Value, "b1");
  EXPECT_EQ(Undo(), "first,Edit b,third");
  EXPECT_FALSE(service->get_IsRedoPossible());
}

TEST_F(ConfigBackupTest, UndoWithoutRedoLeavesTheRedoListAlone) {
  Edit(a.get(), "a1", "x");
  // The second argument drops the manager the rollback yields: the value is restored, but there is
  // nothing to redo.
  service->UndoBackupHistory(nullptr, true);
  EXPECT_EQ(a->Value, "");
  EXPECT_EQ(Undo(), "");
  EXPECT_EQ(Redo(), "");
}

// The redo list goes even when no point results, be it a refused capture or a class identifier
// that raises.
TEST_F(ConfigBackupTest, AnyNewPointClearsTheRedoList) {
  const std::string unknown =
      "Class not registered for \"" + GuidToString(kUnknownKind) + "\" identifier";
  const struct {
    const char* name;
    std::function<void()> create;
    std::string raised;
  } cases[] = {
      {"recorded", [this] { Edit(b.get(), "b1", "new"); }, testing::kNoError},
      {"init fails",
       [this] {
         b->FailInit = true;
         Edit(b.get(), "b1", "new");
       },
       testing::kNoError},
      {"unknown class", [this] { service->CreateBackupPoint(b.get(), kUnknownKind); }, unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a redo entry of its own. The lambdas reach b through this, so they act on
    // the document made here and not on that of the previous case.
    SetUp();
    Edit(a.get(), "a1", "x");
    service->UndoBackupHistory();
    ASSERT_EQ(Redo(), "x");
    EXPECT_EQ(ErrorOf(c.create), c.raised);
    EXPECT_EQ(Redo(), "");
  }
}

TEST_F(ConfigBackupTest, CaptureFailuresAreReportedWithoutRaising) {
  EXPECT_EQ(QueuedMessages([&] { service->CreateBackupPoint(nullptr, kEditKind, "x"); }),
            std::vector<std::string>{"AInstance parameter of "
                                     "TQZConfigBackupService.DoCreateBackupPoint method must be "
                                     "initialized"});
  a->FailInit = true;
  EXPECT_EQ(QueuedMessages([&] { service->CreateBackupPoint(a.get(), kEditKind, "cap"); }),
            std::vector<std::string>{"Backup point initialization error: \"cap\""});
  a->FailInit = false;
  // A raised capture error ends in the same report as a plain refusal. The report quotes the
  // caption as it was passed, here empty, and not the manager's default.
  a->ThrowInit = true;
  EXPECT_EQ(QueuedMessages([&] { service->CreateBackupPoint(a.get(), kEditKind); }),
            std::vector<std::string>{"Backup point initialization error: \"\""});
  // Outside a block the report is logged, not raised.
  EXPECT_EQ(ErrorOf([&] { service->CreateBackupPoint(a.get(), kEditKind); }), testing::kNoError);
  EXPECT_EQ(service->get_UndoPointsCount(), 0);

  // An instance must be persistent.
  auto plain = Make<TQZInterfacedObject>();
  // In contrast to a failed capture, an object lacking the interface raises at once, outside any
  // queued block.
  EXPECT_EQ(ErrorOf([&] { service->CreateBackupPoint(plain.get(), kEditKind); }),
            "Interface with " + GuidToString(IQZConfigPersistEx::IID) +
                " identifier not supported by the object");
}

// Trimming runs before the new point is added and goes on until fewer than Limit remain. With a
// limit of 1 the list is emptied of unlocked points, so p2 ends up alone.
TEST_F(ConfigBackupTest, TrimmingKeepsLockedPoints) {
  service->SetLimit(1);
  Edit(a.get(), "a1", "p1");
  Edit(a.get(), "a2", "p2");
  EXPECT_EQ(Undo(), "p2");

  Ref<IQZCustomBackupPointCookie> cookie;
  service->CreateBackupPointCookie(b.get(), kEditKind, cookie, "locked");
  Ref<IQZEndOperationDelegate> endOp;
  service->CreateBackupPointDelegate(b.get(), kEditKind, endOp, "delegated");
  // Both earlier points are locked, one by its cookie and one by its delegate, so the list grows
  // to three in spite of the limit of 1.
  Edit(a.get(), "a3", "p3");
  EXPECT_EQ(Undo(), "locked,delegated,p3");
  EXPECT_EQ(cookie->get_PointOwner()->get_DisplayName(), "locked");

  // Dropping the cookie and the delegate gives up their locks, so the next edit can trim all three
  // older points at once.
  cookie = nullptr;
  endOp = nullptr;
  Edit(a.get(), "a4", "p4");
  EXPECT_EQ(Undo(), "p4");

  service->SetLimit(3);
  Edit(a.get(), "a5", "p5");
  Edit(a.get(), "a6", "p6");
  // The list holds p4, p5 and p6 here; p4 alone has to go to bring it below 3 before p7 is added.
  Edit(a.get(), "a7", "p7");
  EXPECT_EQ(Undo(), "p5,p6,p7");
}

TEST_F(ConfigBackupTest, ContainersGroupPointsForUndoAndRedo) {
  Ref<IQZBackupContainerCookie> container;
  service->StartBackupContainer("paste", container);
  ASSERT_TRUE(container);
  Edit(a.get(), "a1", "x");
  Edit(b.get(), "b1", "y");
  EXPECT_EQ(Undo(), "paste[x,y]");

  // Undo while the container is open would delete the current point.
  EXPECT_EQ(AggregateMessages([&] { service->UndoBackupHistory(); }),
            (std::vector<std::string>{"Errors occurred during recovery",
                                      "Attempt to delete the current backup point: \"paste\""}));
  EXPECT_EQ(Undo(), "paste[]");  // its points were restored and recorded for redo
  // Inside the redo container the points stand in the order they were undone, y before x, so a
  // redo from the end applies x first.
  EXPECT_EQ(Redo(), "paste[y,x]");

  // Finishing clears the reference passed in, so the caller is left without a cookie to a closed
  // container.
  service->FinishBackupContainer(container);
  EXPECT_FALSE(container);
  EXPECT_EQ(Undo(), "");  // an empty container goes when it is finished

  service->RedoBackupHistory();
  EXPECT_EQ(a->Value, "a1");
  EXPECT_EQ(b->Value, "b1");
  EXPECT_EQ(Undo(), "paste[x,y]");
  service->UndoBackupHistory();
  EXPECT_EQ(a->Value, "");
  EXPECT_EQ(log, (std::vector<std::string>{"b=", "a=", "a=a1", "b=b1", "b=", "a="}));
  EXPECT_EQ(Redo(), "paste[y,x]");
}

TEST_F(ConfigBackupTest, FinishingContainers) {
  Ref<IQZBackupContainerCookie> container;
  service->StartBackupContainer("gone", container);
  Edit(a.get(), "a1", "x");
  // Discarding drops the record and not the edit: a keeps "a1" and no manager is asked to roll
  // back.
  service->FinishBackupContainer(container, true);  // discarded with its points
  EXPECT_EQ(Undo(), "");
  EXPECT_EQ(a->Value, "a1");
  EXPECT_TRUE(log.empty());

  Ref<IQZBackupContainerCookie> none;
  EXPECT_EQ(ErrorOf([&] { service->FinishBackupContainer(none); }),
            "Attempt to complete the operation with null reference to the locked object Cookie");
  auto otherService = Make<TQZConfigBackupService>();
  Ref<IQZBackupContainerCookie> foreign;
  otherService->StartBackupContainer("foreign", foreign);
  EXPECT_EQ(ErrorOf([&] { service->FinishBackupContainer(foreign); }),
            "The locked object Cookie belongs to another object");
  // A refused finish leaves the caller's reference set, so the container can still be finished on
  // the service that owns it.
  EXPECT_TRUE(foreign);
  EXPECT_TRUE(SameInstance(foreign->get_Owner().get(), otherService->GetUnknownEntry()));
}

TEST_F(ConfigBackupTest, RollbackTargetMustBeATopLevelPointOfTheTree) {
  Ref<IQZBackupContainerCookie> container;
  service->StartBackupContainer("c", container);
  Edit(a.get(), "a1", "inner");
  service->FinishBackupContainer(container);
  Edit(b.get(), "b1", "outer");
  service->UndoBackupHistory();
  // After the undo above, the first undo point is the container "c". The Ref keeps the nested
  // point alive whatever the rejected calls do.
  Ref<IQZConfigBackupPoint> inner = UndoPoint(0)->get_SubItems()->getItem(0);
  Ref<IQZConfigBackupPoint> redoPoint = service->get_RedoStack()->getItem(0);

  EXPECT_EQ(ErrorOf([&] { service->UndoBackupHistory(inner.get()); }),
            "Rollback to backup point \"inner\" failed");
  EXPECT_EQ(ErrorOf([&] { service->UndoBackupHistory(redoPoint.get()); }),
            "Rollback to backup point \"outer\" failed");
  // The target is rejected before anything is rolled back, so the list is unchanged after both
  // attempts.
  EXPECT_EQ(Undo(), "c[inner]");
}

TEST_F(ConfigBackupTest, RecoveryErrorsAreRaisedTogether) {
  Edit(a.get(), "a1", "first");
  Edit(b.get(), "b1", "second");
  Edit(a.get(), "a2", "third");
  // Rollback runs third, second, first. The third queues a message yet succeeds, the second yields
  // no manager and ends the run, and the first is not tried.
  b->RollBackNil = true;
  a->QueueOnRollBack = true;

  try {
    service->UndoBackupHistory(UndoPoint(0));
    FAIL() << "no error";
  } catch (const EQZAggregateException& e) {
    EXPECT_EQ(e.Message(), "Errors occurred during recovery");
    ASSERT_EQ(e.Count(), 2);
    EXPECT_EQ(e.GetItem(0)->Message(), "minor restore problem");
    EXPECT_EQ(e.GetItem(1)->Message(), "Failed to restore point: \"second\"");
  }
  // The restored point stays deleted, the failing one and those before it stay.
  EXPECT_EQ(Undo(), "first,second");
  EXPECT_EQ(Redo(), "third");
  // Were the flag left set after an error, the service would go on ignoring new edits.
  EXPECT_FALSE(service->Busy());

  b->RollBackNil = false;
  b->RollBackThrows = true;
  try {
    service->UndoBackupHistory();
    FAIL() << "no error";
  } catch (const EQZAggregateException& e) {
    // A single item, although a still has QueueOnRollBack set: the run stops at b's point before
    // it reaches that of a. The manager's own error text is kept.
    ASSERT_EQ(e.Count(), 1);
    EXPECT_EQ(e.GetItem(0)->Message(), "cannot restore b");
  }
}

TEST_F(ConfigBackupTest, EachPointIsRestoredInItsOwnLoadContext) {
  Edit(a.get(), "a1", "x");
  Edit(b.get(), "b1", "y");
  a->DeferOnRollBack = true;
  b->DeferOnRollBack = true;
  // Handlers deferred by b run before a is restored. With one context around the whole undo, both
  // "loaded" entries would follow "a=".
  service->UndoBackupHistory(UndoPoint(0));
  EXPECT_EQ(log, (std::vector<std::string>{"b=", "b loaded", "a=", "a loaded"}));
}

TEST_F(ConfigBackupTest, UpdateCookiesRecaptureOrCancelThePoint) {
  Ref<IQZBackupPointCookie> cookie;
  service->CreateBackupPointUpdateCookie(a.get(), kEditKind, cookie, "start");
  a->Value = "a1";
  // The first capture held "". This call captures again and takes "a1", so the undo below finds
  // the value it is about to write already in place.
  service->UpdateBackupPoint(cookie, false, "renamed");
  EXPECT_FALSE(cookie);
  EXPECT_EQ(Undo(), "renamed");
  service->UndoBackupHistory();
  EXPECT_EQ(a->Value, "a1");  // the point was captured again at the update

  service->CreateBackupPointUpdateCookie(a.get(), kEditKind, cookie, "cancelled");
  a->Value = "a2";
  service->UpdateBackupPoint(cookie, true);
  EXPECT_EQ(Undo(), "");
  EXPECT_EQ(a->Value, "a2");  // cancelling rolls nothing back

  // A dropped update cookie re-captures with an empty text: the manager's caption.
  service->CreateBackupPointUpdateCookie(b.get(), kEditKind, cookie, "dropped");
  b->Value = "b1";
  cookie = nullptr;
  EXPECT_EQ(Undo(), "Edit b");
  service->UndoBackupHistory();
  EXPECT_EQ(b->Value, "b1");

  // A failed update keeps the point's old manager and reports the failure.
  service->CreateBackupPointUpdateCookie(b.get(), kEditKind, cookie, "kept");
  b->Value = "b2";
  b->FailInit = true;
  EXPECT_EQ(QueuedMessages([&] { service->UpdateBackupPoint(cookie, false, "retry"); }),
            std::vector<std::string>{"Failed to update point: \"retry\""});
  b->FailInit = false;
  service->UndoBackupHistory();
  // The manager kept from before the failed update had captured "b1", ahead of the change to "b2".
  EXPECT_EQ(b->Value, "b1");

  // A plain cookie changes nothing when updated.
  Ref<IQZCustomBackupPointCookie> plain;
  service->CreateBackupPointCookie(a.get(), kEditKind, plain, "plain");
  // The plain cookie answers for the update interface as well, so it can be passed to
  // UpdateBackupPoint; the call then leaves both the reference and the caption alone.
  Ref<IQZBackupPointCookie> asUpdate = plain.As<IQZBackupPointCookie>();
  ASSERT_TRUE(asUpdate);
  service->UpdateBackupPoint(asUpdate, false, "changed");
  EXPECT_TRUE(asUpdate);
  EXPECT_EQ(Undo(), "plain");
}

TEST_F(ConfigBackupTest, CaptionCookies) {
  Ref<IQZBackupPointCaptionCookie> caption;
  Ref<IQZEndOperationDelegate> endOp;
  service->CreateBackupPointCaptionCookieDelegate(a.get(), kEditKind, caption, endOp, "one");
  ASSERT_TRUE(caption && endOp);
  // A caption cookie can be used again and again, whereas a successful UpdateBackupPoint takes its
  // cookie away.
  service->UpdateBackupPointCaption(caption.get(), "two");
  service->UpdateBackupPointCaption(caption.get(), "three");
  EXPECT_EQ(Undo(), "three");
  // A nil cookie is ignored here, while FinishBackupContainer raises for one.
  service->UpdateBackupPointCaption(nullptr, "ignored");

  // Implements the right interface but was not made by the service, which must refuse it instead
  // of assuming the cookie's class.
  class TForeignCookie
      : public TQZImplements<TQZCustomInterfacedObject, IQZBackupPointCaptionCookie> {
    QZ_CLASS(TForeignCookie, TQZCustomInterfacedObject)

   public:
    Ref<IUnknown> get_Owner() override { return {}; }
    Ref<IQZConfigBackupPoint> get_PointOwner() override { return {}; }
  };
  auto foreign = Make<TForeignCookie>();
  EXPECT_EQ(ErrorOf([&] { service->UpdateBackupPointCaption(foreign.get(), "x"); }),
            "The locked object Cookie belongs to another object");
}

TEST_F(ConfigBackupTest, EndOperationDelegateMovesOrCancelsItsPoint) {
  Ref<IQZEndOperationDelegate> endOp;
  service->CreateBackupPointDelegate(a.get(), kEditKind, endOp, "long");
  a->Value = "a1";
  Edit(b.get(), "b1", "quick");
  // A normal end moves the point behind those recorded meanwhile, turning "long,quick" into
  // "quick,long", so undo follows the order in which operations ended.
  endOp->Invoke(false);
  EXPECT_EQ(Undo(), "quick,long");

  Edit(b.get(), "b2", "later");
  // The list was "quick,long,later". Moving the point last lets the service roll it back without
  // touching "later", so b keeps "b2".
  endOp->Invoke(true);  // moved to the end again, then rolled back alone
  EXPECT_EQ(a->Value, "");
  EXPECT_EQ(b->Value, "b2");
  EXPECT_EQ(Undo(), "quick,later");
  EXPECT_EQ(Redo(), "long");
}

TEST_F(ConfigBackupTest, PointListsAndReferences) {
  Edit(a.get(), "a1");
  Ref<IQZConfigBackupPoints> list = service->get_UndoStack();
  EXPECT_EQ(ErrorOf([&] { list->getItem(1); }),
            "Index value 1 of \"Index\" parameter is out of [0; 0] range");
  TQZConfigBackupPoint* point = UndoPoint(0);
  point->SetDisplayName("");
  EXPECT_EQ(point->get_DisplayName(), "TQZConfigBackupPoint");

  Ref<TQZConfigBackupPointAccessReference> ref = point->AccessReference();
  EXPECT_EQ(ref.get(), point->AccessReference().get());  // one per point
  EXPECT_TRUE(SameInstance(ref->get_Target().get(), point->GetUnknownEntry()));
  // Keeps the object itself alive past its removal. The access reference still answers nil below,
  // as it follows the point's place in the tree and not the object's lifetime.
  Ref<IQZConfigBackupPoint> held(point);
  service->UndoBackupHistory();
  EXPECT_FALSE(ref->get_PointTarget());
  EXPECT_FALSE(ref->get_Target());
  ref->Lock();  // nothing once the point is gone
  ref->Unlock();
  EXPECT_EQ(held->get_DisplayName(), "TQZConfigBackupPoint");
}

TEST_F(ConfigBackupTest, ProcessWideRegistryIsCopiedIntoNewServices) {
  RegisterBackupManagerClass("IQZDeleteAnnotationBackupManager", kGlobalKind,
                             TQZBackupManagerClass::Of<TFakeManager>());
  // Has to be created after the registration: a service copies the registry when constructed, so
  // the fixture's own service does not know this kind.
  auto fresh = Make<TQZConfigBackupService>();
  fresh->CreateBackupPoint(a.get(), kGlobalKind, "global");
  EXPECT_EQ(Names(fresh->get_UndoStack().get()), "global");
  const auto entries = BackupManagerClasses();
  ASSERT_FALSE(entries.empty());
  // Entries stand in registration order. Both tests here that register process-wide use
  // TFakeManager, so the last entry has this class whichever of them ran first.
  EXPECT_EQ(entries.back().Class.Class, TFakeManager::StaticClass());
}

TEST_F(ConfigBackupTest, AServiceKeepsAKnownClassUnlessItIsReplaced) {
  RegisterBackupManagerClass("IQZDeleteAnnotationBackupManager", kGlobalKind,
                             TQZBackupManagerClass::Of<TFakeManager>());
  auto fresh = Make<TQZConfigBackupService>();
  // Create is a plain function pointer, so its lambda cannot capture and the counter has to be
  // static. It is reset below because a static keeps its value if the test is repeated.
  static int made;
  made = 0;
  const TQZBackupManagerClass counting{
      TFakeManager::StaticClass(), [] {
        ++made;
        return Ref<TQZCustomBackupManager>(Make<TFakeManager>().get());
      }};
  // False says that the identifier was already known and its class was kept; the count of 0 below
  // confirms that the new class made nothing.
  EXPECT_FALSE(fresh->RegisterManagerClass(kGlobalKind, counting));
  fresh->CreateBackupPoint(a.get(), kGlobalKind, "kept");
  EXPECT_EQ(made, 0);
  fresh->ReplaceManagerClass(kGlobalKind, counting);
  fresh->CreateBackupPoint(a.get(), kGlobalKind, "replaced");
  EXPECT_EQ(made, 1);
  fresh->ReplaceManagerClass(kUnknownKind, counting);  // unknown: added
  fresh->CreateBackupPoint(a.get(), kUnknownKind, "added");
  EXPECT_EQ(made, 2);
  EXPECT_EQ(Names(fresh->get_UndoStack().get()), "kept,replaced,added");
}

TEST_F(ConfigBackupTest, NothingIsRecordedWhileRollingBack) {
  // A manager whose rollback edits through the service again records nothing.
  class TReentrantManager : public TFakeManager {
    QZ_CLASS(TReentrantManager, TFakeManager)

   public:
    TQZConfigBackupService* Service = nullptr;
    Ref<IQZConfigBackupManager> RollBack() override {
      Ref<IQZBackupContainerCookie> c;
      // While the service is rolling back no container is opened, so the cookie stays empty and
      // there is nothing to finish.
      Service->StartBackupContainer("during", c);
      EXPECT_FALSE(c);
      Service->CreateBackupPoint(dynamic_cast<IQZConfigPersistEx*>(Doc.get()), kEditKind, "during");
      return TFakeManager::RollBack();
    }
    // A second reference to the document, needed because fDoc is private to the base class.
    Ref<TFakeDoc> Doc;
  };
  static TQZConfigBackupService* current;
  static Ref<TFakeDoc> doc;
  current = service.get();
  doc = a;
  // The creating lambda cannot capture, so it takes the service and the document from the two
  // statics set above.
  service->RegisterManagerClass(kUnknownKind, {TFakeManager::StaticClass(), [] {
                                                 auto m = Make<TReentrantManager>();
                                                 m->Service = current;
                                                 m->Doc = doc;
                                                 return Ref<TQZCustomBackupManager>(m.get());
                                               }});
  service->CreateBackupPoint(a.get(), kUnknownKind, "outer");
  service->UndoBackupHistory();
  EXPECT_EQ(Undo(), "");
  // Just the undone point is recorded for redo; neither the container nor the edit attempted
  // during the rollback shows up in either list.
  EXPECT_EQ(Redo(), "outer");
  // A static would otherwise keep the document, with its pointer to this fixture's log, alive
  // after the test has ended.
  doc = nullptr;
}

// --- Operations that fail half-way never leave a container open ---------------------------

TEST_F(ConfigBackupTest, ContainerOfAFailedOperationIsClosedWhenItsCookieGoes) {
  // The cookie is local to the lambda, so unwinding releases it and that closes the container. If
  // it stayed open, "next" would land inside "operation".
  auto failingOperation = [&] {
    Ref<IQZBackupContainerCookie> container;
    service->StartBackupContainer("operation", container);
    Edit(a.get(), "a1", "step");
    CreateError("operation failed")->Raise();
  };
  EXPECT_EQ(ErrorOf(failingOperation), "operation failed");
  EXPECT_EQ(service->UndoTree()->Current(), service->UndoTree()->Root());
  Edit(b.get(), "b1", "next");
  EXPECT_EQ(Undo(), "operation[step],next");
  service->UndoBackupHistory(UndoPoint(0));
  EXPECT_EQ(a->Value, "");
}

TEST_F(ConfigBackupTest, FinishingAnOuterContainerClosesInnerOnesLeftOpen) {
  Ref<IQZBackupContainerCookie> outer, inner;
  service->StartBackupContainer("outer", outer);
  service->StartBackupContainer("inner", inner);
  Edit(a.get(), "a1", "x");
  service->FinishBackupContainer(outer);
  EXPECT_EQ(service->UndoTree()->Current(), service->UndoTree()->Root());
  EXPECT_EQ(Undo(), "outer[inner[x]]");
  // The cookie is still set, since finishing the outer container did not go through it. Closing a
  // container that is no longer open is a quiet no-op and not an error.
  service->FinishBackupContainer(inner);  // already closed: nothing more happens
  EXPECT_EQ(Undo(), "outer[inner[x]]");
  Edit(b.get(), "b1", "y");
  EXPECT_EQ(Undo(), "outer[inner[x]],y");
}

TEST_F(ConfigBackupTest, UndoOfAContainerHoldingTheOpenInnerContainerIsRefused) {
  Ref<IQZBackupContainerCookie> outer, inner;
  service->StartBackupContainer("outer", outer);
  Edit(a.get(), "a1", "x");
  service->StartBackupContainer("inner", inner);
  // The refusal does not take back what was already restored: the final list shows that x is gone
  // from "outer", while "inner" is still open.
  EXPECT_EQ(AggregateMessages([&] { service->UndoBackupHistory(); }),
            (std::vector<std::string>{"Errors occurred during recovery",
                                      "Attempt to delete the current backup point: \"inner\""}));
  EXPECT_EQ(service->UndoTree()->Current()->DisplayName(), "inner");
  Edit(b.get(), "b1", "y");  // still lands in the open inner container
  service->FinishBackupContainer(inner);
  service->FinishBackupContainer(outer);
  EXPECT_EQ(Undo(), "outer[inner[y]]");
}

TEST_F(ConfigBackupTest, FailedRestoreOfAContainerLeavesTheOtherTreeUsable) {
  Ref<IQZBackupContainerCookie> container;
  service->StartBackupContainer("batch", container);
  Edit(a.get(), "a1", "x");
  Edit(b.get(), "b1", "y");
  service->FinishBackupContainer(container);
  // Set after recording, so capture succeeds and only the rollback of x fails. By then y, the
  // later point, has been restored and recorded for redo.
  a->RollBackThrows = true;

  EXPECT_EQ(ErrorOf([&] { service->UndoBackupHistory(); }), "Errors occurred during recovery");
  // The redo container opened for the rollback has to be closed on failure too, or later redo
  // records would pile up inside it.
  EXPECT_EQ(service->RedoTree()->Current(), service->RedoTree()->Root());
  EXPECT_EQ(Undo(), "batch[x]");
  EXPECT_EQ(Redo(), "batch[y]");

  a->RollBackThrows = false;
  service->UndoBackupHistory();
  // The retry opens a second redo container instead of filling the first. Redoing down to item 0
  // then takes batch[x] followed by batch[y].
  EXPECT_EQ(Redo(), "batch[y],batch[x]");
  service->RedoBackupHistory(service->RedoTree()->Points()->Item(0));
  EXPECT_EQ(a->Value, "a1");
  EXPECT_EQ(b->Value, "b1");
}

// --- Lock counts under threads ---------------------------------------------------------------

TEST_F(ConfigBackupTest, LockCountsStayExactUnderConcurrentLocking) {
  Ref<IQZBackupContainerCookie> outer, inner;
  service->StartBackupContainer("outer", outer);
  service->StartBackupContainer("inner", inner);
  Edit(a.get(), "a1", "x");
  // Current is the inner container, so this is x, two levels below the root; its locks must also
  // be counted in both containers.
  TQZConfigBackupPoint* point = service->UndoTree()->Current()->Items()->Item(0);
  Ref<TQZConfigBackupPointAccessReference> ref = point->AccessReference();

  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ref->Lock();
        ref->Unlock();
      }
      // One lock per thread is left without its Unlock, so after 20000 balanced pairs each the
      // count must be exactly 8. A lost update would give another number.
      ref->Lock();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(point->AccessCount(), kThreads);
  EXPECT_EQ(UndoPoint(0)->AccessCount(), kThreads);  // the outer container
  for (int t = 0; t < kThreads; ++t) ref->Unlock();
  EXPECT_EQ(point->AccessCount(), 0);
  EXPECT_EQ(UndoPoint(0)->AccessCount(), 0);
}

TEST_F(ConfigBackupTest, CookiesReleasedOnOtherThreadsWhilePointsAreDeleted) {
  service->SetLimit(1);
  constexpr int kPoints = 64;
  std::vector<Ref<IQZCustomBackupPointCookie>> cookies(kPoints);
  Ref<IQZBackupContainerCookie> container;
  service->StartBackupContainer("locked", container);
  for (int i = 0; i < kPoints; ++i)
    service->CreateBackupPointCookie(a.get(), kEditKind, cookies[static_cast<size_t>(i)], "p");
  service->FinishBackupContainer(container);
  // The limit of 1 bounds top-level points, so all 64 stay in the container, whose count is the
  // sum of their locks.
  ASSERT_EQ(UndoPoint(0)->AccessCount(), kPoints);

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      // Each thread takes every fourth slot from its own start, thread 1 taking 1, 5, 9 and so on,
      // so no two threads write the same element.
      for (int i = t; i < kPoints; i += 4) cookies[static_cast<size_t>(i)] = nullptr;
    });
  go = true;
  // Meanwhile the service rolls the points back and deletes them one by one.
  service->UndoBackupHistory(nullptr, true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(service->get_UndoPointsCount(), 0);

  // Nothing is left locked: the next point replaces everything before it.
  Edit(a.get(), "z1", "p1");
  Edit(a.get(), "z2", "p2");
  // A lock left behind would have kept p1 from being trimmed, and the list would read "p1,p2".
  EXPECT_EQ(Undo(), "p2");
}

TEST_F(ConfigBackupTest, DeletedPointTakesItsLocksAlong) {
  service->SetLimit(1);
  Ref<IQZBackupContainerCookie> container;
  service->StartBackupContainer("c", container);
  Ref<IQZBackupPointCookie> cookie;
  service->CreateBackupPointUpdateCookie(a.get(), kEditKind, cookie, "inside");
  Edit(b.get(), "b1", "other");
  service->FinishBackupContainer(container);
  // The one lock is that of the update cookie on "inside"; the point made by Edit adds none.
  EXPECT_EQ(UndoPoint(0)->AccessCount(), 1);

  service->UpdateBackupPoint(cookie, true);  // cancelled: the locked point leaves the container
  // The deleted point's lock must be subtracted from the container, which stays because it still
  // holds "other". With a leftover count of 1 it could not be trimmed for "next".
  EXPECT_EQ(UndoPoint(0)->AccessCount(), 0);
  Edit(a.get(), "a1", "next");
  EXPECT_EQ(Undo(), "next");
}

}  // namespace
}  // namespace qz
