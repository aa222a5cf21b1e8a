// The asynchronous listings: GetFileInfoItemsExAsync and GetDirectoryItemsAsync on the thread
// pool, with cancellation and a tracked process.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"
#include "core/threads/thread_pool.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TTempFolder;

// Sorts the names because the system returns folder entries in no fixed order. The sort is by byte
// value, so "B.txt" comes before "a.csv". A null list gives an empty vector.
std::vector<std::string> Names(IQZFileInfoItems* items) {
  std::vector<std::string> names;
  if (!items) return names;
  for (int32_t i = 0; i < items->get_Count(); ++i)
    names.push_back(items->getFileInfo(i)->get_FileName());
  std::sort(names.begin(), names.end());
  return names;
}

// Holds the only busy slot of a one-thread pool until released, so that work queued behind
// it waits in the queue.
class TBlocker {
 public:
  // Returns only once the blocking work is running, so whatever the test queues next is certain to
  // wait behind it. The fRunning predicate also covers a worker that started before this thread
  // reached the wait.
  explicit TBlocker(TQZThreadPool& pool) {
    fItem = pool.QueueExecutable([this] {
      std::unique_lock<std::mutex> l(fLock);
      fRunning = true;
      fChanged.notify_all();
      // Waiting gives up fLock, which lets the constructor see fRunning and lets Release set
      // fReleased.
      fChanged.wait(l, [this] { return fReleased; });
    });
    std::unique_lock<std::mutex> l(fLock);
    fChanged.wait(l, [this] { return fRunning; });
  }
  ~TBlocker() {
    Release();
    // The queued lambda uses this object's mutex and condition variable, so it must have finished
    // before they are destroyed.
    fItem->WaitFor(kWaitInfinite);
  }
  void Release() {
    std::lock_guard<std::mutex> l(fLock);
    fReleased = true;
    fChanged.notify_all();
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fRunning = false;
  bool fReleased = false;
  Ref<IQZWorkItem> fItem;
};

// A list whose file listings fail.
class TFailingList : public TQZImplements<TQZCustomInterfacedObject, IQZFileInfoList> {
  QZ_CLASS(TFailingList, TQZCustomInterfacedObject)

 public:
  // The enumerator methods raise while the item-list methods below return null, so the "Listing
  // failed" a test expects can come only from an asynchronous call that walks an enumerator
  // itself.
  Ref<IQZFileInfoEnumerator> GetFileInfos(std::string_view, TQZFileInfoAttributes) override {
    CreateError("Listing failed")->Raise();
  }
  Ref<IQZFileInfoEnumerator> GetFileInfosEx(std::string_view, const std::vector<std::string>&,
                                            TQZFileInfoAttributes) override {
    CreateError("Listing failed")->Raise();
  }
  Ref<IQZFileInfoEnumerator> GetDirectoryInfos(std::string_view, TQZFileInfoAttributes) override {
    CreateError("Listing failed")->Raise();
  }
  Ref<IQZFileInfoItems> GetFileInfoItems(std::string_view, TQZFileInfoAttributes) override {
    return nullptr;
  }
  Ref<IQZFileInfoItems> GetFileInfoItemsEx(std::string_view, const std::vector<std::string>&,
                                           TQZFileInfoAttributes) override {
    return nullptr;
  }
  Ref<IQZDirectoryInfoItems> GetDirectoryItems(std::string_view, TQZFileInfoAttributes) override {
    return nullptr;
  }
};

// The enumerator of another, which runs a hook before every step.
class THookedEnumerator : public TQZImplements<TQZCustomInterfacedObject, IQZFileInfoEnumerator> {
  QZ_CLASS(THookedEnumerator, TQZCustomInterfacedObject)

 public:
  THookedEnumerator(Ref<IQZFileInfoEnumerator> inner, std::function<void(int)> hook)
      : fInner(std::move(inner)), fHook(std::move(hook)) {}
  Ref<IUnknown> get_Current() override { return fInner->get_Current(); }
  Ref<IQZFileInfo> get_CurrentInfo() override { return fInner->get_CurrentInfo(); }
  bool MoveNext() override {
    // The hook sees step numbers from 1 and runs before the inner enumerator moves, so step 2
    // means the first entry was already delivered and the second is about to be read. The final
    // call that finds no entry is counted too.
    fHook(++fSteps);
    return fInner->MoveNext();
  }
  void Reset() override { fInner->Reset(); }

 private:
  Ref<IQZFileInfoEnumerator> fInner;
  std::function<void(int)> fHook;
  int fSteps = 0;
};

// A list whose file listings are those of another, hooked.
class THookedList : public TFailingList {
  QZ_CLASS(THookedList, TFailingList)

 public:
  THookedList(Ref<IQZFileInfoList> inner, std::function<void(int)> hook)
      : fInner(std::move(inner)), fHook(std::move(hook)) {}
  // Only this listing is passed on to the inner list; the other methods keep the failing or null
  // behaviour of TFailingList. Every enumerator gets its own copy of the hook and its own step
  // count.
  Ref<IQZFileInfoEnumerator> GetFileInfosEx(std::string_view path,
                                            const std::vector<std::string>& masks,
                                            TQZFileInfoAttributes attributes) override {
    return Make<THookedEnumerator>(fInner->GetFileInfosEx(path, masks, attributes), fHook);
  }

 private:
  Ref<IQZFileInfoList> fInner;
  std::function<void(int)> fHook;
};

// Gives each test a connected storage over a fresh temporary folder, a progress tracker and a
// small pool. The files differ in extension, letter case and a leading dot, so masks and
// attributes each have something to leave out.
class AsyncListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Ref<TQZSimpleRootFileStorage> s = Make<TQZSimpleRootFileStorage>();
    s->SetRootPath(dir.Path());
    s->Connect();
    storage = Ref<IQZFileStorage>(
        static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(s.get())));
    list = storage->get_FileInfoList();
    dir.Write("a.csv", "1");
    dir.Write("B.txt", "2");
    dir.Write("c.dat", "3");
    dir.Write(".hidden.csv", "4");
    dir.MakeDir("sub1");
    dir.MakeDir("sub2");
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    tracker = NewOwned<TQZProgressTracker>(options);
  }
  // Runs after the test body's locals, including its process references, are gone, and while the
  // pool and the storage still exist.
  void TearDown() override { tracker.reset(); }

  Ref<IQZProgressTrackerProcess> NewProcess() {
    Ref<IQZProgressTrackerProcess> p;
    tracker->CreateProcess(p, "Browse", nullptr);
    return p;
  }

  TTempFolder dir;
  Ref<IQZFileStorage> storage;
  Ref<IQZFileInfoList> list;
  Owned<TQZProgressTracker> tracker;
  // Declared last so that it is destroyed first, before the list, the storage and the folder that
  // queued work reads. TBlocker relies on there being one worker thread.
  TQZThreadPool pool{1, 4};
};

// Queues a masked file listing with a process and a folder listing without one, then reads both
// results after waiting. "*.TXT" has to match B.txt despite its case, c.dat matches no mask, and
// .hidden.csv is expected to be left out although it fits "*.csv".
TEST_F(AsyncListingTest, ListingsRunOnThePoolAndMatchTheDirectCalls) {
  Ref<IQZProgressTrackerProcess> process = NewProcess();
  Ref<IQZWorkItem> files = GetFileInfoItemsExAsync(list.get(), dir.Path(), {"*.csv", "*.TXT"},
                                                   fiaNormalFilesOnly, process.get(), &pool);
  Ref<IQZWorkItem> folders =
      GetDirectoryItemsAsync(list.get(), dir.Path(), fiaAnyNormalFile, nullptr, &pool);
  ASSERT_TRUE(files && folders);
  files->WaitForAndRaise(kWaitInfinite);
  folders->WaitForAndRaise(kWaitInfinite);
  EXPECT_EQ(Names(AsyncFileInfoItems(files.get()).get()),
            (std::vector<std::string>{"B.txt", "a.csv"}));
  EXPECT_EQ(Names(AsyncFileInfoItems(files.get()).get()),
            Names(list->GetFileInfoItemsEx(dir.Path(), {"*.csv", "*.TXT"}).get()));
  Ref<IQZFileInfoItems> dirs = AsyncFileInfoItems(folders.get());
  EXPECT_EQ(Names(dirs.get()), (std::vector<std::string>{"sub1", "sub2"}));
  // The result must still answer the directory interface after its trip through the work item.
  EXPECT_TRUE(dirs.As<IQZDirectoryInfoItems>());
  EXPECT_EQ(process->GetStatus(), ptpsCompleted);
  EXPECT_EQ(process->get_Caption(), "Browse");
  EXPECT_TRUE(process->get_InfiniteProcess());
  // Not a listing item.
  Ref<IQZWorkItem> other = pool.QueueExecutable([] {});
  other->WaitFor(kWaitInfinite);
  EXPECT_FALSE(AsyncFileInfoItems(other.get()));
  EXPECT_FALSE(AsyncFileInfoItems(nullptr));
  // ErrorOf wraps the call alone, with no wait, so a null list has to be refused on the calling
  // thread and not inside the queued work.
  EXPECT_EQ(ErrorOf([&] { GetDirectoryItemsAsync(nullptr, dir.Path()); }),
            "File information list not assigned");
}

// The blocker keeps the item in the queue while it is cancelled; without it the worker could start
// or even finish the listing first. Leaving the inner scope frees the worker, and item is declared
// outside so that its outcome can be checked afterwards.
TEST_F(AsyncListingTest, CancelledBeforeItStartsTheListingFailsWithAbort) {
  Ref<IQZProgressTrackerProcess> process = NewProcess();
  Ref<IQZWorkItem> item;
  {
    TBlocker blocker(pool);
    item = GetDirectoryItemsAsync(list.get(), dir.Path(), fiaAnyNormalFile, process.get(), &pool);
    EXPECT_FALSE(item->get_Started());
    EXPECT_FALSE(AsyncFileInfoItems(item.get()));
    Ref<IQZCancellable> cancel = item.As<IQZCancellable>();
    ASSERT_TRUE(cancel);
    cancel->Cancel();
  }
  EXPECT_EQ(ErrorOf([&] { item->WaitForAndRaise(kWaitInfinite); }), "Operation aborted");
  EXPECT_TRUE(item->get_Failed());
  EXPECT_FALSE(AsyncFileInfoItems(item.get()));
  EXPECT_EQ(process->GetStatus(), ptpsExplicitCanceled);
}

// Here the process is cancelled, not the work item, and before the listing is queued, so no
// blocker is needed to fix the order. The item must still fail with the abort error and hold no
// result.
TEST_F(AsyncListingTest, CancellingTheProcessStopsTheListingAtTheNextEntry) {
  Ref<IQZProgressTrackerProcess> process = NewProcess();
  Ref<IQZProgressTrackerProcessControl>(process.As<IQZProgressTrackerProcessControl>())->Cancel();
  Ref<IQZWorkItem> item =
      GetFileInfoItemsExAsync(list.get(), dir.Path(), {}, fiaAnyFile, process.get(), &pool);
  EXPECT_EQ(ErrorOf([&] { item->WaitForAndRaise(kWaitInfinite); }), "Operation aborted");
  EXPECT_FALSE(AsyncFileInfoItems(item.get()));
  EXPECT_TRUE(process->get_Terminated());
}

TEST_F(AsyncListingTest, CancelStopsARunningListingAtTheNextEntry) {
  Ref<IQZProgressTrackerProcess> process = NewProcess();
  Ref<IQZCancellable> cancel;
  int steps = 0;
  // Runs on the pool thread and captures the test's locals by reference, so the test has to wait
  // for the item before it reads steps or returns.
  Ref<THookedList> hooked = Make<THookedList>(list, [&](int step) {
    steps = step;
    if (step == 2) cancel->Cancel();  // while the second entry is read
  });
  Ref<IQZWorkItem> item;
  {
    // Holds the listing back until cancel is assigned, because the hook uses it at step 2.
    TBlocker blocker(pool);
    item = GetFileInfoItemsExAsync(hooked.get(), dir.Path(), {}, fiaAnyFile, process.get(), &pool);
    cancel = item.As<IQZCancellable>();
    ASSERT_TRUE(cancel);
  }
  EXPECT_EQ(ErrorOf([&] { item->WaitForAndRaise(kWaitInfinite); }), "Operation aborted");
  // Step 1 reads the first entry, and step 2 cancels and then lets the second read go ahead. The
  // listing must stop before a third step; the folder has more than two entries, so an ignored
  // cancel would push the count past 2.
  EXPECT_EQ(steps, 2);
  EXPECT_FALSE(AsyncFileInfoItems(item.get()));
  EXPECT_EQ(process->GetStatus(), ptpsExplicitCanceled);
}

// One raised error must show up in two places: rethrown to whoever waits on the item, and stored
// in the process with an error status instead of a cancelled one. The path "x" needs no real
// folder, since TFailingList raises without looking at it.
TEST_F(AsyncListingTest, AFailedListingFailsItsItemAndProcess) {
  Ref<IQZProgressTrackerProcess> process = NewProcess();
  Ref<TFailingList> failing = Make<TFailingList>();
  Ref<IQZWorkItem> item = GetFileInfoItemsExAsync(failing.get(), "x", {"*.csv"}, fiaNormalFilesOnly,
                                                  process.get(), &pool);
  EXPECT_EQ(ErrorOf([&] { item->WaitForAndRaise(kWaitInfinite); }), "Listing failed");
  EXPECT_FALSE(AsyncFileInfoItems(item.get()));
  EXPECT_EQ(process->GetStatus(), ptpsError);
  std::string message;
  EXPECT_TRUE(process->GetErrorDetails(message));
  EXPECT_EQ(message, "Listing failed");
}

}  // namespace
}  // namespace qz
