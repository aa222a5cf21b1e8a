/*
 * Tests the thread-safe storage wrapper, the creation of uniquely named files and the storage
 * resolver, using real storages rooted in temporary folders. A test gets a connected storage from
 * RootStorage, turns it into an interface reference with AsStorage and, for the wrapper tests,
 * hands it to a wrapper through SetStorage. The classes derived from TQZSimpleRootFileStorage
 * override single protected steps to hold a call inside the wrapper, to slow it down or to make
 * names look taken. The tests that swap the inner storage under running calls share atomic flags
 * between their threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "core/testing/error_of.h"
#include "storage/file_storage_common.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::TTempFolder;

using testing::ErrorOf;

// The returned reference is a counted one of its own, so a storage made in the same expression, as
// in AsStorage(RootStorage(path)), outlives the temporary it came from.
template <class T>
Ref<IQZFileStorage> AsStorage(const Ref<T>& s) {
  return Ref<IQZFileStorage>(
      static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(s.get())));
}

// The root path is set before Connect, so the storage is connected by the time a test sees it. T
// lets a test put in a storage with overridden steps.
template <class T = TQZSimpleRootFileStorage>
Ref<T> RootStorage(const std::string& rootPath) {
  Ref<T> s = Make<T>();
  s->SetRootPath(rootPath);
  s->Connect();
  return s;
}

// Owner-held wrappers end with their owner; holders keep counted references.
template <class W>
struct TWrapperHolder {
  Owned<W> Wrapper = NewOwned<W>();
  IQZFileStorage& operator*() const { return *static_cast<IQZRootFileStorage*>(Wrapper.get()); }
  IQZFileStorage* operator->() const { return static_cast<IQZRootFileStorage*>(Wrapper.get()); }
};

// With no inner storage, calls that need one raise an error, while get_Connected,
// GetMountedDirectories and GetStorage still answer: false, an empty list and an empty reference.
TEST(StorageWrapper, WithoutInnerStorageRaisesInsteadOfCrashing) {
  TWrapperHolder<TQZFileStorageThreadSafeWrapper> w;
  EXPECT_FALSE(w->get_Connected());
  EXPECT_EQ(ErrorOf([&] { w->FileExists("a"); }), "File storage not connected");
  EXPECT_EQ(ErrorOf([&] { w->ExtractFileName("a/b"); }), "File storage not connected");
  EXPECT_EQ(ErrorOf([&] { w->CreateFile("a"); }), "File storage not connected");
  EXPECT_TRUE(w.Wrapper->GetMountedDirectories().empty());
  Ref<IQZFileStorage> inner;
  w.Wrapper->GetStorage(inner);
  EXPECT_FALSE(inner);
}

TEST(StorageWrapper, ForwardsAndSwapsTheInnerStorage) {
  TTempFolder one, two;
  one.Write("f.txt", "1");
  TWrapperHolder<TQZRootFileStorageThreadSafeWrapper> w;
  w.Wrapper->SetStorage(AsStorage(RootStorage(one.Path())));
  EXPECT_TRUE(w->get_Connected());
  EXPECT_TRUE(w->FileExists("f.txt"));
  EXPECT_EQ(w->ExtractFileExt("a/b.txt"), ".txt");
  // Taken before the swap, this reference keeps the first storage alive after the wrapper has let
  // go of it.
  Ref<IQZFileStorage> before;
  w.Wrapper->GetStorage(before);

  w.Wrapper->SetStorage(AsStorage(RootStorage(two.Path())));
  EXPECT_EQ(w->get_CurrentDirectory(), two.Path());
  EXPECT_EQ(before->get_CurrentDirectory(), one.Path());  // the earlier holder keeps the old one
  // f.txt was written to the first folder alone, so a false here shows that the call reached the
  // second storage.
  EXPECT_FALSE(w->FileExists("f.txt"));

  // An error of the inner storage passes unchanged and leaves the wrapper usable.
  EXPECT_EQ(ErrorOf([&] { w->GetFileInfo("missing.txt"); }), "\"missing.txt\" file does not exist");
  EXPECT_TRUE(w->DirectoryExists(""));
  EXPECT_TRUE(w.Wrapper->GetMountedDirectories().empty());
}

// TWrapperHolder casts both wrappers to IQZRootFileStorage statically, so the difference between
// them shows just when the interface is asked for through As, as done here.
TEST(StorageWrapper, OnlyTheRootWrapperAnswersRootStorage) {
  TWrapperHolder<TQZRootFileStorageThreadSafeWrapper> root;
  TWrapperHolder<TQZFileStorageThreadSafeWrapper> plain;
  Ref<IUnknown> r(static_cast<IQZFileStorage*>(&*root));
  Ref<IUnknown> p(static_cast<IQZFileStorage*>(&*plain));
  EXPECT_TRUE(r.As<IQZRootFileStorage>());
  EXPECT_FALSE(p.As<IQZRootFileStorage>());
  EXPECT_TRUE(p.As<IQZFileStorage>());
  EXPECT_TRUE(p.As<IQZPathUtils>());
  EXPECT_TRUE(p.As<IQZMountedDirectoriesInfo>());
}

TEST(StorageWrapper, ChildOverWrapperAndDisposedWrapper) {
  TTempFolder dir;
  dir.Write("data/x.txt", "x");
  auto w = NewOwned<TQZRootFileStorageThreadSafeWrapper>();
  w->SetStorage(AsStorage(RootStorage(dir.Path())));
  // A counted reference to a wrapper that w owns: it keeps the object callable after w.reset(),
  // but does not keep its inner storage connected.
  Ref<IQZFileStorage> held(static_cast<IQZRootFileStorage*>(w.get()));
  Ref<TQZRootDirectoryChildFileStorage> child = Make<TQZRootDirectoryChildFileStorage>(held);
  // The child is rooted at data, so "/x.txt" below means data/x.txt in the temporary folder. Its
  // calls go through the wrapper, which is why it fails as well once the wrapper is ended.
  child->set_RootDirectory(dir / "data");
  child->Connect();
  EXPECT_TRUE(child->FileExists("/x.txt"));
  w.reset();  // the owner ends the wrapper while holders still reference it
  EXPECT_FALSE(held->get_Connected());
  EXPECT_EQ(ErrorOf([&] { held->FileExists("x"); }), "File storage not connected");
  EXPECT_EQ(ErrorOf([&] { child->FileExists("/x.txt"); }), "File storage not connected");
}

// A storage whose existence test waits until released, to hold a call inside the wrapper.
class TGateStorage : public TQZSimpleRootFileStorage {
  QZ_CLASS(TGateStorage, TQZSimpleRootFileStorage)

 public:
  std::atomic<bool> Entered{false}, Open{false};

 protected:
  bool DoFileExists(const std::string& target) override {
    // Set before the wait starts, so a test that sees Entered knows that the call is already
    // inside the wrapper and cannot return until Open is set.
    Entered = true;
    while (!Open) std::this_thread::yield();
    return TQZSimpleRootFileStorage::DoFileExists(target);
  }
};

TEST(StorageWrapper, SetStorageWaitsForRunningCalls) {
  TTempFolder dir;
  Ref<TGateStorage> gate = RootStorage<TGateStorage>(dir.Path());
  TWrapperHolder<TQZFileStorageThreadSafeWrapper> w;
  w.Wrapper->SetStorage(AsStorage(gate));
  std::thread caller([&] { w->FileExists("x"); });
  while (!gate->Entered) std::this_thread::yield();
  std::atomic<bool> swapped{false};
  // The swap runs in a thread of its own because it has to block while the caller is held at the
  // gate; made on the test's thread, it would never get to open that gate.
  std::thread swapper([&] {
    w.Wrapper->SetStorage(AsStorage(RootStorage(dir.Path())));
    swapped = true;
  });
  // Leaves 50 ms in which a SetStorage that did not wait would finish and set swapped.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(swapped);  // still held by the running call
  // Has to come before the joins: the caller returns only after the gate opens, and the swapper
  // only after the caller has left the wrapper.
  gate->Open = true;
  caller.join();
  swapper.join();
  EXPECT_TRUE(swapped);
}

// A storage whose existence test takes a while, so overlapping callers always hold the lock.
class TSlowStorage : public TQZSimpleRootFileStorage {
  QZ_CLASS(TSlowStorage, TQZSimpleRootFileStorage)

 protected:
  bool DoFileExists(const std::string&) override {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return false;
  }
};

// Six readers keep calling through the wrapper while one writer swaps the storage. A reader stops
// when it sees the second folder as current directory, or gives up after kCap rounds and reports
// that the writer was starved.
TEST(StorageWrapper, SetStorageGetsThroughWhileCallsKeepComing) {
  TTempFolder one, two;
  TWrapperHolder<TQZFileStorageThreadSafeWrapper> w;
  w.Wrapper->SetStorage(AsStorage(RootStorage<TSlowStorage>(one.Path())));
  constexpr int kReaders = 6;
  // With 50 microseconds spent in each FileExists, 100,000 rounds take a reader at least 5 seconds
  // if the swap never gets through.
  constexpr int64_t kCap = 100'000;  // far beyond what a writer-preferring lock needs
  std::atomic<int> running{0};
  std::atomic<bool> exceeded{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i)
    readers.emplace_back([&] {
      // Counted so that the swap below begins only when all six readers are running.
      ++running;
      for (int64_t n = 0; n < kCap; ++n) {
        w->FileExists("x");
        if (w->get_CurrentDirectory() == two.Path()) return;
      }
      exceeded = true;
    });
  while (running < kReaders) std::this_thread::yield();
  w.Wrapper->SetStorage(AsStorage(RootStorage(two.Path())));
  for (std::thread& t : readers) t.join();
  EXPECT_FALSE(exceeded);
  EXPECT_EQ(w->get_CurrentDirectory(), two.Path());
}

// ---------------------------------------------------------------------------------------

TEST(UniqueTimeStampedFile, NamesAreUniqueAcrossThreads) {
  TTempFolder dir;
  Ref<TQZSimpleRootFileStorage> s = RootStorage(dir.Path());
  // Guards names alone. The files are created outside the lock, so that the eight threads really
  // compete for names.
  std::mutex lock;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        Ref<IQZStream> f = CreateUniqueTimeStampedFile(AsStorage(s).get(), "Request", ".txt");
        std::lock_guard g(lock);
        // The name is read from the file stream inside the adapter. The casts are unchecked and
        // rely on the routine returning an adapter over a TQZFileStream.
        names.insert(
            static_cast<TQZFileStream*>(static_cast<TQZInterfacedStreamAdapter*>(f.get())->Stream())
                ->FileName());
      }
    });
  for (std::thread& t : threads) t.join();
  // 8 threads with 5 files each make 40 names; a name given out twice would leave the set smaller.
  EXPECT_EQ(names.size(), 40u);
  const std::regex pattern(
      ".*/Request\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.\\d{3}_\\d+\\.txt");
  for (const std::string& n : names) EXPECT_TRUE(std::regex_match(n, pattern)) << n;
}

// Every name leads to one local file, so every attempt after the first collides.
class TOneFileStorage : public TQZSimpleRootFileStorage {
  QZ_CLASS(TOneFileStorage, TQZSimpleRootFileStorage)

 public:
  std::string Local;

 protected:
  bool DoTryGetLocalPath(const std::string&, std::string& localPath) override {
    localPath = Local;
    return true;
  }
};

// No local names: the routine goes through the storage's own existence test and creation.
class TNoLocalStorage : public TQZSimpleRootFileStorage {
  QZ_CLASS(TNoLocalStorage, TQZSimpleRootFileStorage)

 public:
  bool AllExist = false;
  int Tests = 0;

 protected:
  bool DoTryGetLocalPath(const std::string&, std::string&) override { return false; }
  bool DoFileExists(const std::string& target) override {
    ++Tests;
    return AllExist || TQZSimpleRootFileStorage::DoFileExists(target);
  }
};

TEST(UniqueTimeStampedFile, NeverOverwritesAndGivesUp) {
  TTempFolder dir;
  Ref<TOneFileStorage> one = RootStorage<TOneFileStorage>(dir.Path());
  one->Local = dir / "taken.txt";
  dir.Write("taken.txt", "keep");
  std::string error =
      ErrorOf([&] { CreateUniqueTimeStampedFile(AsStorage(one).get(), "R", ".txt"); });
  // rfind with position 0 tests for a prefix, since the message goes on with the generated part of
  // the name.
  EXPECT_EQ(error.rfind("Failed to create file: R", 0), 0u) << error;
  EXPECT_EQ(dir.Read("taken.txt"), "keep");

  Ref<TNoLocalStorage> busy = RootStorage<TNoLocalStorage>(dir.Path());
  busy->AllExist = true;
  EXPECT_EQ(ErrorOf([&] {
              CreateUniqueTimeStampedFile(AsStorage(busy).get(), "R", ".log");
            }).rfind("Failed to create file: R", 0),
            0u);
  // One existence test is made for each attempt, and the routine gives up after UniqueFileAttempts
  // of them.
  EXPECT_EQ(busy->Tests, UniqueFileAttempts);

  Ref<TNoLocalStorage> free = RootStorage<TNoLocalStorage>(dir.Path());
  Ref<IQZStream> f = CreateUniqueTimeStampedFile(AsStorage(free).get(), "Free", ".txt");
  ASSERT_TRUE(f);
  EXPECT_EQ(free->Tests, 1);
}

// Every name tested before the sixth counts as taken.
class TTakenNamesStorage : public TQZSimpleRootFileStorage {
  QZ_CLASS(TTakenNamesStorage, TQZSimpleRootFileStorage)

 public:
  std::vector<std::string> Tested;

 protected:
  bool DoFileExists(const std::string& target) override {
    Tested.push_back(target);
    // The name is recorded first, so the size is 1 on the first test: tests 1 to 5 answer taken
    // and the sixth asks the real folder.
    return Tested.size() <= 5 || TQZSimpleRootFileStorage::DoFileExists(target);
  }
};

TEST(UniqueTimeStampedFile, KeepsCountingUpwardPastTakenNames) {
  TTempFolder dir;
  Ref<TTakenNamesStorage> s = RootStorage<TTakenNamesStorage>(dir.Path());
  Ref<IQZStream> f = CreateUniqueTimeStampedFile(AsStorage(s).get(), "Request", ".txt");
  ASSERT_EQ(s->Tested.size(), 6u);
  // The first group of characters is greedy, so the captured digits are those after the last
  // underscore, which is the counter.
  const std::regex twoPart(".*/Request[-_.0-9]+_(\\d+)\\.txt");
  std::smatch m;
  int64_t first = -1;
  for (size_t i = 0; i < s->Tested.size(); ++i) {
    ASSERT_TRUE(std::regex_match(s->Tested[i], m, twoPart)) << s->Tested[i];
    int64_t number = std::stoll(m[1]);
    if (i == 0) first = number;
    // The counter goes up by one per attempt and stays within 31 bits: starting at 41 the names
    // carry 41 to 46, and 2147483647 is followed by 0.
    EXPECT_EQ(number, (first + static_cast<int64_t>(i)) & 0x7FFFFFFF) << s->Tested[i];
  }
  std::string created =
      static_cast<TQZFileStream*>(static_cast<TQZInterfacedStreamAdapter*>(f.get())->Stream())
          ->FileName();
  EXPECT_EQ(created, s->Tested.back());
  EXPECT_TRUE(dir.Exists(created.substr(dir.Path().size() + 1)));
}

// The cast back from IUnknown is unchecked, so the context given to GetFileStorage has to be an
// IQZFileStorage, as it is in the test below.
void TestResolver(Ref<IQZFileStorage>& storage, IUnknown* context) {
  storage = Ref<IQZFileStorage>(static_cast<IQZFileStorage*>(context));
}

// Without a resolver GetFileStorage leaves the result empty. SetFileStorageResolver returns the
// one installed before, and the last call takes the test resolver out again so that it does not
// stay for later tests.
TEST(FileStorageResolver, InstalledOnce) {
  Ref<IQZFileStorage> got;
  TTempFolder dir;
  Ref<IQZFileStorage> s = AsStorage(RootStorage(dir.Path()));
  GetFileStorage(got, s.get());
  EXPECT_FALSE(got);
  EXPECT_EQ(SetFileStorageResolver(&TestResolver), nullptr);
  GetFileStorage(got, s.get());
  EXPECT_EQ(got.get(), s.get());
  EXPECT_EQ(SetFileStorageResolver(nullptr), &TestResolver);
}

}  // namespace
}  // namespace qz
