/*
 * Turns the open and close events of input tables into passes through fLock, so that a close
 * cannot overtake a read. Follow makes one shared TFollowed per source and hands it to the sinks
 * of Advise, whose calls come back as InputClosing, InputOpened or TableClosed. Cookies to
 * unsubscribe are gathered in a local list under fFollowLock and dropped after it is left. Where
 * both locks are held, fLock is taken first.
 */
#include "nodes/transform/join/input_reads.h"

#include <algorithm>

#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "data/table/data_source.h"

namespace qz {

// A handler's sink: it holds the followed input's object while it is subscribed (and while a
// call runs), so a call that came before the unsubscription finds it, and reaches the owner only
// while the input is followed.
class TQZInputReads::TSink : public TImplements<TCustomInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TSink, TCustomInterfacedObject)

 public:
  TSink(TFollowedRef f, THandler handler) noexcept : fFollowed(std::move(f)), fHandler(handler) {}
  void Invoke() override {
    std::lock_guard reach(fFollowed->Reach);
    if (TQZInputReads* owner = fFollowed->Owner) (owner->*fHandler)(fFollowed);
  }

 private:
  TFollowedRef fFollowed;
  THandler fHandler;
};

void TQZInputReads::Advise(const Ref<IQZNotifyDelegateConnectionPoint>& point,
                           const TFollowedRef& f, THandler handler,
                           Ref<IQZDelegateConnectionCookie>& cookie) {
  // Cleared first, so that a nil point leaves no cookie of an earlier subscription behind.
  cookie = nullptr;
  Ref<TSink> sink = Make<TSink>(f, handler);
  if (point) cookie = point->Advise(static_cast<IQZNotifyDelegate*>(sink.get()));
}

void TQZInputReads::Drop(std::vector<Ref<IQZDelegateConnectionCookie>>& cookies) noexcept {
  for (Ref<IQZDelegateConnectionCookie>& cookie : cookies) UnadviseCookie(cookie, true);
  cookies.clear();
}

void TQZInputReads::DropAll(TFollowed& f, std::vector<Ref<IQZDelegateConnectionCookie>>& dropped) {
  for (Ref<IQZDelegateConnectionCookie>* c : {&f.Closing, &f.Opened, &f.TableClosing})
    dropped.push_back(std::move(*c));
}

void TQZInputReads::Detach(const std::vector<TFollowedRef>& followed) noexcept {
  for (const TFollowedRef& f : followed) {
    std::lock_guard reach(f->Reach);
    f->Owner = nullptr;
  }
}

void TQZInputReads::Release() noexcept {
  std::vector<Ref<IQZDelegateConnectionCookie>> dropped;
  std::vector<TFollowedRef> released;
  {
    std::lock_guard guard(fFollowLock);
    for (const TFollowedRef& f : fFollowed) {
      DropAll(*f, dropped);
      f->Source = nullptr;
      f->Table = nullptr;
    }
    released = std::move(fFollowed);
    fFollowed.clear();
  }
  // The engine's end: no handler reaches this object any more, and none is still in it.
  Detach(released);
  Drop(dropped);
}

void TQZInputReads::Raise(const TQZObject* sender) {
  CreateSenderError(sender, SDataSetNotOpened)->Raise();
}

bool TQZInputReads::TableOpen(IQZDataSource* source) {
  std::lock_guard guard(fFollowLock);
  for (const TFollowedRef& f : fFollowed)
    if (f->Source.get() == source) return !f->Refused;
  // A source outside the list counts as open here, because CheckOpen has already asked for its own
  // state.
  return true;
}

void TQZInputReads::RecountRefused() {
  std::lock_guard follow(fFollowLock);
  const bool refused = std::any_of(fFollowed.begin(), fFollowed.end(),
                                   [](const TFollowedRef& f) { return f->Refused; });
  // The store is made with fLock held exclusively and CheckOpen loads with it held shared, so the
  // lock orders the two and relaxed access is enough.
  fTableClosed.store(refused, std::memory_order_relaxed);
}

void TQZInputReads::InputOpened(const TFollowedRef& f) {
  std::vector<Ref<IQZDelegateConnectionCookie>> dropped;
  {
    std::lock_guard guard(fFollowLock);
    if (!f->Source) return;  // no longer followed
    FollowTable(f, dropped);
  }
  Drop(dropped);  // from inside a call of a handler: it does not wait
  // fFollowLock has been left by now: RecountRefused takes it inside fLock, and holding it across
  // this line would turn the lock order round.
  std::lock_guard guard(fLock);
  RecountRefused();
}

void TQZInputReads::TableClosed(const TFollowedRef& f) {
  std::lock_guard guard(fLock);
  {
    std::lock_guard follow(fFollowLock);
    if (!f->Source) return;  // no longer followed
    f->Refused = true;
  }
  fTableClosed.store(true, std::memory_order_relaxed);
}

void TQZInputReads::FollowTable(const TFollowedRef& f,
                                std::vector<Ref<IQZDelegateConnectionCookie>>& dropped) {
  // An open tuned source reads the table it was opened over, through the readers it took then.
  Ref<IQZTuneDataSource> tuned = f->Source.As<IQZTuneDataSource>();
  Ref<IQZDataSource> table =
      tuned && f->Source->get_Active() ? tuned->get_InputDataSource() : nullptr;
  f->Refused = table && !table->get_Active();
  // The same table as before, or still none: the present subscription stays and no second one is
  // made.
  if (table.get() == f->Table.get()) return;
  dropped.push_back(std::move(f->TableClosing));
  f->TableClosing = nullptr;
  f->Table = table;
  if (table) Advise(table->get_BeforeClose(), f, &TQZInputReads::TableClosed, f->TableClosing);
}

void TQZInputReads::InputClosing(const TFollowedRef&) { std::lock_guard guard(fLock); }

void TQZInputReads::Follow(const std::vector<Ref<IQZDataSource>>& sources, bool only) {
  std::vector<Ref<IQZDelegateConnectionCookie>> dropped;
  std::vector<TFollowedRef> left;
  bool refused = false;
  {
    std::lock_guard guard(fFollowLock);
    auto followed = [&](IQZDataSource* s) {
      return std::any_of(fFollowed.begin(), fFollowed.end(),
                         [&](const TFollowedRef& f) { return f->Source.get() == s; });
    };
    for (const Ref<IQZDataSource>& source : sources) {
      // A source listed twice, or followed since an earlier call, keeps a single entry.
      if (!source || followed(source.get())) continue;
      auto f = std::make_shared<TFollowed>();
      f->Owner = this;
      f->Source = source;
      Advise(source->get_BeforeClose(), f, &TQZInputReads::InputClosing, f->Closing);
      Advise(source->get_AfterOpen(), f, &TQZInputReads::InputOpened, f->Opened);
      FollowTable(f, dropped);
      refused = refused || f->Refused;
      fFollowed.push_back(std::move(f));
    }
    if (only) {
      auto wanted = [&](const TFollowedRef& f) {
        return std::any_of(sources.begin(), sources.end(),
                           [&](const Ref<IQZDataSource>& s) { return s.get() == f->Source.get(); });
      };
      // The unwanted entries move to the tail: following a, b, c with b alone in sources gives b,
      // then a and c from keep on, which are unhooked and erased.
      auto keep = std::stable_partition(fFollowed.begin(), fFollowed.end(), wanted);
      for (auto it = keep; it != fFollowed.end(); ++it) {
        DropAll(**it, dropped);
        (*it)->Source = nullptr;  // a late call of its handlers does nothing
        (*it)->Table = nullptr;
        left.push_back(*it);
      }
      fFollowed.erase(keep, fFollowed.end());
    }
  }
  // Outside fFollowLock, because Detach takes Reach, and a sink holds Reach while its handler
  // waits for fFollowLock: nested the other way, the two threads could block each other.
  Detach(left);
  Drop(dropped);
  // The flag is raised here but not lowered. One left true after its input is gone costs a search
  // in TableOpen and refuses nothing, until RecountRefused sets it again.
  if (refused) fTableClosed.store(true, std::memory_order_relaxed);
}

}  // namespace qz
