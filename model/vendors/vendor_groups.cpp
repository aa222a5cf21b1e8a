/*
 * Registers the groups under which model component vendors and connection vendors are sorted, and
 * builds the palette that shows vendors by group. Each of the two families has a list, reached
 * through a function that creates it on first use, and a vector of records that remembers what was
 * registered. RegisterModelVendorGroups fills both, and FinalizeModelVendorGroups walks the
 * records backwards to undo it. BuildVendorPalette does not read the lists: it works from the
 * groups that the vendors themselves report. A group object also answers for the interfaces of its
 * group information, through a fallback in its interface query.
 */
#include "model/vendors/vendor_groups.h"

#include <algorithm>

#include "core/text/collation.h"

namespace qz {

namespace {

// Answers iid with the group information when iid is one of infos and the information
// supports it.
HRESULT AnswerGroupInfo(TQZVendorGroup* group, const TGUID& iid, void** obj, HRESULT hr,
                        std::initializer_list<TGUID> infos) noexcept {
  // An identifier outside the list keeps the caller's result and leaves the output pointer as the
  // first query left it.
  if (std::find(infos.begin(), infos.end(), iid) == infos.end()) return hr;
  try {
    // The information object decides whether it supports the interface, and its result is returned
    // as it is. Without one, or when fetching it throws, the code below clears the pointer and
    // returns the earlier failure. The exception has to stop here because the function is noexcept
    // and would otherwise end the program.
    if (Ref<IQZVendorGroupInfo> info = group->GetGroupInfo()) return info->QueryInterface(iid, obj);
  } catch (...) {
  }
  *obj = nullptr;
  return hr;
}

// Captions of the registered groups.
constexpr char kOther[] = "Other";
// Named arrays instead of literals, since they are passed as template arguments of
// TQZVendorGroupOf, and a pointer or reference argument there cannot be bound to a string literal.
constexpr char kServiceNodes[] = "Service Nodes";
constexpr char kConnections[] = "Connections";
constexpr char kVisualizers[] = "Visualizers";
constexpr char kImport[] = "Import";
constexpr char kExport[] = "Export";
constexpr char kTransformation[] = "Transformation";
constexpr char kDataMining[] = "Data Mining";
constexpr char kScripting[] = "Scripting";
constexpr char kControl[] = "Control";
constexpr char kVariables[] = "Variables";
constexpr char kDataTree[] = "Data tree";
constexpr char kPreprocessing[] = "Preprocessing";
constexpr char kExploration[] = "Exploration";
constexpr char kIntegration[] = "Integration";
constexpr char kCommon[] = "Common";
constexpr char kTableView[] = "Table View";
constexpr char kCharts[] = "Charts";
constexpr char kDataSources[] = "Data Sources";
constexpr char kWebServices[] = "Web Services";
constexpr char kDataWarehouses[] = "Data Warehouses";
constexpr char kBusinessApplications[] = "Business Applications";
constexpr char kDatabases[] = "Databases";
constexpr char kUniversalDrivers[] = "Universal Drivers";
constexpr char kFileDatabases[] = "File Databases";

using TBasic = TQZModelComponentVendorBasicGroup;
using THidden = TQZModelComponentVendorHiddenGroup;
using TViewer = TQZVendorGroupOf<THidden, IQZModelComponentVendorViewerGroup, 0, kVisualizers>;
using TDBConnection =
    TQZVendorGroupOf<TQZConnectionVendorGroup, IQZDBConnectionVendorGroup, 0, kDataSources>;

// One registration record per group, in registration order.
struct TGroupRecord {
  // Handed to the list at registration and found again by its address at removal, so a record must
  // not move or die in between.
  TQZRegisteredSingletonRegistration Reg;
};

// Registers class T in the list and notes its record. The static gives each T a single record that
// lives as long as the program, so a T must not be registered twice without finalizing: the second
// call would reuse the record and note it a second time.
template <class T>
void RegisterGroup(TQZRegisteredVendorGroupsList& list, std::vector<TGroupRecord*>& records) {
  static TGroupRecord record;
  RegisterVendorClass<T>(list, record.Reg);
  // Noted only after the registration succeeded. If that throws, finalization does not meet a
  // record the list never took.
  records.push_back(&record);
}

// Function statics, here and below, exist from the first call on, so registration does not depend
// on the order in which global objects are built.
std::vector<TGroupRecord*>& ComponentGroupRecords() {
  static std::vector<TGroupRecord*> records;
  return records;
}

std::vector<TGroupRecord*>& ConnectionGroupRecords() {
  static std::vector<TGroupRecord*> records;
  return records;
}

// These three are filled when the interface pairs are registered and are needed again to
// unregister them.
TQZInterfaceInfoRegistration gComponentGroupInfoReg;
TQZInterfaceInfoRegistration gBasicGroupInfoReg;
TQZInterfaceInfoRegistration gConnectionGroupInfoReg;

}  // namespace

// ---------------------------------------------------------------------------------------

HRESULT TQZModelComponentVendorGroup::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The interfaces of the group itself come first, and the information is asked only for what they
  // lack. A null output pointer must return here, because the fallback writes through it.
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || !obj) return hr;
  // Both kinds of information are listed for every component group. A group whose information is
  // not basic still fails the second one, since the information object is asked itself.
  return AnswerGroupInfo(
      this, iid, obj, hr,
      {IQZModelComponentVendorGroupInfo::IID, IQZModelComponentVendorBasicGroupInfo::IID});
}

// Follows the same path as the component groups, but only one information interface is passed on.
HRESULT TQZConnectionVendorGroup::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || !obj) return hr;
  return AnswerGroupInfo(this, iid, obj, hr, {IQZConnectionVendorGroupInfo::IID});
}

// ---------------------------------------------------------------------------------------

TQZVendorGroupsListOf<IQZModelComponentVendorGroupsLocator>& ModelComponentVendorGroups() {
  static TQZVendorGroupsListOf<IQZModelComponentVendorGroupsLocator> list("component group");
  return list;
}

TQZVendorGroupsListOf<IQZConnectionVendorGroupsLocator>& ConnectionVendorGroups() {
  static TQZVendorGroupsListOf<IQZConnectionVendorGroupsLocator> list("connection vendor group");
  return list;
}

Ref<IQZModelComponentVendorGroupsLocator> ModelComponentVendorGroupsLocator() {
  return ModelComponentVendorGroups().Locator();
}

Ref<IQZConnectionVendorGroupsLocator> ConnectionVendorGroupsLocator() {
  return ConnectionVendorGroups().Locator();
}

// Combines the locators of both families in one container, component groups before connection
// groups. The container gets references to the locators, so it is joined from whatever locators
// the two lists give at the time of the call.
Ref<IQZVendorGroupsLocator> CreateJoinedVendorGroupsLocator() {
  std::vector<Ref<IUnknown>> items;
  items.emplace_back(ModelComponentVendorGroupsLocator());
  items.emplace_back(ConnectionVendorGroupsLocator());
  Ref<TQZVendorGroupsContainer> joined = Make<TQZVendorGroupsContainer>(std::move(items));
  return Ref<IQZVendorGroupsLocator>(static_cast<IQZVendorGroupsLocator*>(joined.get()));
}

// ---------------------------------------------------------------------------------------

std::vector<TQZPaletteGroup> BuildVendorPalette(IQZEnumerable* vendors, const TGUID& shownKind,
                                                std::span<const TGUID> excludedKinds) {
  std::vector<TQZPaletteGroup> palette;
  if (!vendors) return palette;
  // Tests for an interface only; the reference obtained by the query is dropped when the probe
  // goes out of scope.
  auto supports = [](IUnknown* obj, const TGUID& iid) {
    Ref<IUnknown> probe;
    return obj->QueryInterface(iid, probe.put_void()) == S_OK;
  };
  // Runs parallel to palette: both grow together, so a position found here is valid there. That
  // holds only until the palette is sorted, after which the keys no longer match.
  std::vector<TGUID> keys;  // the GUID of palette[i]'s group
  Ref<IQZEnumerator> e = vendors->GetEnumerator();
  while (e && e->MoveNext()) {
    Ref<IUnknown> vendor = e->get_Current();
    Ref<IQZVendorGroupsMember> member;
    // Vendors that do not tell their groups are left out without an error.
    if (!vendor || vendor->QueryInterface(IQZVendorGroupsMember::IID, member.put_void()) != S_OK)
      continue;
    Ref<IQZVendorGroupList> groups = member->get_Groups();
    const int32_t count = groups ? groups->get_Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
      Ref<IQZVendorGroup> group = groups->getItem(i);
      // A group counts only if it supports the shown kind and none of the excluded ones. A vendor
      // whose groups all fail this appears nowhere in the palette.
      if (!group || !supports(group.get(), shownKind)) continue;
      if (std::any_of(excludedKinds.begin(), excludedKinds.end(),
                      [&](const TGUID& kind) { return supports(group.get(), kind); }))
        continue;
      // Groups are matched by identifier, so two group objects with the same GUID share one entry.
      // A group that passed the filters but has no information raises and ends the whole build.
      const TGUID key = QueryInterfaceOrRaise<IQZVendorGroupInfo>(group)->get_Guid();
      auto at = std::find(keys.begin(), keys.end(), key);
      // Points into the palette vector and is valid only until the next entry is added, so it is
      // set anew for each group.
      TQZPaletteGroup* entry;
      if (at == keys.end()) {
        keys.push_back(key);
        entry = &palette.emplace_back();
        entry->Group = group;
        Ref<IQZPriorityInfo> priority;
        // Priority and caption are optional. A group without them keeps the initial values of the
        // entry, and for a shared entry the first group object met supplies them.
        if (group->QueryInterface(IQZPriorityInfo::IID, priority.put_void()) == S_OK)
          entry->Priority = priority->get_Priority();
        Ref<IQZCaptionInfo> caption;
        if (group->QueryInterface(IQZCaptionInfo::IID, caption.put_void()) == S_OK)
          entry->Caption = caption->get_Caption();
      } else {
        entry = &palette[static_cast<size_t>(at - keys.begin())];
      }
      // Compares object identity, so a vendor that names a group twice, or is enumerated twice, is
      // listed once. An entry is created only when a vendor is about to go into it, so no group is
      // empty.
      const bool listed = std::any_of(
          entry->Vendors.begin(), entry->Vendors.end(),
          [&](const Ref<IUnknown>& v) { return SameInterfaceInstance(v.get(), vendor.get()); });
      if (!listed) entry->Vendors.push_back(vendor);
    }
  }
  // Highest priority first. Being stable, the sort keeps groups of equal priority in the order
  // they were first met: X with 0, Y with 9 and Z with 9 become Y, Z, X.
  std::stable_sort(
      palette.begin(), palette.end(),
      [](const TQZPaletteGroup& a, const TQZPaletteGroup& b) { return a.Priority > b.Priority; });
  auto captionOf = [](IUnknown* vendor) {
    Ref<IQZCaptionInfo> caption;
    return vendor->QueryInterface(IQZCaptionInfo::IID, caption.put_void()) == S_OK
               ? caption->get_Caption()
               : std::string();
  };
  for (TQZPaletteGroup& entry : palette) {
    // Each caption is fetched once and kept beside its vendor, so the sort does not query
    // interfaces at every comparison. Vendors without a caption get an empty one, and equal
    // captions keep the order of enumeration.
    std::vector<std::pair<std::string, Ref<IUnknown>>> byCaption;
    for (Ref<IUnknown>& v : entry.Vendors) byCaption.emplace_back(captionOf(v.get()), v);
    std::stable_sort(byCaption.begin(), byCaption.end(), [](const auto& a, const auto& b) {
      return DefaultCompareText(a.first, b.first) < 0;
    });
    entry.Vendors.clear();
    for (auto& [caption, v] : byCaption) entry.Vendors.push_back(std::move(v));
  }
  return palette;
}

// ---------------------------------------------------------------------------------------

void RegisterModelVendorGroups() {
  // Ties each group interface to the interface of its information. These go in before the groups
  // and come out after them.
  RegisterInterfaceInfo<IQZModelComponentVendorGroup, IQZModelComponentVendorGroupInfo>(
      gComponentGroupInfoReg);
  RegisterInterfaceInfo<IQZModelComponentVendorBasicGroup, IQZModelComponentVendorBasicGroupInfo>(
      gBasicGroupInfoReg);
  RegisterInterfaceInfo<IQZConnectionVendorGroup, IQZConnectionVendorGroupInfo>(
      gConnectionGroupInfoReg);

  auto& groups = ModelComponentVendorGroups();
  auto& records = ComponentGroupRecords();
  // Base groups are registered before those built on them. The records keep this order, and
  // finalization relies on it to remove the dependent groups first.
  RegisterGroup<TQZModelComponentVendorGroup>(groups, records);
  RegisterGroup<TBasic>(groups, records);
  RegisterGroup<TQZVendorGroupOf<TBasic, IQZModelComponentVendorDefaultGroup, 0, kOther>>(groups,
                                                                                          records);
  // THidden serves only as a base here and is not registered itself, unlike TBasic and TViewer.
  RegisterGroup<TQZVendorGroupOf<THidden, IQZModelComponentVendorServiceGroup, 0, kServiceNodes>>(
      groups, records);
  RegisterGroup<TQZVendorGroupOf<THidden, IQZModelComponentVendorConnectionGroup, 0, kConnections>>(
      groups, records);
  RegisterGroup<TViewer>(groups, records);
  RegisterGroup<TQZVendorGroupOf<TBasic, IQZImportModelComponentVendorGroup, 11, kImport>>(groups,
                                                                                           records);
  RegisterGroup<TQZVendorGroupOf<TBasic, IQZExportModelComponentVendorGroup, 1, kExport>>(groups,
                                                                                          records);
  RegisterGroup<TQZVendorGroupOf<TBasic, IQZReformModelComponentVendorGroup, 10, kTransformation>>(
      groups, records);
  RegisterGroup<TQZVendorGroupOf<TBasic, IQZAnalyticModelComponentVendorGroup, 6, kDataMining>>(
      groups, records);
  RegisterGroup<TQZVendorGroupOf<TBasic, IQZCodeModelComponentVendorGroup, 5, kScripting>>(groups,
                                                                                           records);
  RegisterGroup<TQZVendorGroupOf<TBasic, IQZFlowControlModelComponentVendorGroup, 9, kControl>>(
      groups, records);
  RegisterGroup<TQZVendorGroupOf<TBasic, IQZVariableModelComponentVendorGroup, 4, kVariables>>(
      groups, records);
  RegisterGroup<TQZVendorGroupOf<TBasic, IQZDataTreeModelComponentVendorGroup, 3, kDataTree>>(
      groups, records);
  RegisterGroup<
      TQZVendorGroupOf<TBasic, IQZPreprocessingModelComponentVendorGroup, 7, kPreprocessing>>(
      groups, records);
  RegisterGroup<TQZVendorGroupOf<TBasic, IQZExploratoryModelComponentVendorGroup, 8, kExploration>>(
      groups, records);
  RegisterGroup<TQZVendorGroupOf<TBasic, IQZIntegrationModelComponentVendorGroup, 2, kIntegration>>(
      groups, records);
  // These three build on TViewer instead of TBasic, so they belong to the visualizers and must
  // follow the registration of TViewer above.
  RegisterGroup<TQZVendorGroupOf<TViewer, IQZModelViewVendorDefaultGroup, 0, kCommon>>(groups,
                                                                                       records);
  RegisterGroup<TQZVendorGroupOf<TViewer, IQZTabularDataModelViewVendorGroup, 9, kTableView>>(
      groups, records);
  RegisterGroup<TQZVendorGroupOf<TViewer, IQZDiagramModelViewVendorGroup, 1, kCharts>>(groups,
                                                                                       records);

  auto& connGroups = ConnectionVendorGroups();
  auto& connRecords = ConnectionGroupRecords();
  RegisterGroup<TQZConnectionVendorGroup>(connGroups, connRecords);
  RegisterGroup<TDBConnection>(connGroups, connRecords);
  // Built directly on the connection group, while the five groups after it build on TDBConnection
  // and so count as database connections too.
  RegisterGroup<TQZVendorGroupOf<TQZConnectionVendorGroup, IQZWebServerConnectionVendorGroup, 0,
                                 kWebServices>>(connGroups, connRecords);
  RegisterGroup<
      TQZVendorGroupOf<TDBConnection, IQZWareHouseConnectionVendorGroup, 0, kDataWarehouses>>(
      connGroups, connRecords);
  RegisterGroup<TQZVendorGroupOf<TDBConnection, IQZBusinessAppConnectionVendorGroup, 0,
                                 kBusinessApplications>>(connGroups, connRecords);
  RegisterGroup<TQZVendorGroupOf<TDBConnection, IQZDatabaseConnectionVendorGroup, 0, kDatabases>>(
      connGroups, connRecords);
  RegisterGroup<
      TQZVendorGroupOf<TDBConnection, IQZUniDBIntfConnectionVendorGroup, 0, kUniversalDrivers>>(
      connGroups, connRecords);
  RegisterGroup<
      TQZVendorGroupOf<TDBConnection, IQZFileDatabaseConnectionVendorGroup, 0, kFileDatabases>>(
      connGroups, connRecords);
}

void FinalizeModelVendorGroups() noexcept {
  // Empties one family. A removal that throws is swallowed so that the remaining records still get
  // their turn and nothing leaves this noexcept function; the record is finalized in either case.
  auto finalize = [](TQZRegisteredVendorGroupsList& list, std::vector<TGroupRecord*>& records) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      try {
        list.RemoveRegistration(&(*it)->Reg);
      } catch (...) {
      }
      (*it)->Reg.Finalize();
    }
    // Clearing lets a later registration start afresh and makes a second finalization find no
    // records. The locator is released last, when the registrations have been dealt with.
    records.clear();
    list.ReleaseLocator();
  };
  finalize(ModelComponentVendorGroups(), ComponentGroupRecords());
  finalize(ConnectionVendorGroups(), ConnectionGroupRecords());
  // Undone in the reverse order of registration, after both families of groups.
  UnregisterInterfaceInfo(gConnectionGroupInfoReg);
  UnregisterInterfaceInfo(gBasicGroupInfoReg);
  UnregisterInterfaceInfo(gComponentGroupInfoReg);
}

}  // namespace qz
