// Palette groups: the groups of the node palette (component groups) and of the connection
// kinds (connection groups). A group is a registered singleton found by the GUID of its group
// interface; its caption and priority order the palette. The module initialiser registers
// every group of the system; a component or connection vendor names its groups by interface
// type or GUID and finds them through the joined groups locator of its scope.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/core_intf_forward.h"
#include "core/registry/class_factory.h"
#include "model/model_intf.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Group bases.

// Answers IQZModelComponentVendorGroupInfo and IQZModelComponentVendorBasicGroupInfo with its
// group information when that supports them.
class TQZModelComponentVendorGroup
    : public TQZImplements<TQZLabeledVendorGroup, IQZModelComponentVendorGroup> {
  QZ_CLASS(TQZModelComponentVendorGroup, TQZLabeledVendorGroup)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZModelComponentVendorGroup>();
  }

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
};

class TQZModelComponentVendorBasicGroup
    : public TQZImplements<TQZModelComponentVendorGroup, IQZModelComponentVendorBasicGroup> {
  QZ_CLASS(TQZModelComponentVendorBasicGroup, TQZModelComponentVendorGroup)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZModelComponentVendorBasicGroup>();
  }
};

// The groups the palette does not show as node groups (never registered itself).
class TQZModelComponentVendorHiddenGroup
    : public TQZImplements<TQZModelComponentVendorGroup, IQZModelComponentVendorHiddenGroup> {
  QZ_CLASS(TQZModelComponentVendorHiddenGroup, TQZModelComponentVendorGroup)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZModelComponentVendorHiddenGroup>();
  }
};

// Answers IQZConnectionVendorGroupInfo with its group information.
class TQZConnectionVendorGroup
    : public TQZImplements<TQZLabeledVendorGroup, IQZConnectionVendorGroup> {
  QZ_CLASS(TQZConnectionVendorGroup, TQZLabeledVendorGroup)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZConnectionVendorGroup>();
  }

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
};

// A concrete group: its interface, priority and caption.
template <class Base, Interface Intf, int32_t Priority, const char* Caption>
class TQZVendorGroupOf : public TQZImplements<Base, Intf> {
  QZ_CLASS(TQZVendorGroupOf, Base)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<Intf>(); }
  int32_t GetPriority() override { return Priority; }
  std::string GetCaption() override { return Caption; }
};

// ---------------------------------------------------------------------------------------
// Registration lists and locators.

// A groups locator answering Intf (a descendant of IQZVendorGroupsLocator that adds nothing)
// with the given identifier-list name.
template <Interface Intf>
class TQZVendorGroupsLocatorOf
    : public TQZImplementsForwarding<TQZVendorGroupsLocator, TQZForwards<IQZVendorGroupsLocator>,
                                     Intf> {
  QZ_CLASS(TQZVendorGroupsLocatorOf, TQZVendorGroupsLocator)
  using Inherited =
      TQZImplementsForwarding<TQZVendorGroupsLocator, TQZForwards<IQZVendorGroupsLocator>, Intf>;

 public:
  TQZVendorGroupsLocatorOf(std::string_view name, bool initContexts)
      : Inherited(initContexts), fName(name) {}
  std::string_view ItemKindName() const override { return fName; }
  // Answers a query for a registered group's GUID with that group (the joined groups locator
  // looks groups up so).
  bool ResolvesQueryInterface(const TGUID& /*iid*/) override { return true; }

 private:
  std::string_view fName;
};

template <Interface Intf>
class TQZVendorGroupsListOf : public TQZRegisteredVendorGroupsList {
 public:
  explicit TQZVendorGroupsListOf(std::string_view name) noexcept : fName(name) {}
  // The locator as Intf (built on the first call).
  Ref<Intf> Locator() {
    TQZVendorsLocator* l = GetLocator();
    return l ? Ref<IUnknown>(l->GetUnknownEntry()).template As<Intf>() : nullptr;
  }

 protected:
  Ref<TQZVendorsLocator> CreateLocator(bool initContexts) override {
    return Make<TQZVendorGroupsLocatorOf<Intf>>(fName, initContexts);
  }

 private:
  std::string_view fName;
};

TQZVendorGroupsListOf<IQZModelComponentVendorGroupsLocator>& ModelComponentVendorGroups();
TQZVendorGroupsListOf<IQZConnectionVendorGroupsLocator>& ConnectionVendorGroups();
// "component group"
Ref<IQZModelComponentVendorGroupsLocator> ModelComponentVendorGroupsLocator();
// "connection vendor group"
Ref<IQZConnectionVendorGroupsLocator> ConnectionVendorGroupsLocator();

// The joined groups locator (component groups, then connection groups) that vendors find in
// their scope; a miss raises "%s does not exist in %s identifier list" with "vendor group".
Ref<IQZVendorGroupsLocator> CreateJoinedVendorGroupsLocator();

// ---------------------------------------------------------------------------------------
// Palette.

struct TQZPaletteGroup {
  Ref<IQZVendorGroup> Group;
  int32_t Priority = 0;  // 0 for a group without IQZPriorityInfo
  std::string Caption;
  std::vector<Ref<IUnknown>> Vendors;  // by caption
};

// The palette over the vendors in enumeration order: for each vendor, the groups of its
// get_Groups that support shownKind and none of excludedKinds; a group enters when first met,
// a vendor is listed once per group. Groups by descending priority (a stable sort), the
// vendors of a group by caption. A vendor without groups is left out; one whose groups
// cannot be built raises.
std::vector<TQZPaletteGroup> BuildVendorPalette(IQZEnumerable* vendors, const TGUID& shownKind,
                                                std::span<const TGUID> excludedKinds = {});

// Module initialisation: the group information interfaces and the registration of every
// group; finalisation disposes the groups and releases the locators.
void RegisterModelVendorGroups();
void FinalizeModelVendorGroups() noexcept;

}  // namespace qz
