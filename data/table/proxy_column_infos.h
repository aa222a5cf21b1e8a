// Proxy column infos: the description of a derived table's columns in terms of its input. Each
// output column passes an input column through (pdtOriginal, or pdtParent when it also has
// derived children), is derived from an input column (pdtChild: a new name, type or computed
// value) or is newborn (pdtNewborn: computed, no input column). A node writes the description
// through builders handed to its delegates during a generation; the provisional names ("#"
// between base name and postfix) are then made final and unique.
//
//     // A node's derive delegate, once per input column:
//     Ref<IQZDeriveProxyColumnDef> sum = builder->AddChildNamed(1, "Sum");   // "Amount#Sum"
//     sum->set_ProduceType(dptSupplement);   // keep Amount itself beside its child
//
// Generation (GenerateDeriveProxyColumnInfos / GenerateProxyColumnInfos) and name
// normalisation (NormalizeProxyColumnNames) are functions the derived tables call; the table
// side is reached through TQZDerivedViewHook and TQZProxyColumnTargetLookup.
//
// The definition views the builders return (IQZProxyColumnDef, IQZDeriveProxyColumnDef) are
// answered by the info itself: they share its reference count and expose its setters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/config_intf_forward.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/extensions/extensions.h"
#include "data/normalize_names.h"
#include "data/proxy_items.h"
#include "data/table/column_defs.h"
#include "data/table/output_column_defs.h"
#include "data/table/proxy_types.h"

namespace qz {

class TQZProxyColumnInfos;
class TQZDeriveProxyColumnInfos;

// The data kind a builder gives a data type without a kind (KindAfterDataType from undefined):
// undefined for None and Variant, discrete for Boolean and String, continuous for DateTime,
// Float and Integer.
TQZDataKind DefaultDataKindOf(TQZDataType type) noexcept;

// The owner of a proxy collection that maps output column definitions onto its infos (the derived
// tables). Without one an info has no target.
using TQZProxyColumnTargetLookup = TQZProxyTargetLookupOf<IQZColumnDef>;

// ---------------------------------------------------------------------------------------
// Infos

class TQZProxyColumnInfo : public TQZImplementsForwarding<TQZColumnInfo, TQZForwards<IQZColumnInfo>,
                                                          IQZProxyColumnDefBuilder>,
                           public TQZProxyItemAttributes {
  QZ_CLASS(TQZProxyColumnInfo, TQZColumnInfo)

 public:
  TQZProxyColumnInfos* ProxyColumnInfos() const noexcept;
  // The info as its interfaces (the entry of its definition view).
  IQZProxyColumnInfo* ProxyIntf() noexcept { return static_cast<IQZProxyColumnDefBuilder*>(this); }
  IQZProxyColumnDef* DefIntf() noexcept { return static_cast<IQZProxyColumnDefBuilder*>(this); }

  virtual Ref<IQZProxyColumnInfoAccessReference> GetProxyColumnInfoAccessReference();
  virtual void SetNamePostfixOptional(bool value);
  virtual Ref<IQZProxyColumnInfoCookie> GetProxyColumnInfoCookie();
  // The required-extension vendor, after the collection vendor's.
  void GetClassExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override;
  Ref<IQZColumnInfoAccessReference> GetAccessReference() override;
  // A newborn's name: one character a Latin letter, "_" or "#"; longer, an identifier up to
  // the last character, which is a Latin letter, "_", "#" or a digit. Others: an identifier.
  virtual bool IsValidProxyName(std::string_view name) const;

  // Also sets the name: NameBase + "#" for children and newborns, NameBase otherwise.
  void SetNameBase(std::string_view value);
  // Required := (value = prtRequired).
  void SetRequiredType(TQZProxyRequiredType value);

  // Interfaces.
  QZ_PROXY_ITEM_INFO_ANSWERS
  std::string get_TargetName() override;
  // Through the owning table's target lookup; nil (-1) without one.
  Ref<IQZColumnDef> get_Target() override;
  int32_t get_TargetColumnIndex() override;
  // The cookie nodes keep: the same one for every call while the info lives.
  Ref<IQZProxyColumnInfoCookie> get_Cookie() override { return GetProxyColumnInfoCookie(); }

  void set_DataKind(TQZDataKind value) override { SetDataKind(value); }
  void set_Size(int32_t value) override { SetSize(value); }

 protected:
  TQZProxyColumnTargetLookup* TargetLookup() const noexcept;
};

class TQZDeriveProxyColumnInfo
    : public TQZImplementsForwarding<TQZProxyColumnInfo,
                                     TQZForwards<IQZCollectionItem, IQZProxyColumnDef>,
                                     IQZDeriveProxyColumnDefBuilder>,
      public TQZDeriveProxyItemAttributes<IQZColumnInfo> {
  QZ_CLASS(TQZDeriveProxyColumnInfo, TQZProxyColumnInfo)

 public:
  IQZDeriveProxyColumnInfo* DeriveIntf() noexcept {
    return static_cast<IQZDeriveProxyColumnDefBuilder*>(this);
  }
  IQZDeriveProxyColumnDef* DeriveDefIntf() noexcept {
    return static_cast<IQZDeriveProxyColumnDefBuilder*>(this);
  }

  void SetProduceType(TQZDerivedProxyProduceType value);
  // A child's name becomes source name + "#" + postfix, or source name + postfix + "#" while
  // NamePostfixOptional is on.
  void SetNamePostfix(std::string_view value);
  void SetNamePostfixOptional(bool value) override;
  // The display name becomes the source's display name followed by the postfix.
  void SetDisplayNamePostfix(std::string_view value);
  virtual Ref<IQZDeriveProxyColumnInfoCookie> GetDeriveProxyColumnInfoCookie();
  Ref<IQZProxyColumnInfoCookie> GetProxyColumnInfoCookie() override;
  // A child name longer than one character holding "#": an identifier before the first "#"
  // and, when anything follows, an identifier after it. Other children: an identifier.
  bool IsValidProxyName(std::string_view name) const override;

  // Interfaces: the members of every entry, answered as the proxy info does.
  // Originals and parents answer their source's extensions; children and newborns their own.
  Ref<IQZExtensions> get_Extensions() override;
  QZ_DERIVE_PROXY_ITEM_INFO_ANSWERS()
  Ref<IQZColumnInfo> get_Source() override { return Ref(Source()); }
  Ref<IQZDeriveProxyColumnInfoCookie> GetDeriveCookie() override {
    return GetDeriveProxyColumnInfoCookie();
  }

 protected:
  void DoDispose() override;

 private:
  void RebuildChildName();
};

// ---------------------------------------------------------------------------------------
// Collections

class TQZProxyColumnInfos
    : public TQZImplementsForwarding<TQZColumnInfos, TQZForwards<IQZColumnInfos>,
                                     IQZProxyColumnInfos> {
  QZ_CLASS(TQZProxyColumnInfos, TQZColumnInfos)

 public:
  explicit TQZProxyColumnInfos(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass) {}

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZProxyColumnInfo>(); }
  // The item's own name check (TQZProxyColumnInfo::IsValidProxyName).
  bool IsValidItemName(TQZCollectionItem* item, std::string_view name) const override;
  TQZProxyColumnInfo* ProxyAt(int32_t index) const {
    return static_cast<TQZProxyColumnInfo*>(GetItem(index));
  }
  // A new info with the given derive type (named from "COL" until named otherwise).
  TQZProxyColumnInfo* AddInfo(TQZProxyDeriveType deriveType);

  Ref<IQZProxyColumnInfo> ProxyColumnInfoAt(int32_t index) override {
    return Ref(ProxyAt(index)->ProxyIntf());
  }
};

class TQZDeriveProxyColumnInfos
    : public TQZImplementsForwarding<TQZProxyColumnInfos, TQZForwards<IQZProxyColumnInfos>,
                                     IQZDeriveProxyColumnInfos> {
  QZ_CLASS(TQZDeriveProxyColumnInfos, TQZProxyColumnInfos)

 public:
  explicit TQZDeriveProxyColumnInfos(TQZObject* owner = nullptr,
                                     TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass) {}

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZDeriveProxyColumnInfo>(); }
  TQZDeriveProxyColumnInfo* DeriveAt(int32_t index) const {
    return static_cast<TQZDeriveProxyColumnInfo*>(GetItem(index));
  }
  void SetSourceColumnInfos(IQZColumnInfos* infos) { fSourceColumnInfos = Ref(infos); }

  Ref<IQZDeriveProxyColumnInfo> DeriveProxyColumnInfoAt(int32_t index) override {
    return Ref(DeriveAt(index)->DeriveIntf());
  }
  Ref<IQZColumnInfos> get_SourceColumnInfos() override { return fSourceColumnInfos; }

 protected:
  void DoDispose() override;

 private:
  Ref<IQZColumnInfos> fSourceColumnInfos;
};

// ---------------------------------------------------------------------------------------
// Extensions of proxy infos

class TQZProxyColumnInfoExtension
    : public TQZImplementsForwarding<TQZCustomExtension, TQZForwards<IQZExtension>,
                                     IQZProxyColumnInfoExtension> {
  QZ_CLASS(TQZProxyColumnInfoExtension, TQZCustomExtension)

 public:
  // The owner info; nil once it is gone (or before Initialize).
  Ref<IQZColumnInfo> GetColumnInfoValue() override;
  Ref<IQZProxyColumnInfo> GetProxyColumnInfoValue() override;

 protected:
  const TGUID& OwnerType() const noexcept override {
    return IQZProxyColumnInfoAccessReference::IID;
  }
};

class TQZProxyColumnInfoRequiredExtension
    : public TQZImplementsForwarding<
          TQZProxyColumnInfoExtension, TQZForwards<IQZProxyColumnInfoExtension>,
          IQZProxyColumnInfoRequiredExtension, IQZColumnInfoRequiredExtension> {
  QZ_CLASS(TQZProxyColumnInfoRequiredExtension, TQZProxyColumnInfoExtension)

 public:
  // The owner's Required; False once it is gone.
  bool get_Required() override;
};

// Creates TQZProxyColumnInfoExtension: the base vendor of proxy-info extensions.
class TQZProxyColumnInfoExtensionVendor
    : public TQZExtensionVendorOf<IQZProxyColumnInfoExtensionVendor, IQZProxyColumnInfoExtension,
                                  TQZProxyColumnInfoExtension> {
  QZ_CLASS(TQZProxyColumnInfoExtensionVendor, TQZExtensionVendor)
};

class TQZProxyColumnInfoRequiredExtensionVendor
    : public TQZExtensionVendorOf<
          IQZProxyColumnInfoRequiredExtensionVendor, IQZProxyColumnInfoRequiredExtension,
          TQZProxyColumnInfoRequiredExtension, IQZColumnInfoRequiredExtensionVendor> {
  QZ_CLASS(TQZProxyColumnInfoRequiredExtensionVendor, TQZExtensionVendor)
};

// The process-wide required-extension vendor, created on first use.
Ref<IQZExtensionVendor> ProxyColumnInfoRequiredExtensionVendor();

// ---------------------------------------------------------------------------------------
// References and cookies (weak: nil, False or -1 once the info is gone)

class TQZProxyColumnInfoAccessReference
    : public TImplements<TQZCustomReference, IQZProxyColumnInfoAccessReference> {
  QZ_CLASS(TQZProxyColumnInfoAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZColumnInfo> GetColumnInfo() override { return TryGetTarget().As<IQZColumnInfo>(); }
  Ref<IQZInterfacesScope> GetScope() override;
  void Changed(bool allItems) override;
  Ref<IQZProxyColumnInfo> GetProxyColumnInfo() override {
    return TryGetTarget().As<IQZProxyColumnInfo>();
  }
  bool get_Required() override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZProxyColumnInfoAccessReference*>(this));
  }
};

class TQZProxyColumnInfoCookie : public TImplements<TQZCustomReference, IQZProxyColumnInfoCookie> {
  QZ_CLASS(TQZProxyColumnInfoCookie, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZProxyColumnInfo> get_ProxyColumnInfo() override {
    return TryGetTarget().As<IQZProxyColumnInfo>();
  }
  int32_t get_TargetColumnIndex() override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZProxyColumnInfoCookie*>(this));
  }
};

class TQZDeriveProxyColumnInfoCookie
    : public TImplements<TQZCustomReference, IQZDeriveProxyColumnInfoCookie> {
  QZ_CLASS(TQZDeriveProxyColumnInfoCookie, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZProxyColumnInfo> get_ProxyColumnInfo() override {
    return TryGetTarget().As<IQZProxyColumnInfo>();
  }
  int32_t get_TargetColumnIndex() override;
  Ref<IQZDeriveProxyColumnInfo> get_DeriveProxyColumnInfo() override {
    return TryGetTarget().As<IQZDeriveProxyColumnInfo>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZDeriveProxyColumnInfoCookie*>(this));
  }
};

// ---------------------------------------------------------------------------------------
// Builders (reference counted, used during one generation)

// Adds newborns to a collection, which it keeps alive while it lives.
class TQZProxyColumnInfosBuilder
    : public TQZImplements<TQZInterfacedObject, IQZProxyColumnInfosBuilder> {
  QZ_CLASS(TQZProxyColumnInfosBuilder, TQZInterfacedObject)

 public:
  explicit TQZProxyColumnInfosBuilder(TQZProxyColumnInfos* infos);
  TQZProxyColumnInfos* Infos() const noexcept { return fInfos; }

  // An empty newborn with RequiredType prtRequired.
  Ref<IQZProxyColumnDef> AddColumn() override;
  // A newborn named Name + "#" (NameBase Name), displayed as DisplayName or, when that is
  // empty, as Name; a kind not given is the type's default, a usage not given utUnspecified.
  Ref<IQZProxyColumnDef> AddColumnType(int32_t token, std::string_view name,
                                       std::string_view displayName, TQZDataType dataType,
                                       TQZProxyRequiredType requiredType) override;
  Ref<IQZProxyColumnDef> AddColumnTypeKind(int32_t token, std::string_view name,
                                           std::string_view displayName, TQZDataType dataType,
                                           TQZDataKind dataKind,
                                           TQZProxyRequiredType requiredType) override;
  Ref<IQZProxyColumnDef> AddColumnTypeUsage(int32_t token, std::string_view name,
                                            std::string_view displayName, TQZDataType dataType,
                                            TQZUsageType usageType,
                                            TQZProxyRequiredType requiredType) override;
  Ref<IQZProxyColumnDef> AddColumnTypeKindUsage(int32_t token, std::string_view name,
                                                std::string_view displayName, TQZDataType dataType,
                                                TQZDataKind dataKind, TQZUsageType usageType,
                                                TQZProxyRequiredType requiredType) override;

 protected:
  TQZProxyColumnInfo* AddNewborn(int32_t token, std::string_view name, std::string_view displayName,
                                 TQZDataType dataType, TQZDataKind dataKind, TQZUsageType usageType,
                                 TQZProxyRequiredType requiredType);

 private:
  Ref<IQZProxyColumnInfos> fHold;
  TQZProxyColumnInfos* fInfos;
};

class TQZDeriveProxyColumnInfoItemsBuilder;

// Adds children of one input column; counts them and remembers them in creation order.
class TQZDeriveProxyColumnInfoBuilder
    : public TQZImplements<TQZInterfacedObject, IQZDeriveProxyColumnInfoBuilder> {
  QZ_CLASS(TQZDeriveProxyColumnInfoBuilder, TQZInterfacedObject)

 public:
  TQZDeriveProxyColumnInfoBuilder(TQZDeriveProxyColumnInfos* infos, IQZColumnInfo* source,
                                  int32_t sourceIndex);

  int32_t SourceIndex() const noexcept { return fSourceIndex; }
  int32_t AddedCount() const noexcept { return fChildren.AddedCount(); }
  // The children still in the collection, in creation order.
  std::vector<TQZDeriveProxyColumnInfo*> Children() const { return fChildren.Children(fInfos); }
  TQZDeriveProxyColumnInfo* FirstAdded() const { return fChildren.FirstAdded(fInfos); }

  Ref<IQZColumnInfo> get_Source() override { return fSource; }
  Ref<IQZDeriveProxyColumnDef> AddChild() override;
  Ref<IQZDeriveProxyColumnDef> AddChildNamed(int32_t token, std::string_view namePostfix) override;
  Ref<IQZDeriveProxyColumnDef> AddChildNamedDisplay(int32_t token, std::string_view namePostfix,
                                                    std::string_view displayNamePostfix) override;
  Ref<IQZDeriveProxyColumnDef> AddChildType(int32_t token, TQZDataType dataType,
                                            std::string_view namePostfix) override;
  Ref<IQZDeriveProxyColumnDef> AddChildTypeDisplay(int32_t token, TQZDataType dataType,
                                                   std::string_view namePostfix,
                                                   std::string_view displayNamePostfix) override;
  Ref<IQZDeriveProxyColumnDef> AddChildTypeKind(int32_t token, TQZDataType dataType,
                                                TQZDataKind dataKind,
                                                std::string_view namePostfix) override;
  Ref<IQZDeriveProxyColumnDef> AddChildTypeKindDisplay(
      int32_t token, TQZDataType dataType, TQZDataKind dataKind, std::string_view namePostfix,
      std::string_view displayNamePostfix) override;
  Ref<IQZDeriveProxyColumnDef> AddChildTypeUsage(int32_t token, TQZDataType dataType,
                                                 TQZUsageType usageType,
                                                 std::string_view namePostfix) override;
  Ref<IQZDeriveProxyColumnDef> AddChildTypeUsageDisplay(
      int32_t token, TQZDataType dataType, TQZUsageType usageType, std::string_view namePostfix,
      std::string_view displayNamePostfix) override;
  Ref<IQZDeriveProxyColumnDef> AddChildUsage(int32_t token, TQZUsageType usageType,
                                             std::string_view namePostfix) override;
  Ref<IQZDeriveProxyColumnDef> AddChildUsageDisplay(int32_t token, TQZUsageType usageType,
                                                    std::string_view namePostfix,
                                                    std::string_view displayNamePostfix) override;
  Ref<IQZDeriveProxyColumnDef> AddChildTypeKindUsage(int32_t token, TQZDataType dataType,
                                                     TQZDataKind dataKind, TQZUsageType usageType,
                                                     std::string_view namePostfix) override;
  Ref<IQZDeriveProxyColumnDef> AddChildTypeKindUsageDisplay(
      int32_t token, TQZDataType dataType, TQZDataKind dataKind, TQZUsageType usageType,
      std::string_view namePostfix, std::string_view displayNamePostfix) override;

 private:
  Ref<IQZDeriveProxyColumnDef> Add(int32_t token, TQZDataType dataType, TQZDataKind dataKind,
                                   TQZUsageType usageType, std::string_view namePostfix,
                                   std::string_view displayNamePostfix);
  Ref<IQZDeriveProxyColumnInfos> fHold;
  TQZDeriveProxyColumnInfos* fInfos;
  Ref<IQZColumnInfo> fSource;
  int32_t fSourceIndex;
  TQZProxyChildList<TQZDeriveProxyColumnInfo, IQZDeriveProxyColumnInfo> fChildren;
};

// One per-column builder per input column, in input order.
class TQZDeriveProxyColumnInfoItemsBuilder
    : public TQZImplements<TQZInterfacedObject, IQZDeriveProxyColumnInfoItemsBuilder> {
  QZ_CLASS(TQZDeriveProxyColumnInfoItemsBuilder, TQZInterfacedObject)

 public:
  TQZDeriveProxyColumnInfoItemsBuilder(TQZDeriveProxyColumnInfos* infos,
                                       IQZColumnInfos* sourceInfos);

  // Unchecked.
  TQZDeriveProxyColumnInfoBuilder* BuilderObject(int32_t index) const {
    return fBuilders[static_cast<size_t>(index)].get();
  }

  int32_t get_Count() override { return static_cast<int32_t>(fBuilders.size()); }
  // The index error for "Items" outside 0..count-1.
  Ref<IUnknown> getItem(int32_t index) override;
  Ref<IQZDeriveProxyColumnInfoBuilder> BuilderAt(int32_t index) override;
  Ref<IQZColumnInfos> get_SourceColumnInfos() override { return fSourceInfos; }
  int32_t CountByUsage(TQZUsageTypes usages) override;
  void IndexesByUsage(std::vector<int32_t>& indexes, TQZUsageTypes usages) override;

 private:
  Ref<IQZColumnInfos> fSourceInfos;
  std::vector<Ref<TQZDeriveProxyColumnInfoBuilder>> fBuilders;
};

class TQZDeriveProxyColumnInfosBuilder
    : public TQZImplementsForwarding<TQZProxyColumnInfosBuilder,
                                     TQZForwards<IQZProxyColumnInfosBuilder>,
                                     IQZDeriveProxyColumnInfosBuilder> {
  QZ_CLASS(TQZDeriveProxyColumnInfosBuilder, TQZProxyColumnInfosBuilder)

 public:
  TQZDeriveProxyColumnInfosBuilder(TQZDeriveProxyColumnInfos* infos, IQZColumnInfos* sourceInfos);
  ~TQZDeriveProxyColumnInfosBuilder() override;

  // The per-input-column builders, created on first request.
  TQZDeriveProxyColumnInfoItemsBuilder* ItemsBuilderObject();

  Ref<IQZDeriveProxyColumnInfoItemsBuilder> get_ItemsBuilder() override;

 private:
  TQZDeriveProxyColumnInfos* fDeriveInfos;
  Ref<IQZColumnInfos> fSourceInfos;
  std::atomic<TQZDeriveProxyColumnInfoItemsBuilder*> fItemsBuilder{nullptr};  // counted
};

// ---------------------------------------------------------------------------------------
// Connection points (one delegate each; firing without one raises "Connection point has no
// connection")

QZ_SINGLE_DELEGATE_POINT(TQZProxyColumnsBornConnectionPoint, IQZProxyColumnsBornDelegate,
                         IQZProxyColumnsBornConnectionPoint)

QZ_SINGLE_DELEGATE_POINT(TQZDeriveProxyColumnsBornConnectionPoint,
                         IQZDeriveProxyColumnsBornDelegate,
                         IQZDeriveProxyColumnsBornConnectionPoint)

QZ_SINGLE_DELEGATE_POINT(TQZDeriveProxyColumnDeriveConnectionPoint,
                         IQZDeriveProxyColumnDeriveDelegate,
                         IQZDeriveProxyColumnDeriveConnectionPoint)

// ---------------------------------------------------------------------------------------
// Generation

// The column family of the generation of derived proxy infos.
struct TQZDeriveProxyColumnFamily {
  using IInfos = IQZColumnInfos;
  using IItemBuilder = IQZDeriveProxyColumnInfoBuilder;
  using IItemsBuilder = IQZDeriveProxyColumnInfoItemsBuilder;
  using IInfosBuilder = IQZDeriveProxyColumnInfosBuilder;
  using TInfos = TQZDeriveProxyColumnInfos;
  using TInfosBuilder = TQZDeriveProxyColumnInfosBuilder;
  static Ref<IItemBuilder> ItemAt(IItemsBuilder* items, int32_t index) {
    return items->BuilderAt(index);
  }
  static void SetSource(TInfos* infos, IInfos* input) { infos->SetSourceColumnInfos(input); }
  static void AddThroughInfos(TInfos* infos, TInfosBuilder* builder,
                              TQZDerivedProxyProduceType defaultProduceType);
  static void NormalizeNames(TInfos* infos);
};

// What the generation of a derived view asks of its table: the input's column infos, whether
// it generates through columns, and the table's events.
using TQZDerivedViewHook = TQZDeriveProxyHook<TQZDeriveProxyColumnFamily>;

// Rebuilds the description of a derived view inside one update bracket of infos: before-build,
// the derive event per input column, born, after-build, the pass-through infos (when the view
// generates through columns), then the final names. changed starts false.
void GenerateDeriveProxyColumnInfos(TQZDeriveProxyColumnInfos* infos, TQZDerivedViewHook& view,
                                    TQZGenerateProxyMode mode, bool& changed);

// The born event of a writable derived table; fired only when a delegate is subscribed.
using TQZFireProxyColumnsBorn =
    std::function<void(IQZProxyColumnInfosBuilder*, TQZGenerateProxyMode, bool&)>;
// Rebuilds the description of a writable derived table: born, then the final names.
void GenerateProxyColumnInfos(TQZProxyColumnInfos* infos, const TQZFireProxyColumnsBorn& fireBorn,
                              TQZGenerateProxyMode mode, bool& changed);

// Makes the provisional names final and unique ("#" separator, default name "COL"; a child
// whose base is the name of the parent info just before it never takes the bare base), then
// lets an info with an optional postfix take its NameBase when no other info holds or claims
// it. The collection's name rules apply to the final names.
void NormalizeProxyColumnNames(TQZProxyColumnInfos* infos);

// Finalisation: releases the required-extension vendor.
void FinalizeProxyColumnInfos() noexcept;

}  // namespace qz
