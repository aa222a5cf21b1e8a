// Output column definitions: the column definitions of a node's output tables. Their default
// usage can follow the input column they map to, their chained extensions follow those of a
// source column, and they are saved only when they carry something of their own. Beside them
// the connection point through which a derived table asks its node (one sink) for the readers
// of computed columns and for row counts.
//
//     Owned<TQZOutputColumnDefs> defs = NewOwned<TQZOutputColumnDefs>();
//     defs->SetVendor(vendor);              // must answer IQZOutputColumnDefsVendor
//     Ref<IQZOutputColumnDefAccessReference> ref = def->GetOutputColumnDefAccessReference();
//     ref->ApplyDefaultUsage(source, false);  // DefaultUsageType, no change notification
#pragma once

#include <cstdint>
#include <utility>

#include "core/events/connection_points.h"
#include "data/data_intf.h"
#include "data/extensions/extensions.h"
#include "data/table/column_defs.h"

namespace qz {

class TQZOutputColumnDefs;

class TQZOutputColumnDef : public TQZColumnDef {
  QZ_CLASS(TQZOutputColumnDef, TQZColumnDef)

 public:
  TQZOutputColumnDefs* OutputColumnDefs() const noexcept;
  // Saved when the origin is custom or pattern; otherwise only when the extension list has
  // entries, some with settings, and, holding a column mapping extension, more than that one.
  bool StoreItem() const override;
  // The inherited copy, then the chained extensions follow the source's (mode 1).
  void AssignColumnInfo(IQZColumnInfo* source, bool copyUsage) override;
  virtual Ref<IQZOutputColumnDefAccessReference> GetOutputColumnDefAccessReference();
  // The output access reference (the owner of the definition's extensions).
  Ref<IQZColumnDefAccessReference> GetColumnDefAccessReference() override;
  // ApplyDefaultUsage of the access reference: see there. Nothing for a definition that
  // belongs to no collection.
  void ApplyDefaultUsage(IQZColumnInfo* source, bool setUsage);

 protected:
  // The list saves a chained extension only when it is overridden.
  void ExtensionsCreated() override;
};

class TQZOutputColumnDefs : public TQZColumnDefs {
  QZ_CLASS(TQZOutputColumnDefs, TQZColumnDefs)

 public:
  explicit TQZOutputColumnDefs(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZColumnDefs(owner, itemClass) {}

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZOutputColumnDef>(); }
  TQZOutputColumnDef* OutputColumnDefAt(int32_t index) const {
    return static_cast<TQZOutputColumnDef*>(GetItem(index));
  }
  // The vendor must answer IQZOutputColumnDefsVendor (else the interface-cast error); nil
  // stays nil.
  void SetColumnDefsVendor(IQZColumnDefsVendor* vendor) override;
  IQZOutputColumnDefsVendor* OutputVendor() const noexcept { return fOutputVendor.get(); }

 protected:
  void DoDispose() override;

 private:
  Ref<IQZOutputColumnDefsVendor> fOutputVendor;
};

// The access reference of an output column definition; nothing (nil) once it is gone.
class TQZOutputColumnDefAccessReference
    : public TImplements<TQZCustomReference, IQZOutputColumnDefAccessReference> {
  QZ_CLASS(TQZOutputColumnDefAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZColumnInfo> GetColumnInfo() override { return TryGetTarget().As<IQZColumnInfo>(); }
  Ref<IQZInterfacesScope> GetScope() override;
  void Changed(bool allItems) override;
  Ref<IQZColumnDef> GetColumnDef() override { return TryGetTarget().As<IQZColumnDef>(); }
  void AssignColumnInfo(IQZColumnInfo* source, bool copyUsage) override;
  void ApplyDefaultUsage(IQZColumnInfo* source, bool setUsage) override;
  void GetChainedExtensionHelper(Ref<IQZChainedExtensionsAccess>& helper) override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZOutputColumnDefAccessReference*>(this));
  }

 private:
  TQZOutputColumnDef* LiveDef(Ref<IUnknown>& hold);
};

// Links the column's chained extensions to the source's (none for a nil source) with mode.
void ChainColumnExtensions(TQZColumnInfo* column, IQZColumnInfo* source, uint8_t mode);

// ---------------------------------------------------------------------------------------
// Single-sink delegate points: at most one sink of ISink ("Connection point supports only one
// connection" for a second Advise while the first cookie is connected); Sink() raises
// "Connection point has no connection" when none is advised. Fire calls the sink's Invoke with
// its arguments. QZ_SINGLE_DELEGATE_POINT names the point of one delegate kind.

template <Interface ISink, Interface IPoint>
class TQZSingleDelegatePoint
    : public TQZDelegatePointImpl<TQZCustomSingleDelegateConnectionPoint, IPoint> {
  using Base = TQZDelegatePointImpl<TQZCustomSingleDelegateConnectionPoint, IPoint>;

 public:
  using Base::Advise;
  using Base::Base;
  const TGUID& ConnectionInterfaceGuid() const noexcept override { return ISink::IID; }
  Ref<IQZDelegateConnectionCookie> Advise(ISink* sink) override { return this->AdviseTyped(sink); }
  bool HasSink() const { return this->FirstSink() != nullptr; }
  Ref<ISink> Sink() const {
    Ref<IQZConnectionSink> s = this->FirstSink();
    if (!s) this->RaiseNoConnection();
    return Ref<ISink>(static_cast<ISink*>(s.get()));  // queried as ISink when advised
  }
  template <class... A>
  void Fire(A&&... args) {
    Sink()->Invoke(std::forward<A>(args)...);
  }

 protected:
  Ref<IQZConnectionSink> QuerySink(IUnknown* sink) override {
    return this->template QuerySinkAs<ISink>(sink);
  }
};

#define QZ_SINGLE_DELEGATE_POINT(Name, ISink, IPoint)         \
  class Name : public TQZSingleDelegatePoint<ISink, IPoint> { \
    QZ_CLASS(Name, TQZCustomSingleDelegateConnectionPoint)    \
                                                              \
   public:                                                    \
    using TQZSingleDelegatePoint::TQZSingleDelegatePoint;     \
  };

// The node's delegate of a derived table: readers of computed columns and row counts.
class TQZDerivedDataSourceDataEventsConnectionPoint
    : public TQZSingleDelegatePoint<IQZDerivedDataSourceDataEvents,
                                    IQZDerivedDataSourceDataEventsConnectionPoint> {
  QZ_CLASS(TQZDerivedDataSourceDataEventsConnectionPoint, TQZCustomSingleDelegateConnectionPoint)

 public:
  using TQZSingleDelegatePoint::TQZSingleDelegatePoint;
  // The sink's calls; each raises "Connection point has no connection" without a sink.
  void GetColumnReader(Ref<IQZValuesReader>& reader, int32_t column, TQZDataType dataType) {
    Sink()->GetColumnReader(reader, column, dataType);
  }
  void FinalizeColumnReader(int32_t column, IQZValuesReader* reader) {
    Sink()->FinalizeColumnReader(column, reader);
  }
  void AdjustRowCount(int64_t& rowCount) { Sink()->AdjustRowCount(rowCount); }
  void GetActivationRequiredRowCount(int64_t& rowCount) {
    Sink()->GetActivationRequiredRowCount(rowCount);
  }
};

}  // namespace qz
