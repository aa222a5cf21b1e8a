#include "nodes/transform/join/input_reads.h"

#include <algorithm>

#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "data/table/data_source.h"

namespace qz {

void TQZInputReads::Drop(std::vector<Ref<IQZDelegateConnectionCookie>>& cookies) noexcept {
  for (Ref<IQZDelegateConnectionCookie>& cookie : cookies) UnadviseCookie(cookie, true);
  cookies.clear();
}

void TQZInputReads::DropAll(TFollowed& f, std::vector<Ref<IQZDelegateConnectionCookie>>& dropped) {
  for (Ref<IQZDelegateConnectionCookie>* c : {&f.Closing, &f.Opened, &f.TableClosing})
    dropped.push_back(std::move(*c));
}

void TQZInputReads::Release() noexcept {
  std::vector<Ref<IQZDelegateConnectionCookie>> dropped;
  std::vector<std::unique_ptr<TFollowed>> followed;
  {
    std::lock_guard guard(fFollowLock);
    for (std::unique_ptr<TFollowed>& f : fFollowed) DropAll(*f, dropped);
    followed.swap(fFollowed);
    for (std::unique_ptr<TFollowed>& f : fRetired) followed.push_back(std::move(f));
    fRetired.clear();
  }
  // The engine's end, outside any call of the handlers: each unsubscription waits for a call
  // under way, and the handlers' objects go after.
  Drop(dropped);
}

void TQZInputReads::Raise(const TQZObject* sender) {
  CreateSenderError(sender, SDataSetNotOpened)->Raise();
}

bool TQZInputReads::TableOpen(IQZDataSource* source) {
  std::lock_guard guard(fFollowLock);
  for (const std::unique_ptr<TFollowed>& f : fFollowed)
    if (f->Source.get() == source) return !f->Refused;
  return true;
}

void TQZInputReads::RecountRefused() {
  std::lock_guard follow(fFollowLock);
  const bool refused = std::any_of(fFollowed.begin(), fFollowed.end(),
                                   [](const std::unique_ptr<TFollowed>& f) { return f->Refused; });
  fTableClosed.store(refused, std::memory_order_relaxed);
}

void TQZInputReads::InputOpened(TFollowed* f) {
  std::vector<Ref<IQZDelegateConnectionCookie>> dropped;
  {
    std::lock_guard guard(fFollowLock);
    FollowTable(*f, dropped);
  }
  Drop(dropped);  // from inside a call of a handler: it does not wait
  std::lock_guard guard(fLock);
  RecountRefused();
}

void TQZInputReads::TableClosed(TFollowed* f) {
  std::lock_guard guard(fLock);
  {
    std::lock_guard follow(fFollowLock);
    f->Refused = true;
  }
  fTableClosed.store(true, std::memory_order_relaxed);
}

void TQZInputReads::FollowTable(TFollowed& f,
                                std::vector<Ref<IQZDelegateConnectionCookie>>& dropped) {
  // An open tuned source reads the table it was opened over, through the readers it took then.
  Ref<IQZTuneDataSource> tuned = f.Source.As<IQZTuneDataSource>();
  Ref<IQZDataSource> table =
      tuned && f.Source->get_Active() ? tuned->get_InputDataSource() : nullptr;
  f.Refused = table && !table->get_Active();
  if (table.get() == f.Table.get()) return;
  dropped.push_back(std::move(f.TableClosing));
  f.TableClosing = nullptr;
  f.Table = table;
  if (table)
    AdviseMethod(table->get_BeforeClose().get(), MakeNotifyMethod<&TFollowed::TableClosed>(&f),
                 f.TableClosing);
}

void TQZInputReads::Follow(const std::vector<Ref<IQZDataSource>>& sources, bool only) {
  std::vector<Ref<IQZDelegateConnectionCookie>> dropped;
  std::vector<std::unique_ptr<TFollowed>> gone;
  bool refused = false;
  {
    std::lock_guard guard(fFollowLock);
    auto followed = [&](IQZDataSource* s) {
      return std::any_of(fFollowed.begin(), fFollowed.end(),
                         [&](const std::unique_ptr<TFollowed>& f) { return f->Source.get() == s; });
    };
    for (const Ref<IQZDataSource>& source : sources) {
      if (!source || followed(source.get())) continue;
      // An object of an input followed before when there is one: a handler's call that came
      // before its unsubscription may still be running (from inside a notification the
      // unsubscription does not wait), so the handlers' objects live as long as this does.
      std::unique_ptr<TFollowed> f;
      if (fRetired.empty()) {
        f = std::make_unique<TFollowed>();
      } else {
        f = std::move(fRetired.back());
        fRetired.pop_back();
        *f = TFollowed{};
      }
      f->Owner = this;
      f->Source = source;
      AdviseMethod(source->get_BeforeClose().get(),
                   MakeNotifyMethod<&TFollowed::InputClosing>(f.get()), f->Closing);
      AdviseMethod(source->get_AfterOpen().get(),
                   MakeNotifyMethod<&TFollowed::InputOpened>(f.get()), f->Opened);
      FollowTable(*f, dropped);
      refused = refused || f->Refused;
      fFollowed.push_back(std::move(f));
    }
    if (only) {
      auto wanted = [&](const std::unique_ptr<TFollowed>& f) {
        return std::any_of(sources.begin(), sources.end(),
                           [&](const Ref<IQZDataSource>& s) { return s.get() == f->Source.get(); });
      };
      auto keep = std::stable_partition(fFollowed.begin(), fFollowed.end(), wanted);
      for (auto it = keep; it != fFollowed.end(); ++it) {
        DropAll(**it, dropped);
        gone.push_back(std::move(*it));
      }
      fFollowed.erase(keep, fFollowed.end());
    }
  }
  Drop(dropped);
  if (!gone.empty()) {
    std::lock_guard guard(fFollowLock);
    for (std::unique_ptr<TFollowed>& f : gone) {
      f->Source = nullptr;
      f->Table = nullptr;
      fRetired.push_back(std::move(f));
    }
  }
  if (refused) fTableClosed.store(true, std::memory_order_relaxed);
}

}  // namespace qz
