// The converters of the stored forms changed from 6.2.0 to 6.4.3, run one at a time over small
// parts: the converted part, the change flag and the messages queued meanwhile.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "converters/compat_converter.h"
#include "converters/testing/converter_test_utils.h"
#include "converters/xml_converter.h"
#include "core/errors/exceptions.h"

namespace qz {
namespace {

using testing::Canon;
using testing::RegisteredConverter;
using testing::RunOver;
using testing::TQueuedMessage;

// The bodies use the xsi prefix in xsi:type, so the root element has to bind it; without this
// declaration the parts would not be well formed under XML namespaces.
const std::string kXsi = R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")";

// Bodies often hold several sibling elements, while an XML document allows one root, so the
// wrapper turns them into a complete part. Inputs and expected outputs both go through it, which
// keeps their roots identical.
std::string Unit(const std::string& body) { return "<Unit " + kXsi + ">" + body + "</Unit>"; }

std::string ColumnHash(const std::vector<int>& bytes) {
  std::string text = "<ColumnHash Count=\"" + std::to_string(bytes.size()) + "\">";
  for (int b : bytes) text += "<I>" + std::to_string(b) + "</I>";
  return text + "</ColumnHash>";
}

// GUIDs made by a converter (upper case, braces, version 4) read as "{NEW}".
std::string MaskNewGuids(const std::string& xml) {
  // Static, so the pattern is compiled on the first call and reused by later rows. The GUIDs
  // written by hand in the test parts are lower case and have no braces; they do not match and
  // stay visible to the comparison.
  static const std::regex kNewGuid(
      R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
  // Replaces every match with the same text, so two new GUIDs can no longer be told apart
  // afterwards. That they differ is checked on the raw output in NewSeriesGuidsDiffer.
  return std::regex_replace(xml, kNewGuid, "{NEW}");
}

// Looks a class up by name so that a misspelt or unregistered name is reported with that name.
// EXPECT_NE is used because the fatal ASSERT macros need a function returning void; a null class
// is therefore still returned to the caller after the failure is recorded.
TQZCustomConverterClass Converter(const std::string& className) {
  TQZCustomConverterClass cls = RegisteredConverter(className);
  EXPECT_NE(cls, nullptr) << className << " is not registered";
  return cls;
}

// ---------------------------------------------------------------------------------------
// Registration.

struct TRegistered {
  // Compared with the registry entry's class name and also printed in failure messages, so that a
  // shifted row can be recognised.
  const char* ClassName;
  const char* Version;
  const char* Kind;  // "XPath", "V2" or "V3"
};

// The order of the rows is part of what is tested: the registry is walked in step with this table,
// so a row must stand where its converter stands in the registry. Versions do not decrease from
// row to row, and converters that share a version still have a fixed order among themselves.
const TRegistered kSeries[] = {
    {"TQZConverter_EM_Norm", "6.2.0", "V3"},
    {"TQZConverter_SONN_Norm", "6.2.0", "V3"},
    {"TQZConverter_CrossTab_Column", "6.2.0", "XPath"},
    {"TQZConverter_CrossTab_CountCase", "6.2.0", "XPath"},
    {"TQZConverter_CrossTab_DimensionTypeRemove", "6.2.0", "XPath"},
    {"TQZConverter_Regression_RelativeChange", "6.2.0", "XPath"},
    {"TQZConverter_ChartView_DerivedIdentifiers", "6.2.0", "V2"},
    {"TQZConverter_StatView_DerivedIdentifiers", "6.2.0", "V2"},
    {"TQZConverter_Clusterization_TrainingResults", "6.2.0", "XPath"},
    {"TQZConverter_RandomConfiguration_History", "6.2.0", "XPath"},
    {"TQZConverter_CubeView_CaseFilter", "6.2.1", "XPath"},
    {"TQZConverter_Regression_OutColumnLink", "6.2.2", "XPath"},
    {"TQZConverter_StatView_IndicatorTypes", "6.3.0-pre.3", "XPath"},
    {"TQZConverter_RestClientConnection_URL", "6.3.0-pre.3", "XPath"},
    {"TQZConverter_Regression_RefCoeffs", "6.3.0-pre.3", "XPath"},
    {"TQZConverter_ModelNode_WrapWebServiceResult", "6.3.0-pre.4", "XPath"},
    {"TQZConverter_Binning_LimitOpenDefaultChange", "6.3.0", "XPath"},
    {"TQZConverter_CubeView_Chart", "6.4.0-alpha", "XPath"},
    {"TQZConverter_DWImport_FilterDate", "6.4.0-alpha", "XPath"},
    {"TQZConverter_ModelVariables_RemoveConfig", "6.4.0-alpha", "XPath"},
    {"TQZConverter_BrowseView_DisplayFormat", "6.4.0-alpha.2", "XPath"},
    {"TQZConverter_ExecNode_SaveOwnConfiguration", "6.4.0-beta.2", "XPath"},
    {"TQZConverter_LogRegression_Calibration", "6.4.0-beta.2", "XPath"},
    {"TQZConverter_CoarseClasses_MinClassRate", "6.4.0-beta.2", "XPath"},
    {"TQZConverter_CoarseClasses_MinClassRatePropertyBind", "6.4.0-beta.2", "XPath"},
    {"TQZConverter_CoarseClasses_Rate", "6.4.0-beta.2", "XPath"},
    {"TQZConverter_RestClient_HttpStatusCode", "6.4.0-beta.2", "XPath"},
    {"TQZConverter_RestClientConnection_GetParams", "6.4.0-beta.2", "XPath"},
    {"TQZConverter_DWExport_ControlVariables", "6.4.0-beta.2", "XPath"},
    {"TQZConverter_DWExport_ObjName", "6.4.0-beta.2", "XPath"},
    {"TQZConverter_ChartView_AxesName", "6.4.0-beta.2", "XPath"},
    {"TQZConverter_ROCView_ProbCorrection", "6.4.0-beta.2", "XPath"},
    {"TQZConverter_CubeView_Chart_CustomCases", "6.4.1", "XPath"},
    {"TQZConverter_QualityPort_Remove", "6.4.2", "XPath"},
    {"TQZConverter_UniDACDB_Pool_Validate", "6.4.3", "XPath"},
};

// Finds the first class of the table in the registry and then follows the Next links, comparing
// one record with one row. A converter inserted, dropped or moved inside the series shifts the
// remaining records against the rows and shows up as name mismatches from that point on.
TEST(SecondConverterSeries, RegistersEveryClassInOrderWithVersionAndKind) {
  ASSERT_NE(GetConverters(), nullptr);
  // The starting point is found by name rather than by position, so the length of the list before
  // the series does not matter here.
  auto* record = testing::ConverterRegistration(kSeries[0].ClassName);
  // The series follows the last converter of the first series directly.
  ASSERT_NE(record, nullptr);
  // Fatal check, because the next line follows Prev. The neighbour's name ties the start of this
  // series to the end of the one before it.
  ASSERT_NE(record->Prev, nullptr);
  EXPECT_EQ(record->Prev->ConverterClass->ClassName(), "TQZConverter_BrowseView_Numbers");
  for (const TRegistered& expected : kSeries) {
    // The registry may end before the table does. The fatal check stops the test with the name of
    // the first row that has no record, before the null record is read.
    ASSERT_NE(record, nullptr) << expected.ClassName << " missing at the end of the registry";
    TQZCustomConverterClass cls = record->ConverterClass;
    EXPECT_EQ(cls->ClassName(), expected.ClassName);
    // GetVersion is called through the compat converter type, while the record holds the more
    // general class pointer. A failed cast gives null and ends the test instead of crashing on the
    // next line.
    auto* compat = dynamic_cast<const TQZCustomCompatConverter*>(cls);
    ASSERT_NE(compat, nullptr) << expected.ClassName;
    EXPECT_EQ(compat->GetVersion(), expected.Version) << expected.ClassName;
    const std::string kind = expected.Kind;
    // Together with the next check this tells the three kinds apart. V3 rows must inherit from
    // both the V3 and the V2 class, V2 rows from V2 but not V3, and XPath rows from neither.
    EXPECT_EQ(cls->InheritsFrom(TQZComponentXPathXmlStreamCompatConverterV3::StaticClass()),
              kind == "V3")
        << expected.ClassName;
    // V3 is accepted here as well because the V3 class is expected to descend from V2. For the row
    // TQZConverter_EM_Norm both checks expect true; for TQZConverter_ChartView_DerivedIdentifiers
    // the V3 check expects false and this one true.
    EXPECT_EQ(cls->InheritsFrom(TQZComponentXPathXmlStreamCompatConverterV2::StaticClass()),
              kind == "V2" || kind == "V3")
        << expected.ClassName;
    // The common base is required whatever the kind, so an XPath row, which fails both checks
    // above by design, is still pinned to a converter family.
    EXPECT_TRUE(cls->InheritsFrom(TQZXPathXmlStreamCompatConverter::StaticClass()));
    // Neither marker: these run part by part or package-wide alike.
    EXPECT_FALSE(ClassImplements(cls, IQZOverallCompatConverter::IID)) << expected.ClassName;
    EXPECT_FALSE(ClassImplements(cls, IQZSinglePartCompatConverter::IID)) << expected.ClassName;
    // Nothing is required of the record after the last row, so converters registered behind this
    // series do not break the test.
    record = record->Next;
  }
}

TEST(SecondConverterSeries, StoredVersionChoosesOnlyNewerConverters) {
  TQZCompatConverterRegistry* registry = GetConverters();
  ASSERT_NE(registry, nullptr);
  TQZCustomConverterArray chosen;
  registry->SelectConverters(chosen, "6.4.0-beta.2");
  // Searches the chosen classes by name. The array is captured by reference, so the lambda sees
  // what SelectConverters has put there.
  auto has = [&](const char* name) {
    for (auto* cls : chosen)
      if (cls->ClassName() == name) return true;
    return false;
  };
  // The boundary case: this converter's version equals the stored one.
  EXPECT_FALSE(has("TQZConverter_ROCView_ProbCorrection"));
  // Needs the pre-release order to be right: 6.4.0-alpha sorts before 6.4.0-beta.2, so this
  // converter counts as older.
  EXPECT_FALSE(has("TQZConverter_CubeView_Chart"));
  EXPECT_TRUE(has("TQZConverter_CubeView_Chart_CustomCases"));
  EXPECT_TRUE(has("TQZConverter_UniDACDB_Pool_Validate"));
}

// ---------------------------------------------------------------------------------------
// Conversions.

using TCase = testing::TConverterCase;

// Attribute text for a node's start tag. The norm converters pick their nodes by this value, as
// the row SonnIgnoresEmNodes shows: its node differs from a convertible one in nothing but the
// vendor.
const std::string kEM = R"(VendorGuid="c8606a85-1c45-4636-9e92-f1e4d867bc6d")";
// Marks the nodes that TQZConverter_SONN_Norm works on; the counterpart of the constant above for
// the other norm converter.
const std::string kSONN = R"(VendorGuid="43091feb-0e50-4c8b-a913-17d59ff1b1aa")";

// A socket of the training data source with its active and other columns.
std::string TuneSocket(const std::string& type, const std::string& columns) {
  // The type is pasted in whole, so callers add the derived suffix themselves when they need it.
  // The column text is inserted as it stands and must already be valid XML.
  return R"(<InputSockets><Item Name="DataSource"><Socket xsi:type=")" + type +
         R"("><DataSource><ColumnDefs>)" + columns +
         "</ColumnDefs></DataSource></Socket></Item></InputSockets>";
}

// Rows for the two norm converters. They retype the training socket and, if the engine has a Model
// and there is an active column, append a ColumnHash after the Model. The hash input is, for each
// active column in order, the bytes of the upper-cased name followed by one number for the data
// type. If either condition is missing, the socket is still retyped and the part counts as
// changed.
std::vector<TCase> NormCases() {
  // The column "skip" is not active and sits between active ones to show that it leaves no trace
  // in the hash. The rest gives 65, 5 for "a" as dtString, 66, 4 for "b" as dtInteger and 67, 3
  // for "c" as dtFloat.
  const std::string abc = R"(<Item Name="a" DataType="dtString" UsageType="utActive"/>)"
                          R"(<Item Name="skip" DataType="dtFloat" UsageType="utPredicted"/>)"
                          R"(<Item Name="b" DataType="dtInteger" UsageType="utActive"/>)"
                          R"(<Item Name="c" DataType="dtFloat" UsageType="utActive"/>)";
  // Sized to sit just below the switch to a digest: 9 name bytes and a type number, then 8 name
  // bytes and a type number, make 19. One letter more in the second name gives the 20 bytes of the
  // next constant, for which a 20-byte digest is expected instead. Changing the length of either
  // name moves the row off the boundary.
  const std::string raw19 = R"(<Item Name="abcdefghi" DataType="dtString" UsageType="utActive"/>)"
                            R"(<Item Name="jklmnopq" DataType="dtFloat" UsageType="utActive"/>)";
  const std::string hashed20 =
      R"(<Item Name="abcdefghi" DataType="dtString" UsageType="utActive"/>)"
      R"(<Item Name="jklmnopqr" DataType="dtFloat" UsageType="utActive"/>)";
  // Input and expected output of a row come from the same lambda and differ in socket type and
  // engine text alone, so anything else the converter altered would show as a difference.
  auto emNode = [&](const std::string& socketType, const std::string& columns,
                    const std::string& engine) {
    // The node carries the vendor attribute, and the socket and the engine are siblings under its
    // Component; the converter has to get from one to the other to write the hash.
    return Unit("<Nodes><Item Guid=\"n1\" " + kEM + "><Component>" +
                TuneSocket(socketType, columns) + engine + "</Component></Item></Nodes>");
  };
  // The old and the new socket type. A type outside this pair, such as TQZDataSourceSocket in the
  // last row of the table, must be left alone.
  const std::string plain = "TQZTuneDataSourceSocket", norm = "TQZTuneNormDataSourceSocket";
  // Suffix of a derived socket type. It has to survive the conversion: the base name in front of
  // it changes and the suffix stays.
  const std::string derived = ".DerivedSchemeType";
  // A row gives the case name, the converter, the input and the expected output, then optionally
  // the change flag and the queued messages. Rows that must leave the part as it was give an empty
  // output and a false flag.
  std::vector<TCase> cases = {
      {"EmHashesActiveColumns", "TQZConverter_EM_Norm",
       emNode(plain, abc, "<Engine><Model/></Engine>"),
       emNode(norm, abc, "<Engine><Model/>" + ColumnHash({65, 5, 66, 4, 67, 3}) + "</Engine>")},
      {"EmNineteenBytesStayRaw", "TQZConverter_EM_Norm",
       emNode(plain, raw19, "<Engine><Model/></Engine>"),
       emNode(norm, raw19,
              "<Engine><Model/>" +
                  ColumnHash(
                      {65, 66, 67, 68, 69, 70, 71, 72, 73, 5, 74, 75, 76, 77, 78, 79, 80, 81, 3}) +
                  "</Engine>")},
      {"EmTwentyBytesBecomeDigest", "TQZConverter_EM_Norm",
       emNode(plain, hashed20, "<Engine><Model/></Engine>"),
       emNode(norm, hashed20,
              "<Engine><Model/>" + ColumnHash({95,  80,  148, 155, 20,  213, 167, 129, 144, 11,
                                               163, 233, 198, 129, 104, 136, 211, 87,  126, 151}) +
                  "</Engine>")},
      {"EmNoActiveColumnOnlyRetypes", "TQZConverter_EM_Norm",
       emNode(plain + derived, R"(<Item Name="a" UsageType="utPredicted"/>)",
              "<Engine><Model/></Engine>"),
       emNode(norm + derived, R"(<Item Name="a" UsageType="utPredicted"/>)",
              "<Engine><Model/></Engine>")},
      {"EmEngineWithoutModelOnlyRetypes", "TQZConverter_EM_Norm", emNode(plain, abc, "<Engine/>"),
       emNode(norm, abc, "<Engine/>")},
      {"EmOtherSocketTypeUntouched", "TQZConverter_EM_Norm",
       emNode("TQZDataSourceSocket", abc, "<Engine><Model/></Engine>"), "", false},
  };

  // A node that matches the kind and also derives from another matching node is reached
  // twice; it is converted once.
  const std::string twice =
      Unit("<Nodes><Item Guid=\"n1\" " + kEM + "><Component/></Item>" + "<Item Guid=\"n2\" " + kEM +
           " __baseGuid=\"n1\"><Component>" +
           TuneSocket(plain, R"(<Item Name="a" DataType="dtString" UsageType="utActive"/>)") +
           "<Engine><Model/></Engine></Component></Item></Nodes>");
  // Node n2 matches by its own vendor attribute and again through its base node n1. The expected
  // part has a single ColumnHash, 65 for "A" and 5 for dtString, so the second visit must add
  // nothing.
  const std::string twiceOut =
      Unit("<Nodes><Item Guid=\"n1\" " + kEM + "><Component/></Item>" + "<Item Guid=\"n2\" " + kEM +
           " __baseGuid=\"n1\"><Component>" +
           TuneSocket(norm, R"(<Item Name="a" DataType="dtString" UsageType="utActive"/>)") +
           "<Engine><Model/>" + ColumnHash({65, 5}) + "</Engine></Component></Item></Nodes>");
  // Appended separately because its long texts are built as named constants above, which the
  // initialiser list of the other rows could not hold.
  cases.push_back({"EmSocketReachedTwiceConvertedOnce", "TQZConverter_EM_Norm", twice, twiceOut});

  // SONN: the node's own socket and the copy an execute-node component keeps of it.
  const std::string execCopy = [&](const std::string& ownType, const std::string& copyType,
                                   const std::string& copyEngine) {
    // The copy is linked to its node by GlobalNodeID: the component of e1 names "g-s1", the value
    // on node s1. Node e1 has no vendor attribute of its own, so this link is how its socket can
    // be found. The two sockets have different columns and engines, which lets the output show
    // that each is converted from its own data.
    return Unit(
        "<Nodes><Item Guid=\"s1\" GlobalNodeID=\"g-s1\" " + kSONN + "><Component>" +
        TuneSocket(ownType, R"(<Item Name="x" DataType="dtBoolean" UsageType="utActive"/>)") +
        "<Engine/></Component></Item>"
        R"(<Item Guid="e1"><Component xsi:type="TQZExecNodeComponent" GlobalNodeID="g-s1">)"
        "<InternalComponent>" +
        TuneSocket(copyType, R"(<Item Name="aé" DataType="dtVariant" UsageType="utActive"/>)") +
        copyEngine + "</InternalComponent></Component></Item></Nodes>");
  }(plain + derived, plain, "<Engine><Model/></Engine>");
  // The node's own engine has no Model, so its socket is only retyped, with the suffix kept. The
  // copy has one and gets a hash: 65 for "A", then 195, 169, then 6 for dtVariant. The pair 195,
  // 169 is the UTF-8 form of the lower-case é, so upper-casing touches ASCII letters and leaves
  // other characters as they are.
  const std::string execCopyOut = [&] {
    return Unit("<Nodes><Item Guid=\"s1\" GlobalNodeID=\"g-s1\" " + kSONN + "><Component>" +
                TuneSocket(norm + derived,
                           R"(<Item Name="x" DataType="dtBoolean" UsageType="utActive"/>)") +
                "<Engine/></Component></Item>"
                R"(<Item Guid="e1"><Component xsi:type="TQZExecNodeComponent" GlobalNodeID="g-s1">)"
                "<InternalComponent>" +
                TuneSocket(norm, R"(<Item Name="aé" DataType="dtVariant" UsageType="utActive"/>)") +
                "<Engine><Model/>" + ColumnHash({65, 195, 169, 6}) +
                "</Engine></InternalComponent></Component></Item></Nodes>");
  }();
  // One row covers both places, because the converter handles them in the same run over the same
  // part.
  cases.push_back(
      {"SonnOwnSocketAndExecNodeCopy", "TQZConverter_SONN_Norm", execCopy, execCopyOut});
  // Uses the input that the EM converter changes in EmHashesActiveColumns; here the other
  // converter must neither retype the socket nor set the change flag.
  cases.push_back({"SonnIgnoresEmNodes", "TQZConverter_SONN_Norm",
                   emNode(plain, abc, "<Engine><Model/></Engine>"), "", false});
  return cases;
}

// Rows for the cross-table converters and for the renumbering of relative changes. In the
// cross-table, the dimension type on the nested Extension makes the enclosing column active, a
// CountCase of type ctdtCase becomes used, and the attribute is then dropped wherever its value is
// one of the old names. A value outside that set, such as "Rows", stays.
std::vector<TCase> CrossTabAndRegressionCases() {
  // The first column lacks UsageType and has to receive it. The second has it already and is
  // expected to look the same afterwards.
  const std::string columns =
      R"(<ColumnDefs><Item Name="r"><Extensions><Item><Extension DimensionType="ctdtRows"/></Item></Extensions></Item>)"
      R"(<Item Name="c" UsageType="utActive"><Extensions><Item><Extension DimensionType="ctdtColumns"/></Item></Extensions></Item></ColumnDefs>)";
  // Makes one TreeNodes element from a list of changes. Several calls joined together give several
  // trees, which matters because the numbering starts again in each of them. Values are strings so
  // that a row controls the exact text.
  auto treeNodes = [](const std::vector<std::string>& changes) {
    std::string text = "<TreeNodes>";
    for (const std::string& c : changes) text += "<Item Change=\"" + c + "\"/>";
    return text + "</TreeNodes>";
  };
  // Places the trees under TrainingResults inside an engine, where the renumbering converter looks
  // for them.
  auto results = [](const std::string& body) {
    return Unit("<Engine><TrainingResults>" + body + "</TrainingResults></Engine>");
  };
  // A change becomes the rank of its magnitude among the distinct non-zero magnitudes of its tree,
  // with the sign kept and zero left at zero. From 0, 3, -3, 7, 10, 3 the magnitudes 3, 7 and 10
  // get ranks 1, 2 and 3, giving 0, 1, -1, 2, 3, 1. The row with -2147483648 needs care: its
  // magnitude does not fit a signed 32-bit integer, yet it must rank above 2147483647 and become
  // -3.
  return {
      {"CrossTabRowsBecomeActive", "TQZConverter_CrossTab_Column", Unit(columns),
       Unit(
           R"(<ColumnDefs><Item Name="r" UsageType="utActive"><Extensions><Item><Extension DimensionType="ctdtRows"/></Item></Extensions></Item>)"
           R"(<Item Name="c" UsageType="utActive"><Extensions><Item><Extension DimensionType="ctdtColumns"/></Item></Extensions></Item></ColumnDefs>)")},
      {"CrossTabCaseCountUsed", "TQZConverter_CrossTab_CountCase",
       Unit(
           R"(<Engine><CountCase DimensionType="ctdtCase"/></Engine><Engine><CountCase DimensionType="ctdtRows"/></Engine>)"),
       Unit(
           R"(<Engine><CountCase DimensionType="ctdtCase" Used="true"/></Engine><Engine><CountCase DimensionType="ctdtRows"/></Engine>)")},
      {"CrossTabDimensionTypeRemoved", "TQZConverter_CrossTab_DimensionTypeRemove",
       Unit(
           R"(<A DimensionType="ctdtRows"><B DimensionType="ctdtCase"/><C DimensionType="Rows"/></A>)"),
       Unit(R"(<A><B/><C DimensionType="Rows"/></A>)")},
      {"RelativeChangeRenumbered", "TQZConverter_Regression_RelativeChange",
       results(treeNodes({"0", "3", "-3", "7", "10", "3"}) + treeNodes({"0", "0"}) +
               treeNodes({"5", "-5", "0"})),
       results(treeNodes({"0", "1", "-1", "2", "3", "1"}) + treeNodes({"0", "0"}) +
               treeNodes({"1", "-1", "0"}))},
      {"RelativeChangeNegativeOnlyAndExtremes", "TQZConverter_Regression_RelativeChange",
       results(treeNodes({"-2147483648", "2147483647", "-4"})),
       results(treeNodes({"-3", "2", "-1"}))},
      {"RelativeChangeAllZeroUnchanged", "TQZConverter_Regression_RelativeChange",
       results(treeNodes({"0", "0"}) + "<TreeNodes/>"), "", false},
  };
}

// Rows for the two converters that give derived identifiers to view settings. Chart links are
// named after their LinkKind and chart series get GUIDs; statistics items are named after their
// EnumOrd. An existing but different name is overwritten, and a missing source value gives an
// empty Name rather than none.
std::vector<TCase> ViewIdentifierCases() {
  const std::string chart = R"(VendorGuid="423d2c8c-4334-43f2-aad5-2f01e8bf0f87")";
  const std::string stat = R"(VendorGuid="121165f9-07d1-4507-9ff4-d64f6333b4ca")";
  // The vendor attribute selects the node and the settings lie under Engine and Parameters. The
  // Other element in the first row lies at the same level, and its item must stay unnamed although
  // it has a LinkKind.
  auto chartNode = [&](const std::string& parameters) {
    return Unit("<Nodes><Item Guid=\"c1\" " + chart + "><Component><Engine><Parameters>" +
                parameters + "</Parameters></Engine></Component></Item></Nodes>");
  };
  // Unlike the chart, the configuration lists sit directly under the engine, without a Parameters
  // element between them.
  auto statNode = [&](const std::string& engine) {
    return Unit("<Nodes><Item Guid=\"t1\" " + stat + "><Component><Engine>" + engine +
                "</Engine></Component></Item></Nodes>");
  };
  // A series without a GUID, or with an empty one, receives a new one, shown here as "{NEW}" after
  // masking, and loses its Name, as "S1" does. A series that has a GUID keeps it. Links are
  // renamed both at the top and inside a series. The rows that already hold the derived values
  // must not set the change flag, so converting twice causes no further change.
  return {
      {"ChartSeriesGuidsAndLinkNames", "TQZConverter_ChartView_DerivedIdentifiers",
       chartNode(
           R"(<Links><Item LinkKind="lkX"/><Item LinkKind="lkY" Name="lkY"/><Item Name="n"/></Links>)"
           R"(<Series><Item Name="S1"><Links><Item LinkKind="lkZ" Name="old"/></Links></Item>)"
           R"(<Item Guid="s2"/></Series><Other><Item LinkKind="q"/></Other>)"),
       chartNode(
           R"(<Links><Item LinkKind="lkX" Name="lkX"/><Item LinkKind="lkY" Name="lkY"/><Item Name=""/></Links>)"
           R"(<Series><Item Guid="{NEW}"><Links><Item LinkKind="lkZ" Name="lkZ"/></Links></Item>)"
           R"(<Item Guid="s2"/></Series><Other><Item LinkKind="q"/></Other>)")},
      {"ChartEmptySeriesGuidReplaced", "TQZConverter_ChartView_DerivedIdentifiers",
       chartNode(R"(<Series><Item Guid=""/><Item Guid="s2"/></Series>)"),
       chartNode(R"(<Series><Item Guid="{NEW}"/><Item Guid="s2"/></Series>)")},
      {"ChartAlreadyIdentifiedUnchanged", "TQZConverter_ChartView_DerivedIdentifiers",
       chartNode(
           R"(<Links><Item LinkKind="k" Name="k"/></Links><Series><Item Guid="s1"/></Series>)"),
       "", false},
      {"StatConfigItemsNamedByOrdinal", "TQZConverter_StatView_DerivedIdentifiers",
       statNode(
           R"(<ColumnInfosConfig><Item EnumOrd="3"/><Item EnumOrd="4" Name="4"/></ColumnInfosConfig>)"
           R"(<StatIndicatorsConfig><Item EnumOrd="1" Name="x"/></StatIndicatorsConfig>)"
           R"(<HistogramColumnsConfig><Item/></HistogramColumnsConfig><Other><Item EnumOrd="9"/></Other>)"),
       statNode(
           R"(<ColumnInfosConfig><Item EnumOrd="3" Name="3"/><Item EnumOrd="4" Name="4"/></ColumnInfosConfig>)"
           R"(<StatIndicatorsConfig><Item EnumOrd="1" Name="1"/></StatIndicatorsConfig>)"
           R"(<HistogramColumnsConfig><Item Name=""/></HistogramColumnsConfig><Other><Item EnumOrd="9"/></Other>)")},
      {"StatAlreadyNamedUnchanged", "TQZConverter_StatView_DerivedIdentifiers",
       statNode(R"(<ColumnInfosConfig><Item EnumOrd="3" Name="3"/></ColumnInfosConfig>)"), "",
       false},
  };
}

// In the clustering rows Model and ColumnHash move into a new TrainingResults at the end of the
// engine, Model first whatever their old order. The new element takes over __derived for the exact
// text "true"; "True" and "false" are not carried over. Of two History elements the first goes and
// the second stays. In the bin row an absent limit attribute stands for the opposite of what it
// stood for before, so an explicit false disappears and an absent LowerLimitOpen becomes true,
// except on a derived element.
std::vector<TCase> EngineSettingCases() {
  // The binding rows replace "MinClassPercentage" at the start of PropertyPath and, when that
  // matches, the first 18 characters of Name whatever they are. "Short" is shorter and is replaced
  // whole. The Cyrillic name loses 18 characters and keeps the last five, "ассаZ"; counting UTF-8
  // bytes would cut it after nine letters. For the calibration method, gmTestSet and gmManual have
  // counterparts, while a missing or different value becomes cmTrainSet. A Quality input port goes
  // if the node also has the ControlVariables service port; the last port row shows it kept
  // without one.
  return {
      {"ClusteringResultsMoved", "TQZConverter_Clusterization_TrainingResults",
       Unit(
           R"(<Engine xsi:type="TQZEMEngine.DerivedSchemeType" __derived="true"><ColumnHash Count="0"/><P/><Model N="1"/></Engine>)"
           R"(<Engine xsi:type="TQZSONNEngine"><Model/></Engine><Engine xsi:type="TQZOther"><Model/></Engine>)"),
       Unit(
           R"(<Engine xsi:type="TQZEMEngine.DerivedSchemeType" __derived="true"><P/><TrainingResults __derived="true"><Model N="1"/><ColumnHash Count="0"/></TrainingResults></Engine>)"
           R"(<Engine xsi:type="TQZSONNEngine"><TrainingResults><Model/></TrainingResults></Engine><Engine xsi:type="TQZOther"><Model/></Engine>)")},
      {"ClusteringColumnHashAloneMoved", "TQZConverter_Clusterization_TrainingResults",
       Unit(
           R"(<Engine xsi:type="TQZClusterizationEngine" __derived="false"><ColumnHash Count="1"/><P/></Engine>)"
           R"(<Engine xsi:type="TQZSONNEngine.DerivedSchemeType" __derived="True"><ColumnHash Count="2"/></Engine>)"),
       Unit(
           R"(<Engine xsi:type="TQZClusterizationEngine" __derived="false"><P/><TrainingResults><ColumnHash Count="1"/></TrainingResults></Engine>)"
           R"(<Engine xsi:type="TQZSONNEngine.DerivedSchemeType" __derived="True"><TrainingResults><ColumnHash Count="2"/></TrainingResults></Engine>)")},
      {"ClusteringWithoutResultsUntouched", "TQZConverter_Clusterization_TrainingResults",
       Unit(R"(<Engine xsi:type="TQZEMEngine"><P/></Engine>)"), "", false},
      {"RandomHistoryRemoved", "TQZConverter_RandomConfiguration_History",
       Unit(
           R"(<RandomConfiguration Seed="1"><History/><History/></RandomConfiguration><RandomConfiguration/>)"),
       Unit(
           R"(<RandomConfiguration Seed="1"><History/></RandomConfiguration><RandomConfiguration/>)")},
      {"CubeCaseFilterRelations", "TQZConverter_CubeView_CaseFilter",
       Unit(
           R"(<Engine><CaseFilter FilterRelation="cfrIsTrue" CaseDataType="dtFloat"/>)"
           R"(<CaseFilter FilterRelation="cfrIsFalse" CaseDataType="dtBoolean" CaseFunctionType="cfCount"/>)"
           R"(<CaseFilter FilterRelation="cfrIsTrue" CaseDataType="dtBoolean" CaseFunctionType="cfMin"/>)"
           R"(<CaseFilter FilterRelation="cfrEqual" CaseDataType="dtFloat"/></Engine>)"),
       Unit(
           R"(<Engine><CaseFilter FilterRelation="cfrIsNotNull" CaseDataType="dtFloat"/>)"
           R"(<CaseFilter FilterRelation="cfrIsNull" CaseDataType="dtBoolean" CaseFunctionType="cfCount"/>)"
           R"(<CaseFilter FilterRelation="cfrIsTrue" CaseDataType="dtBoolean" CaseFunctionType="cfMin"/>)"
           R"(<CaseFilter FilterRelation="cfrEqual" CaseDataType="dtFloat"/></Engine>)")},
      {"OutColumnLinkMovedToEngine", "TQZConverter_Regression_OutColumnLink",
       Unit(
           R"(<Engine><TrainingResults><OutColumnLink Name="y"/><Model/></TrainingResults><Params/></Engine>)"),
       Unit(
           R"(<Engine><TrainingResults><Model/></TrainingResults><Params/><OutColumnLink Name="y"/></Engine>)")},
      {"StatIndicatorTypesRemoved", "TQZConverter_StatView_IndicatorTypes",
       Unit(
           R"(<StatIndicatorsConfig><Item EnumOrd="16"/><Item EnumOrd="17"/><Item EnumOrd="18"/><Item EnumOrd="19"/><Item EnumOrd="20"/></StatIndicatorsConfig>)"),
       Unit(
           R"(<StatIndicatorsConfig><Item EnumOrd="16"/><Item EnumOrd="20"/></StatIndicatorsConfig>)")},
      {"RestConnectionWithUrl", "TQZConverter_RestClientConnection_URL",
       Unit(
           R"(<Connection xsi:type="TQZRESTClientConnection" URL="http://h/?q=1"/><Connection xsi:type="TQZRESTClientConnection.DerivedSchemeType"/>)"),
       Unit(
           R"(<Connection xsi:type="TQZRESTClientConnection" URL="http://h/?q=1" RemoveURLQueryString="true"/><Connection xsi:type="TQZRESTClientConnection.DerivedSchemeType"/>)")},
      {"RegressionRefCoeffsHidden", "TQZConverter_Regression_RefCoeffs",
       Unit(R"(<Engine><RegressionParams ShowRefCoeffs="true"/></Engine>)"),
       Unit(R"(<Engine><RegressionParams ShowRefCoeffs="false"/></Engine>)")},
      {"PublishedNodeWrapsResult", "TQZConverter_ModelNode_WrapWebServiceResult",
       Unit(R"(<Nodes><Item Visibility="mvPublished"/><Item Visibility="mvPrivate"/></Nodes>)"),
       Unit(
           R"(<Nodes><Item Visibility="mvPublished" WrapWebServiceResult="true"/><Item Visibility="mvPrivate"/></Nodes>)")},
      {"BinLimitsToggled", "TQZConverter_Binning_LimitOpenDefaultChange",
       Unit(
           R"(<Extension><Bins UpperLimitOpen="false"/><Bins UpperLimitOpen="true" LowerLimitOpen="false"/>)"
           R"(<Bins __derived="true"/></Extension>)"),
       Unit(
           R"(<Extension><Bins LowerLimitOpen="true"/><Bins/><Bins __derived="true"/></Extension>)")},
      {"DateFilterObjRetyped", "TQZConverter_DWImport_FilterDate",
       Unit(R"(<Obj DataType="dtString"><FilterParams xsi:type="TQZMDDateFilterParams"/></Obj>)"
            R"(<Obj><FilterParams xsi:type="TQZMDDateFilterParams.DerivedSchemeType"/></Obj>)"),
       Unit(R"(<Obj DataType="dtDateTime"><FilterParams xsi:type="TQZMDDateFilterParams"/></Obj>)"
            R"(<Obj><FilterParams xsi:type="TQZMDDateFilterParams.DerivedSchemeType"/></Obj>)")},
      {"ModelVariablesConfigRemoved", "TQZConverter_ModelVariables_RemoveConfig",
       Unit(
           R"(<Socket xsi:type="TQZModelVariablesOutputSocket.DerivedSchemeType" A="1"><Variables/><Other/></Socket>)"),
       Unit(
           R"(<Socket xsi:type="TQZModelVariablesOutputSocket.DerivedSchemeType" A="1"><Other/></Socket>)")},
      {"BrowseFormatRenamed", "TQZConverter_BrowseView_DisplayFormat",
       Unit(R"(<Engine><ViewColumns><Item FormatStr="0.00"/><Item/></ViewColumns></Engine>)"),
       Unit(R"(<Engine><ViewColumns><Item DisplayFormat="0.00"/><Item/></ViewColumns></Engine>)")},
      {"ExecAndLoopSaveOwnConfiguration", "TQZConverter_ExecNode_SaveOwnConfiguration",
       Unit(
           R"(<Component xsi:type="TQZLoopComponent"/><Component xsi:type="TQZExecNodeComponent.DerivedSchemeType"/><Component xsi:type="TQZOther"/>)"),
       Unit(
           R"(<Component xsi:type="TQZLoopComponent" SaveOwnConfiguration="true"/><Component xsi:type="TQZExecNodeComponent.DerivedSchemeType" SaveOwnConfiguration="true"/><Component xsi:type="TQZOther"/>)")},
      {"LogRegressionCalibrationMethod", "TQZConverter_LogRegression_Calibration",
       Unit(
           R"(<Engine xsi:type="TQZLogRegressionEngine"><RegressionParams GradMethod="gmTestSet" EventTrain="1" Keep="k"/></Engine>)"
           R"(<Engine xsi:type="TQZLogRegressionEngine.DerivedSchemeType"><RegressionParams GradMethod="gmManual"/></Engine>)"
           R"(<Engine xsi:type="TQZLogRegressionEngine"><RegressionParams CalibrationSource="x" NoEventGeneral="y"/></Engine>)"
           R"(<Engine xsi:type="TQZLogRegressionEngine"><RegressionParams GradMethod="gmOther"/></Engine>)"),
       Unit(
           R"(<Engine xsi:type="TQZLogRegressionEngine"><RegressionParams Keep="k" CalibrationMethod="cmTestSet"/></Engine>)"
           R"(<Engine xsi:type="TQZLogRegressionEngine.DerivedSchemeType"><RegressionParams CalibrationMethod="cmManual"/></Engine>)"
           R"(<Engine xsi:type="TQZLogRegressionEngine"><RegressionParams CalibrationMethod="cmTrainSet"/></Engine>)"
           R"(<Engine xsi:type="TQZLogRegressionEngine"><RegressionParams CalibrationMethod="cmTrainSet"/></Engine>)")},
      {"CoarseMinClassRateRenamed", "TQZConverter_CoarseClasses_MinClassRate",
       Unit(R"(<Params MinimalClassQuota="0.05"/>)"), Unit(R"(<Params MinClassRate="0.05"/>)")},
      {"CoarsePropertyBindRenamed", "TQZConverter_CoarseClasses_MinClassRatePropertyBind",
       Unit(
           R"(<PropertyBindSavers><Item PropertyPath="MinClassPercentage.Value" Name="MinClassPercentage1"/>)"
           R"(<Item PropertyPath="MinClassPercentage" Name="Short"/><Item PropertyPath="MinClassPercentageX"/>)"
           R"(<Item PropertyPath="Other"/></PropertyBindSavers>)"),
       Unit(
           R"(<PropertyBindSavers><Item PropertyPath="MinClassRate.Value" Name="MinClassRate1"/>)"
           R"(<Item PropertyPath="MinClassRate" Name="MinClassRate"/><Item PropertyPath="MinClassRateX"/>)"
           R"(<Item PropertyPath="Other"/></PropertyBindSavers>)")},
      {"CoarsePropertyBindCountsCharacters", "TQZConverter_CoarseClasses_MinClassRatePropertyBind",
       Unit(
           R"(<PropertyBindSavers><Item PropertyPath="MinClassPercentage" Name="ДоляМинимальногоКлассаZ"/></PropertyBindSavers>)"),
       Unit(
           R"(<PropertyBindSavers><Item PropertyPath="MinClassRate" Name="MinClassRateассаZ"/></PropertyBindSavers>)")},
      {"CoarseWeightRenamed", "TQZConverter_CoarseClasses_Rate",
       Unit(R"(<Builders><Item><Class Weight="2"/></Item></Builders><Other Weight="3"/>)"),
       Unit(R"(<Builders><Item><Class Rate="2"/></Item></Builders><Other Weight="3"/>)")},
      {"RestClientStatusNotChecked", "TQZConverter_RestClient_HttpStatusCode",
       Unit(R"(<Engine xsi:type="TQZRESTClient"/><Engine xsi:type="TQZRESTClientX"/>)"),
       Unit(
           R"(<Engine xsi:type="TQZRESTClient" CheckHttpStatusCode="false"/><Engine xsi:type="TQZRESTClientX"/>)")},
      {"GetParamsRenamedInPlace", "TQZConverter_RestClientConnection_GetParams",
       Unit(
           R"(<Connection><A/><GETParams Count="2" xsi:type="TQZParams"><Item Name="p"/>text<GETParams/></GETParams><B/></Connection>)"),
       Unit(
           R"(<Connection><A/><Params Count="2" xsi:type="TQZParams"><Item Name="p"/>text<Params/></Params><B/></Connection>)")},
      {"DWExportControlVariablesRemoved", "TQZConverter_DWExport_ControlVariables",
       Unit(
           R"(<Nodes><Item><ServiceInputPorts><Item Name="ControlVariables"><Ports Name="ControlVariables"/></Item><Item Name="X"/></ServiceInputPorts>)"
           R"(<Component><InputSockets><Item Name="ControlVariables"/></InputSockets><Engine xsi:type="TQZDWLoad"/></Component></Item>)"
           R"(<Item><ServiceInputPorts><Item Name="ControlVariables"/></ServiceInputPorts><Component><Engine xsi:type="TQZOther"/></Component></Item></Nodes>)"),
       Unit(
           R"(<Nodes><Item><ServiceInputPorts><Item Name="X"/></ServiceInputPorts>)"
           R"(<Component><InputSockets/><Engine xsi:type="TQZDWLoad"/></Component></Item>)"
           R"(<Item><ServiceInputPorts><Item Name="ControlVariables"/></ServiceInputPorts><Component><Engine xsi:type="TQZOther"/></Component></Item></Nodes>)")},
      {"DWExportWithoutControlVariablesUnchanged", "TQZConverter_DWExport_ControlVariables",
       Unit(
           R"(<Nodes><Item><Component><Engine xsi:type="TQZDWLoad.DerivedSchemeType"/></Component></Item></Nodes>)"),
       "", false},
      {"DWExportObjNameRenamed", "TQZConverter_DWExport_ObjName",
       Unit(R"(<Obj ObjName="T1" Kind="k"/>)"), Unit(R"(<Obj Kind="k" Name="T1"/>)")},
      {"ChartAxesNamed", "TQZConverter_ChartView_AxesName",
       Unit(
           R"(<Axes><Item Name="Нижняя"/><Item Name="Left" __baseName="Правая"/><Item __baseName="Lower"/>)"
           R"(<Item Name="Right" __baseName="Левая"/><Item Name="Top" __baseName="Верхняя"/></Axes>)"),
       Unit(
           R"(<Axes><Item Name="apAbscissa"/><Item Name="apLeftOrdinate" __baseName="apRightOrdinate"/><Item __baseName="apAbscissa"/>)"
           R"(<Item Name="apRightOrdinate" __baseName="apLeftOrdinate"/><Item Name="Top" __baseName="Верхняя"/></Axes>)")},
      {"RocProbCorrectionOff", "TQZConverter_ROCView_ProbCorrection",
       Unit(R"(<Engine xsi:type="TQZROCView" CorrectAprioriProb="true" UserProb="0.3" K="1"/>)"),
       Unit(R"(<Engine xsi:type="TQZROCView" K="1" ProbCorrection="false"/>)")},
      {"QualityPortsRemoved", "TQZConverter_QualityPort_Remove",
       Unit(
           R"(<Nodes><Item><InputPorts><Item Name="Quality"/><Item Name="Data"/></InputPorts>)"
           R"(<ServiceInputPorts><Item Name="ControlVariables"/></ServiceInputPorts>)"
           R"(<Component><InputSockets><Item Name="Quality"><Socket/></Item></InputSockets></Component></Item>)"
           R"(<Item><Vendor><ModelComponent><InputSockets><Item Name="Quality"><Socket xsi:type="TQZModelInputSocket"/></Item></InputSockets></ModelComponent></Vendor></Item>)"
           R"(<Item><Configuration><InputSockets><Item Name="Quality"><Socket xsi:type="TQZModelInputSocket"/></Item><Item Name="Q2"/></InputSockets></Configuration></Item></Nodes>)"),
       Unit(
           R"(<Nodes><Item><InputPorts><Item Name="Data"/></InputPorts>)"
           R"(<ServiceInputPorts><Item Name="ControlVariables"/></ServiceInputPorts>)"
           R"(<Component><InputSockets/></Component></Item>)"
           R"(<Item><Vendor><ModelComponent><InputSockets/></ModelComponent></Vendor></Item>)"
           R"(<Item><Configuration><InputSockets><Item Name="Q2"/></InputSockets></Configuration></Item></Nodes>)")},
      {"QualityPortWithoutControlVariablesKept", "TQZConverter_QualityPort_Remove",
       Unit(
           R"(<Nodes><Item><InputPorts><Item Name="Quality"/></InputPorts></Item>)"
           R"(<Item><Configuration><InputSockets><Item Name="Quality"><Socket xsi:type="TQZOtherSocket"/></Item></InputSockets></Configuration></Item></Nodes>)"),
       "", false},
      {"PoolValidateRemoved", "TQZConverter_UniDACDB_Pool_Validate", Unit(R"(<PoolOptions Validate="true" MinPoolSize="2" MaxPoolSize="9"/><PoolOptions MinPoolSize="1"/>)"),
       Unit(R"(<PoolOptions MaxPoolSize="9"/><PoolOptions/>)")},
  };
}

// A cube view node: the chart's attributes and the stored measures. A function element's
// sub-functions are written as "u<order>" (usable, with that order number) or "-" (hidden).
std::string Measure(const std::string& attributes, const std::vector<std::string>& functions) {
  // Positions carry the meaning. The first function is cfSum and the second cfCount; within a
  // function the first sub-function is the value, the second percent by row and the third percent
  // by column. "0:u1,u0,-" therefore gives a function with order number 0 whose value comes
  // second, whose row percentage comes first and whose column percentage is hidden.
  std::string text = "<Item " + attributes + ">";
  for (const std::string& f : functions) {
    // "<order>:<sub>,<sub>,<sub>"; an empty order leaves OrderNumber out.
    const size_t colon = f.find(':');
    // The text before the colon is copied without a check, which lets the error tests pass
    // something like "first". An entry needs its colon: without one the whole text would serve
    // both as the order and as the list.
    const std::string order = f.substr(0, colon);
    // An entry such as ":-" produces a function without an order number, as the custom case rows
    // use for functions that are not shown.
    text += order.empty() ? "<F>" : "<F OrderNumber=\"" + order + "\">";
    std::string subs = f.substr(colon + 1);
    size_t start = 0;
    // Runs up to and including the end position, so that a field after a final comma is also
    // visited. Fields must not be empty: the substr(1) below throws std::out_of_range on an empty
    // string.
    while (start <= subs.size()) {
      size_t comma = subs.find(',', start);
      // The last field has no comma behind it; treating the end of the text as its separator lets
      // the same code cut it out.
      if (comma == std::string::npos) comma = subs.size();
      const std::string s = subs.substr(start, comma - start);
      if (s == "-")
        text += "<S/>";
      else
        text += "<S Usable=\"true\" OrderNumber=\"" + s.substr(1) + "\"/>";
      // After the last field this is one past the size, which ends the loop.
      start = comma + 1;
    }
    text += "</F>";
  }
  return text + "</Item>";
}

// The node attributes are passed in because the warning texts are built from them. The engine type
// is fixed to TQZCubeView, the one the chart converter reacts to; the row
// ChartOtherEngineUntouched writes its engines by hand for that reason.
std::string CubeNode(const std::string& nodeAttributes, const std::string& chart,
                     const std::string& measures) {
  return Unit("<Nodes><Item " + nodeAttributes + R"(><Component><Engine xsi:type="TQZCubeView">)" +
              chart + "<Summaries><Cases>" + measures +
              "</Cases></Summaries></Engine></Component></Item></Nodes>");
}

// "Price" (float): cfSum shown second, cfCount first with percent by row before the value;
// "Name" (string): cfSum (not allowed for strings) first, then cfCount with the value and
// percent by column. Displayed order: 0 Price/cfCount/row, 1 Price/cfCount/value,
// 2 Price/cfSum/value, 3 Name/cfSum (not allowed), 4 Name/cfCount/value,
// 5 Name/cfCount/column.
const std::string kMeasures =
    Measure(R"(Name="Price" DataType="dtFloat")", {"1:u0,-,-", "0:u1,u0,-"}) +
    Measure(R"(Name="Name" DataType="dtString")", {"0:u0,-,-", "1:u0,-,u1"});

// Both values reappear in the expected warnings, as the quoted display name and as the GUID in
// braces, so changing them here means changing those texts too.
const std::string kCube = R"(DisplayName="Cube 1" GlobalNodeID="g1")";

// Serves for the input, where the chart has a Case attribute, and for the expected output, where
// it has CaseInfos instead. Both use the same measures, so a row also fails if the converter
// alters the stored measures.
std::string ChartCase(const std::string& chartAttributes, const std::string& caseInfos,
                      const std::string& nodeAttributes = kCube,
                      const std::string& measures = kMeasures) {
  return CubeNode(nodeAttributes, "<Chart " + chartAttributes + ">" + caseInfos + "</Chart>",
                  measures);
}

// The placeholder is filled in by ChartWarning; the rest must match the converter's message letter
// for letter.
const std::string kChartWarning =
    "Failed to convert the measure displayed in the cube chart in %s visualizer settings. The "
    "first suitable measure was selected.";

// Builds the message that a row expects in the queue, with its type and full text.
TQueuedMessage ChartWarning(const std::string& description) {
  std::string text = kChartWarning;
  // Replaces the two characters of the placeholder. The search must succeed: with no placeholder
  // the position would be npos and replace would throw.
  text.replace(text.find("%s"), 2, description);
  return {etWarning, text};
}

// Rows for turning the chart's Case, an index into the displayed measures, into a CaseInfos entry
// with names. The index runs over the usable sub-functions sorted by their order numbers, measure
// by measure, and includes those whose function is not allowed for the data type.
std::vector<TCase> CubeChartCases() {
  const std::string cls = "TQZConverter_CubeView_Chart";
  // Puts a derived measure in front of the usual ones, so that index 0 falls on it. The row
  // expects an empty CaseInfos and a warning although later measures would be suitable.
  const std::string derivedFirst =
      Measure(R"(Name="D" DataType="dtFloat" __derived="true")", {"0:u0"}) + kMeasures;
  // cfSum is not allowed for strings and nothing else is shown, so the list has an entry at index
  // 0 but no suitable measure anywhere.
  const std::string stringsOnly = Measure(R"(Name="S" DataType="dtString")", {"0:u0,-,-"});
  // The same function on the same data type as above, but the CountCase mark lifts the
  // restriction, so the entry is accepted.
  const std::string countCase =
      Measure(R"(Name="CountCase" CountCase="true" DataType="dtString")", {"0:u0"});
  // cfSum and cfCount both carry order number 0: cfCount, the later one, is displayed.
  const std::string sameOrder = Measure(R"(Name="M" DataType="dtFloat")", {"0:u0", "0:u0"});
  // With the usual measures the valid indexes are 0 to 5. A missing Case counts as 0, giving Price
  // with cfCount and percent by row. Index 2 gives Price alone, because cfSum and the plain value
  // are left unwritten. Index 3 hits a function not allowed for strings and 6 lies past the end;
  // both leave CaseInfos empty and queue a warning. Index -1 leaves it empty too, but without a
  // message. The description has the GUID alone when the node has no display name.
  return {
      {"ChartWithoutCaseLocatesFirst", cls, ChartCase("", ""),
       ChartCase(
           "",
           R"(<CaseInfos><Item Name="Price" CaseFunction="cfCount" CaseSubFunction="csfPercentByRow"/></CaseInfos>)")},
      {"ChartSumValueHasNoFunction", cls, ChartCase(R"(Case="2" Kind="bar")", ""),
       ChartCase(R"(Kind="bar")", R"(<CaseInfos><Item Name="Price"/></CaseInfos>)")},
      {"ChartCountOfSecondMeasureByColumn", cls, ChartCase(R"(Case="5")", ""),
       ChartCase(
           "",
           R"(<CaseInfos><Item Name="Name" CaseFunction="cfCount" CaseSubFunction="csfPercentByCol"/></CaseInfos>)")},
      {"ChartCountCaseAllowsAnyFunction", cls, ChartCase(R"(Case="0")", "", kCube, countCase),
       ChartCase("", R"(<CaseInfos><Item Name="CountCase"/></CaseInfos>)", kCube, countCase)},
      {"ChartFunctionNotAllowedWarns",
       cls,
       ChartCase(R"(Case="3")", ""),
       ChartCase("", "<CaseInfos/>"),
       true,
       {ChartWarning("\"Cube 1\"  GUID={g1}")}},
      {"ChartIndexBeyondWarns",
       cls,
       ChartCase(R"(Case="6")", ""),
       ChartCase("", "<CaseInfos/>"),
       true,
       {ChartWarning("\"Cube 1\"  GUID={g1}")}},
      {"ChartLaterFunctionWithSameOrderNumberWins", cls,
       ChartCase(R"(Case="0")", "", kCube, sameOrder),
       ChartCase("", R"(<CaseInfos><Item Name="M" CaseFunction="cfCount"/></CaseInfos>)", kCube,
                 sameOrder)},
      {"ChartNegativeIndexNoWarning", cls, ChartCase(R"(Case="-1")", ""),
       ChartCase("", "<CaseInfos/>")},
      {"ChartDerivedMeasureWarnsWithGuid",
       cls,
       ChartCase("", "", R"(Guid="b2")", derivedFirst),
       ChartCase("", "<CaseInfos/>", R"(Guid="b2")", derivedFirst),
       true,
       {ChartWarning(" GUID={b2}")}},
      {"ChartNothingDisplayableNoWarning", cls, ChartCase(R"(Case="0")", "", kCube, stringsOnly),
       ChartCase("", "<CaseInfos/>", kCube, stringsOnly)},
      {"ChartOtherEngineUntouched", cls,
       Unit(
           R"(<Engine xsi:type="TQZCubeViewX"><Chart Case="1"/></Engine><Engine xsi:type="TQZCubeView"/>)"),
       "", false},
  };
}

// Rows for the step after the previous converter: entries in CaseInfos receive SourceName, taken
// from their Name, and custom ones are marked. Entries marked as derived receive neither.
std::vector<TCase> CustomCaseCases() {
  const std::string cls = "TQZConverter_CubeView_Chart_CustomCases";
  // The first function has no order number and no usable part; the second, cfCount, is shown. This
  // is the state in which a count entry of the chart is treated as custom.
  const std::string countShown =
      Measure(R"(Name="Count" SourceName="CountCase" CountCase="true")", {":-", "0:u0"});
  // Differs from the constant above in the second function alone, which is now hidden too. The
  // count entry then still gets its SourceName but not the custom mark.
  const std::string countHidden =
      Measure(R"(Name="Count" SourceName="CountCase" CountCase="true")", {":-", ":-"});
  // The first two entries are equal on purpose: the output marks the first and not the second. P
  // is marked because of cfCustomValue, Q has the same function but is derived and stays as it is,
  // and R gets a SourceName without a mark.
  const std::string items =
      R"(<Item Name="CountCase" CaseFunction="cfCount"/><Item Name="CountCase" CaseFunction="cfCount"/>)"
      R"(<Item Name="P" CaseFunction="cfCustomValue"/><Item Name="Q" CaseFunction="cfCustomValue" __derived="true"/>)"
      R"(<Item Name="R" CaseFunction="cfSum"/>)";
  // Wraps the entries so that the rows state just what differs. An empty list is written out in
  // its own row, which expects no change.
  auto chart = [](const std::string& caseInfos) {
    return "<Chart><CaseInfos>" + caseInfos + "</CaseInfos></Chart>";
  };
  return {
      {"CustomCasesMarked", cls, CubeNode(kCube, chart(items), countShown),
       CubeNode(
           kCube,
           chart(
               R"(<Item Name="CountCase" CaseFunction="cfCount" SourceName="CountCase" IsCustomCase="true"/>)"
               R"(<Item Name="CountCase" CaseFunction="cfCount" SourceName="CountCase"/>)"
               R"(<Item Name="P" CaseFunction="cfCustomValue" SourceName="P" IsCustomCase="true"/>)"
               R"(<Item Name="Q" CaseFunction="cfCustomValue" __derived="true"/>)"
               R"(<Item Name="R" CaseFunction="cfSum" SourceName="R"/>)"),
           countShown)},
      {"CustomCasesCountNotShown", cls,
       CubeNode(kCube, chart(R"(<Item Name="CountCase" CaseFunction="cfCount"/>)"), countHidden),
       CubeNode(kCube,
                chart(R"(<Item Name="CountCase" CaseFunction="cfCount" SourceName="CountCase"/>)"),
                countHidden)},
      {"CustomCasesEmptyChartUnchanged", cls,
       CubeNode(kCube, "<Chart><CaseInfos/></Chart>", countShown), "", false},
  };
}

// Passes the functions themselves and lets JoinCases gather their rows. Case names must be unique
// across these groups, since they become test names in a single suite.
std::vector<TCase> AllCases() {
  return testing::JoinCases({NormCases, CrossTabAndRegressionCases, ViewIdentifierCases,
                             EngineSettingCases, CubeChartCases, CustomCaseCases});
}

// The leading colons select Google Test's namespace, because a plain testing inside qz means this
// project's own helpers. The suite runs under the name Rows/SecondSeriesConversion, so the plain
// tests below, which use the bare name, form a separate suite and do not mix fixtures with it.
class SecondSeriesConversion : public ::testing::TestWithParam<TCase> {};

TEST_P(SecondSeriesConversion, ConvertsPart) {
  // The mask is handed over because new GUIDs differ from run to run; expected outputs hold
  // "{NEW}" in their place.
  testing::ExpectConversion(GetParam(), MaskNewGuids);
}

// The prefix Rows becomes part of the test names and is needed when filtering for a single row.
INSTANTIATE_TEST_SUITE_P(Rows, SecondSeriesConversion, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                           // Google Test accepts letters, digits and underscores here and rejects
                           // duplicates, so a new row's name must keep to that.
                           return info.param.Name;
                         });

// ---------------------------------------------------------------------------------------
// Specific behaviours.

TEST(SecondSeriesConversion, NewSeriesGuidsDiffer) {
  // Two series without a GUID in one part, so that both values are made in the same run.
  const std::string part = Unit(
      R"(<Nodes><Item Guid="c1" VendorGuid="423d2c8c-4334-43f2-aad5-2f01e8bf0f87"><Component><Engine><Parameters>)"
      R"(<Series><Item/><Item/></Series></Parameters></Engine></Component></Item></Nodes>)");
  const auto result = RunOver({Converter("TQZConverter_ChartView_DerivedIdentifiers")}, part);
  // The delimiter x is needed because the pattern itself contains a closing parenthesis followed
  // by a quote, which would end a plain raw string. The braces in the pattern keep the node's own
  // "c1" and the vendor GUID from matching.
  const std::regex guid(R"x(Guid="(\{[0-9A-F-]{36}\})")x");
  std::vector<std::string> made;
  // A reference to the stored output, not to a temporary: the regex iterators below point into
  // this string while they run.
  const std::string& out = result.Output;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), guid); it != std::sregex_iterator();
       ++it)
    made.push_back((*it)[1]);
  // Fatal, because the next line reads both elements.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_NE(made[0], made[1]);
}

TEST(SecondSeriesConversion, NestedRemovalsFreeEachElementOnce) {
  // A "ControlVariables" element inside another one, and two engines of one node: every
  // element goes once (the sanitiser would report a second free).
  const std::string part = Unit(
      R"(<Nodes><Item><Component><Engine xsi:type="TQZDWLoad"/><Engine xsi:type="TQZDWLoad"/>)"
      R"(<Ports Name="ControlVariables"><Port Name="ControlVariables"/></Ports></Component></Item></Nodes>)");
  // The outer element and the one inside it both match, and removing the outer one already takes
  // the inner with it. The two engines also lead to the same node twice. The converter must cope
  // with both overlaps in one run.
  const auto result = RunOver({Converter("TQZConverter_DWExport_ControlVariables")}, part);
  EXPECT_TRUE(result.Changed);
  // The Ports element is gone with its content and both engines remain. Comparing the whole part
  // also shows that nothing beside it was removed.
  EXPECT_EQ(Canon(result.Output),
            Canon(Unit(R"(<Nodes><Item><Component><Engine xsi:type="TQZDWLoad"/>)"
                       R"(<Engine xsi:type="TQZDWLoad"/></Component></Item></Nodes>)")));
}

TEST(SecondSeriesConversion, ChainRunsInRegistryOrder) {
  // The cross-table converters read the dimension type that the last of them removes.
  const std::string part = Unit(
      R"(<Engine><CountCase DimensionType="ctdtCase"/><ColumnDefs><Item><Extensions><Item>)"
      R"(<Extension DimensionType="ctdtRows"/></Item></Extensions></Item></ColumnDefs></Engine>)");
  // The two readers come before the remover, as in the registry table. With the remover first, the
  // dimension types would be gone and neither Used nor UsageType would be set.
  const auto result = RunOver(
      {Converter("TQZConverter_CrossTab_Column"), Converter("TQZConverter_CrossTab_CountCase"),
       Converter("TQZConverter_CrossTab_DimensionTypeRemove")},
      part);
  EXPECT_TRUE(result.Changed);
  // Holds the results of the three steps at once: Used from the second, UsageType from the first,
  // and no DimensionType left after the third.
  EXPECT_EQ(
      Canon(result.Output),
      Canon(Unit(
          R"(<Engine><CountCase Used="true"/><ColumnDefs><Item UsageType="utActive">)"
          R"(<Extensions><Item><Extension/></Item></Extensions></Item></ColumnDefs></Engine>)")));
}

// One failing input with the exact message expected. Input is a std::string because some of the
// parts are put together at run time, while the other members point to literals.
struct TErrorCase {
  const char* Name;
  const char* ClassName;
  std::string Input;
  const char* Message;
};

// Checks that a malformed number ends the run with an error instead of being read as zero or cut
// short. The cases cover the tree changes, the chart's index and the order numbers at both levels
// of a measure.
TEST(SecondSeriesConversion, InvalidIntegersStopTheConversion) {
  // Text in place of the index. A missing Case, by contrast, is accepted and read as the first
  // position.
  const std::string chartBad = ChartCase(R"(Case="one")", "");
  // Measure copies the text before the colon into OrderNumber, so "first" reaches the converter as
  // the function's order.
  const std::string orderBad =
      ChartCase("", "", kCube, Measure(R"(Name="M" DataType="dtFloat")", {"first:u0"}));
  // Written by hand because Measure gives a usable sub-function its order number along with the
  // Usable mark and cannot leave it out.
  const std::string subOrderMissing = CubeNode(
      kCube, "<Chart/>",
      R"(<Item Name="M" DataType="dtFloat"><F OrderNumber="0"><S Usable="true"/></F></Item>)");
  // "1.5" must be refused, not truncated to 1, and a missing attribute is reported as empty text.
  // Both change rows start with a valid item, so the error arises after the converter has already
  // read a good value.
  const TErrorCase cases[] = {
      {"ChangeNotInteger", "TQZConverter_Regression_RelativeChange",
       Unit(
           R"(<TrainingResults><TreeNodes><Item Change="1"/><Item Change="1.5"/></TreeNodes></TrainingResults>)"),
       "\"1.5\" is an invalid integer"},
      {"ChangeMissing", "TQZConverter_Regression_RelativeChange",
       Unit(
           R"(<TrainingResults><TreeNodes><Item Change="1"/><Item/></TreeNodes></TrainingResults>)"),
       "\"\" is an invalid integer"},
      {"CaseNotInteger", "TQZConverter_CubeView_Chart", chartBad, "\"one\" is an invalid integer"},
      {"FunctionOrderNotInteger", "TQZConverter_CubeView_Chart", orderBad,
       "\"first\" is an invalid integer"},
      {"SubFunctionOrderMissing", "TQZConverter_CubeView_Chart", subOrderMissing,
       "\"\" is an invalid integer"},
  };
  for (const TErrorCase& c : cases) {
    // Adds the case name to failures inside the loop, which otherwise could not be told apart by
    // their source position.
    SCOPED_TRACE(c.Name);
    try {
      RunOver({Converter(c.ClassName)}, c.Input);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      // Compares the full text, so wording added around the message would fail here too. An
      // exception of another type is not caught and fails the test as a whole.
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

// Uses the input of the row ChartFunctionNotAllowedWarns, where RunOver collects the warning as a
// message. Here the converters run directly, with nothing set up to collect messages, and the same
// warning has to arrive as an exception.
TEST(SecondSeriesConversion, ChartWarningRaisedOutsideQueuedBlock) {
  Ref<IQZStream> stream = testing::StreamOf(ChartCase(R"(Case="3")", ""));
  Ref<IUnknown> data = stream.As<IUnknown>();
  // Version 6.3.0 lies below the converter's own 6.4.0-alpha, in keeping with a part that still
  // has the old form.
  TQZConverters choice{{Converter("TQZConverter_CubeView_Chart")}, "6.3.0"};
  try {
    RunConverters(choice, data);
    ADD_FAILURE() << "no warning raised";
  } catch (const EQZException& e) {
    // The type must still say warning, so that a caller can tell this from a failed conversion
    // even though both arrive as exceptions.
    EXPECT_EQ(e.ExceptionType(), etWarning);
    // The same helper builds the text for the queued and the raised form, so the two cannot drift
    // apart in the tests.
    EXPECT_EQ(e.Message(), ChartWarning("\"Cube 1\"  GUID={g1}").Text);
  }
}

}  // namespace
}  // namespace qz
