// An update bracket of a collection for a scope (InCollectionUpdate's form for code that
// cannot be one lambda): closed also while an error passes; nothing for a nil collection.
#pragma once

#include "config/persist_object.h"

namespace qz {

class TQZCollectionUpdateScope {
 public:
  explicit TQZCollectionUpdateScope(TQZBaseCollection* collection) : fCollection(collection) {
    if (fCollection) fCollection->BeginUpdate();
  }
  ~TQZCollectionUpdateScope() {
    if (fCollection) fCollection->EndUpdate();
  }
  TQZCollectionUpdateScope(const TQZCollectionUpdateScope&) = delete;
  TQZCollectionUpdateScope& operator=(const TQZCollectionUpdateScope&) = delete;

 private:
  TQZBaseCollection* fCollection;
};

}  // namespace qz
