// Extensions of unique-values lists that keep data of their own with the list, and the family
// of them that keeps one item per value.
//
// A list (data/table/unique_values.h) builds its extensions from the vendors its behaviours
// owner names and hands each its access reference as owner. TQZUniqueValuesExtension and
// TQZUniqueValuesChainedExtension are the bases of such extensions: they answer the list as
// Parent and hear the list's changes of its values (TQZUniqueValuesFollower) through their
// access references, which the list holds. A data extension owns one data object, made from
// the class its kind names (DataClass), bound to the list (Initialize) and stored in the child
// element "Data". TQZCustomUniqueValuesItemsData keeps one item per value in step with the
// list's values over a storage of the subclass (the factors of the biased sampling are one).
//
//     class TFooData : public TQZCustomUniqueValuesItemsData { ... storage operations ... };
//     class TFooExtension : public TQZUniqueValuesDataExtension {
//       TQZUniqueValuesDataClass DataClass() const override {
//         return UniqueValuesDataClassOf<TFooData>();
//       }
//     };
//     QZ_PUBLISHED_PROPERTIES(TFooExtension, UniqueValuesDataElement<TFooData>())
#pragma once

#include <cstdint>
#include <span>

#include "config/persist_object.h"
#include "config/published_props.h"
#include "data/extensions/extensions.h"
#include "data/table/unique_values.h"
#include "model/engines/dataset_engines_intf.h"
#include "model/engines/dataset_engines_intf_forward.h"

namespace qz {

inline constexpr TQZMessage<0> SUniqueValuesDataInitialized =
    "Unique value data has already been initialized";

// ---------------------------------------------------------------------------------------
// Extensions

// An extension of a list, stored with the list. Hears the list's changes of its values through
// its access reference (nothing here).
class TQZUniqueValuesExtension
    : public TQZImplementsForwarding<TQZCustomConfigPersistExtension, TQZForwards<IQZExtension>,
                                     IQZUniqueValuesExtension>,
      public TQZUniqueValuesFollower {
  QZ_CLASS(TQZUniqueValuesExtension, TQZCustomConfigPersistExtension)

 public:
  // The owner list; nil before Initialize and once the list is gone.
  Ref<IQZUniqueValues> GetUniqueValuesValue() override { return OwnerAs<IQZUniqueValues>(); }
  Ref<IQZExtensionAccessReference> GetExtensionAccessReference() override;
  void ValuesChanged(int64_t /*index*/, int32_t /*kind*/, int64_t /*newCount*/) override {}

 protected:
  const TGUID& OwnerType() const noexcept override { return IQZUniqueValuesAccessReference::IID; }
};

// The same behind the like extension of a source list.
class TQZUniqueValuesChainedExtension
    : public TQZImplementsForwarding<TQZCustomChainedExtension, TQZForwards<IQZChainedExtension>,
                                     IQZUniqueValuesChainedExtension>,
      public TQZUniqueValuesFollower {
  QZ_CLASS(TQZUniqueValuesChainedExtension, TQZCustomChainedExtension)

 public:
  Ref<IQZUniqueValues> GetChainedUniqueValuesValue() override { return OwnerAs<IQZUniqueValues>(); }
  Ref<IQZExtensionAccessReference> GetExtensionAccessReference() override;
  void ValuesChanged(int64_t /*index*/, int32_t /*kind*/, int64_t /*newCount*/) override {}

 protected:
  const TGUID& ChainedType() const noexcept override {
    return IQZUniqueValuesChainedExtension::IID;
  }
};

// The access references the list holds of its extensions: weak; the target's interface of the
// reference's own kind while it lives, and the list's changes passed on to it.
class TQZUniqueValuesExtensionAccessReference
    : public TImplements<TQZCustomReference, IQZUniqueValuesExtensionAccessReference>,
      public TQZUniqueValuesFollower {
  QZ_CLASS(TQZUniqueValuesExtensionAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override {
    return TryGetTarget().As<IQZUniqueValuesExtension>().As<IUnknown>();
  }
  Ref<IQZExtension> GetExtensionTarget() override { return TryGetTarget().As<IQZExtension>(); }
  Ref<IQZUniqueValuesExtension> GetUniqueValuesExtensionTarget() override {
    return TryGetTarget().As<IQZUniqueValuesExtension>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZUniqueValuesExtensionAccessReference*>(this));
  }
  // The extension's ValuesChanged and ValuesMapped; nothing once it is gone.
  void ValuesChanged(int64_t index, int32_t kind, int64_t newCount) override;
  void ValuesMapped(std::span<const int64_t> from, int64_t oldCount) override;
};

class TQZUniqueValuesChainedExtensionAccessReference
    : public TImplements<TQZCustomReference, IQZUniqueValuesChainedExtensionAccessReference>,
      public TQZUniqueValuesFollower {
  QZ_CLASS(TQZUniqueValuesChainedExtensionAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override {
    return TryGetTarget().As<IQZUniqueValuesChainedExtension>().As<IUnknown>();
  }
  Ref<IQZExtension> GetExtensionTarget() override { return TryGetTarget().As<IQZExtension>(); }
  Ref<IQZChainedExtension> GetChainedExtensionTarget() override {
    return TryGetTarget().As<IQZChainedExtension>();
  }
  Ref<IQZUniqueValuesChainedExtension> GetUniqueValuesChainedExtensionTarget() override {
    return TryGetTarget().As<IQZUniqueValuesChainedExtension>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZUniqueValuesChainedExtensionAccessReference*>(this));
  }
  // As the extension answers them; False and nothing once it is gone.
  bool IsSynchronizedWith(IQZExtensions* sourceExtensions) override;
  void SetSource(IQZChainedExtension* source, uint8_t mode) override;
  void SynchronizeWith(IQZExtensions* sourceExtensions, uint8_t mode) override;
  void ValuesChanged(int64_t index, int32_t kind, int64_t newCount) override;
  void ValuesMapped(std::span<const int64_t> from, int64_t oldCount) override;
};

// The vendor of an extension kind: its own factory (get_ClassFactory), creating Product
// through the class registry; FactoryIntf is the factory interface of the kind's family.
template <Interface VendorIntf, Interface ObjectIntf, class Product,
          Interface FactoryIntf = IQZUniqueValuesExtensionFactory>
class TQZUniqueValuesExtensionVendorOf
    : public TQZFactoryExtensionVendorOf<VendorIntf, FactoryIntf, ObjectIntf, Product> {
  QZ_CLASS(TQZUniqueValuesExtensionVendorOf, TQZExtensionVendor)

 public:
  Ref<IQZUniqueValuesExtension> CreateUniqueValuesExtension() override {
    return this->template CreateInstanceOf<IQZUniqueValuesExtension>();
  }
  Ref<IQZUniqueValuesExtensionFactory> GetUniqueValuesExtensionFactory() override {
    return Ref<IQZUniqueValuesExtensionFactory>(static_cast<FactoryIntf*>(this));
  }
};

// ---------------------------------------------------------------------------------------
// Data

// Data bound to one list, which it holds weakly (the list owns the extension that owns it).
// Its weak reference is a TQZUniqueValuesDataAccessReference.
class TQZUniqueValuesData
    : public TQZConfigPersistImplements<TQZCustomConfigPersistReferencedHybridObject,
                                        IQZUniqueValuesData>,
      public TQZUniqueValuesFollower {
  QZ_CLASS(TQZUniqueValuesData, TQZCustomConfigPersistReferencedHybridObject)

 public:
  explicit TQZUniqueValuesData(IUnknown* owner = nullptr) : TQZConfigPersistImplements(owner) {}

  // ---- IQZUniqueValuesData ----
  Ref<IQZUniqueValues> get_UniqueValues() override;
  int64_t get_Count() override;
  // Once: nil raises "AParent parameter of <class>.Initialize method must be initialized", a
  // second call "Unique value data has already been initialized".
  Ref<IQZUniqueValuesData> Initialize(IQZUniqueValues* AParent) override;

  // The list's change of its values (see TQZUniqueValuesFollower): nothing here.
  void ValuesChanged(int64_t /*index*/, int32_t /*kind*/, int64_t /*newCount*/) override {}

  Ref<IQZReference> GetReference() override;

 protected:
  // Tells the list that value index changed, through its change notification (its owners and
  // views refresh); nothing once the list is gone.
  void NotifyValueChanged(int64_t index);

 private:
  Ref<IQZUniqueValuesReference> fList;  // weak
};

// Data keeping one item per value of the list, in a storage of the subclass's: ValuesChanged
// keeps the items in step with the values; while nothing is stored every item has its default.
class TQZCustomUniqueValuesItemsData : public TQZUniqueValuesData {
  QZ_CLASS(TQZCustomUniqueValuesItemsData, TQZUniqueValuesData)

 public:
  using TQZUniqueValuesData::TQZUniqueValuesData;

  // index below 0: the whole list changed (the items resized to newCount, the ones cut off
  // released, the new ones reset); kind uvcAdded with one more value inserts an item at index,
  // uvcReset tells the item it changed, uvcRemoved with one value less deletes it; an insert or
  // a removal whose count disagrees with the items clears the storage. Nothing while nothing is
  // stored.
  void ValuesChanged(int64_t index, int32_t kind, int64_t newCount) override;

 protected:
  // The number of stored items; -1 without a storage.
  virtual int64_t GetItemCount() = 0;
  // Makes the storage when there is none and gives it count items.
  virtual void SetItemCount(int64_t count) = 0;
  // A default item at index.
  virtual void InsertItem(int64_t index) = 0;
  virtual void DeleteItem(int64_t index) = 0;
  // The value of item index changed: nothing here.
  virtual void ItemChanged(int64_t /*index*/) {}
  // Drops the storage.
  virtual void ClearItems() = 0;
  // Gives item index its default: nothing here.
  virtual void ResetItem(int64_t /*index*/) {}
  // Item index is about to be cut off: nothing here.
  virtual void ReleaseItem(int64_t /*index*/) {}
};

// The weak reference of a data object; the list's changes are passed on to it while it lives.
class TQZUniqueValuesDataAccessReference
    : public TImplements<TQZCustomReference, IQZUniqueValuesDataAccessReference>,
      public TQZUniqueValuesFollower {
  QZ_CLASS(TQZUniqueValuesDataAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override {
    return TryGetTarget().As<IQZUniqueValuesData>().As<IUnknown>();
  }
  Ref<IQZUniqueValuesData> GetUniqueValuesDataTarget() override {
    return TryGetTarget().As<IQZUniqueValuesData>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZUniqueValuesDataAccessReference*>(this));
  }
  // The data's ValuesChanged and ValuesMapped; nothing once it is gone.
  void ValuesChanged(int64_t index, int32_t kind, int64_t newCount) override;
  void ValuesMapped(std::span<const int64_t> from, int64_t oldCount) override;
};

// The class of data a data extension owns: its name and its constructor (the owner given).
struct TQZUniqueValuesDataClass {
  const TClassInfo* Class = nullptr;
  TQZUniqueValuesData* (*Create)(IUnknown* owner) = nullptr;
};

template <class Data>
requires std::derived_from<Data, TQZUniqueValuesData> TQZUniqueValuesDataClass
UniqueValuesDataClassOf() {
  return {Data::StaticClass(),
          [](IUnknown* owner) -> TQZUniqueValuesData* { return New<Data>(owner); }};
}

// What both data extensions share: the data object, made when the extension is attached to
// its list and freed with the extension, and its stored form.
class TQZUniqueValuesDataHolder {
 public:
  TQZUniqueValuesDataHolder() = default;
  TQZUniqueValuesDataHolder(const TQZUniqueValuesDataHolder&) = delete;
  TQZUniqueValuesDataHolder& operator=(const TQZUniqueValuesDataHolder&) = delete;
  ~TQZUniqueValuesDataHolder() { Release(); }

  TQZUniqueValuesData* Data() const noexcept { return fData; }
  Ref<IQZUniqueValuesData> DataIntf() const {
    return fData ? Ref<IQZUniqueValuesData>(static_cast<IQZUniqueValuesData*>(fData)) : nullptr;
  }
  // Makes the data of cls with owner and binds it to list (once).
  void Make(const TQZUniqueValuesDataClass& cls, IUnknown* owner, IQZUniqueValues* list);
  void Release() noexcept;
  // The list's changes, passed on through the data's reference.
  void ValuesChanged(int64_t index, int32_t kind, int64_t newCount);
  void ValuesMapped(std::span<const int64_t> from, int64_t oldCount);
  void Load(IQZConfigReaderElement* parent);
  void Save(IQZConfigWriterElement* parent);

 private:
  TQZUniqueValuesData* fData = nullptr;  // contained
  Ref<IQZUniqueValuesDataAccessReference> fAccess;
};

// An extension that owns one data object of the class DataClass names.
class TQZUniqueValuesDataExtension
    : public TQZImplementsForwarding<TQZUniqueValuesExtension,
                                     TQZForwards<IQZUniqueValuesExtension>,
                                     IQZUniqueValuesDataExtension> {
  QZ_CLASS(TQZUniqueValuesDataExtension, TQZUniqueValuesExtension)

 public:
  ~TQZUniqueValuesDataExtension() override;

  Ref<IQZUniqueValuesData> GetUniqueValuesData() override { return fData.DataIntf(); }
  TQZUniqueValuesData* Data() const noexcept { return fData.Data(); }
  void ValuesChanged(int64_t index, int32_t kind, int64_t newCount) override {
    fData.ValuesChanged(index, kind, newCount);
  }
  void ValuesMapped(std::span<const int64_t> from, int64_t oldCount) override {
    fData.ValuesMapped(from, oldCount);
  }
  // The class of the data (the kind's).
  virtual TQZUniqueValuesDataClass DataClass() const = 0;

  // The stored form: the data in the child element "Data".
  void LoadData(IQZConfigReaderElement* parent) { fData.Load(parent); }
  void SaveData(IQZConfigWriterElement* parent) { fData.Save(parent); }

 protected:
  // Makes the data and binds it to the list.
  void AfterInitialize() override;
  void DoDispose() override;

 private:
  TQZUniqueValuesDataHolder fData;
};

// The same for a chained extension.
class TQZUniqueValuesDataChainedExtension
    : public TQZImplementsForwarding<TQZUniqueValuesChainedExtension,
                                     TQZForwards<IQZUniqueValuesChainedExtension>,
                                     IQZUniqueValuesDataChainedExtension> {
  QZ_CLASS(TQZUniqueValuesDataChainedExtension, TQZUniqueValuesChainedExtension)

 public:
  ~TQZUniqueValuesDataChainedExtension() override;

  Ref<IQZUniqueValuesData> GetChainedUniqueValuesData() override { return fData.DataIntf(); }
  TQZUniqueValuesData* Data() const noexcept { return fData.Data(); }
  void ValuesChanged(int64_t index, int32_t kind, int64_t newCount) override {
    fData.ValuesChanged(index, kind, newCount);
  }
  void ValuesMapped(std::span<const int64_t> from, int64_t oldCount) override {
    fData.ValuesMapped(from, oldCount);
  }
  virtual TQZUniqueValuesDataClass DataClass() const = 0;

  void LoadData(IQZConfigReaderElement* parent) { fData.Load(parent); }
  void SaveData(IQZConfigWriterElement* parent) { fData.Save(parent); }

 protected:
  void AfterInitialize() override;
  void DoDispose() override;

 private:
  TQZUniqueValuesDataHolder fData;
};

// The published line of a data extension class whose data is a Data: the child element
// "Data".
template <class Data, class Extension = TQZUniqueValuesDataExtension>
constexpr TQZPublishedProperty UniqueValuesDataElement() {
  return ChildElement<&Extension::LoadData, &Extension::SaveData>(
             "Data", &Data::PublishedSchemeType, false, true)
      .Caption("Данные");
}

// The vendor of a data extension kind.
template <Interface VendorIntf, Interface ObjectIntf, class Product>
class TQZUniqueValuesDataExtensionVendorOf
    : public TQZUniqueValuesExtensionVendorOf<VendorIntf, ObjectIntf, Product,
                                              IQZUniqueValuesDataExtensionFactory> {
  QZ_CLASS(TQZUniqueValuesDataExtensionVendorOf, TQZExtensionVendor)

 public:
  Ref<IQZUniqueValuesDataExtensionFactory> GetUniqueValuesDataExtensionFactory() override {
    return Ref<IQZUniqueValuesDataExtensionFactory>(
        static_cast<IQZUniqueValuesDataExtensionFactory*>(this));
  }
};

}  // namespace qz
