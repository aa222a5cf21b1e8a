// Test fixture: a source of locale settings that answers a fresh copy of its record at every
// request (it shares no record), so that a record handed on by a cacher is told apart from one
// built anew for the asker.
#pragma once

#include "core/base/object.h"
#include "core/text/locale_format.h"

namespace qz::testing {

class TCopyingLocale : public TQZImplements<TQZInterfacedObject, IQZLocaleSettings> {
  QZ_CLASS(TCopyingLocale, TQZInterfacedObject)

 public:
  TQZLocaleSettings Settings = InvariantLocaleSettings();
  void get_LocaleSettings(TQZLocaleSettings& settings) override { settings = Settings; }
};

}  // namespace qz::testing
