// Proxy variable infos: the description of the output variables that derived variables
// publish. Each info passes an input variable through (pdtOriginal, or pdtParent when it also
// has derived children), is derived from an input variable (pdtChild) or is newborn
// (pdtNewborn: computed, no input variable); its Token tells the node's value handler which
// output it computes. A node adds newborns through a TQZProxyVariableInfosBuilder handed to its
// born delegate; the provisional names ("#" between base name and postfix) are then made final
// and unique by NormalizeProxyVariableNames.
//
//     // A node's born delegate:
//     builder->AddVariable(1, "Total", "Total sum", dtFloat, prtRequired);   // "Total#"
//
// The definition views the builders return (IQZProxyVariableDef) are answered by the info
// itself: they share its reference count and expose its setters.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/extensions/extensions.h"
#include "data/proxy_items.h"
#include "data/variables/variable_extensions.h"
#include "data/variables/variable_infos.h"

namespace qz {

class TQZProxyVariableInfos;

// The owner of a proxy collection that maps output variables onto its infos (the derived
// variables). Without one an info has no target.
using TQZProxyVariableTargetLookup = TQZProxyTargetLookupOf<IQZVariable>;

// ---------------------------------------------------------------------------------------
// Infos

class TQZProxyVariableInfo
    : public TQZImplementsForwarding<TQZVariableInfo, TQZForwards<IQZVariableInfo>,
                                     IQZProxyVariableDefBuilder>,
      public TQZProxyItemAttributes {
  QZ_CLASS(TQZProxyVariableInfo, TQZVariableInfo)

 public:
  TQZProxyVariableInfos* ProxyVariableInfos() const noexcept;
  // The info as its interfaces (the entry of its definition view).
  IQZProxyVariableInfo* ProxyIntf() noexcept {
    return static_cast<IQZProxyVariableDefBuilder*>(this);
  }
  IQZProxyVariableDefBuilder* DefIntf() noexcept {
    return static_cast<IQZProxyVariableDefBuilder*>(this);
  }

  // Not required, or an output variable is produced for it.
  bool Satisfied() { return !Required() || get_Target(); }

  // Stores what every add sets: the derive type, NameBase (and the name it implies), the
  // display name, data type, default usage type (and the usage it implies), Token and
  // RequiredType (Required follows); NamePostfixOptional and PostfixDropped become false.
  void Initialize(TQZProxyDeriveType deriveType, std::string_view nameBase,
                  std::string_view displayName, TQZDataType dataType, TQZUsageType defaultUsageType,
                  int32_t token, TQZProxyRequiredType requiredType);

  virtual Ref<IQZProxyVariableInfoAccessReference> GetProxyVariableInfoAccessReference();
  Ref<IQZVariableInfoAccessReference> GetVariableInfoAccessReference() override;
  // The required-extension vendor, after the collection vendor's.
  void GetClassExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override;
  // Newborns: IsValidNewbornProxyName; others: an identifier.
  virtual bool IsValidProxyName(std::string_view name) const;
  virtual void SetNamePostfixOptional(bool value);

  // Also sets the name: NameBase + "#" for children and newborns, NameBase otherwise.
  void SetNameBase(std::string_view value);
  // Required := (value = prtRequired).
  void SetRequiredType(TQZProxyRequiredType value);

  // Interfaces.
  QZ_PROXY_ITEM_INFO_ANSWERS
  std::string get_TargetName() override;
  // Through the owning variables' target lookup; nil (-1) without one.
  Ref<IQZVariable> get_Target() override;
  int32_t get_TargetVariableIndex() override;

 protected:
  TQZProxyVariableTargetLookup* TargetLookup() const noexcept;
};

// ---------------------------------------------------------------------------------------
// Collection

class TQZProxyVariableInfos
    : public TQZImplementsForwarding<TQZVariableInfos, TQZForwards<IQZVariableInfos>,
                                     IQZProxyVariableInfos> {
  QZ_CLASS(TQZProxyVariableInfos, TQZVariableInfos)

 public:
  explicit TQZProxyVariableInfos(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass) {}

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZProxyVariableInfo>(); }
  // The item's own name check (TQZProxyVariableInfo::IsValidProxyName).
  bool IsValidItemName(TQZCollectionItem* item, std::string_view name) const override;
  TQZProxyVariableInfo* ProxyAt(int32_t index) const {
    return static_cast<TQZProxyVariableInfo*>(GetItem(index));
  }
  // A new info with the given derive type (named from "VAR" until named otherwise).
  TQZProxyVariableInfo* AddInfo(TQZProxyDeriveType deriveType);
  // Every info is satisfied (TQZProxyVariableInfo::Satisfied).
  bool AllSatisfied();

  Ref<IQZProxyVariableInfo> ProxyVariableInfoAt(int32_t index) override {
    return Ref(ProxyAt(index)->ProxyIntf());
  }
};

// Makes the provisional names final and unique ("#" separator, default name "VAR"; a child
// whose base is the name of the parent info before it never takes the bare base), then lets
// an info with an optional postfix take its NameBase when no other info holds it (letter case
// ignored) and no other optional info claims it. The collection's name rules apply.
void NormalizeProxyVariableNames(TQZProxyVariableInfos* infos);

// ---------------------------------------------------------------------------------------
// Extensions of proxy infos

// A variable-info extension whose owner is a proxy info.
class TQZProxyVariableInfoExtension
    : public TQZImplementsForwarding<TQZVariableInfoExtension,
                                     TQZForwards<IQZVariableInfoExtension>,
                                     IQZProxyVariableInfoExtension> {
  QZ_CLASS(TQZProxyVariableInfoExtension, TQZVariableInfoExtension)

 public:
  // The owner info; nil once it is gone (or before Initialize).
  Ref<IQZProxyVariableInfo> GetProxyVariableInfoValue() override;

 protected:
  const TGUID& OwnerType() const noexcept override {
    return IQZProxyVariableInfoAccessReference::IID;
  }
};

class TQZProxyVariableInfoRequiredExtension
    : public TQZImplementsForwarding<
          TQZProxyVariableInfoExtension, TQZForwards<IQZProxyVariableInfoExtension>,
          IQZProxyVariableInfoRequiredExtension, IQZVariableInfoRequiredExtension> {
  QZ_CLASS(TQZProxyVariableInfoRequiredExtension, TQZProxyVariableInfoExtension)

 public:
  // The owner's Required; False once it is gone.
  bool get_Required() override;
};

// Creates TQZProxyVariableInfoExtension: the base vendor of proxy-info extensions.
class TQZProxyVariableInfoExtensionVendor
    : public TQZExtensionVendorOf<IQZProxyVariableInfoExtensionVendor,
                                  IQZProxyVariableInfoExtension, TQZProxyVariableInfoExtension> {
  QZ_CLASS(TQZProxyVariableInfoExtensionVendor, TQZExtensionVendor)
};

class TQZProxyVariableInfoRequiredExtensionVendor
    : public TQZExtensionVendorOf<
          IQZProxyVariableInfoRequiredExtensionVendor, IQZProxyVariableInfoRequiredExtension,
          TQZProxyVariableInfoRequiredExtension, IQZVariableInfoRequiredExtensionVendor> {
  QZ_CLASS(TQZProxyVariableInfoRequiredExtensionVendor, TQZExtensionVendor)
};

// The process-wide required-extension vendor, created on first use.
Ref<IQZExtensionVendor> ProxyVariableInfoRequiredExtensionVendor();

// ---------------------------------------------------------------------------------------
// Access reference (weak: nil or False once the info is gone)

class TQZProxyVariableInfoAccessReference
    : public TQZForwarding<
          TImplements<TQZVariableInfoAccessReference, IQZProxyVariableInfoAccessReference>,
          TQZForwardTo<TQZVariableInfoAccessReference, IQZVariableInfoAccessReference>> {
  QZ_CLASS(TQZProxyVariableInfoAccessReference, TQZVariableInfoAccessReference)

 public:
  Ref<IQZProxyVariableInfo> GetProxyVariableInfo() override {
    return TryGetTarget().As<IQZProxyVariableInfo>();
  }
  bool get_Required() override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZProxyVariableInfoAccessReference*>(this));
  }
};

// ---------------------------------------------------------------------------------------
// Builder (reference counted, used during one generation)

// Adds newborns to a collection, which it keeps alive while it lives.
class TQZProxyVariableInfosBuilder
    : public TQZImplements<TQZInterfacedObject, IQZProxyVariableInfosBuilder> {
  QZ_CLASS(TQZProxyVariableInfosBuilder, TQZInterfacedObject)

 public:
  explicit TQZProxyVariableInfosBuilder(TQZProxyVariableInfos* infos);
  TQZProxyVariableInfos* Infos() const noexcept { return fInfos; }

  // An empty newborn with RequiredType prtRequired.
  Ref<IQZProxyVariableDefBuilder> AddVariableDef() override;
  // A newborn named Name + "#" (NameBase Name), displayed as DisplayName or, when that is
  // empty, as Name; the default usage type utUnspecified when not given.
  Ref<IQZProxyVariableDef> AddVariable(int32_t token, std::string_view name,
                                       std::string_view displayName, TQZDataType dataType,
                                       TQZProxyRequiredType requiredType) override;
  Ref<IQZProxyVariableDef> AddVariableUsage(int32_t token, std::string_view name,
                                            std::string_view displayName, TQZDataType dataType,
                                            TQZUsageType defaultUsageType,
                                            TQZProxyRequiredType requiredType) override;

 protected:
  TQZProxyVariableInfo* AddNewborn(int32_t token, std::string_view name,
                                   std::string_view displayName, TQZDataType dataType,
                                   TQZUsageType defaultUsageType,
                                   TQZProxyRequiredType requiredType);

 private:
  Ref<IQZProxyVariableInfos> fHold;
  TQZProxyVariableInfos* fInfos;
};

// Finalisation: releases the required-extension vendor.
void FinalizeProxyVariableInfos() noexcept;

}  // namespace qz
