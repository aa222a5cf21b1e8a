/*
 * Ties an engine's derived outputs to the views that show them: event subscriptions, readers
 * handed out and proxy columns collected during a build. Ports and links are added in pairs, and
 * the shared index is also the output number passed to the event sinks. Connect may run again
 * whenever a view changes, BeforeBuild and AfterBuild bracket one build, and Disconnect ends the
 * subscriptions before it forgets the ports and detaches the readers.
 */
#include "model/engines/derived_outputs.h"

#include <algorithm>

#include "core/text/format.h"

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
  // The sinks are made once and reused, so they keep the events and output of the first call;
  // later calls only move the subscriptions. A null view leaves the link unsubscribed.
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
  // Subscriptions end before their sinks are detached; the sinks are null if Connect never ran.
  ReleaseCookies();
  if (fHelper) fHelper->Detach();
  if (fBefore) fBefore->Detach();
  if (fAfter) fAfter->Detach();
}

// ---------------------------------------------------------------------------------------
// Readers handed out

void TQZDerivedColumnReaderList::Add(TQZDerivedDataSetIndexTokenColumnReader* reader) {
  std::lock_guard<std::mutex> guard(fLock);
  fReaders.emplace_back(reader);
}

void TQZDerivedColumnReaderList::Finalize(IQZValuesReader* reader) {
  // Null or a reader of another class gives null here and is ignored.
  auto* own = dynamic_cast<TQZDerivedDataSetIndexTokenColumnReader*>(reader);
  if (!own) return;
  // Detach comes before the erase, which may drop the last reference to the reader.
  own->Detach();
  std::lock_guard<std::mutex> guard(fLock);
  auto it =
      std::find_if(fReaders.begin(), fReaders.end(), [&](const auto& r) { return r.get() == own; });
  if (it != fReaders.end()) fReaders.erase(it);
}

void TQZDerivedColumnReaderList::DetachAll() noexcept {
  std::vector<Ref<TQZDerivedDataSetIndexTokenColumnReader>> readers;
  {
    std::lock_guard<std::mutex> guard(fLock);
    // Swapping empties the list under the lock, while detaching and releasing the readers run
    // without it.
    readers.swap(fReaders);
  }
  for (auto& r : readers) r->Detach();
}

size_t TQZDerivedColumnReaderList::Count() {
  std::lock_guard<std::mutex> guard(fLock);
  return fReaders.size();
}

// ---------------------------------------------------------------------------------------
// Layouts and outputs

TQZOutputLayout TQZOutputLayout::Numbered(int32_t count) {
  TQZOutputLayout layout;
  for (int32_t i = 0; i < count; ++i) {
    // A count of 1 gives plain DataSource, 2 gives DataSource_1 and DataSource_2, and 0 or less
    // gives an empty layout.
    if (count == 1) {
      layout.Names.emplace_back("DataSource");
      layout.Captions.emplace_back("Output data set");
    } else {
      layout.Names.push_back("DataSource_" + std::to_string(i + 1));
      layout.Captions.push_back("Output data set " + std::to_string(i + 1));
    }
  }
  return layout;
}

void TQZDerivedOutputs::AddPort(TQZDerivedDataSourceMappingEngineOutputPort* port) {
  // The port is held as a raw pointer and not owned; its link takes the same index.
  fPorts.push_back(port);
  fLinks.push_back(std::make_unique<TQZDerivedOutputLink>());
}

Ref<IQZDerivedDataSource> TQZDerivedOutputs::View(int32_t index) const {
  TQZDerivedDataSourceMappingEngineOutputPort* port = Port(index);
  return port ? port->get_DerivedDataSource() : nullptr;
}

void TQZDerivedOutputs::Connect(IDerivedOutputEvents* events) {
  for (int32_t i = 0; i < Count(); ++i)
    fLinks[static_cast<size_t>(i)]->Connect(View(i).get(), events, i);
}

void TQZDerivedOutputs::Disconnect() noexcept {
  for (auto& link : fLinks) link->Disconnect();
  fPorts.clear();  // the engine frees them next
  fReaders.DetachAll();
  fBuilders.clear();
  fProxyColumns.clear();
}

void TQZDerivedOutputs::InvalidateAll() {
  for (TQZDerivedDataSourceMappingEngineOutputPort* port : fPorts)
    if (port) port->Invalidate();
}

void TQZDerivedOutputs::BeforeBuild() {
  fBuilders.clear();
  // One builder per output, in index order, replacing leftovers of an unfinished build.
  for (int32_t i = 0; i < Count(); ++i) fBuilders.push_back(Make<TQZProxyColumnInfoListBuilder>());
}

void TQZDerivedOutputs::AfterBuild() {
  // Only output 0 supplies the kept columns: with three outputs, the cookies of builders 1 and 2
  // are dropped. Without a preceding BeforeBuild the earlier columns stay.
  if (!fBuilders.empty()) fProxyColumns = fBuilders.front()->Cookies();
  fBuilders.clear();
}

}  // namespace qz
