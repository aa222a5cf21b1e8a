/*
 * Checks the registered palette groups against two tables of expected values, then checks the
 * palette built over test vendors. Each table row goes through CheckGroup, which fetches the group
 * by GUID from its own locator, compares its information and expects the joined locator to give
 * the same instance. Further tests cover missed lookups, a second registration for a known
 * interface, and the order and filtering of the palette. The tests share the registered group
 * lists, so one that registers a group must leave them as it found them. The palette tests fill
 * the static Setup of a test vendor class, register the class and compare the result as plain
 * text.
 */
#include "model/vendors/vendor_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "model/testing/test_vendors.h"

namespace qz {
namespace {

using namespace qz::testing;

// A named array with static storage, because a string literal cannot be the argument of a const
// char* template parameter.
constexpr char kAgainCaption[] = "Import again";

// The branch of the interface inheritance a group is expected on. The branches nest: a Viewer
// group also counts as Hidden, and a DB group also counts as a connection group. Base is a
// component group that is neither basic nor hidden.
enum class TKind { Base, Basic, Hidden, Viewer, Connection, DB };

// Expected values of one group. Guid serves both as the lookup key and as the identifier that the
// group information must report.
struct TGroupCase {
  TGUID Guid;
  const char* Caption;
  int32_t Priority;
  TKind Kind;
};

// Every registered group with its caption, priority and the kind its interface inherits.
const TGroupCase kComponentGroups[] = {
    {IQZModelComponentVendorGroup::IID, "TQZModelComponentVendorGroup", 0, TKind::Base},
    {IQZModelComponentVendorBasicGroup::IID, "TQZModelComponentVendorBasicGroup", 0, TKind::Basic},
    {IQZModelComponentVendorDefaultGroup::IID, "Other", 0, TKind::Basic},
    {IQZModelComponentVendorServiceGroup::IID, "Service Nodes", 0, TKind::Hidden},
    {IQZModelComponentVendorConnectionGroup::IID, "Connections", 0, TKind::Hidden},
    {IQZModelComponentVendorViewerGroup::IID, "Visualizers", 0, TKind::Viewer},
    {IQZImportModelComponentVendorGroup::IID, "Import", 11, TKind::Basic},
    {IQZExportModelComponentVendorGroup::IID, "Export", 1, TKind::Basic},
    {IQZReformModelComponentVendorGroup::IID, "Transformation", 10, TKind::Basic},
    {IQZAnalyticModelComponentVendorGroup::IID, "Data Mining", 6, TKind::Basic},
    {IQZCodeModelComponentVendorGroup::IID, "Scripting", 5, TKind::Basic},
    {IQZFlowControlModelComponentVendorGroup::IID, "Control", 9, TKind::Basic},
    {IQZVariableModelComponentVendorGroup::IID, "Variables", 4, TKind::Basic},
    {IQZDataTreeModelComponentVendorGroup::IID, "Data tree", 3, TKind::Basic},
    {IQZPreprocessingModelComponentVendorGroup::IID, "Preprocessing", 7, TKind::Basic},
    {IQZExploratoryModelComponentVendorGroup::IID, "Exploration", 8, TKind::Basic},
    {IQZIntegrationModelComponentVendorGroup::IID, "Integration", 2, TKind::Basic},
    {IQZModelViewVendorDefaultGroup::IID, "Common", 0, TKind::Viewer},
    {IQZTabularDataModelViewVendorGroup::IID, "Table View", 9, TKind::Viewer},
    {IQZDiagramModelViewVendorGroup::IID, "Charts", 1, TKind::Viewer},
};

// The first row expects the class name as the caption, as do the two base rows of the component
// table, while the other rows have a caption of their own. Priority is 0 throughout, so it does
// not order these groups among themselves.
const TGroupCase kConnectionGroups[] = {
    {IQZConnectionVendorGroup::IID, "TQZConnectionVendorGroup", 0, TKind::Connection},
    {IQZDBConnectionVendorGroup::IID, "Data Sources", 0, TKind::DB},
    {IQZWebServerConnectionVendorGroup::IID, "Web Services", 0, TKind::Connection},
    {IQZWareHouseConnectionVendorGroup::IID, "Data Warehouses", 0, TKind::DB},
    {IQZBusinessAppConnectionVendorGroup::IID, "Business Applications", 0, TKind::DB},
    {IQZDatabaseConnectionVendorGroup::IID, "Databases", 0, TKind::DB},
    {IQZUniDBIntfConnectionVendorGroup::IID, "Universal Drivers", 0, TKind::DB},
    {IQZFileDatabaseConnectionVendorGroup::IID, "File Databases", 0, TKind::DB},
};

// Only S_OK counts as an answer. The reference handed out on success belongs to the probe, which
// releases it on return.
bool Answers(IUnknown* obj, const TGUID& iid) {
  Ref<IUnknown> probe;
  return obj->QueryInterface(iid, probe.put_void()) == S_OK;
}

// Takes the base locator interface, so rows of both tables can pass through it. A failed
// ASSERT_TRUE leaves only this function, and the caller's loop goes on with the next row.
void CheckGroup(IQZVendorGroupsLocator* locator, const TGroupCase& c) {
  SCOPED_TRACE(c.Caption);
  Ref<IQZVendorGroup> group;
  locator->GetObject(c.Guid, group);
  ASSERT_TRUE(group);
  EXPECT_TRUE(Answers(group.get(), c.Guid));
  EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(group)->get_Caption(), c.Caption);
  EXPECT_EQ(QueryInterfaceOrRaise<IQZDescriptionInfo>(group)->get_Description(), "");
  EXPECT_EQ(QueryInterfaceOrRaise<IQZPriorityInfo>(group)->get_Priority(), c.Priority);
  Ref<IQZVendorGroupInfo> info = QueryInterfaceOrRaise<IQZVendorGroupInfo>(group);
  EXPECT_EQ(info->get_Guid(), c.Guid);
  // The four remaining kinds are all component groups. "Service Nodes" (Hidden) gives true here
  // and must still refuse the basic group information below, while "Databases" (DB) gives false.
  const bool component = c.Kind != TKind::Connection && c.Kind != TKind::DB;
  EXPECT_EQ(Answers(group.get(), IQZModelComponentVendorGroupInfo::IID), component);
  EXPECT_EQ(Answers(group.get(), IQZConnectionVendorGroupInfo::IID), !component);
  EXPECT_EQ(Answers(group.get(), IQZModelComponentVendorBasicGroupInfo::IID),
            c.Kind == TKind::Basic);
  EXPECT_EQ(info->InheritsFromGuid(IQZModelComponentVendorBasicGroup::IID), c.Kind == TKind::Basic);
  // Viewer groups inherit the hidden interface, so "Visualizers" expects true here and in the next
  // check, while "Service Nodes" expects true here only.
  EXPECT_EQ(info->InheritsFromGuid(IQZModelComponentVendorHiddenGroup::IID),
            c.Kind == TKind::Hidden || c.Kind == TKind::Viewer);
  EXPECT_EQ(info->InheritsFromGuid(IQZModelComponentVendorViewerGroup::IID),
            c.Kind == TKind::Viewer);
  // An interface counts as inheriting from itself: the "Data Sources" row has this very GUID and
  // expects true.
  EXPECT_EQ(info->InheritsFromGuid(IQZDBConnectionVendorGroup::IID), c.Kind == TKind::DB);
  // Found again through the joined locator.
  Ref<IQZVendorGroup> joined;
  CreateJoinedVendorGroupsLocator()->GetObject(c.Guid, joined);
  // Compares identity instead of captions, so an equal but separate group object would fail.
  EXPECT_TRUE(SameInterfaceInstance(joined.get(), group.get()));
}

// The two references keep the locators alive during the loops, since CheckGroup receives a bare
// pointer.
TEST(VendorGroups, EveryRegisteredGroupDescribesItself) {
  Ref<IQZModelComponentVendorGroupsLocator> components = ModelComponentVendorGroupsLocator();
  for (const TGroupCase& c : kComponentGroups) CheckGroup(components.get(), c);
  Ref<IQZConnectionVendorGroupsLocator> connections = ConnectionVendorGroupsLocator();
  for (const TGroupCase& c : kConnectionGroups) CheckGroup(connections.get(), c);
}

// Each list must put its own name in the error. The joined locator reports "vendor group" and not
// the name of a list it searched.
TEST(VendorGroups, MissesNameTheirList) {
  struct TCase {
    Ref<IQZVendorGroupsLocator> Locator;
    TGUID Guid;
    std::string Name;
  };
  // The hidden base group is not registered; a connection group is no component group.
  const std::vector<TCase> cases = {
      {ModelComponentVendorGroupsLocator(), IQZModelComponentVendorHiddenGroup::IID,
       "component group"},
      {ModelComponentVendorGroupsLocator(), IQZDatabaseConnectionVendorGroup::IID,
       "component group"},
      {ConnectionVendorGroupsLocator(), IQZImportModelComponentVendorGroup::IID,
       "connection vendor group"},
      {CreateJoinedVendorGroupsLocator(), IQZModelComponentVendorHiddenGroup::IID, "vendor group"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZVendorGroup> group;
    // The two lookups differ on a miss: FindObject returns false and must leave the reference
    // empty, while GetObject raises.
    EXPECT_FALSE(c.Locator->FindObject(c.Guid, group));
    EXPECT_FALSE(group);
    EXPECT_EQ(ErrorOf([&] { c.Locator->GetObject(c.Guid, group); }),
              Braced(c.Guid) + " does not exist in " + c.Name + " identifier list");
  }
}

// A group is identified by the GUID of its interface and not by its class, so another class with
// another caption and priority still collides with the registered import group.
TEST(VendorGroups, SecondGroupOfAKnownInterfaceRaisesAndTheFirstStays) {
  Ref<IQZVendorGroup> first;
  ModelComponentVendorGroupsLocator()->GetObject(IQZImportModelComponentVendorGroup::IID, first);
  using TImportAgain = TQZVendorGroupOf<TQZModelComponentVendorBasicGroup,
                                        IQZImportModelComponentVendorGroup, 3, kAgainCaption>;
  TQZRegisteredSingletonRegistration reg;
  EXPECT_EQ(ErrorOf([&] { RegisterVendorClass<TImportAgain>(ModelComponentVendorGroups(), reg); }),
            Braced(IQZImportModelComponentVendorGroup::IID) +
                " already exists in component group identifier list");
  // Finalised before the checks below, so they also show that cleaning up the failed registration
  // does not remove the first group.
  reg.Finalize();
  Ref<IQZVendorGroup> now;
  ModelComponentVendorGroupsLocator()->GetObject(IQZImportModelComponentVendorGroup::IID, now);
  EXPECT_TRUE(SameInterfaceInstance(first.get(), now.get()));
  EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(now)->get_Caption(), "Import");
}

// ---------------------------------------------------------------------------------------
// Palette

using TPaletteTest = ComponentVendorList;

// Text form of a palette group, which lets a whole palette be compared, order included, in one
// expectation.
struct TExpectedGroup {
  std::string Caption;
  std::vector<std::string> Vendors;
};

// Keeps the order of groups and vendors but drops the priorities, so the tests see a priority only
// through its effect on the order.
std::vector<TExpectedGroup> Shown(const std::vector<TQZPaletteGroup>& palette) {
  std::vector<TExpectedGroup> shown;
  for (const TQZPaletteGroup& g : palette) {
    TExpectedGroup& e = shown.emplace_back();
    e.Caption = g.Caption;
    for (const Ref<IUnknown>& v : g.Vendors)
      e.Vendors.push_back(QueryInterfaceOrRaise<IQZCaptionInfo>(v)->get_Caption());
  }
  return shown;
}

// Needed to compare the vectors in EXPECT_EQ. Vendors in another order make the groups unequal.
bool operator==(const TExpectedGroup& a, const TExpectedGroup& b) {
  return a.Caption == b.Caption && a.Vendors == b.Vendors;
}

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages, for
// example "Import [Mid;Zeta;]".
void PrintTo(const TExpectedGroup& g, std::ostream* os) {
  *os << g.Caption << " [";
  for (const std::string& v : g.Vendors) *os << v << ";";
  *os << "]";
}

// The priorities 11, 10, 1 and 0 give the order Import, Transformation, Export, Other. "alpha"
// stands before "Zeta" although "Z" has the lower character code, so the captions are not compared
// byte by byte. The service group of "Zeta" is absent because it is not a basic group.
TEST_F(TPaletteTest, GroupsByDescendingPriorityVendorsByCaption) {
  TAComponentVendor::Setup = {{TypeInfoOf<IQZExportModelComponentVendorGroup>(),
                               TypeInfoOf<IQZImportModelComponentVendorGroup>(),
                               TypeInfoOf<IQZModelComponentVendorServiceGroup>()},
                              {},
                              "Zeta"};
  TBComponentVendor::Setup = {{TypeInfoOf<IQZReformModelComponentVendorGroup>()},
                              {IQZExportModelComponentVendorGroup::IID},
                              "alpha"};
  TCComponentVendor::Setup = {{TypeInfoOf<IQZModelComponentVendorDefaultGroup>()},
                              {IQZImportModelComponentVendorGroup::IID},
                              "Mid"};
  Register<TAComponentVendor>();
  Register<TBComponentVendor>();
  Register<TCComponentVendor>();
  const std::vector<TExpectedGroup> expected = {
      {"Import", {"Mid", "Zeta"}},
      {"Transformation", {"alpha"}},
      {"Export", {"alpha", "Zeta"}},
      {"Other", {"Mid"}},
  };
  EXPECT_EQ(Shown(BuildVendorPalette(QueryInterfaceOrRaise<IQZEnumerable>(Locator()).get(),
                                     IQZModelComponentVendorBasicGroup::IID)),
            expected);
}

// Equal priorities keep the order in which the walk over the vendors first meets the groups;
// a vendor naming a group twice is listed once; excluded kinds stay out.
TEST_F(TPaletteTest, EqualPrioritiesKeepTheOrderFirstMet) {
  // The groups kept here all have priority 0. "First" brings in Visualizers and Service Nodes,
  // then "Second" adds Connections, and that order must survive the sort. "Second" names the
  // service group by type and by GUID, yet appears under it once.
  TAComponentVendor::Setup = {{TypeInfoOf<IQZModelComponentVendorViewerGroup>(),
                               TypeInfoOf<IQZModelComponentVendorServiceGroup>(),
                               TypeInfoOf<IQZImportModelComponentVendorGroup>()},
                              {},
                              "First"};
  TCComponentVendor::Setup = {
      {TypeInfoOf<IQZModelComponentVendorConnectionGroup>(),
       TypeInfoOf<IQZModelComponentVendorServiceGroup>()},
      {IQZModelComponentVendorServiceGroup::IID, IQZModelComponentVendorViewerGroup::IID},
      "Second"};
  // Registered against the order of their GUIDs.
  Register<TAComponentVendor>();
  // If the walk went by GUID, "Second" would come first and Visualizers could not lead the
  // palette.
  Register<TCComponentVendor>();
  // The shown kind below is the base that component groups share, so this exclusion alone keeps
  // Import out.
  const TGUID excluded[] = {IQZModelComponentVendorBasicGroup::IID};
  const std::vector<TExpectedGroup> expected = {
      {"Visualizers", {"First", "Second"}},
      {"Service Nodes", {"First", "Second"}},
      {"Connections", {"Second"}},
  };
  EXPECT_EQ(Shown(BuildVendorPalette(QueryInterfaceOrRaise<IQZEnumerable>(Locator()).get(),
                                     IQZModelComponentVendorGroup::IID, excluded)),
            expected);
}

// The hidden base group has an interface but no registered object, so its lookup fails. The error
// must reach the caller instead of the vendor being dropped quietly, and its text shows that the
// joined locator did the lookup.
TEST_F(TPaletteTest, VendorWithAnUnknownGroupStopsThePalette) {
  TAComponentVendor::Setup.GroupTypes = {TypeInfoOf<IQZModelComponentVendorHiddenGroup>()};
  Register<TAComponentVendor>();
  EXPECT_EQ(ErrorOf([&] {
              BuildVendorPalette(QueryInterfaceOrRaise<IQZEnumerable>(Locator()).get(),
                                 IQZModelComponentVendorBasicGroup::IID);
            }),
            Braced(IQZModelComponentVendorHiddenGroup::IID) +
                " does not exist in vendor group identifier list");
}

}  // namespace
}  // namespace qz
