// Small containers for handing pointers between threads: a stack and a ring-buffer queue
// guarded by spin locks, a lock-free stack with a tag against reuse races, an object cache on
// top of it, and a tiny intrusive doubly linked list. None of them owns what it holds, except
// the object cache, which frees the instances left in it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qz {

// ---------------------------------------------------------------------------------------
// Stack of pointers; the count cell is also the lock (-1 while locked).
class TQZThreadSafeStack {
 public:
  explicit TQZThreadSafeStack(int32_t capacity = 0);
  TQZThreadSafeStack(const TQZThreadSafeStack&) = delete;
  TQZThreadSafeStack& operator=(const TQZThreadSafeStack&) = delete;

  // Grows the array (doubling; 0 becomes 1) when full.
  void Push(void* item);
  // False at once, without locking, when empty.
  bool Pop(void*& item);
  // Drops the items above index keep (top first, each handed to onItem), then resizes the
  // array: to minCapacity when shorter than that, else to keep when longer than keep.
  void Trim(int32_t minCapacity, int32_t keep, const std::function<void(void*)>& onItem);
  int32_t Count() const noexcept;
  int32_t Capacity() const noexcept;

 private:
  std::vector<void*> fItems;  // size() is the capacity
  mutable std::atomic<int32_t> fCount{0};
};

// ---------------------------------------------------------------------------------------
// Ring-buffer queue; producers serialise on the write lock, consumers on the read lock.
// Holds at most capacity - 1 items; a slot emptied by Remove holds nil.
class TQZThreadSafeQueue {
 public:
  explicit TQZThreadSafeQueue(int32_t capacity = 64);  // at least 64
  ~TQZThreadSafeQueue();
  TQZThreadSafeQueue(const TQZThreadSafeQueue&) = delete;
  TQZThreadSafeQueue& operator=(const TQZThreadSafeQueue&) = delete;

  // Returns the slot index where the item was stored.
  int32_t Enqueue(void* item);
  // False at once, without locking, when empty; a removed slot gives true and nil.
  bool Dequeue(void*& item);
  // As Dequeue, skipping removed slots.
  bool DequeueAssigned(void*& item);
  // Empties the slot holding item (hint first, then a scan from the head); true when found.
  bool Remove(void* item, int32_t hint);
  // Marks both locks finalised: a later locked use raises "Synchronizer %p cannot be used as
  // it has already been finalized". Done by the destructor.
  void Finalize() noexcept;

  int32_t Capacity() const noexcept { return fCapacity.load(std::memory_order_acquire); }
  // Occupied slots (removed ones included); a snapshot.
  int32_t Count() const noexcept;

 private:
  void GrowLocked();
  std::vector<void*> fItems;
  std::atomic<int32_t> fCapacity;
  std::atomic<int32_t> fHead{0};
  std::atomic<int32_t> fTail{0};
  std::atomic<int32_t> fReadLock{0};
  std::atomic<int32_t> fWriteLock{0};
};

// ---------------------------------------------------------------------------------------
// Lock-free stack of intrusive nodes. The head word holds the top node's address in its low
// 48 bits and a tag in its high 16 bits that grows with every push and pop, so that a
// compare-and-swap fails when the top was popped and pushed again meanwhile.
//
// Pop reads the top node's link before its swap: a node must stay addressable while it may
// still be on the stack or about to be popped by another thread, so only hold nodes that are
// not freed concurrently with a pop (free them after the stack is drained).
class TQZCustomLockFreeStack {
 public:
  TQZCustomLockFreeStack() = default;
  virtual ~TQZCustomLockFreeStack() = default;
  TQZCustomLockFreeStack(const TQZCustomLockFreeStack&) = delete;
  TQZCustomLockFreeStack& operator=(const TQZCustomLockFreeStack&) = delete;

  void Push(void* item);
  bool Pop(void*& item);
  // Approximate while operations are in flight.
  int64_t Count() const noexcept { return fCount.load(std::memory_order_acquire); }
  uint16_t Tag() const noexcept {
    return static_cast<uint16_t>(fHead.load(std::memory_order_acquire) >> 48);
  }

 protected:
  // The node of item: its link word (pointer-sized, used by the stack while stacked).
  virtual std::atomic<uintptr_t>* NodeFromItem(void* item) = 0;
  virtual void* ItemFromNode(std::atomic<uintptr_t>* node) = 0;

 private:
  std::atomic<uint64_t> fHead{0};
  std::atomic<int64_t> fCount{0};
};

// Base of cacheable instances: the link word the cache uses while the instance is cached.
struct TQZCacheNode {
  std::atomic<uintptr_t> CacheLink{0};
};

// A bounded cache of recycled instances of T (T derives from TQZCacheNode); the destructor
// frees what is left with Free.
template <class T, class Free = std::default_delete<T>>
class TQZObjectCache : public TQZCustomLockFreeStack {
 public:
  explicit TQZObjectCache(int64_t capacity) : fCapacity(capacity) {}
  ~TQZObjectCache() override { Clear(); }

  // Pushes while the cache holds fewer than its capacity; false leaves obj to the caller.
  bool TryPush(T* obj) {
    if (Count() >= fCapacity) return false;
    Push(obj);
    return true;
  }
  // A recycled instance, or nil when empty.
  T* Pop() {
    void* item = nullptr;
    return TQZCustomLockFreeStack::Pop(item) ? static_cast<T*>(item) : nullptr;
  }
  // Frees every cached instance.
  void Clear() {
    while (T* obj = Pop()) Free()(obj);
  }
  int64_t Capacity() const noexcept { return fCapacity; }

 protected:
  std::atomic<uintptr_t>* NodeFromItem(void* item) override {
    return &static_cast<TQZCacheNode*>(static_cast<T*>(item))->CacheLink;
  }
  void* ItemFromNode(std::atomic<uintptr_t>* node) override {
    auto* n = reinterpret_cast<TQZCacheNode*>(reinterpret_cast<char*>(node) -
                                              offsetof(TQZCacheNode, CacheLink));
    return static_cast<T*>(n);
  }

 private:
  int64_t fCapacity;
};

// ---------------------------------------------------------------------------------------
// Intrusive doubly linked list: every item node starts with next and previous links.
struct TQZListNode {
  TQZListNode* Next = nullptr;
  TQZListNode* Prev = nullptr;
};

// A tail terminal (next nil, previous -> head sentinel) followed by a head sentinel (next ->
// first item or the tail terminal, previous nil).
struct TQZIntrusiveList {
  TQZListNode Tail;
  TQZListNode Head;
};

void ListInit(TQZIntrusiveList& list) noexcept;
// before nil: at the end; before = &list.Head: at the front; otherwise before that node.
void ListInsertBefore(TQZIntrusiveList& list, TQZListNode* node, TQZListNode* before) noexcept;
void ListRemove(TQZListNode* node) noexcept;
bool ListEmpty(const TQZIntrusiveList& list) noexcept;
// Calls op on every item node from the front; the next link is read before the call, so op
// may unlink the node.
void ListForEach(TQZIntrusiveList& list, const std::function<void(TQZListNode*)>& op);

}  // namespace qz
