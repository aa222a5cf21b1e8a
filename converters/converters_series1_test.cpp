// The first converter series as a table: input part -> expected part, change flag and queued
// messages; then the converters whose behaviour needs more than one fixture.
#include <gtest/gtest.h>

#include "converters/testing/converter_test_utils.h"

namespace qz {
namespace {

using testing::Canon;
using testing::RegisteredConverter;
using testing::RunOver;
using testing::TQueuedMessage;

// A macro rather than a std::string, so it can stand between adjacent string literals and be
// joined to them at compile time. Keep the space in front of it: since C++11 a name glued to a
// closing quote is read as a literal suffix. The binding it holds lets the parts use the xsi
// prefix in xsi:type.
#define XSI "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""

// One row of the table that the Fixtures test runs through a single converter. Rows are written as
// brace lists in field order, so a reordered or inserted field would shift the existing rows.
struct TFixture {
  // Looked up with RegisteredConverter, so it has to equal the registered class name; a name that
  // yields null ends the whole test at that row.
  const char* converter;
  // Joined to the converter name in the failure trace. Several rows share a converter, and the
  // note is what tells them apart.
  const char* note;
  // The whole XML text of one part. For a row that expects no change it is also the expected
  // output, compared byte for byte.
  std::string input;
  std::string expected;  // empty: the part is left as it was
  // Checked for every row, whether or not the part changes. A row that leaves it out therefore
  // asserts that the converter queued nothing.
  std::vector<TQueuedMessage> messages = {};
};

// This identifier and those down to kBrowse stand in the vendor attributes of nodes (VendorGuid,
// OriginalComponentVendorGuid, OriginalVendorGuid). Input and expected text take the same
// constant, so a row cannot differ in the vendor by accident.
const std::string kColUnion = "43c697b8-a02f-4ad3-b0e4-d8cdfee83ae5";
const std::string kCube = "85236173-223c-4772-833f-7841c84a7ddf";
const std::string kCluster = "29c32fa3-f2a0-41b4-a439-6a9a90f8476d";
const std::string kRegNet = "fa5d493c-b3d9-4023-b23f-c9f18e96470f";
const std::string kClsNet = "70402979-7c84-456a-97b8-083a5de7543c";
const std::string kBrowse = "e6ed8484-b292-4534-a136-fd82df5cc01c";
// Unlike the identifiers above, this one marks a list entry: the same value is the Guid of the
// port in OutputPorts and of the socket in OutputSockets, for both neural-net converters.
const std::string kSummary = "5dc21ddc-1e50-38a8-8741-167f4cb00cdb";

// A logistic-regression node whose input columns 1, 3 and 4 are active.
std::string RelTerms(const std::string& full, const std::string& terms, bool hash = true,
                     const std::string& sourceAttributes = "") {
  // The five ColumnDefs have absolute indexes 0 to 4. Counting the active ones only, 1 becomes 0,
  // 3 becomes 1 and 4 becomes 2, while 0 and 2 have no relative index. Passing hash as false drops
  // InputColumnHash, which is how the rows describe an engine that was reset. sourceAttributes is
  // glued straight onto the tag name, so a non-empty value must begin with a space.
  return "<W " XSI
         "><Item><Component><InputSockets><Item Name=\"DataSource\"><Socket>"
         "<DataSource" +
         sourceAttributes +
         "><ColumnDefs><Item UsageType=\"utPredicted\"/><Item UsageType=\"utActive\"/>"
         "<Item UsageType=\"utInput\"/><Item UsageType=\"utActive\"/><Item UsageType=\"utActive\"/>"
         "</ColumnDefs></DataSource></Socket></Item></InputSockets><Engine "
         "xsi:type=\"TQZLogRegressionEngine\"><TrainingResults>" +
         std::string(hash ? "<InputColumnHash/>" : "") + "<TreeNodes><FullCoeffFactorIndexes>" +
         full + "</FullCoeffFactorIndexes></TreeNodes><ModelTerms>" + terms +
         "</ModelTerms></TrainingResults></Engine></Component></Item></W>";
}

// Shared by FullResults, RequiredChildren and the merged results in LogRegressionDerivedResults. A
// name added here enters inputs and expectations together, so those texts stay in step with each
// other.
const char* kRequiredChildren[] = {"RegressionModel",  "OutColumnLink", "InputColumnHash",
                                   "OutputColumnHash", "ModelTerms",    "OutUniqueValues",
                                   "TreeNodes"};

// Builds a complete results element as a plain node holds it: the attributes plus one child for
// each required name. It serves both as the base to inherit from and, inside UnresolvedDerived, as
// the body of a derived node.
std::string FullResults() {
  // The attribute values differ from those a derived node sets itself, for instance TrainSamples
  // is 8 here and 7 there, so a merged result shows which side each value came from.
  std::string r =
      "<TrainingResults TotalSamples=\"10\" TotalSelectedSamples=\"9\" TrainSamples=\"8\" "
      "TrainRMSError=\"0.1\" TrainClsErrorPercentage=\"5\" TrainAvgCE=\"0.2\" "
      "TrainThreshold=\"0.5\" TestSamples=\"2\">";
  // The of="p" mark records that the child came from the plain node; the derived node in the merge
  // test marks its own child with "d". The std::string around the first literal is needed because
  // two character pointers cannot be added.
  for (const char* c : kRequiredChildren) r += std::string("<") + c + " of=\"p\"/>";
  return r + "</TrainingResults>";
}

// Messages are compared as whole strings, so the wording, the indents and the CR LF line ends are
// all part of the expectation. The table and LogRegressionDerivedResults share this text.
const std::string kDerivedResultsWarning =
    "Failed to convert the package created in the previous program version.\r\n"
    "Settings of the \"Logistic Regression\" nodes that refer to the nodes in other packages "
    "could be reset.\r\n"
    "One of the following actions is required:\r\n"
    "  - reconfigure and retrain the \"Logistic Regression\" nodes that cannot be converted\r\n"
    "  - restore configuration of the specified nodes to the original (base)\r\n"
    "  - contact Tavrelo support for help";

// A derived logistic-regression node whose base cannot be found.
std::string UnresolvedDerived(const std::string& engineBody) {
  // The vendor "elsewhere" is defined nowhere in the part, so the chain to a base breaks at once.
  // engineBody goes directly under Engine, which leaves the caller to decide whether the required
  // children sit inside TrainingResults or beside it; the two rows for this converter differ in
  // exactly that.
  return "<W " XSI
         "><Item VendorGuid=\"elsewhere\"><Component><Engine "
         "xsi:type=\"TQZLogRegressionEngine.DerivedSchemeType\">" +
         engineBody + "</Engine></Component></Item></W>";
}

// Gives the required children without the enclosing element. The "complete by itself" row places
// them next to an empty TrainingResults that carries seven attributes, and expects the node to
// stay as it is. That row has no TestSamples, so this attribute is not needed for completeness.
std::string RequiredChildren() {
  std::string r;
  for (const char* c : kRequiredChildren) r += std::string("<") + c + "/>";
  return r;
}

// Expected once per run, not once per node: in the row with derived chains both V2 and D3 are
// reset, yet only a single warning is listed.
const std::string kRelTermsWarning =
    "Failed to convert the package created in the previous program version.\r\n"
    "Settings of the \"Logistic Regression\" nodes could be reset.\r\n"
    "Reconfiguration and retraining of the \"Logistic Regression\" nodes that cannot be "
    "converted is required";

// Training results holding the column indexes.
std::string Results(const std::string& full, const std::string& terms, bool hash = true) {
  // Gives the same TrainingResults shape as RelTerms, but on its own, so that each engine in
  // DerivedRelTerms can get different indexes. As there, hash set to false describes an engine
  // after a reset, with the indexes left as far as they were converted.
  return "<TrainingResults>" + std::string(hash ? "<InputColumnHash/>" : "") +
         "<TreeNodes><FullCoeffFactorIndexes>" + full +
         "</FullCoeffFactorIndexes></TreeNodes><ModelTerms>" + terms +
         "</ModelTerms></TrainingResults>";
}

// Derived logistic-regression nodes: P (plain, columns a to e, a inactive), V a derived vendor
// of P, D2 and D3 nodes of V; P2 (plain, without data source) and V2 a derived vendor of it.
// The socket item's "Guid" holds a double quote. Results: P, V, V2, D2, D3.
std::string DerivedRelTerms(const std::vector<std::string>& results) {
  // Only the opening tag. Each use appends one entry of results and then closes Engine itself. The
  // entries are taken by position without a check, so the vector must hold five of them, in the
  // order in which the engines appear in the part.
  const std::string derivedEngine =
      "<Engine xsi:type=\"TQZLogRegressionEngine.DerivedSchemeType\" __derived=\"true\">";
  // The opening of the derived socket that D2 and D3 share. Once the XML is parsed the key reads
  // s"1, so the search for the base socket has to match a value with a quote inside it. V spells
  // out its sockets itself because it holds a second one.
  const std::string derivedSocket =
      "<InputSockets><Item __derived=\"true\" __baseGuid=\"s&quot;1\"><Socket>";
  // V first lists a socket based on "other" that synchronises its columns. Picking that one
  // instead of the socket matching P would reset V, but V is expected to convert. Its active
  // columns are Zed, a, b and e, so index 4 (e) becomes 3 while 0 and 2 stay. For D2 they are Zed,
  // a, e and f, so 4 (f) becomes 3 and 3 (e) becomes 2. V turns P's synchronisation off, and D2
  // sets nothing of its own and still converts.
  return "<W " XSI
         "><Item GlobalNodeID=\"gp\"><Component><InputSockets><Item Name=\"DataSource\" "
         "Guid=\"s&quot;1\"><Socket><DataSource SyncThroughColumns=\"true\"><ColumnDefs>"
         "<Item Name=\"a\" UsageType=\"utInput\"/><Item Name=\"b\" UsageType=\"utActive\"/>"
         "<Item Name=\"c\" UsageType=\"utActive\"/><Item Name=\"d\" UsageType=\"utActive\"/>"
         "<Item Name=\"e\" UsageType=\"utActive\"/></ColumnDefs></DataSource></Socket></Item>"
         "</InputSockets><Engine xsi:type=\"TQZLogRegressionEngine\">" +
         results[0] +
         "</Engine></Component></Item>"
         "<Vendor DerivedComponentVendorGuid=\"v\" BaseNodeGuid=\"gp\"><ModelComponent>"
         "<InputSockets><Item __derived=\"true\" __baseGuid=\"other\"><Socket><DataSource "
         "SyncThroughColumns=\"true\"/></Socket></Item><Item __derived=\"true\" "
         "__baseGuid=\"s&quot;1\"><Socket><DataSource SyncThroughColumns=\"false\"><ColumnDefs>"
         "<Item __baseName=\"a\" UsageType=\"utActive\"/><Item __baseName=\"c\" "
         "__deleted=\"true\"/><Item __baseName=\"d\" UsageType=\"utInput\"/>"
         "<Item __baseName=\"Zed\" UsageType=\"utActive\"/></ColumnDefs></DataSource></Socket>"
         "</Item></InputSockets>" +
         derivedEngine + results[1] +
         "</Engine></ModelComponent></Vendor>"
         "<Item GlobalNodeID=\"gp2\"><Component><Engine xsi:type=\"TQZLogRegressionEngine\"/>"
         "</Component></Item><Vendor DerivedComponentVendorGuid=\"v2\" BaseNodeGuid=\"gp2\">"
         "<ModelComponent>" +
         derivedEngine + results[2] +
         "</Engine></ModelComponent></Vendor>"
         "<Item VendorGuid=\"v\"><Component>" +
         derivedSocket +
         "<DataSource><ColumnDefs><Item Name=\"f\" UsageType=\"utActive\"/><Item "
         "__baseName=\"b\" __deleted=\"true\"/><Item __baseName=\"a\"/></ColumnDefs>"
         "</DataSource></Socket></Item></InputSockets>" +
         derivedEngine + results[3] +
         "</Engine></Component></Item>"
         "<Item VendorGuid=\"v\"><Component>" +
         derivedSocket +
         "<DataSource SyncThroughColumns=\"true\"/></Socket></Item></InputSockets>" +
         derivedEngine + results[4] + "</Engine></Component></Item></W>";
}

// A column the model behind a normalising socket cannot predict, in the given surroundings:
// prefix opens the container (the element holding "InputSockets"), suffix closes it.
std::string TuneNormColumn(const std::string& prefix, const std::string& suffix,
                           const std::string& column) {
  // The three arguments are pasted in unchecked, so prefix and suffix together must form balanced
  // XML. An Engine element, if the row wants one, belongs in prefix; without it the vendor
  // attributes in prefix are what the model can be told from. suffix may also carry further
  // containers with sockets of their own, as in the row with execute-node and loop copies.
  return "<W " XSI ">" + prefix +
         "<InputSockets><Item><Socket xsi:type=\"TQZTuneNormDataSourceSocket\"><ColumnDefs>" +
         column + "</ColumnDefs></Socket></Item></InputSockets>" + suffix + "</W>";
}

// Builds the message for a container named by a Caption. A node with a DisplayName gets other
// wording ("node" and "Not defined"), which the first row of that converter spells out. The second
// argument may be empty: the row with only an original vendor has no caption, and its message
// shows a pair of quotes with nothing between them.
std::string TuneNormMessage(const std::string& column, const std::string& derived) {
  return "Usage type of the \"Output\" field near \"" + column +
         "\" column of derived component \"" + derived +
         "\" was moved to the \"Unspecified\" field";
}

// Builds the rows anew on each call. Where a helper exists, input and expected text come from the
// same helper, so a row's two calls differ only in what the converter should change. The chart
// axis converter has no row here because it patches bytes and has tests of its own below, and the
// derived-results converter is tested further there with a base that can be found.
std::vector<TFixture> Fixtures() {
  // Used as the original vendor of a derived component that has no Engine element, so the kind of
  // model has to be worked out from this identifier alone.
  const std::string kLogReg = "b932b077-1ddb-4d8a-9f3a-514d72b9c094";
  // A continuous string column is refused by all three kinds of model in the rows: classifier net,
  // regression net and logistic regression. Rows without an engine can therefore use it to show
  // whether the model was recognised: the usage type goes if it was, and stays if the vendor is
  // unknown.
  const std::string predictedContinuous =
      "<Item DisplayName=\"x\" UsageType=\"utPredicted\" DataType=\"dtString\" "
      "DataKind=\"dkContinuous\"/>";
  // The same column after conversion. The UsageType attribute is dropped altogether, not rewritten
  // to another value.
  const std::string continuousLeft =
      "<Item DisplayName=\"x\" DataType=\"dtString\" DataKind=\"dkContinuous\"/>";
  // Some rows pin edges that are easy to lose. Seed "0" gives AlwaysRandomize true but "00" gives
  // false, so the seed is judged as text and not as a number. Of two Password elements only the
  // first goes. In RelativeTerms, -1 stays as it is, and conversion stops at the first index it
  // cannot map: terms 3, 2, 4 become 1, 2, 4, because 3 is already rewritten when the inactive
  // column 2 is met, and 4 is then left alone.
  return {
      {"TQZConverter_ColUnionData_SocketJoinedDataSource", "node and derived vendor",
       "<W><Item VendorGuid=\"" + kColUnion +
           "\"><Component><InputSockets>"
           "<Item Name=\"JoinedDataSource\"/><Item "
           "Name=\"Other\"/></InputSockets></Component></Item>"
           "<Item><Vendor OriginalComponentVendorGuid=\"" +
           kColUnion +
           "\"><ModelComponent><InputSockets>"
           "<Item Name=\"JoinedDataSource\"/></InputSockets></ModelComponent></Vendor></Item></W>",
       "<W><Item VendorGuid=\"" + kColUnion +
           "\"><Component><InputSockets>"
           "<Item Name=\"JoinedDataSource\" "
           "SocketDefItemGuid=\"54ae772d-7bcb-36bb-88ac-976dcae031bc\"/>"
           "<Item Name=\"Other\"/></InputSockets></Component></Item>"
           "<Item><Vendor OriginalComponentVendorGuid=\"" +
           kColUnion +
           "\"><ModelComponent><InputSockets>"
           "<Item Name=\"JoinedDataSource\" "
           "SocketDefItemGuid=\"54ae772d-7bcb-36bb-88ac-976dcae031bc\"/>"
           "</InputSockets></ModelComponent></Vendor></Item></W>"},
      {"TQZConverter_WSDLClient_Authorization", "plain and derived connections",
       "<W " XSI "><Connection xsi:type=\"TQZWSDLClientConnection\" Username=\"u\" "
       "AuthorizationType=\"atBasic\" Url=\"x\"><Password>p</Password><Password>q</Password>"
       "</Connection><Connection xsi:type=\"TQZWSDLClientConnection.DerivedSchemeType\" "
       "Username=\"v\"/><Connection xsi:type=\"TQZOther\" Username=\"w\"/></W>",
       "<W " XSI "><Connection xsi:type=\"TQZWSDLClientConnection\" Url=\"x\">"
       "<Password>q</Password></Connection><Connection "
       "xsi:type=\"TQZWSDLClientConnection.DerivedSchemeType\"/><Connection xsi:type=\"TQZOther\" "
       "Username=\"w\"/></W>"},
      {"TQZConverter_CubeView", "filters by accepted values and dimension type",
       "<W><Item VendorGuid=\"" + kCube +
           "\"><Component><Engine><Dimensions><Dimensions>"
           "<Item DimensionType=\"cdtFree\"><Filter/></Item>"
           "<Item DimensionType=\"cdtFree\"><Filter><AcceptedValues/></Filter></Item>"
           "<Item DimensionType=\"cdtTime\"><Filter Usable=\"x\"/></Item>"
           "<Item "
           "DimensionType=\"cdtFree\"/></Dimensions></Dimensions></Engine></Component></Item></W>",
       "<W><Item VendorGuid=\"" + kCube +
           "\"><Component><Engine><Dimensions><Dimensions>"
           "<Item DimensionType=\"cdtFree\"><Filter Usable=\"false\" Enabled=\"false\"/></Item>"
           "<Item DimensionType=\"cdtFree\"><Filter Usable=\"true\" "
           "Enabled=\"true\"><AcceptedValues/>"
           "</Filter></Item><Item DimensionType=\"cdtTime\"><Filter Usable=\"true\" "
           "Enabled=\"false\"/>"
           "</Item><Item DimensionType=\"cdtFree\"/></Dimensions></Dimensions></Engine></Component>"
           "</Item></W>"},
      {"TQZConverter_CubeView", "no filter: no change",
       "<W><Item VendorGuid=\"" + kCube +
           "\"><Component><Engine><Dimensions><Dimensions>"
           "<Item "
           "DimensionType=\"cdtFree\"/></Dimensions></Dimensions></Engine></Component></Item></W>",
       ""},
      {"TQZConverter_UsageType_Unused", "both attributes",
       "<W><C UsageType=\"utUnused\" DefaultUsageType=\"utActive\"/><C "
       "DefaultUsageType=\"utUnused\"/></W>",
       "<W><C UsageType=\"utUnspecified\" DefaultUsageType=\"utActive\"/>"
       "<C DefaultUsageType=\"utUnspecified\"/></W>"},
      {"TQZConverter_FactorAnalysis_FactorMatrix", "matrices removed",
       "<W><Engine><FactorAnalysisModel NFactors=\"2\" K=\"1\"><FactorMatrix/><Other/>"
       "<FactorMatrixScale/><FactorMatrixNotRotated/></FactorAnalysisModel></Engine></W>",
       "<W><Engine><FactorAnalysisModel K=\"1\"><Other/></FactorAnalysisModel></Engine></W>"},
      {"TQZConverter_Statistics_UniqueValuesClassNames", "plain and derived",
       "<W " XSI "><UniqueValues xsi:type=\"TQZNormStatUniqueValues\"/>"
       "<UniqueValues xsi:type=\"TQZNormStatUniqueValues.DerivedSchemeType\"/></W>",
       "<W " XSI "><UniqueValues xsi:type=\"TQZRefOrderedStatUniqueValues\"/>"
       "<UniqueValues xsi:type=\"TQZRefOrderedStatUniqueValues.DerivedSchemeType\"/></W>"},
      {"TQZConverter_Clusterization_Norm", "node and derived node",
       "<W " XSI "><Item Guid=\"n\" VendorGuid=\"" + kCluster +
           "\"><Component><InputSockets><Item>"
           "<Socket xsi:type=\"TQZTuneDataSourceSocket\"/></Item></InputSockets></Component></Item>"
           "<Item __baseGuid=\"n\"><Component><InputSockets><Item><Socket "
           "xsi:type=\"TQZTuneDataSourceSocket.DerivedSchemeType\"/></Item></InputSockets></"
           "Component>"
           "</Item></W>",
       "<W " XSI "><Item Guid=\"n\" VendorGuid=\"" + kCluster +
           "\"><Component><InputSockets><Item>"
           "<Socket "
           "xsi:type=\"TQZTuneNormDataSourceSocket\"/></Item></InputSockets></Component></Item>"
           "<Item __baseGuid=\"n\"><Component><InputSockets><Item><Socket "
           "xsi:type=\"TQZTuneNormDataSourceSocket.DerivedSchemeType\"/></Item></InputSockets>"
           "</Component></Item></W>"},
      {"TQZConverter_Clusterization_RandSeed", "seeds 0 and 00",
       "<W><Engine><Params RandSeed=\"0\" __derived=\"true\" K=\"2\"/></Engine>"
       "<Engine><Params RandSeed=\"00\"/></Engine></W>",
       "<W><Engine><Params __derived=\"true\" K=\"2\"/><RandomConfiguration RandSeed=\"0\" "
       "AlwaysRandomize=\"true\" __derived=\"true\"/></Engine><Engine><Params/>"
       "<RandomConfiguration RandSeed=\"00\" AlwaysRandomize=\"false\"/></Engine></W>"},
      {"TQZConverter_RegressionNeuralNet_SummarySocket", "plain gains, derived loses",
       "<W " XSI "><Item Guid=\"n\" VendorGuid=\"" + kRegNet +
           "\"><OutputPorts/><Component>"
           "<OutputSockets/></Component></Item><Item __baseGuid=\"n\"><OutputPorts "
           "__derived=\"true\">"
           "<Item Guid=\"" +
           kSummary +
           "\"/></OutputPorts><Component><OutputSockets __derived=\"true\">"
           "<Item Guid=\"" +
           kSummary + "\"/><Item Guid=\"other\"/></OutputSockets></Component></Item></W>",
       "<W " XSI "><Item Guid=\"n\" VendorGuid=\"" + kRegNet + "\"><OutputPorts><Item Guid=\"" +
           kSummary +
           "\" Name=\"Summary\" DisplayName=\"Summary\"/></OutputPorts><Component>"
           "<OutputSockets><Item Guid=\"" +
           kSummary +
           "\" Name=\"Summary\" DisplayName=\"Summary\">"
           "<Socket xsi:type=\"TQZDerivedVariablesOutputSocket\" Virgin=\"true\"><Variables "
           "SyncThroughVariables=\"true\"><Elements/></Variables></Socket></Item></OutputSockets>"
           "</Component></Item><Item __baseGuid=\"n\"><OutputPorts __derived=\"true\"/><Component>"
           "<OutputSockets __derived=\"true\"><Item "
           "Guid=\"other\"/></OutputSockets></Component></Item></W>"},
      {"TQZConverter_RegressionNeuralNet_SummarySocket", "already converted: no change",
       "<W><Item VendorGuid=\"" + kRegNet + "\"><OutputPorts><Item Guid=\"" + kSummary +
           "\"/></OutputPorts><Component><OutputSockets><Item Guid=\"" + kSummary +
           "\"/></OutputSockets></Component></Item></W>",
       ""},
      {"TQZConverter_ClassifierNeuralNet_SummarySocket", "derived port list",
       "<W><Item VendorGuid=\"" + kClsNet + "\"><OutputPorts __derived=\"true\"><Item Guid=\"" +
           kSummary + "\"/></OutputPorts><Component/></Item></W>",
       "<W><Item VendorGuid=\"" + kClsNet +
           "\"><OutputPorts __derived=\"true\"/><Component/>"
           "</Item></W>"},
      {"TQZConverter_AssnRules_VariantArray", "first model removed",
       "<W><Engine><TransactionDataSource><ElementValues DataType=\"dtVariant\"/>"
       "</TransactionDataSource><Model A=\"1\"/><Model A=\"2\"/></Engine></W>",
       "<W><Engine><TransactionDataSource><ElementValues DataType=\"dtVariant\"/>"
       "</TransactionDataSource><Model A=\"2\"/></Engine></W>"},
      {"TQZConverter_AssnRules_VariantArray", "no model: no change",
       "<W><Engine><TransactionDataSource><ElementValues DataType=\"dtVariant\"/>"
       "</TransactionDataSource></Engine></W>",
       ""},
      {"TQZConverter_ModelNodeLayout_WidthAndHeight", "size removed",
       "<W><Layout Left=\"1\" Width=\"2\"/><Layout Height=\"3\"/></W>",
       "<W><Layout Left=\"1\"/><Layout/></W>"},
      {"TQZConverter_CoarseClasses_UsageType", "target columns predicted",
       "<W " XSI "><InputSockets><Item><Socket><DataSource><ColumnDefs>"
       "<Item UsageType=\"utActive\"><Extensions><Extension ColumnPurpose=\"cpTarget\" "
       "xsi:type=\"TQZCoarseClassesTuneColumnDefExtension\"/></Extensions></Item>"
       "<Item UsageType=\"utActive\"><Extensions><Extension ColumnPurpose=\"cpInput\" "
       "xsi:type=\"TQZCoarseClassesTuneColumnDefExtension\"/></Extensions></Item>"
       "</ColumnDefs></DataSource></Socket></Item></InputSockets></W>",
       "<W " XSI "><InputSockets><Item><Socket><DataSource><ColumnDefs>"
       "<Item UsageType=\"utPredicted\"><Extensions><Extension ColumnPurpose=\"cpTarget\" "
       "xsi:type=\"TQZCoarseClassesTuneColumnDefExtension\"/></Extensions></Item>"
       "<Item UsageType=\"utActive\"><Extensions><Extension ColumnPurpose=\"cpInput\" "
       "xsi:type=\"TQZCoarseClassesTuneColumnDefExtension\"/></Extensions></Item>"
       "</ColumnDefs></DataSource></Socket></Item></InputSockets></W>"},
      {"TQZConverter_LogRegression_RegressionResults", "results moved",
       "<W " XSI "><Engine xsi:type=\"TQZLogRegressionEngine\" Name=\"e\" TrainSamples=\"5\" "
       "TotalSamples=\"9\" EventIndex=\"1\"><TreeNodes/><RegressionModel/><Other/><ModelTerms/>"
       "</Engine><Engine xsi:type=\"TQZLogRegressionEngine\" TrainSamples=\"5\"/></W>",
       "<W " XSI "><Engine xsi:type=\"TQZLogRegressionEngine\" Name=\"e\"><Other/>"
       "<TrainingResults xsi:type=\"TQZLogRegressionTrainingResults\" TotalSamples=\"9\" "
       "TrainSamples=\"5\" EventIndex=\"1\"><RegressionModel/><ModelTerms/><TreeNodes/>"
       "</TrainingResults></Engine><Engine xsi:type=\"TQZLogRegressionEngine\" "
       "TrainSamples=\"5\"/></W>"},
      {"TQZConverter_BrowseView_Numbers", "options",
       "<W><Item VendorGuid=\"" + kBrowse +
           "\"><Component><Engine><Options NumbersWidth=\"4\" "
           "ShowNumbers=\"false\" A=\"1\"/></Engine></Component></Item></W>",
       "<W><Item VendorGuid=\"" + kBrowse +
           "\"><Component><Engine><Options A=\"1\" "
           "ShowRowNo=\"false\"/></Engine></Component></Item></W>"},
      {"TQZConverter_TuneNorm_InvalidUsageType",
       "columns the model cannot predict",
       "<W " XSI "><Item DisplayName=\"Net\"><Component><Engine "
       "xsi:type=\"TQZClassifierNeuralNetEngine\"/><InputSockets><Item><Socket "
       "xsi:type=\"TQZTuneNormDataSourceSocket\"><ColumnDefs><Item DisplayName=\"a\" "
       "UsageType=\"utPredicted\" DataKind=\"dkDiscrete\"/><Item DisplayName=\"b\" "
       "UsageType=\"utPredicted\" DataKind=\"dkContinuous\"/></ColumnDefs></Socket></Item>"
       "</InputSockets></Component></Item><Vendor Caption=\"Derived\"><ModelComponent><Engine "
       "xsi:type=\"TQZRegressionNeuralNetEngine\"/><InputSockets><Item><Socket "
       "xsi:type=\"TQZTuneNormDataSourceSocket.DerivedSchemeType\"><ColumnDefs><Item "
       "DisplayName=\"c\" UsageType=\"utPredicted\" DataType=\"dtString\" "
       "DataKind=\"dkContinuous\"/><Item DisplayName=\"d\" UsageType=\"utPredicted\" "
       "DataType=\"dtFloat\" DataKind=\"dkContinuous\"/></ColumnDefs></Socket></Item>"
       "</InputSockets></ModelComponent></Vendor></W>",
       "<W " XSI "><Item DisplayName=\"Net\"><Component><Engine "
       "xsi:type=\"TQZClassifierNeuralNetEngine\"/><InputSockets><Item><Socket "
       "xsi:type=\"TQZTuneNormDataSourceSocket\"><ColumnDefs><Item DisplayName=\"a\" "
       "UsageType=\"utPredicted\" DataKind=\"dkDiscrete\"/><Item DisplayName=\"b\" "
       "DataKind=\"dkContinuous\"/></ColumnDefs></Socket></Item>"
       "</InputSockets></Component></Item><Vendor Caption=\"Derived\"><ModelComponent><Engine "
       "xsi:type=\"TQZRegressionNeuralNetEngine\"/><InputSockets><Item><Socket "
       "xsi:type=\"TQZTuneNormDataSourceSocket.DerivedSchemeType\"><ColumnDefs><Item "
       "DisplayName=\"c\" DataType=\"dtString\" "
       "DataKind=\"dkContinuous\"/><Item DisplayName=\"d\" UsageType=\"utPredicted\" "
       "DataType=\"dtFloat\" DataKind=\"dkContinuous\"/></ColumnDefs></Socket></Item>"
       "</InputSockets></ModelComponent></Vendor></W>",
       {{etError,
         "Usage type of the \"Output\" field near \"b\" column of \"Net\" node was moved to "
         "the \"Not defined\" field"},
        {etError,
         "Usage type of the \"Output\" field near \"c\" column of derived component "
         "\"Derived\" was moved to the \"Unspecified\" field"}}},
      {"TQZConverter_LogRegression_RegressionDerivedAtomic",
       "no base, results only inside the results element: reset",
       UnresolvedDerived(FullResults()),
       UnresolvedDerived("<TrainingResults __derived=\"true\" __deleted=\"true\"/>"),
       {{etWarning, kDerivedResultsWarning}}},
      {"TQZConverter_LogRegression_RegressionDerivedAtomic",
       "no base, complete by itself: untouched",
       UnresolvedDerived(
           "<TrainingResults TotalSamples=\"1\" TotalSelectedSamples=\"1\" TrainSamples=\"1\" "
           "TrainRMSError=\"0\" TrainClsErrorPercentage=\"0\" TrainAvgCE=\"0\" "
           "TrainThreshold=\"0\"/>" +
           RequiredChildren()),
       ""},
      {"TQZConverter_LogRegression_RelativeTerms", "indexes among the active columns",
       RelTerms("<I>1</I><I>3</I><I>4</I><I>-1</I>", "<I>3</I>"),
       RelTerms("<I>0</I><I>1</I><I>2</I><I>-1</I>", "<I>1</I>")},
      {"TQZConverter_LogRegression_RelativeTerms",
       "derived engines along their chains",
       DerivedRelTerms({Results("<I>0</I><I>1</I>", ""),
                        Results("<I>4</I><I>0</I><I>2</I>", "<I>1</I><I>4</I>"),
                        Results("<I>1</I>", ""), Results("<I>4</I><I>3</I><I>1</I><I>0</I>", ""),
                        Results("<I>2</I><I>0</I>", "<I>1</I>")}),
       // V: effective columns Zed, a, b, d (inactive), e; D2: Zed, a, d (inactive), e, f.
       // V2 has no data source at its root base, D3 synchronises its columns: both reset.
       DerivedRelTerms({Results("<I>0</I><I>1</I>", ""),
                        Results("<I>3</I><I>0</I><I>2</I>", "<I>1</I><I>3</I>"),
                        Results("<I>1</I>", "", false),
                        Results("<I>3</I><I>2</I><I>1</I><I>0</I>", ""),
                        Results("<I>2</I><I>0</I>", "<I>1</I>", false)}),
       {{etWarning, kRelTermsWarning}}},
      {"TQZConverter_LogRegression_RelativeTerms",
       "plain engine synchronising its columns",
       RelTerms("<I>3</I><I>4</I>", "", true, " SyncThroughColumns=\"true\""),
       RelTerms("<I>3</I><I>4</I>", "", false, " SyncThroughColumns=\"true\""),
       {{etWarning, kRelTermsWarning}}},
      {"TQZConverter_LogRegression_RelativeTerms",
       "model term of an inactive column",
       RelTerms("", "<I>3</I><I>2</I><I>4</I>"),
       RelTerms("", "<I>1</I><I>2</I><I>4</I>", false),
       {{etWarning, kRelTermsWarning}}},
      {"TQZConverter_LogRegression_RelativeTerms",
       "index that is no integer",
       RelTerms("<I>x</I><I>3</I>", "<I>3</I>"),
       RelTerms("<I>x</I><I>3</I>", "<I>3</I>", false),
       {{etWarning, kRelTermsWarning}}},
      {"TQZConverter_TuneNorm_InvalidUsageType",
       "no engine: the vendor of the node decides",
       TuneNormColumn("<Nodes Caption=\"All\"><Item VendorGuid=\"" + kClsNet + "\"><Component>",
                      "</Component></Item></Nodes>", predictedContinuous),
       TuneNormColumn("<Nodes Caption=\"All\"><Item VendorGuid=\"" + kClsNet + "\"><Component>",
                      "</Component></Item></Nodes>", continuousLeft),
       {{etError, TuneNormMessage("x", "All")}}},
      {"TQZConverter_TuneNorm_InvalidUsageType",
       "no engine: the original vendor decides",
       TuneNormColumn("<Item OriginalVendorGuid=\"" + kRegNet + "\"><Component>",
                      "</Component></Item>", predictedContinuous),
       TuneNormColumn("<Item OriginalVendorGuid=\"" + kRegNet + "\"><Component>",
                      "</Component></Item>", continuousLeft),
       {{etError, TuneNormMessage("x", "")}}},
      {"TQZConverter_TuneNorm_InvalidUsageType",
       "no engine: the derived vendor's kind decides",
       TuneNormColumn("<Vendors Caption=\"Mine\"><Vendor OriginalComponentVendorGuid=\"" + kLogReg +
                          "\"><ModelComponent>",
                      "</ModelComponent></Vendor></Vendors>", predictedContinuous),
       TuneNormColumn("<Vendors Caption=\"Mine\"><Vendor OriginalComponentVendorGuid=\"" + kLogReg +
                          "\"><ModelComponent>",
                      "</ModelComponent></Vendor></Vendors>", continuousLeft),
       {{etError, TuneNormMessage("x", "Mine")}}},
      {"TQZConverter_TuneNorm_InvalidUsageType", "no engine, no known vendor: kept",
       TuneNormColumn("<Item VendorGuid=\"other\"><Component>", "</Component></Item>",
                      predictedContinuous),
       ""},
      {"TQZConverter_TuneNorm_InvalidUsageType",
       "execute-node and loop copies",
       TuneNormColumn(
           "<Component Caption=\"Exec\"><InternalComponent><Engine "
           "xsi:type=\"TQZLogRegressionEngine\"/>",
           "</InternalComponent><IterationConfigurations><Item Caption=\"Loop\"><Configuration>"
           "<Engine xsi:type=\"TQZRegressionNeuralNetEngine\"/><InputSockets><Item><Socket "
           "xsi:type=\"TQZTuneNormDataSourceSocket\"><ColumnDefs><Item DisplayName=\"i\" "
           "UsageType=\"utPredicted\" DataType=\"dtInteger\" DataKind=\"dkContinuous\"/><Item "
           "DisplayName=\"f\" UsageType=\"utPredicted\" DataType=\"dtFloat\" "
           "DataKind=\"dkDiscrete\"/></ColumnDefs></Socket></Item></InputSockets></Configuration>"
           "</Item></IterationConfigurations><Configuration><Engine "
           "xsi:type=\"TQZClassifierNeuralNetEngine.DerivedSchemeType\"/><InputSockets><Item>"
           "<Socket xsi:type=\"TQZTuneNormDataSourceSocket\"><ColumnDefs>" +
               predictedContinuous +
               "</ColumnDefs></Socket></Item></InputSockets></Configuration></Component>",
           predictedContinuous),
       TuneNormColumn(
           "<Component Caption=\"Exec\"><InternalComponent><Engine "
           "xsi:type=\"TQZLogRegressionEngine\"/>",
           "</InternalComponent><IterationConfigurations><Item Caption=\"Loop\"><Configuration>"
           "<Engine xsi:type=\"TQZRegressionNeuralNetEngine\"/><InputSockets><Item><Socket "
           "xsi:type=\"TQZTuneNormDataSourceSocket\"><ColumnDefs><Item DisplayName=\"i\" "
           "UsageType=\"utPredicted\" DataType=\"dtInteger\" DataKind=\"dkContinuous\"/><Item "
           "DisplayName=\"f\" DataType=\"dtFloat\" "
           "DataKind=\"dkDiscrete\"/></ColumnDefs></Socket></Item></InputSockets></Configuration>"
           "</Item></IterationConfigurations><Configuration><Engine "
           "xsi:type=\"TQZClassifierNeuralNetEngine.DerivedSchemeType\"/><InputSockets><Item>"
           "<Socket xsi:type=\"TQZTuneNormDataSourceSocket\"><ColumnDefs>" +
               predictedContinuous +
               "</ColumnDefs></Socket></Item></InputSockets></Configuration></Component>",
           continuousLeft),
       {{etError, TuneNormMessage("x", "Exec")}, {etError, TuneNormMessage("f", "Loop")}}},
      {"TQZConverter_TuneNorm_InvalidUsageType", "column outside any container: left alone",
       "<W " XSI "><Socket xsi:type=\"TQZTuneNormDataSourceSocket\">" + predictedContinuous +
           "</Socket></W>",
       ""},
      {"TQZConverter_LogRegression_RelativeTerms", "already relative: untouched",
       RelTerms("<I>0</I><I>1</I><I>2</I>", "<I>2</I>"), ""},
      {"TQZConverter_LogRegression_RelativeTerms",
       "index of an inactive column: reset",
       RelTerms("<I>3</I><I>0</I><I>7</I>", "<I>3</I>"),
       RelTerms("<I>1</I><I>0</I><I>7</I>", "<I>3</I>", false),
       {{etWarning,
         "Failed to convert the package created in the previous program version.\r\n"
         "Settings of the \"Logistic Regression\" nodes could be reset.\r\n"
         "Reconfiguration and retraining of the \"Logistic Regression\" nodes that cannot be "
         "converted is required"}}},
  };
}

// Runs each row on its own, with just the converter it names, so a row cannot depend on what
// another converter did before it.
TEST(FirstConverterSeries, Fixtures) {
  for (const TFixture& f : Fixtures()) {
    // Without this trace a failure would show only the line in the loop and not the row that
    // caused it.
    SCOPED_TRACE(std::string(f.converter) + ": " + f.note);
    TQZCustomConverterClass cls = RegisteredConverter(f.converter);
    // A fatal check inside the loop: it leaves the test, so the rows after an unknown name are not
    // run.
    ASSERT_NE(cls, nullptr);
    auto result = RunOver({cls}, f.input);
    // The change flag is derived from the row itself: an empty expected text stands for "not
    // changed", so a row cannot claim a change without giving its result.
    EXPECT_EQ(result.Changed, !f.expected.empty());
    if (f.expected.empty()) {
      // An unchanged part is compared raw. A converter that only reformatted the text would fail
      // here.
      EXPECT_EQ(result.Output, f.input);
    } else {
      // Both sides pass through Canon first, so the literals in the table need not repeat the
      // written XML byte for byte.
      EXPECT_EQ(Canon(result.Output), Canon(f.expected));
    }
    // Compares type, text, number and order. The row with execute-node and loop copies relies on
    // the order: "x" of "Exec" is reported before "f" of "Loop".
    EXPECT_EQ(result.Messages, f.messages);
  }
}

// Pins the head of the registration list and the point at which the choice for a given version
// starts.
TEST(FirstConverterSeries, RegisteredInOrder) {
  // The order matters where one converter works on what another produced. RegressionResults moves
  // the results into the TrainingResults element that RegressionDerivedAtomic and RelativeTerms
  // read, and Clusterization_Norm creates the normalising sockets whose columns
  // TuneNorm_InvalidUsageType checks.
  const char* expected[] = {
      "TQZConverter_ColUnionData_SocketJoinedDataSource",
      "TQZConverter_WSDLClient_Authorization",
      "TQZConverter_CubeView",
      "TQZConverter_UsageType_Unused",
      "TQZConverter_ChartView_AxisType",
      "TQZConverter_FactorAnalysis_FactorMatrix",
      "TQZConverter_Statistics_UniqueValuesClassNames",
      "TQZConverter_Clusterization_Norm",
      "TQZConverter_Clusterization_RandSeed",
      "TQZConverter_RegressionNeuralNet_SummarySocket",
      "TQZConverter_ClassifierNeuralNet_SummarySocket",
      "TQZConverter_AssnRules_VariantArray",
      "TQZConverter_ModelNodeLayout_WidthAndHeight",
      "TQZConverter_CoarseClasses_UsageType",
      "TQZConverter_LogRegression_RegressionResults",
      "TQZConverter_LogRegression_RegressionDerivedAtomic",
      "TQZConverter_LogRegression_RelativeTerms",
      "TQZConverter_TuneNorm_InvalidUsageType",
      "TQZConverter_BrowseView_Numbers",
  };
  // Walks the linked list from its head in step with the names. An entry registered between two of
  // them fails the test, while entries after the last name are not looked at.
  auto* r = GetConverters()->First;
  for (const char* name : expected) {
    // Has to be fatal, since the next line dereferences the entry; a list that is too short would
    // otherwise crash the test program.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ConverterClass->ClassName(), name);
    r = r->Next;
  }
  TQZConverters choice;
  // For 6.1.3 the choice must begin with RelativeTerms, so the sixteen converters ahead of it in
  // the list do not come first for a package of that version.
  GetConvertersForVersion(GetConverters(), choice, "6.1.3");
  // RelativeTerms and the two names after it make three. The check is a lower bound, so further
  // converters may be registered later, and being fatal it also guards the access to element 0
  // below.
  ASSERT_GE(choice.Converters.size(), 3u);
  EXPECT_EQ(choice.Converters[0]->ClassName(), "TQZConverter_LogRegression_RelativeTerms");
}

// ---------------------------------------------------------------------------------------
// Chart view axis type: a byte-for-byte patch of the part's text.

const std::string kOldAxis = " \xD0\xA2\xD0\xB8\xD0\xBF \xD0\xBE\xD1\x81\xD0\xB8=\"";
// Six spaces, the eight letters of the name, the equals sign and the quote make 16 bytes, the same
// as kOldAxis. The equal length is what allows patching in place without moving the rest of the
// part. The extra spaces are harmless, as XML allows any amount of white space before an
// attribute.
const std::string kNewAxis = "      AxisType=\"";

// Builds a part with a chart view whose Axes hold the given text. Text passed as before lands
// ahead of the view, which lets a case put an old attribute name where it must not be patched.
std::string ChartPart(const std::string& axes, const std::string& before = "") {
  // The opening tags take 16 bytes, so with 220 spaces after them the chart view starts at offset
  // 236. That is beyond the first 216 bytes, which the converter reads separately: Views is seen
  // in the first read and the vendor marker only in the rest.
  std::string head = "<Package><Views>" + before + std::string(220, ' ');
  return head + "<View VendorGuid=\"423d2c8c-4334-43f2-aad5-2f01e8bf0f87\"><Axes>" + axes +
         "</Axes></View></Views></Package>";
}

// Runs the patch through RunConverters directly instead of RunOver, because stream position and
// size are part of what is checked.
TEST(FirstConverterSeries, ChartViewAxisType) {
  TQZCustomConverterClass cls = RegisteredConverter("TQZConverter_ChartView_AxisType");
  ASSERT_NE(cls, nullptr);
  // The converter works on one part at a time and needs no view of the whole package, unlike the
  // converter for derived results below.
  EXPECT_TRUE(ClassImplements(cls, IQZSinglePartCompatConverter::IID));
  // Three axes, of which the middle one must keep its old name: atCustom is not among the values
  // for which the name is replaced. It also shows that the scan goes on after a value it skips.
  const std::string patchable = "<A" + kOldAxis + "atLinear\"/><A" + kOldAxis + "atCustom\"/><A" +
                                kOldAxis + "atCategory\"/>";
  // As in the table, an empty expected text means no change. Most cases take away a single
  // condition of the patch. In "no views in the first bytes" the 220 leading spaces push Views to
  // offset 229, past the first 216 bytes, so the part stays as it is although the rest of it could
  // be patched.
  const struct {
    const char* name;
    std::string input, expected;
    bool untouched = false;  // the stream keeps its position
  } cases[] = {
      {"patched", ChartPart(patchable),
       ChartPart("<A" + kNewAxis + "atLinear\"/><A" + kOldAxis + "atCustom\"/><A" + kNewAxis +
                 "atCategory\"/>")},
      {"old name before the chart's axes stays", ChartPart("", "<B" + kOldAxis + "atLinear\"/>"),
       ""},
      {"short part", "<Views><A" + kOldAxis + "atLinear\"/></Views>", "", true},
      {"no views in the first bytes", std::string(220, ' ') + ChartPart(patchable), ""},
      {"old name without the chart view marker",
       "<Package><Views>" + std::string(220, ' ') + "<View><Axes><A" + kOldAxis +
           "atLinear\"/></Axes></View></Views></Package>",
       ""},
      {"marker without axes after it",
       "<Package><Views>" + std::string(220, ' ') + "<Axes><A" + kOldAxis +
           "atLinear\"/></Axes><View VendorGuid=\"423d2c8c-4334-43f2-aad5-2f01e8bf0f87\"/>"
           "</Views></Package>",
       ""},
      {"value without closing quote", ChartPart("") + "<A" + kOldAxis + "atLinear", ""},
  };
  for (const auto& c : cases) {
    // The caller's stream is at its end; whatever the outcome, the part is read from 0 after.
    Ref<IQZStream> stream = testing::StreamOf(c.input);
    // Starting at the end shows that the converter rewinds by itself; one that read from the
    // current position would find no data.
    stream->set_Position(stream->get_Size());
    // Passed to RunConverters as the variable that holds the part and receives the result, so
    // after a change the patched stream has to be taken from here.
    Ref<IUnknown> data = stream.As<IUnknown>();
    TQZConverters choice{{cls}, "6.0.0"};
    const bool changed = RunConverters(choice, data);
    EXPECT_EQ(changed, !c.expected.empty()) << c.name;
    // After a change the result is read from data, otherwise from the caller's own stream, which
    // shows that an unchanged part is still intact.
    Ref<IQZStream> out = changed ? data.As<IQZStream>() : stream;
    // Only the short part, 44 bytes long, keeps the position at the end. In the other cases the
    // stream has been read and must be back at 0, whether or not it was patched.
    EXPECT_EQ(out->get_Position(), c.untouched ? out->get_Size() : 0) << c.name;
    // A raw comparison without Canon, because the padding spaces and each untouched byte count
    // here.
    EXPECT_EQ(testing::TextOf(out.get()), c.expected.empty() ? c.input : c.expected) << c.name;
    // Holds for patched parts as well, since the old and the new name are equally long.
    EXPECT_EQ(out->get_Size(), static_cast<int64_t>(c.input.size())) << c.name;
  }
  // After the text patch the part still parses for the XML converters that follow.
  auto chained = RunOver({cls, RegisteredConverter("TQZConverter_ModelNodeLayout_WidthAndHeight")},
                         ChartPart("<A" + kOldAxis + "atLinear\"/><Layout Width=\"1\"/>"));
  // The old name contains a space and so is not a valid XML attribute. The layout converter can
  // parse the part only once the text patch has run, so the order of the two in the call matters.
  // Width disappearing from Layout shows that the second one did its work.
  EXPECT_TRUE(chained.Changed);
  EXPECT_EQ(Canon(chained.Output), Canon(ChartPart("<A" + kNewAxis + "atLinear\"/><Layout/>")));
}

// A memory stream that claims 100 bytes more than it holds.
class TShortStream : public TQZPlainStream {
 public:
  // Takes the bytes by value and moves them into the member, so the stream does not depend on the
  // caller's buffer.
  explicit TShortStream(std::vector<uint8_t> data) : fData(std::move(data)) {}
  // Hands out only what is really there. A request based on the claimed size therefore returns
  // fewer bytes than asked for, which is the condition the test needs.
  int32_t Read(void* buffer, int32_t count) override { return fData.Read(buffer, count); }
  int32_t Write(const void* buffer, int32_t count) override { return fData.Write(buffer, count); }
  // Moves within the real data. Only GetSize overstates, so seeking to the end lands 100 bytes
  // before the claimed size.
  int64_t Seek(int64_t offset, TQZSeekOrigin origin) override { return fData.Seek(offset, origin); }
  int64_t GetSize() override { return fData.GetSize() + 100; }
  // Sets the real size; GetSize then reports 100 more than the value passed in.
  void SetSize(int64_t size) override { fData.SetSize(size); }

 private:
  TQZMemoryStream fData;
};

// Shows that a read that comes up short raises an error instead of patching a truncated part.
TEST(FirstConverterSeries, ChartViewAxisTypeShortReadRaises) {
  // A part that would otherwise be patched, so the wrong size is the only thing that stands in the
  // way.
  const std::string part = ChartPart("<A" + kOldAxis + "atLinear\"/>");
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(
      new TShortStream(std::vector<uint8_t>(part.begin(), part.end())), false, true);
  Ref<IUnknown> data = stream.As<IUnknown>();
  TQZConverters choice{{RegisteredConverter("TQZConverter_ChartView_AxisType")}, "6.0.0"};
  try {
    RunConverters(choice, data);
    // Reached only if nothing was thrown. With its default settings GoogleTest's FAIL records the
    // failure and returns from the test, so it does not end up in the handler below.
    FAIL() << "no error";
  } catch (const Exception& e) {
    // The first 216 bytes are read; the rest is 100 bytes shorter than the size claims.
    EXPECT_EQ(e.Message(), "When reading bytes from the data stream, " +
                               std::to_string(part.size() - 216) + " was read instead of " +
                               std::to_string(part.size() - 216 + 100));
  }
}

// ---------------------------------------------------------------------------------------
// Derived logistic-regression results.

TEST(FirstConverterSeries, LogRegressionDerivedResults) {
  // Covers the case the table rows leave out, a derived node whose base is found, first within one
  // part and then across two modules.
  TQZCustomConverterClass cls =
      RegisteredConverter("TQZConverter_LogRegression_RegressionDerivedAtomic");
  ASSERT_NE(cls, nullptr);
  // An overall converter gets to see all modules together. It needs that because the base of a
  // derived node may be in a different module.
  EXPECT_TRUE(ClassImplements(cls, IQZOverallCompatConverter::IID));
  // The base node. Its GlobalNodeID "gp" is what the vendor's BaseNodeGuid refers to, and its
  // results are complete, so they can fill whatever the derived node lacks.
  const std::string plain =
      "<Item GlobalNodeID=\"gp\"><Component><Engine "
      "xsi:type=\"TQZLogRegressionEngine\">" +
      FullResults() + "</Engine></Component></Item>";
  // Holds three nodes: the base, a derived vendor that overrides one attribute and one child, and
  // a node whose vendor is not defined in the part. Merging and resetting are thus tested in the
  // same run.
  const std::string input =
      "<W " XSI ">" + plain +
      "<Vendor DerivedComponentVendorGuid=\"v\" BaseNodeGuid=\"gp\"><ModelComponent><Engine "
      "xsi:type=\"TQZLogRegressionEngine.DerivedSchemeType\"><TrainingResults "
      "TrainSamples=\"7\"><RegressionModel of=\"d\"/></TrainingResults></Engine>"
      "</ModelComponent></Vendor><Item VendorGuid=\"elsewhere\"><Component><Engine "
      "xsi:type=\"TQZLogRegressionEngine.DerivedSchemeType\"><TrainingResults "
      "TrainSamples=\"1\"/></Engine></Component></Item></W>";
  // The derived node's own values win: TrainSamples stays 7 although the base has 8. The other
  // attributes are filled in from the base, including TestSamples, which a node can lack and still
  // count as complete.
  std::string merged =
      "<TrainingResults TrainSamples=\"7\" TotalSamples=\"10\" TotalSelectedSamples=\"9\" "
      "TrainRMSError=\"0.1\" TrainClsErrorPercentage=\"5\" TrainAvgCE=\"0.2\" "
      "TrainThreshold=\"0.5\" TestSamples=\"2\"><RegressionModel of=\"d\"/>";
  // RegressionModel is skipped because the derived node has its own, marked "d"; the other six
  // children come from the base. Wrapping c in a std::string makes the comparison look at the text
  // and not at the pointers.
  for (const char* c : kRequiredChildren)
    if (std::string(c) != "RegressionModel") merged += std::string("<") + c + " of=\"p\"/>";
  merged += "</TrainingResults>";
  // The base must come out unchanged. In the unresolved node the TrainingResults element stays but
  // loses TrainSamples and is marked as derived and deleted.
  const std::string expected =
      "<W " XSI ">" + plain +
      "<Vendor DerivedComponentVendorGuid=\"v\" BaseNodeGuid=\"gp\"><ModelComponent><Engine "
      "xsi:type=\"TQZLogRegressionEngine.DerivedSchemeType\">" +
      merged +
      "</Engine></ModelComponent></Vendor><Item VendorGuid=\"elsewhere\"><Component><Engine "
      "xsi:type=\"TQZLogRegressionEngine.DerivedSchemeType\"><TrainingResults "
      "__derived=\"true\" __deleted=\"true\"/></Engine></Component></Item></W>";
  auto result = RunOver({cls}, input);
  EXPECT_TRUE(result.Changed);
  EXPECT_EQ(Canon(result.Output), Canon(expected));
  // A named vector, because the commas inside a brace list would be taken as separators between
  // the arguments of EXPECT_EQ. One warning is expected, for the unresolved node; the merge itself
  // is silent.
  const std::vector<TQueuedMessage> warning = {{etWarning, kDerivedResultsWarning}};
  EXPECT_EQ(result.Messages, warning);

  // Across modules: the base lives in another module of the package.
  TQZConverters choice{{cls}, "6.0.0"};
  // Calls go in a fixed order: Prepare with the converters, then one AddStream per module, then
  // Convert, and only then GetStream. The state is given the address of choice, which is declared
  // before it and so is destroyed after it.
  TQZOverallConversion state;
  ASSERT_TRUE(state.Prepare(&choice));
  // Module 0 holds only the base node, and the derived vendor follows in module 1. Converting the
  // second module by itself would find no base and reset it.
  state.AddStream(testing::StreamOf("<Unit " XSI ">" + plain + "</Unit>"));
  state.AddStream(testing::StreamOf(
      "<Unit " XSI
      "><Vendor DerivedComponentVendorGuid=\"v\" BaseNodeGuid=\"gp\">"
      "<ModelComponent><Engine xsi:type=\"TQZLogRegressionEngine.DerivedSchemeType\">"
      "<TrainingResults TrainSamples=\"7\"><RegressionModel of=\"d\"/></TrainingResults>"
      "</Engine></ModelComponent></Vendor></Unit>"));
  // Convert runs inside the lambda so that CollectQueued can gather the messages queued meanwhile.
  // The list must be empty: with the base found in the other module there is nothing to reset and
  // nothing to warn about.
  auto messages = testing::CollectQueued([&] { EXPECT_TRUE(state.Convert()); });
  EXPECT_TRUE(messages.empty());
  // Index 1 is the second stream added. It must hold the same merged results as in the single-part
  // run above, so it makes no difference which module the base is in.
  EXPECT_EQ(Canon(testing::TextOf(state.GetStream(1).get())),
            Canon("<Unit " XSI "><Vendor DerivedComponentVendorGuid=\"v\" BaseNodeGuid=\"gp\">"
                  "<ModelComponent><Engine xsi:type=\"TQZLogRegressionEngine.DerivedSchemeType\">" +
                  merged + "</Engine></ModelComponent></Vendor></Unit>"));
}

}  // namespace
}  // namespace qz
