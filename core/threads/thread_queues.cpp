/*
 * Hands raw pointers between threads through a locking stack, a ring-buffer queue and a lock-free
 * stack, and links nodes into an intrusive list that does no locking of its own. The stack locks
 * by swapping its count for a marker, so storing a count is also the unlock. The queue publishes
 * an item by storing the tail after the slot, and gives slots back by storing the head; growing
 * needs both of its locks, write first and then read. The lock-free stack swaps one word that
 * joins an address and a tag, and leaves mapping items to nodes to derived classes.
 */
#include "core/threads/thread_queues.h"

#include <algorithm>

#include "core/threads/atomics.h"
#include "core/threads/sync.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Stack

TQZThreadSafeStack::TQZThreadSafeStack(int32_t capacity)
    : fItems(static_cast<size_t>(std::max(capacity, 0)), nullptr) {}

void TQZThreadSafeStack::Push(void* item) {
  // LockInt32 hands back the count and leaves the marker in the cell, so both ways out below must
  // store a count again or other callers would keep spinning.
  const int32_t count = LockInt32(fCount, kLockedCell);
  try {
    if (static_cast<size_t>(count) == fItems.size())
      fItems.resize(fItems.empty() ? 1 : fItems.size() * 2, nullptr);
  } catch (...) {
    // Growing can throw; the old count goes back first, so the stack is unlocked and unchanged
    // when the caller sees the exception.
    fCount.store(count, std::memory_order_release);
    throw;
  }
  fItems[static_cast<size_t>(count)] = item;
  fCount.store(count + 1, std::memory_order_release);
}

bool TQZThreadSafeStack::Pop(void*& item) {
  item = nullptr;
  if (fCount.load(std::memory_order_acquire) == 0) return false;
  const int32_t count = LockInt32(fCount, kLockedCell);
  // Another thread may have popped the last item between the unlocked test and the lock. A cell
  // locked by someone else reads -1, not 0, so that test sends the caller on to wait.
  if (count < 1) {
    fCount.store(count, std::memory_order_release);
    return false;
  }
  item = fItems[static_cast<size_t>(count - 1)];
  fItems[static_cast<size_t>(count - 1)] = nullptr;
  fCount.store(count - 1, std::memory_order_release);
  return true;
}

// onItem runs while the cell is locked, so it must not call back into this stack. With 3 items in
// 4 slots, a minCapacity of 1 and a keep of 1, indexes 2 and 1 are handed over and the array
// shrinks to 1 slot.
void TQZThreadSafeStack::Trim(int32_t minCapacity, int32_t keep,
                              const std::function<void(void*)>& onItem) {
  int32_t count = LockInt32(fCount, kLockedCell);
  try {
    keep = std::max(keep, 0);
    while (count > keep) {
      void* item = fItems[static_cast<size_t>(count - 1)];
      // The count drops only after onItem returns: if it throws, the item stays on the stack.
      if (onItem) onItem(item);
      fItems[static_cast<size_t>(count - 1)] = nullptr;
      --count;
    }
    if (fItems.size() < static_cast<size_t>(std::max(minCapacity, 0)))
      fItems.resize(static_cast<size_t>(minCapacity), nullptr);
    else if (fItems.size() > static_cast<size_t>(keep))
      fItems.resize(static_cast<size_t>(std::max(keep, count)));
  } catch (...) {
    fCount.store(count, std::memory_order_release);
    throw;
  }
  fCount.store(count, std::memory_order_release);
}

int32_t TQZThreadSafeStack::Count() const noexcept {
  for (uint32_t attempt = 0;; attempt = NextSpinAttempt(attempt)) {
    const int32_t n = fCount.load(std::memory_order_acquire);
    if (n != kLockedCell) return n;
    SpinBackoff(attempt);
  }
}

int32_t TQZThreadSafeStack::Capacity() const noexcept {
  // Push and Trim may resize the vector, so even reading its size needs the lock; hence the
  // mutable count cell.
  const int32_t count = LockInt32(fCount, kLockedCell);
  const auto capacity = static_cast<int32_t>(fItems.size());
  fCount.store(count, std::memory_order_release);
  return capacity;
}

// ---------------------------------------------------------------------------------------
// Queue

TQZThreadSafeQueue::TQZThreadSafeQueue(int32_t capacity)
    : fItems(static_cast<size_t>(std::max(capacity, 64)), nullptr),
      fCapacity(std::max(capacity, 64)) {}

TQZThreadSafeQueue::~TQZThreadSafeQueue() { Finalize(); }

void TQZThreadSafeQueue::Finalize() noexcept {
  SpinLockFinalize(fReadLock);
  SpinLockFinalize(fWriteLock);
}

int32_t TQZThreadSafeQueue::Enqueue(void* item) {
  TQZSpinLockGuard write(fWriteLock);
  int32_t tail = fTail.load(std::memory_order_relaxed);
  // One slot stays free so that head == tail can only mean empty. With capacity 64, head 40 and
  // tail 39, (39 + 1) % 64 is 40: full at 63 items.
  if ((tail + 1) % fCapacity.load(std::memory_order_relaxed) ==
      fHead.load(std::memory_order_acquire)) {
    GrowLocked();
    // Growing may have moved the tail past the old end, so the index read earlier is stale.
    tail = fTail.load(std::memory_order_relaxed);
  }
  fItems[static_cast<size_t>(tail)] = item;
  // Stored after the slot is written: a consumer that sees the new tail also sees the item.
  fTail.store((tail + 1) % fCapacity.load(std::memory_order_relaxed), std::memory_order_release);
  return tail;
}

void TQZThreadSafeQueue::GrowLocked() {
  // Consumers index the vector under the read lock, and resize may move its storage. Enqueue
  // already holds the write lock, and Remove takes the two in the same order, so they cannot
  // deadlock.
  TQZSpinLockGuard read(fReadLock);
  const int32_t old = fCapacity.load(std::memory_order_relaxed);
  const int32_t head = fHead.load(std::memory_order_relaxed);
  const int32_t tail = fTail.load(std::memory_order_relaxed);
  fItems.resize(static_cast<size_t>(old) * 4, nullptr);
  // With capacity 64, head 40 and tail 39, slots 40 to 63 stay, 0 to 38 move to 64 to 102, and the
  // tail becomes 103.
  if (tail < head) {
    // Wrapped: the items from 0 to tail - 1 move behind the old end.
    for (int32_t i = 0; i < tail; ++i) {
      fItems[static_cast<size_t>(old + i)] = fItems[static_cast<size_t>(i)];
      fItems[static_cast<size_t>(i)] = nullptr;
    }
    fTail.store(tail + old, std::memory_order_release);
  }
  fCapacity.store(old * 4, std::memory_order_release);
}

bool TQZThreadSafeQueue::Dequeue(void*& item) {
  item = nullptr;
  if (fHead.load(std::memory_order_acquire) == fTail.load(std::memory_order_acquire)) return false;
  TQZSpinLockGuard read(fReadLock);
  const int32_t head = fHead.load(std::memory_order_relaxed);
  // The first test ran without the lock, so another consumer may have emptied the queue since.
  if (head == fTail.load(std::memory_order_acquire)) return false;
  item = fItems[static_cast<size_t>(head)];
  fItems[static_cast<size_t>(head)] = nullptr;
  fHead.store((head + 1) % fCapacity.load(std::memory_order_relaxed), std::memory_order_release);
  return true;
}

bool TQZThreadSafeQueue::DequeueAssigned(void*& item) {
  item = nullptr;
  if (fHead.load(std::memory_order_acquire) == fTail.load(std::memory_order_acquire)) return false;
  TQZSpinLockGuard read(fReadLock);
  int32_t head = fHead.load(std::memory_order_relaxed);
  while (head != fTail.load(std::memory_order_acquire)) {
    void* p = fItems[static_cast<size_t>(head)];
    fItems[static_cast<size_t>(head)] = nullptr;
    head = (head + 1) % fCapacity.load(std::memory_order_relaxed);
    // An item enqueued as nil looks the same as a removed slot and is dropped here too.
    if (p) {
      fHead.store(head, std::memory_order_release);
      item = p;
      return true;
    }
  }
  // Only emptied slots were found; storing the head still gives them back to the producers.
  fHead.store(head, std::memory_order_release);
  return false;
}

bool TQZThreadSafeQueue::Remove(void* item, int32_t hint) {
  // Both locks hold head, tail and storage still during the search. The slot is cleared but not
  // closed up, so it counts as occupied until a dequeue passes it.
  TQZSpinLockGuard write(fWriteLock);
  TQZSpinLockGuard read(fReadLock);
  const int32_t head = fHead.load(std::memory_order_relaxed);
  const int32_t tail = fTail.load(std::memory_order_relaxed);
  auto occupied = [&](int32_t i) {
    if (i < 0 || i >= fCapacity.load(std::memory_order_relaxed)) return false;
    // Wrapped, with head 60 and tail 3: slots 62 and 1 are occupied, 3 and 30 are not.
    return head <= tail ? (i >= head && i < tail) : (i >= head || i < tail);
  };
  // A grow may have moved the item since Enqueue returned its index, so the hint counts only if
  // the slot still holds the item.
  if (occupied(hint) && fItems[static_cast<size_t>(hint)] == item) {
    fItems[static_cast<size_t>(hint)] = nullptr;
    return true;
  }
  for (int32_t i = head; i != tail; i = (i + 1) % fCapacity.load(std::memory_order_relaxed)) {
    if (fItems[static_cast<size_t>(i)] == item) {
      fItems[static_cast<size_t>(i)] = nullptr;
      return true;
    }
  }
  return false;
}

int32_t TQZThreadSafeQueue::Count() const noexcept {
  // A lock-free snapshot: the capacity may change under a concurrent grow, so the result is
  // only an estimate while producers are active.
  const int32_t head = fHead.load(std::memory_order_acquire);
  const int32_t tail = fTail.load(std::memory_order_acquire);
  const int32_t capacity = fCapacity.load(std::memory_order_acquire);
  const int32_t n = tail - head;
  // Tail 10, head 60 and capacity 64 give -50 + 64 = 14. The clamp below covers three values read
  // at different moments.
  const int32_t count = n >= 0 ? n : n + capacity;
  return count < 0 ? 0 : (count >= capacity ? capacity - 1 : count);
}

// ---------------------------------------------------------------------------------------
// Lock-free stack

namespace {
constexpr uint64_t kAddressMask = (uint64_t{1} << 48) - 1;
// Tag 7 becomes 8 with the address bits zero, ready for a new address to be merged in.
constexpr uint64_t NextTag(uint64_t head) {
  return ((head >> 48) + 1) << 48;  // wraps at 16 bits (the shift drops the carry)
}
}  // namespace

void TQZCustomLockFreeStack::Push(void* item) {
  std::atomic<uintptr_t>* node = NodeFromItem(item);
  const auto address = reinterpret_cast<uint64_t>(node);
  uint64_t head = fHead.load(std::memory_order_acquire);
  for (uint32_t attempt = 0;; attempt = NextSpinAttempt(attempt)) {
    // A failed swap reloads head, so the link is written anew each round. Relaxed order is enough
    // because the successful swap publishes it.
    node->store(static_cast<uintptr_t>(head & kAddressMask), std::memory_order_relaxed);
    if (fHead.compare_exchange_weak(head, NextTag(head) | address, std::memory_order_acq_rel,
                                    std::memory_order_acquire))
      break;
    SpinOrYield(attempt);
  }
  // Counted after the swap, so a fast Pop in another thread may subtract before this adds.
  fCount.fetch_add(1, std::memory_order_acq_rel);
}

bool TQZCustomLockFreeStack::Pop(void*& item) {
  item = nullptr;
  uint64_t head = fHead.load(std::memory_order_acquire);
  for (uint32_t attempt = 0;; attempt = NextSpinAttempt(attempt)) {
    const uint64_t address = head & kAddressMask;
    if (address == 0) return false;
    auto* node = reinterpret_cast<std::atomic<uintptr_t>*>(address);
    // The link may be out of date by the time of the swap. If A is on top with tag 7 and others
    // pop A, pop B and push A, the address matches again but the tag is 10, so the swap fails and
    // the loop rereads.
    const uint64_t next = node->load(std::memory_order_relaxed);
    if (fHead.compare_exchange_weak(head, NextTag(head) | next, std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
      item = ItemFromNode(node);
      fCount.fetch_sub(1, std::memory_order_acq_rel);
      return true;
    }
    SpinOrYield(attempt);
  }
}

// ---------------------------------------------------------------------------------------
// Intrusive list

void ListInit(TQZIntrusiveList& list) noexcept {
  list.Tail.Next = nullptr;
  list.Tail.Prev = &list.Head;
  list.Head.Next = &list.Tail;
  list.Head.Prev = nullptr;
}

void ListInsertBefore(TQZIntrusiveList& list, TQZListNode* node, TQZListNode* before) noexcept {
  if (!before) before = &list.Tail;
  if (before == &list.Head) before = list.Head.Next;  // the front
  node->Next = before;
  // The old Prev of before is needed here and in the next line, so it is overwritten last.
  node->Prev = before->Prev;
  before->Prev->Next = node;
  before->Prev = node;
}

void ListRemove(TQZListNode* node) noexcept {
  // Each sentinel has one nil link and a node already removed has two, so removing either does
  // nothing.
  if (!node->Prev || !node->Next) return;
  node->Prev->Next = node->Next;
  node->Next->Prev = node->Prev;
  node->Next = nullptr;
  node->Prev = nullptr;
}

bool ListEmpty(const TQZIntrusiveList& list) noexcept { return list.Head.Next == &list.Tail; }

void ListForEach(TQZIntrusiveList& list, const std::function<void(TQZListNode*)>& op) {
  TQZListNode* node = list.Head.Next;
  // The nil test ends the walk when op unlinks the saved successor: that node is still visited,
  // but its links are gone, so nodes after it are not reached.
  while (node && node != &list.Tail) {
    TQZListNode* next = node->Next;
    op(node);
    node = next;
  }
}

}  // namespace qz
