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

void TQZInputReads::Release() noexcept {
  std::vector<Ref<IQZDelegateConnectionCookie>> dropped;
  {
    std::lock_guard guard(fFollowLock);
    for (TFollowed& f : fFollowed)
      for (Ref<IQZDelegateConnectionCookie>* c :
           {&f.Closing, &f.Opened, &f.TableClosing, &f.TableOpened})
        dropped.push_back(std::move(*c));
    fFollowed.clear();
  }
  // Outside any call of the sinks: each unsubscription waits for a close under way.
  Drop(dropped);
}

void TQZInputReads::Raise(const TQZObject* sender) {
  CreateSenderError(sender, SDataSetNotOpened)->Raise();
}

bool TQZInputReads::TableOpen(IQZDataSource* source) {
  std::lock_guard guard(fFollowLock);
  for (const TFollowed& f : fFollowed)
    if (f.Source.get() == source) return !f.Table || f.Table->get_Active();
  return true;
}

void TQZInputReads::InputClosing() { std::lock_guard guard(fLock); }

void TQZInputReads::InputOpened() {
  std::vector<Ref<IQZDelegateConnectionCookie>> dropped;
  {
    std::lock_guard guard(fFollowLock);
    for (TFollowed& f : fFollowed) FollowTable(f, dropped);
  }
  Drop(dropped);  // from inside a call of a sink: it does not wait
  TableOpened();
}

void TQZInputReads::TableClosing() {
  std::lock_guard guard(fLock);
  fTableClosed.store(true, std::memory_order_relaxed);
}

void TQZInputReads::TableOpened() {
  std::lock_guard guard(fLock);
  std::lock_guard follow(fFollowLock);
  const bool closed = std::any_of(fFollowed.begin(), fFollowed.end(), [](const TFollowed& f) {
    return f.Table && !f.Table->get_Active();
  });
  fTableClosed.store(closed, std::memory_order_relaxed);
}

void TQZInputReads::FollowTable(TFollowed& f,
                                std::vector<Ref<IQZDelegateConnectionCookie>>& dropped) {
  // The table an open tuned source reads is the one it was opened over: followed when it opens.
  Ref<IQZTuneDataSource> tuned = f.Source.As<IQZTuneDataSource>();
  Ref<IQZDataSource> table =
      tuned && f.Source->get_Active() ? tuned->get_InputDataSource() : nullptr;
  if (table.get() == f.Table.get()) return;
  dropped.push_back(std::move(f.TableClosing));
  dropped.push_back(std::move(f.TableOpened));
  f.TableClosing = nullptr;
  f.TableOpened = nullptr;
  f.Table = table;
  if (!table) return;
  AdviseMethod(table->get_BeforeClose().get(), MakeNotifyMethod<&TQZInputReads::TableClosing>(this),
               f.TableClosing);
  AdviseMethod(table->get_AfterOpen().get(), MakeNotifyMethod<&TQZInputReads::TableOpened>(this),
               f.TableOpened);
}

void TQZInputReads::Follow(const std::vector<Ref<IQZDataSource>>& sources, bool only) {
  std::vector<Ref<IQZDelegateConnectionCookie>> dropped;
  {
    std::lock_guard guard(fFollowLock);
    auto followed = [&](IQZDataSource* s) {
      return std::any_of(fFollowed.begin(), fFollowed.end(),
                         [&](const TFollowed& f) { return f.Source.get() == s; });
    };
    for (const Ref<IQZDataSource>& source : sources) {
      if (!source || followed(source.get())) continue;
      TFollowed f{source, nullptr, nullptr, nullptr, nullptr, nullptr};
      AdviseMethod(source->get_BeforeClose().get(),
                   MakeNotifyMethod<&TQZInputReads::InputClosing>(this), f.Closing);
      AdviseMethod(source->get_AfterOpen().get(),
                   MakeNotifyMethod<&TQZInputReads::InputOpened>(this), f.Opened);
      FollowTable(f, dropped);
      fFollowed.push_back(std::move(f));
    }
    if (only) {
      auto wanted = [&](const TFollowed& f) {
        return std::any_of(sources.begin(), sources.end(),
                           [&](const Ref<IQZDataSource>& s) { return s.get() == f.Source.get(); });
      };
      auto keep = std::stable_partition(fFollowed.begin(), fFollowed.end(), wanted);
      for (auto it = keep; it != fFollowed.end(); ++it)
        for (Ref<IQZDelegateConnectionCookie>* c :
             {&it->Closing, &it->Opened, &it->TableClosing, &it->TableOpened})
          dropped.push_back(std::move(*c));
      fFollowed.erase(keep, fFollowed.end());
    }
  }
  Drop(dropped);
}

}  // namespace qz
