#include "nodes/transform/join/input_reads.h"

#include <algorithm>

#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "data/table/data_source.h"

namespace qz {

void TQZInputReads::Release() noexcept {
  std::vector<TFollowed> followed;
  {
    std::lock_guard guard(fFollowLock);
    followed.swap(fFollowed);
  }
  // Outside any call of the sink: each unsubscription waits for a close under way.
  for (TFollowed& f : followed) UnadviseCookie(f.Cookie, true);
}

void TQZInputReads::CheckOpen(IQZDataSource* source, const TQZObject* sender) {
  if (!source->get_Active()) CreateSenderError(sender, SDataSetNotOpened)->Raise();
}

void TQZInputReads::InputClosing() { std::lock_guard guard(fLock); }

void TQZInputReads::Follow(const std::vector<Ref<IQZDataSource>>& sources, bool only) {
  std::vector<TFollowed> dropped;
  {
    std::lock_guard guard(fFollowLock);
    auto followed = [&](IQZDataSource* s) {
      return std::any_of(fFollowed.begin(), fFollowed.end(),
                         [&](const TFollowed& f) { return f.Source.get() == s; });
    };
    for (const Ref<IQZDataSource>& source : sources) {
      if (!source || followed(source.get())) continue;
      TFollowed f{source, nullptr};
      AdviseMethod(source->get_BeforeClose().get(),
                   MakeNotifyMethod<&TQZInputReads::InputClosing>(this), f.Cookie);
      fFollowed.push_back(std::move(f));
    }
    if (only) {
      auto wanted = [&](const TFollowed& f) {
        return std::any_of(sources.begin(), sources.end(),
                           [&](const Ref<IQZDataSource>& s) { return s.get() == f.Source.get(); });
      };
      auto keep = std::stable_partition(fFollowed.begin(), fFollowed.end(), wanted);
      dropped.assign(std::make_move_iterator(keep), std::make_move_iterator(fFollowed.end()));
      fFollowed.erase(keep, fFollowed.end());
    }
  }
  for (TFollowed& f : dropped) UnadviseCookie(f.Cookie, true);
}

}  // namespace qz
