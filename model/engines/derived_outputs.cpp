#include "model/engines/derived_outputs.h"

namespace qz {

void TQZDerivedOutputLink::ReleaseCookies() noexcept {
  UnadviseCookie(fDataEventsCookie, true);
  UnadviseCookie(fBeforeBuildCookie, true);
  UnadviseCookie(fAfterBuildCookie, true);
  UnadviseCookie(fDeriveCookie, true);
  UnadviseCookie(fBornCookie, true);
}

void TQZDerivedOutputLink::Connect(IQZDerivedDataSource* view, IDerivedOutputEvents* events,
                                   int32_t output) {
  if (!fHelper) {
    fHelper = Make<TQZDataSourceEventsHelper>(events, output);
    fBefore = Make<TQZDerivedOutputBuildSink>(events, output, true);
    fAfter = Make<TQZDerivedOutputBuildSink>(events, output, false);
  }
  // Each subscription replaces the one before it, so a repeated call never subscribes twice.
  UnadviseCookie(fDataEventsCookie, true);
  if (view)
    fDataEventsCookie =
        view->get_DataEvents()->Advise(static_cast<IQZDerivedDataSourceDataEvents*>(fHelper.get()));
  UnadviseCookie(fBeforeBuildCookie, true);
  if (view) fBeforeBuildCookie = view->get_OnBeforeBuildColumnInfos()->Advise(fBefore.get());
  UnadviseCookie(fAfterBuildCookie, true);
  if (view) fAfterBuildCookie = view->get_OnAfterBuildColumnInfos()->Advise(fAfter.get());
  UnadviseCookie(fDeriveCookie, true);
  if (view)
    fDeriveCookie = view->get_OnProxyColumnDerive()->Advise(
        static_cast<IQZDeriveProxyColumnDeriveDelegate*>(fHelper.get()));
  UnadviseCookie(fBornCookie, true);
  if (view)
    fBornCookie = view->GetOnDeriveProxyColumnsBorn()->Advise(
        static_cast<IQZDeriveProxyColumnsBornDelegate*>(fHelper.get()));
}

void TQZDerivedOutputLink::Disconnect() noexcept {
  ReleaseCookies();
  if (fHelper) fHelper->Detach();
  if (fBefore) fBefore->Detach();
  if (fAfter) fAfter->Detach();
}

}  // namespace qz
