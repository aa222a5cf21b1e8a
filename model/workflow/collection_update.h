// An update bracket of a collection for a scope (InCollectionUpdate's form for code that
// cannot be one lambda): closed also while an error passes; nothing for a nil collection. The
// close's own failure (a collection that refuses what the update left, such as two items of
// one identifier) is raised to the caller on the normal way out; while another error passes,
// that first error is the one that travels.
#pragma once

#include <exception>

#include "config/persist_object.h"

namespace qz {

class TQZCollectionUpdateScope {
 public:
  explicit TQZCollectionUpdateScope(TQZBaseCollection* collection) : fCollection(collection) {
    if (fCollection) fCollection->BeginUpdate();
  }
  ~TQZCollectionUpdateScope() noexcept(false) {
    if (!fCollection) return;
    if (std::uncaught_exceptions() > fUncaught) {
      try {
        fCollection->EndUpdate();
      } catch (...) {  // the first error is the one that travels
      }
    } else {
      fCollection->EndUpdate();
    }
  }
  TQZCollectionUpdateScope(const TQZCollectionUpdateScope&) = delete;
  TQZCollectionUpdateScope& operator=(const TQZCollectionUpdateScope&) = delete;

 private:
  TQZBaseCollection* fCollection;
  int fUncaught = std::uncaught_exceptions();
};

}  // namespace qz
