// The links between a table engine and its derived outputs: the sinks a derived view calls
// (its data events, the proxy-column derive and born delegates, the before-build and
// after-build notifications) and the subscriptions that hold them, one link per output.
//
//     TQZDerivedOutputLink link;                   // one per output
//     link.Connect(view, events, i);               // every SyncPorts: old subscriptions go first
//     link.Disconnect();                           // before the engine goes
//
// The sinks hold the engine raw and are detached when the link disconnects: the subscriptions
// end first (Unadvise waits for calls running on other threads), then the sinks forget the
// engine, so a view that kept a sink reaches nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/events/delegates.h"
#include "data/data_intf.h"
#include "model/engines/dataset_engine_ports.h"
#include "model/engines/derived_column_readers.h"

namespace qz {

// What the outputs' sinks call, with the index of the output.
class IDerivedOutputEvents {
 public:
  virtual void OutputGetColumnReader(int32_t output, Ref<IQZValuesReader>& reader, int32_t column,
                                     TQZDataType dataType) = 0;
  virtual void OutputFinalizeColumnReader(int32_t output, int32_t column,
                                          IQZValuesReader* reader) = 0;
  virtual void OutputAdjustRowCount(int32_t output, int64_t& rowCount) = 0;
  virtual void OutputGetActivationRequiredRowCount(int32_t output, int64_t& rowCount) = 0;
  virtual void OutputDeriveProxyColumn(int32_t output,
                                       IQZDeriveProxyColumnInfoBuilder* builder) = 0;
  virtual void OutputProxyColumnsBorn(int32_t output, IQZDeriveProxyColumnInfosBuilder* builder,
                                      TQZGenerateProxyMode mode, bool& result) = 0;
  virtual void OutputBeforeBuildColumnInfos(int32_t output) = 0;
  virtual void OutputAfterBuildColumnInfos(int32_t output) = 0;

 protected:
  ~IDerivedOutputEvents() = default;
};

// The data events and the derive and born delegates of one output; a detached helper does
// nothing (a reader it is asked for is nil, the row count stays as proposed).
class TQZDataSourceEventsHelper
    : public TImplements<TCustomInterfacedObject, IQZDerivedDataSourceDataEvents,
                         IQZDeriveProxyColumnDeriveDelegate, IQZDeriveProxyColumnsBornDelegate> {
  QZ_CLASS(TQZDataSourceEventsHelper, TCustomInterfacedObject)

 public:
  TQZDataSourceEventsHelper(IDerivedOutputEvents* events, int32_t output) noexcept
      : fEvents(events), fOutput(output) {}
  int32_t Output() const noexcept { return fOutput; }
  void Detach() noexcept { fEvents.store(nullptr, std::memory_order_release); }

  // IQZDerivedDataSourceDataEvents
  void GetColumnReader(Ref<IQZValuesReader>& Reader, int32_t Column,
                       TQZDataType DataType) override {
    if (auto* e = Events()) e->OutputGetColumnReader(fOutput, Reader, Column, DataType);
  }
  void FinalizeColumnReader(int32_t Column, IQZValuesReader* Reader) override {
    if (auto* e = Events()) e->OutputFinalizeColumnReader(fOutput, Column, Reader);
  }
  void AdjustRowCount(int64_t& RowCount) override {
    if (auto* e = Events()) e->OutputAdjustRowCount(fOutput, RowCount);
  }
  void GetActivationRequiredRowCount(int64_t& RowCount) override {
    if (auto* e = Events()) e->OutputGetActivationRequiredRowCount(fOutput, RowCount);
  }
  // IQZDeriveProxyColumnDeriveDelegate
  void Invoke(IQZDeriveProxyColumnInfoBuilder* Builder) override {
    if (auto* e = Events()) e->OutputDeriveProxyColumn(fOutput, Builder);
  }
  // IQZDeriveProxyColumnsBornDelegate
  void Invoke(IQZDeriveProxyColumnInfosBuilder* Builder, TQZGenerateProxyMode Mode,
              bool& Changed) override {
    if (auto* e = Events()) e->OutputProxyColumnsBorn(fOutput, Builder, Mode, Changed);
  }

 private:
  IDerivedOutputEvents* Events() const noexcept { return fEvents.load(std::memory_order_acquire); }
  std::atomic<IDerivedOutputEvents*> fEvents;
  int32_t fOutput;
};

// A before-build or after-build notification of one output.
class TQZDerivedOutputBuildSink : public TImplements<TCustomInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TQZDerivedOutputBuildSink, TCustomInterfacedObject)

 public:
  TQZDerivedOutputBuildSink(IDerivedOutputEvents* events, int32_t output, bool before) noexcept
      : fEvents(events), fOutput(output), fBefore(before) {}
  void Detach() noexcept { fEvents.store(nullptr, std::memory_order_release); }
  void Invoke() override {
    IDerivedOutputEvents* e = fEvents.load(std::memory_order_acquire);
    if (!e) return;
    if (fBefore)
      e->OutputBeforeBuildColumnInfos(fOutput);
    else
      e->OutputAfterBuildColumnInfos(fOutput);
  }

 private:
  std::atomic<IDerivedOutputEvents*> fEvents;
  int32_t fOutput;
  bool fBefore;
};

// The subscriptions of one derived output.
class TQZDerivedOutputLink {
 public:
  TQZDerivedOutputLink() = default;
  TQZDerivedOutputLink(const TQZDerivedOutputLink&) = delete;
  TQZDerivedOutputLink& operator=(const TQZDerivedOutputLink&) = delete;
  ~TQZDerivedOutputLink() { Disconnect(); }

  // Ends the previous subscriptions, then (for a view) subscribes: the data events, the
  // before-build and after-build notifications, the derive and born delegates. The helper is
  // made on the first call and kept.
  void Connect(IQZDerivedDataSource* view, IDerivedOutputEvents* events, int32_t output);
  // Ends the subscriptions and detaches the sinks.
  void Disconnect() noexcept;
  TQZDataSourceEventsHelper* Helper() const noexcept { return fHelper.get(); }

 private:
  void ReleaseCookies() noexcept;

  Ref<TQZDataSourceEventsHelper> fHelper;
  Ref<TQZDerivedOutputBuildSink> fBefore;
  Ref<TQZDerivedOutputBuildSink> fAfter;
  Ref<IQZDelegateConnectionCookie> fDataEventsCookie;
  Ref<IQZDelegateConnectionCookie> fBeforeBuildCookie;
  Ref<IQZDelegateConnectionCookie> fAfterBuildCookie;
  Ref<IQZDelegateConnectionCookie> fDeriveCookie;
  Ref<IQZDelegateConnectionCookie> fBornCookie;
};

// The outputs of an engine with several: their number, names and captions, fixed by the engine
// class. One output is named "DataSource" ("Output data set"); with N > 1 output i is
// "DataSource_<i + 1>" ("Output data set <i + 1>").
struct TQZOutputLayout {
  std::vector<std::string> Names;
  std::vector<std::string> Captions;

  int32_t Count() const noexcept { return static_cast<int32_t>(Names.size()); }
  static TQZOutputLayout Numbered(int32_t count);
};

// The computed-column readers an engine handed out: detached when the view finalises one, and
// all of them when the engine goes.
class TQZDerivedColumnReaderList {
 public:
  TQZDerivedColumnReaderList() = default;
  TQZDerivedColumnReaderList(const TQZDerivedColumnReaderList&) = delete;
  TQZDerivedColumnReaderList& operator=(const TQZDerivedColumnReaderList&) = delete;
  ~TQZDerivedColumnReaderList() { DetachAll(); }

  void Add(TQZDerivedDataSetIndexTokenColumnReader* reader);
  // Detaches the reader (one of ours) and forgets it.
  void Finalize(IQZValuesReader* reader);
  void DetachAll() noexcept;
  size_t Count();

 private:
  std::mutex fLock;
  std::vector<Ref<TQZDerivedDataSetIndexTokenColumnReader>> fReaders;
};

// What an engine with several derived outputs keeps of them: the output ports (contained in
// the engine, which makes them), one link per output, the list builders of a column build and
// the proxy columns it kept, the readers handed out.
class TQZDerivedOutputs {
 public:
  TQZDerivedOutputs() = default;
  TQZDerivedOutputs(const TQZDerivedOutputs&) = delete;
  TQZDerivedOutputs& operator=(const TQZDerivedOutputs&) = delete;

  void AddPort(TQZDerivedDataSourceMappingEngineOutputPort* port);
  int32_t Count() const noexcept { return static_cast<int32_t>(fPorts.size()); }
  TQZDerivedDataSourceMappingEngineOutputPort* Port(int32_t index) const {
    return fPorts[static_cast<size_t>(index)];
  }
  // The derived view of output index (nil without one).
  Ref<IQZDerivedDataSource> View(int32_t index) const;
  // Renews every output's subscriptions (SyncPorts).
  void Connect(IDerivedOutputEvents* events);
  // Ends the subscriptions, detaches the sinks and the readers (the engine's disposal).
  void Disconnect() noexcept;
  // Invalidates every output port.
  void InvalidateAll();

  // Before-build of any output: one new list builder per output; after-build: the first
  // builder's cookies are kept, the builders released.
  void BeforeBuild();
  void AfterBuild();
  TQZProxyColumnInfoListBuilder* FirstBuilder() const noexcept {
    return fBuilders.empty() ? nullptr : fBuilders.front().get();
  }
  const std::vector<Ref<IQZProxyColumnInfoCookie>>& ProxyColumns() const noexcept {
    return fProxyColumns;
  }
  TQZDerivedColumnReaderList& Readers() noexcept { return fReaders; }

 private:
  std::vector<TQZDerivedDataSourceMappingEngineOutputPort*> fPorts;
  std::vector<std::unique_ptr<TQZDerivedOutputLink>> fLinks;
  std::vector<Ref<TQZProxyColumnInfoListBuilder>> fBuilders;
  std::vector<Ref<IQZProxyColumnInfoCookie>> fProxyColumns;
  TQZDerivedColumnReaderList fReaders;
};

// A notify delegate calling a member of an object held raw until it is detached.
template <class T, void (T::*Pmf)()>
class TQZDetachableNotifySink : public TImplements<TCustomInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TQZDetachableNotifySink, TCustomInterfacedObject)

 public:
  explicit TQZDetachableNotifySink(T* target) noexcept : fTarget(target) {}
  void Detach() noexcept { fTarget.store(nullptr, std::memory_order_release); }
  void Invoke() override {
    if (T* t = fTarget.load(std::memory_order_acquire)) (t->*Pmf)();
  }

 private:
  std::atomic<T*> fTarget;
};

}  // namespace qz
