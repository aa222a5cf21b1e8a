// The reads of a node's input tables through its output against the inputs' closing (join,
// union, Enrich, column union). A table may be read from several threads at once, but its close
// frees its readers and columns on the closing thread, and the output's cells are read on any
// thread: so every read of an input's cells through the output holds Lock() shared, and the
// close of an input the output reads (its BeforeClose, while the input is closing already)
// takes it exclusively, which waits for the reads under way; a read that comes after it finds
// the input closing (CheckOpen) and raises as a closed table does, instead of reading what the
// close frees. An input that is a node's tuned source reads the table linked to its port (the
// table it was opened over) through that table's readers: that table's close waits for the
// reads the same way, and from then on a read through that input raises until the input itself
// opens again (over the table's new readers). What the reads go through (the run's result:
// its inputs, maps, columns) changes under the lock exclusively (Change), so a change waits
// for the reads under way as well; a change to a result of other inputs follows their closing
// before any read can reach them and stops following the others once none can. A reader holds
// no result of its own.
//
//     fInputReads.Change(result->Sources, [&] { fResult = std::move(result); });  // a run
//     std::shared_lock pass(fInputReads.Lock());                                // a read
//     fInputReads.CheckOpen(source, this);
//     source->GetValueAsFloat(row, column, value);
//
// A read holding the lock must not take it again (core/threads/read_mostly_lock.h); an input
// must not be closed by a thread that holds it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/base/reference.h"
#include "core/threads/read_mostly_lock.h"
#include "data/data_intf.h"

namespace qz {

class TQZObject;

class TQZInputReads {
 public:
  TQZInputReads() = default;
  TQZInputReads(const TQZInputReads&) = delete;
  TQZInputReads& operator=(const TQZInputReads&) = delete;
  ~TQZInputReads() { Release(); }

  // Shared for a read of the inputs' cells (and of what leads to them), exclusive for a change.
  TQZReadMostlyLock& Lock() noexcept { return fLock; }
  // change() under the lock held exclusively.
  template <class F>
  void Change(F&& change) {
    std::lock_guard guard(fLock);
    change();
  }
  // change() to a state whose reads reach the tables sources (nil ones skipped) and no others.
  template <class F>
  void Change(const std::vector<Ref<IQZDataSource>>& sources, F&& change) {
    Follow(sources, false);
    Change(std::forward<F>(change));
    Follow(sources, true);
  }
  // Ends the following of every input (the engine's end: no read reaches them any more).
  void Release() noexcept;

  // Raises "Data set is not in the opened state" (from sender) unless source is open and not
  // closing, nor the table it reads; asked with the lock held shared, before the source's cells
  // are read.
  void CheckOpen(IQZDataSource* source, const TQZObject* sender) {
    if (!source->get_Active() ||
        (fTableClosed.load(std::memory_order_relaxed) && !TableOpen(source)))
      Raise(sender);
  }

 private:
  // A followed input, the table it reads (a tuned source's input table; nil for none) and
  // whether that table has closed since the input opened over it (under fFollowLock). Its
  // handlers (each a sink holding the object, so a call that came before the unsubscription
  // keeps it): the input's BeforeClose (the lock taken exclusively and left: the reads under way
  // done), its AfterOpen (the table followed anew, the input read again) and the table's
  // BeforeClose (the reads under way done, the input refused). Each reaches Owner under Reach,
  // which a call that comes once the input is no longer followed finds nil (Detach waits for
  // the calls under way): so a late call reaches nothing, also when the owner went from inside
  // a notification (whose unsubscriptions wait for no call).
  struct TFollowed {
    std::mutex Reach;
    TQZInputReads* Owner = nullptr;  // under Reach
    Ref<IQZDataSource> Source, Table;
    Ref<IQZDelegateConnectionCookie> Closing, Opened, TableClosing;
    bool Refused = false;
  };
  using TFollowedRef = std::shared_ptr<TFollowed>;
  using THandler = void (TQZInputReads::*)(const TFollowedRef&);
  class TSink;
  // Subscribes a sink calling (owner->*handler)(f) while f is followed to point (cookie nil
  // without one).
  static void Advise(const Ref<IQZNotifyDelegateConnectionPoint>& point, const TFollowedRef& f,
                     THandler handler, Ref<IQZDelegateConnectionCookie>& cookie);
  // f no longer followed: its handlers' calls from now on reach no owner; waits for those
  // under way. Outside fFollowLock.
  static void Detach(const std::vector<TFollowedRef>& followed) noexcept;
  void InputClosing(const TFollowedRef& f);
  void InputOpened(const TFollowedRef& f);
  void TableClosed(const TFollowedRef& f);
  // fTableClosed again: whether any input is refused; under the lock held exclusively.
  void RecountRefused();
  // Whether source may be read (an input not refused, or none followed); under the lock held
  // shared.
  bool TableOpen(IQZDataSource* source);
  [[noreturn]] static void Raise(const TQZObject* sender);
  // Follows the closing of sources besides those followed; with only, of sources alone.
  void Follow(const std::vector<Ref<IQZDataSource>>& sources, bool only);
  // Follows the table f's input reads now instead of the one before (the cookie of that one goes
  // to dropped, to be unsubscribed outside fFollowLock); f is read again.
  void FollowTable(const TFollowedRef& f, std::vector<Ref<IQZDelegateConnectionCookie>>& dropped);
  static void Drop(std::vector<Ref<IQZDelegateConnectionCookie>>& cookies) noexcept;
  static void DropAll(TFollowed& f, std::vector<Ref<IQZDelegateConnectionCookie>>& dropped);

  TQZReadMostlyLock fLock;
  std::atomic<bool> fTableClosed{false};  // some followed input is refused
  std::mutex fFollowLock;                 // fFollowed (taken after fLock, never before)
  std::vector<TFollowedRef> fFollowed;
};

}  // namespace qz
