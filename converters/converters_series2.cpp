// Converters of the stored forms changed from 6.2.0 to 6.4.3: normalising sockets of EM and
// SONN, cross-table dimension types, regression results, chart, statistics and cube view
// settings, REST client options, data-warehouse import and export, coarse classes and the
// removal of obsolete ports and options.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/guided_collection.h"
#include "converters/converter_helpers.h"
#include "converters/converters_module.h"
#include "converters/xml_converter.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/platform/sysutils.h"
#include "core/text/number_text.h"
#include "storage/hash_sha.h"

namespace qz {

namespace {

// ---------------------------------------------------------------------------------------
// Shared edits.

// The distinct nodes in their first order (a node reached twice is edited once).
IDOMNodeList Distinct(const IDOMNodeList& nodes) {
  IDOMNodeList result;
  // The set only answers whether a node was already seen. The result takes its order from the
  // pushes, because iterating the set would give the order of the handles instead of the order of
  // the list.
  std::set<IDOMNode> seen;
  for (IDOMNode n : nodes)
    if (seen.insert(n).second) result.push_back(n);
  return result;
}

// ---------------------------------------------------------------------------------------
// EM and SONN: the training data source becomes the normalising socket; the trained model
// gets the hash of its active columns.

// Code of a stored data type name (the order of the data types; 0 for none or unknown).
uint8_t DataTypeCode(std::string_view name) {
  // The code is the position in this table plus one: dtBoolean gives 1, dtFloat 3, dtVariant 6.
  // These codes become part of the stored column hash, so moving or inserting a name would change
  // the hash of the same columns.
  static constexpr std::array<std::string_view, 6> kNames = {
      "dtBoolean", "dtDateTime", "dtFloat", "dtInteger", "dtString", "dtVariant"};
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<uint8_t>(i + 1);
  return 0;
}

// Upper-case ASCII name bytes and the type code of each column; more than 19 bytes in all
// are replaced by their SHA-1 digest.
std::vector<uint8_t> ColumnHashBytes(const IDOMNodeList& columns) {
  // A column adds its name bytes and then one type byte, in the order of the list. A single column
  // "Age" of dtInteger gives 65, 71, 69, 4. Only a to z are folded, so bytes of multi-byte
  // characters go in as they are.
  std::vector<uint8_t> bytes;
  for (IDOMNode column : columns) {
    for (char c : GetAttribute(column, "Name"))
      bytes.push_back(static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    bytes.push_back(DataTypeCode(GetAttribute(column, "DataType")));
  }
  // A SHA-1 digest has 20 bytes and the raw form at most 19, so the length alone tells the two
  // apart. With the "Age" example the 4 raw bytes are kept, while names and type codes of 20 bytes
  // in all already give a digest.
  if (bytes.size() <= 19) return bytes;
  std::vector<uint8_t> digest(SHA1DigestSize);
  QZ_SHA1::Hash(digest.data(), bytes.data(), bytes.size());
  return digest;
}

// Carries the whole conversion for both kinds of engine; a derived class adds only the GUID of the
// component it applies to. The socket path is relative to that component, and the Engine lookup in
// ConvertNodes depends on its depth.
class TQZConverter_EM_SONN_Norm : public TQZComponentXPathXmlStreamCompatConverterV3 {
  QZ_CLASS(TQZConverter_EM_SONN_Norm, TQZComponentXPathXmlStreamCompatConverterV3)

 public:
  std::string GetVersion() const override { return "6.2.0"; }
  std::string GetComponentXPath() const override {
    return XsiTypedXPath("InputSockets/Item/Socket", {"TQZTuneDataSourceSocket"});
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    // A socket reached twice (a node that also derives from another one of the kind) is
    // converted once: a second pass would mark a plain socket as derived and hash it again.
    for (IDOMNode socket : Distinct(nodes)) {
      RenameXsiType(socket, "TQZTuneDataSourceSocket", "TQZTuneNormDataSourceSocket");
      // From InputSockets/Item/Socket three steps up lead to the element that holds both
      // InputSockets and Engine. The predicate accepts only an engine with a Model, so for an
      // untrained one the socket is renamed and nothing else happens.
      IDOMNode engine = SelectSingleNode(socket, "../../../Engine[Model]");
      if (!engine) continue;
      // Only columns with the usage type utActive enter the hash, in the order in which they are
      // selected. That order matters, since the same columns in another order give other bytes.
      IDOMNodeList columns =
          SelectNodes(socket, R"x(DataSource/ColumnDefs/Item[@UsageType="utActive"])x");
      // Without active columns no ColumnHash is written at all, instead of one with a Count of 0.
      if (columns.empty()) continue;
      const std::vector<uint8_t> bytes = ColumnHashBytes(columns);
      IDOMNode hash = CreateElement(engine, "ColumnHash");
      SetAttribute(hash, "Count", std::to_string(bytes.size()));
      for (uint8_t b : bytes) {
        IDOMNode item = CreateElement(engine, "I");
        SetNodeValue(item, std::to_string(b));
        AppendChild(hash, item);
      }
      // The hash goes directly under the engine, next to Model. That is where
      // TQZConverter_Clusterization_TrainingResults looks for both before it puts them into
      // TrainingResults.
      AppendChild(engine, hash);
    }
    return true;
  }
};

class TQZConverter_EM_Norm : public TQZConverter_EM_SONN_Norm {
  QZ_CLASS(TQZConverter_EM_Norm, TQZConverter_EM_SONN_Norm)

 public:
  std::string GetComponentVendorGuid() const override {
    return "c8606a85-1c45-4636-9e92-f1e4d867bc6d";
  }
};

class TQZConverter_SONN_Norm : public TQZConverter_EM_SONN_Norm {
  QZ_CLASS(TQZConverter_SONN_Norm, TQZConverter_EM_SONN_Norm)

 public:
  std::string GetComponentVendorGuid() const override {
    return "43091feb-0e50-4c8b-a913-17d59ff1b1aa";
  }
};

// ---------------------------------------------------------------------------------------
// Cross table: the dimension type of columns is replaced by usage types.

class TQZConverter_CrossTab_DimensionType : public TQZXPathXmlStreamCompatConverter {
  // Common base of the three cross-table steps, which share one version. Two of them translate
  // DimensionType values into usage settings and the third deletes the attribute, so the deletion
  // has to come last.
  QZ_CLASS(TQZConverter_CrossTab_DimensionType, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.2.0"; }
};

class TQZConverter_CrossTab_Column : public TQZConverter_CrossTab_DimensionType {
  QZ_CLASS(TQZConverter_CrossTab_Column, TQZConverter_CrossTab_DimensionType)

 public:
  std::string GetXPath() const override {
    // Selects the column itself, although the dimension type is stored deeper, on an Extension
    // below its Extensions list. Columns with other dimension types are not selected and keep the
    // UsageType they have.
    return R"x(.//ColumnDefs//Item[Extensions/Item/Extension[@DimensionType="ctdtRows"]])x";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes) SetAttribute(n, "UsageType", "utActive");
    return true;
  }
};

class TQZConverter_CrossTab_CountCase : public TQZConverter_CrossTab_DimensionType {
  QZ_CLASS(TQZConverter_CrossTab_CountCase, TQZConverter_CrossTab_DimensionType)

 public:
  std::string GetXPath() const override {
    // The count of cases has no extension; its DimensionType sits on the CountCase element itself.
    // Only the value ctdtCase turns on Used.
    return R"x(.//Engine/CountCase[@DimensionType="ctdtCase"])x";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes) SetAttribute(n, "Used", "true");
    return true;
  }
};

class TQZConverter_CrossTab_DimensionTypeRemove : public TQZConverter_CrossTab_DimensionType {
  QZ_CLASS(TQZConverter_CrossTab_DimensionTypeRemove, TQZConverter_CrossTab_DimensionType)

 public:
  // The prefix test limits the removal to cross-table values: a DimensionType that does not begin
  // with "ctdt" stays. After this step the information that the column and count steps select by
  // is gone.
  std::string GetXPath() const override { return R"x(.//*[starts-with(@DimensionType,"ctdt")])x"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes) RemoveAttribute(n, "DimensionType");
    return true;
  }
};

// ---------------------------------------------------------------------------------------
// Regression: relative changes of tree nodes are renumbered by distinct absolute value.

class TQZConverter_Regression_RelativeChange : public TQZXPathXmlStreamCompatConverter {
  // Replaces the Change values by small ranks that keep the sign. The values 5, -3, 0, 3, -10 have
  // the distinct magnitudes 3, 5 and 10, which become 1, 2 and 3, so the items end up with 2, -1,
  // 0, 1, -3.
  QZ_CLASS(TQZConverter_Regression_RelativeChange, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.2.0"; }
  std::string GetXPath() const override { return ".//TrainingResults/TreeNodes"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    bool changed = false;
    for (IDOMNode treeNodes : nodes) {
      IDOMNodeList items = SelectNodes(treeNodes, "Item");
      if (items.empty()) continue;
      // values[i] belongs to items[i]. The final loop relies on this pairing, which is why a copy
      // is sorted and this list keeps its order.
      std::vector<int32_t> values;
      values.reserve(items.size());
      for (IDOMNode item : items) values.push_back(StrToInt(GetAttribute(item, "Change")));
      // If every value is zero the ranks would be zero too, so the list is left untouched and does
      // not count as a change.
      if (std::all_of(values.begin(), values.end(), [](int32_t v) { return v == 0; })) continue;

      std::vector<int32_t> sorted = values;
      // Widened to 64 bits before negating, because the magnitude of the smallest int32_t does not
      // fit into 32 bits.
      auto magnitude = [](int32_t v) { return v < 0 ? -int64_t{v} : int64_t{v}; };
      // Sorting by magnitude first puts -3 and 3 side by side, and the second key keeps equal
      // values together. The loop below needs both: it finds duplicates and opposite signs by
      // comparing with the value just before.
      std::stable_sort(sorted.begin(), sorted.end(), [&](int32_t a, int32_t b) {
        if (magnitude(a) != magnitude(b)) return magnitude(a) < magnitude(b);
        return a < b;  // the negative one first
      });
      std::map<int32_t, int32_t> renumbered;
      int32_t group = 0;
      // Starts at -1, which no magnitude can equal, so the first non-zero value always opens group
      // 1.
      int64_t lastMagnitude = -1;
      for (size_t i = 0; i < sorted.size(); ++i) {
        const int32_t v = sorted[i];
        // A repeated value already has its entry in the map.
        if (i > 0 && v == sorted[i - 1]) continue;
        // Zero sorts first and maps to itself without opening a group, so the numbering of the
        // others starts at 1 whether or not a zero is present.
        if (v == 0) {
          renumbered[v] = 0;
          continue;
        }
        // A new group opens only when the magnitude changes. After -3 has opened group 1, the
        // value 3 finds the same magnitude and becomes 1 where -3 became -1.
        if (magnitude(v) != lastMagnitude) ++group;
        lastMagnitude = magnitude(v);
        renumbered[v] = v > 0 ? group : -group;
      }
      for (size_t i = 0; i < items.size(); ++i)
        SetAttribute(items[i], "Change", std::to_string(renumbered[values[i]]));
      changed = true;
    }
    return changed;
  }
};

// ---------------------------------------------------------------------------------------
// Chart and statistics views: identifiers that derived settings refer to.

// A link is named by its kind.
bool FixLinkName(IDOMNode link) {
  const std::string kind = GetAttribute(link, "LinkKind");
  // Returns whether anything was written, which the callers add to their own changed flag. The
  // presence test keeps a link that has no Name from passing as already named when its kind is
  // empty too.
  if (HasAttribute(link, "Name") && GetAttribute(link, "Name") == kind) return false;
  SetAttribute(link, "Name", kind);
  return true;
}

// Gives the entries under Links and Series a fixed identity. Links occur at two levels, directly
// under Parameters and inside a series, and both go through FixLinkName. A second pass finds names
// and GUIDs in place and reports no change.
class TQZConverter_ChartView_DerivedIdentifiers
    : public TQZComponentXPathXmlStreamCompatConverterV2 {
  QZ_CLASS(TQZConverter_ChartView_DerivedIdentifiers, TQZComponentXPathXmlStreamCompatConverterV2)

 public:
  std::string GetVersion() const override { return "6.2.0"; }
  std::string GetComponentVendorGuid() const override {
    return "423d2c8c-4334-43f2-aad5-2f01e8bf0f87";
  }
  std::string GetComponentXPath() const override { return "Engine/Parameters"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    bool changed = false;
    for (IDOMNode parameters : nodes) {
      for (IDOMNode child : ChildNodes(parameters)) {
        const std::string name = NodeName(child);
        if (name == "Links") {
          // The compound assignment calls FixLinkName for every link. Writing it with a
          // short-circuiting "or" would stop renaming after the first change.
          for (IDOMNode link : ChildElements(child)) changed |= FixLinkName(link);
        } else if (name == "Series") {
          for (IDOMNode series : ChildElements(child)) {
            // An empty "Guid" counts as a missing one; a new one is written in the registry
            // form (upper case, in braces).
            if (GetAttribute(series, "Guid").empty()) {
              // The GUID is random, so converting the same source twice gives different values. An
              // existing GUID is therefore kept and never replaced.
              SetAttribute(series, "Guid", GuidToString(NewRandomGuid()));
              changed = true;
            }
            // Unlike links, series lose their Name whatever its value; the Guid ensured just above
            // is what stays on the element.
            if (HasAttribute(series, "Name")) {
              RemoveAttribute(series, "Name");
              changed = true;
            }
            if (IDOMNode links = FindChildElement(series, "Links"))
              for (IDOMNode link : ChildElements(links)) changed |= FixLinkName(link);
          }
        }
      }
    }
    return changed;
  }
};

// Names the entries of three configuration lists by their EnumOrd, so that an entry with
// EnumOrd="4" gets Name="4". Other children of the engine are passed over.
class TQZConverter_StatView_DerivedIdentifiers
    : public TQZComponentXPathXmlStreamCompatConverterV2 {
  QZ_CLASS(TQZConverter_StatView_DerivedIdentifiers, TQZComponentXPathXmlStreamCompatConverterV2)

 public:
  std::string GetVersion() const override { return "6.2.0"; }
  std::string GetComponentVendorGuid() const override {
    return "121165f9-07d1-4507-9ff4-d64f6333b4ca";
  }
  std::string GetComponentXPath() const override { return "Engine"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    bool changed = false;
    for (IDOMNode engine : nodes) {
      for (IDOMNode config : ChildElements(engine)) {
        const std::string name = NodeName(config);
        if (name != "ColumnInfosConfig" && name != "StatIndicatorsConfig" &&
            name != "HistogramColumnsConfig")
          continue;
        for (IDOMNode item : ChildElements(config)) {
          const std::string ord = GetAttribute(item, "EnumOrd");
          // Entries already named by their number are skipped, so the result stays false if
          // nothing had to be written. An entry without a Name is written even if its EnumOrd is
          // empty.
          if (HasAttribute(item, "Name") && GetAttribute(item, "Name") == ord) continue;
          SetAttribute(item, "Name", ord);
          changed = true;
        }
      }
    }
    return changed;
  }
};

// ---------------------------------------------------------------------------------------
// Clustering engines keep their model and column hash among the training results.

class TQZConverter_Clusterization_TrainingResults : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_Clusterization_TrainingResults, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.2.0"; }
  std::string GetXPath() const override {
    // The predicate requires a Model or a ColumnHash, so an engine with neither does not get an
    // empty TrainingResults.
    return XsiTypedXPath(".//Engine", {"TQZClusterizationEngine", "TQZEMEngine", "TQZSONNEngine"},
                         " and (Model or ColumnHash)");
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode engine : nodes) {
      // The new element is filled first and attached last. Appending a node that already has a
      // parent moves it, as usual in a DOM, so Model and ColumnHash leave the engine and end up
      // inside TrainingResults in this order, whichever of them is there.
      IDOMNode results = CreateElement(engine, "TrainingResults");
      if (IDOMNode model = FindChildElement(engine, "Model")) AppendChild(results, model);
      if (IDOMNode hash = FindChildElement(engine, "ColumnHash")) AppendChild(results, hash);
      // The new level has to carry the derived mark of its engine, since the results now stand
      // between the engine and the nodes moved below them.
      if (GetAttribute(engine, "__derived") == "true") SetAttribute(results, "__derived", "true");
      AppendChild(engine, results);
    }
    return true;
  }
};

class TQZConverter_RandomConfiguration_History : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_RandomConfiguration_History, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.2.0"; }
  std::string GetXPath() const override { return ".//RandomConfiguration[History]"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    IDOMNodeList histories;
    // The path selects only configurations with a History child, so the lookup has something to
    // find. The elements are collected here and removed together afterwards.
    for (IDOMNode n : nodes) histories.push_back(FindChildElement(n, "History"));
    RemoveNodes(histories);
    return true;
  }
};

class TQZConverter_CubeView_CaseFilter : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_CubeView_CaseFilter, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.2.1"; }
  std::string GetXPath() const override {
    // Tests for true or false remain only for a boolean case whose function is cfMin, cfMax,
    // cfFirst, cfLast or cfCustomValue. A dtBoolean case with cfCount is selected, as is one
    // without a CaseFunctionType, because not() holds for a missing attribute. A filter without
    // any CaseDataType is not selected, since != is false when the attribute is missing.
    return R"x(.//Engine/CaseFilter[(@FilterRelation="cfrIsTrue" or @FilterRelation="cfrIsFalse") and (@CaseDataType!="dtBoolean" or @CaseDataType="dtBoolean" and not(@CaseFunctionType="cfMin" or @CaseFunctionType="cfMax" or @CaseFunctionType="cfFirst" or @CaseFunctionType="cfLast" or @CaseFunctionType="cfCustomValue"))])x";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    // The path lets through just the two relations, so whatever is not cfrIsTrue here is
    // cfrIsFalse. Once rewritten, a filter no longer matches the path.
    for (IDOMNode n : nodes)
      SetAttribute(n, "FilterRelation",
                   GetAttribute(n, "FilterRelation") == "cfrIsTrue" ? "cfrIsNotNull" : "cfrIsNull");
    return true;
  }
};

class TQZConverter_Regression_OutColumnLink : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_Regression_OutColumnLink, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.2.2"; }
  std::string GetXPath() const override { return ".//Engine/TrainingResults/OutColumnLink"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    // The parent of the link is TrainingResults and the parent of that is the engine. Appending
    // the link there moves it one level up, behind the other children of the engine.
    for (IDOMNode link : nodes) AppendChild(ParentElement(ParentElement(link)), link);
    return true;
  }
};

class TQZConverter_StatView_IndicatorTypes : public TQZRemoveElementsConverter {
  QZ_CLASS(TQZConverter_StatView_IndicatorTypes, TQZRemoveElementsConverter)

 public:
  std::string GetVersion() const override { return "6.3.0-pre.3"; }
  std::string GetXPath() const override {
    // The numbers are compared as text with the stored EnumOrd. The class gives only the version
    // and this path; the edit itself is inherited.
    return R"x(.//StatIndicatorsConfig/Item[@EnumOrd="17" or @EnumOrd="18" or @EnumOrd="19"])x";
  }
};

class TQZConverter_RestClientConnection_URL : public TQZSetAttributeConverter {
  QZ_CLASS(TQZConverter_RestClientConnection_URL, TQZSetAttributeConverter)

 public:
  std::string GetVersion() const override { return "6.3.0-pre.3"; }
  std::string GetXPath() const override {
    // Only connections that have a URL attribute get the flag; one without it stays as it was.
    return XsiTypedXPath(".//Connection", {"TQZRESTClientConnection"}, " and @URL");
  }

 protected:
  std::string_view AttributeName() const override { return "RemoveURLQueryString"; }
  std::string_view AttributeValue() const override { return "true"; }
};

class TQZConverter_Regression_RefCoeffs : public TQZSetAttributeConverter {
  QZ_CLASS(TQZConverter_Regression_RefCoeffs, TQZSetAttributeConverter)

 public:
  std::string GetVersion() const override { return "6.3.0-pre.3"; }
  // The path has no condition on the old content, so each RegressionParams directly under an
  // Engine gets the attribute.
  std::string GetXPath() const override { return ".//Engine/RegressionParams"; }

 protected:
  std::string_view AttributeName() const override { return "ShowRefCoeffs"; }
  std::string_view AttributeValue() const override { return "false"; }
};

class TQZConverter_ModelNode_WrapWebServiceResult : public TQZSetAttributeConverter {
  QZ_CLASS(TQZConverter_ModelNode_WrapWebServiceResult, TQZSetAttributeConverter)

 public:
  std::string GetVersion() const override { return "6.3.0-pre.4"; }
  // Restricted to published nodes; nodes with another visibility do not receive the attribute.
  std::string GetXPath() const override { return R"x(.//Nodes/Item[@Visibility="mvPublished"])x"; }

 protected:
  std::string_view AttributeName() const override { return "WrapWebServiceResult"; }
  std::string_view AttributeValue() const override { return "true"; }
};

// Presence alone decides, not the stored value: an attribute that is there is removed and a
// missing one is written as "true". Bins with only UpperLimitOpen end up with only
// LowerLimitOpen="true". A second pass would turn the result back, so each Bins element must go
// through this once.
class TQZConverter_Binning_LimitOpenDefaultChange : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_Binning_LimitOpenDefaultChange, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.3.0"; }
  // Elements with a __derived attribute are left out, so a missing limit attribute on them is not
  // filled in.
  std::string GetXPath() const override { return ".//Extension/Bins[not(@__derived)]"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode bins : nodes) {
      for (std::string_view name : {"UpperLimitOpen", "LowerLimitOpen"}) {
        if (HasAttribute(bins, name))
          RemoveAttribute(bins, name);
        else
          SetAttribute(bins, name, "true");
      }
    }
    return true;
  }
};

// ---------------------------------------------------------------------------------------
// Cube view chart: the index of the displayed measure becomes a list of chart measures.

// The cube view engines that keep a chart.
std::string CubeViewWithChartXPath() { return EngineOfTypeXPath("TQZCubeView", " and Chart"); }

// These codes are indexes into kCubeFunctionNames. The same number is also the position of a
// function element among the children of its measure, which is how the code below gets from an
// element to its function.
constexpr int32_t kCfCount = 1, kCfStdDev = 5, kCfUniqueCount = 7, kCfNullCount = 8;

constexpr TQZMessage<1> SChartMeasureNotConverted =
    "Failed to convert the measure displayed in the cube chart in %s visualizer settings. The "
    "first suitable measure was selected.";

// The type row of a measure: integers for the count of cases, else by the stored data type.
int32_t MeasureTypeRow(IDOMNode measure) {
  // The count of cases is checked before the data type, so such a measure lands in row 4 whatever
  // its DataType says or if it has none.
  if (GetAttribute(measure, "CountCase") == "true") return 4;
  const std::string type = GetAttribute(measure, "DataType");
  // Guards the index used next. The letter after the "dt" prefix is enough to tell the types
  // apart: dtFloat gives F and row 3. The rows 1 to 6 are the same numbers that DataTypeCode
  // gives.
  if (type.size() < 3) return 0;
  switch (type[2]) {
    case 'B':
      return 1;
    case 'D':
      return 2;
    case 'F':
      return 3;
    case 'I':
      return 4;
    case 'S':
      return 5;
    case 'V':
      return 6;
    default:
      return 0;
  }
}

// Tells whether a function can be applied to a measure of the given type row. Numeric rows 3 and 4
// accept every known code, dates accept the three counts and the standard deviation, the other
// known types only the three counts, and an unknown type only the plain count.
bool FunctionAllowed(int32_t typeRow, int32_t code) {
  // Also protects the callers: a code that passes this function is a valid index into
  // kCubeFunctionNames.
  if (code < 0 || code >= static_cast<int32_t>(kCubeFunctionNames.size())) return false;
  switch (typeRow) {
    case 0:
      return code == kCfCount;
    case 2:
      if (code == kCfStdDev) return true;
      // Dates share the three counts with the rows below; only the standard deviation is extra.
      [[fallthrough]];
    case 1:
    case 5:
    case 6:
      return code == kCfCount || code == kCfUniqueCount || code == kCfNullCount;
    case 3:
    case 4:
      return true;
    default:
      return false;
  }
}

size_t CountUsable(const IDOMNodeList& elements) {
  return static_cast<size_t>(std::count_if(elements.begin(), elements.end(), [](IDOMNode e) {
    return GetAttribute(e, "Usable") == "true";
  }));
}

// The elements by their order numbers 0 to count - 1 (a later one takes the place of an
// earlier one with the same number); elements without one, or with a number outside that
// range, are left out. A number that is not an integer raises the conversion error.
struct TOrdered {
  // Stays null in a slot that no element claimed; such slots are dropped from the result.
  IDOMNode Element = nullptr;
  int32_t Code = 0;  // position among its siblings
};
std::vector<TOrdered> ByOrderNumber(const IDOMNodeList& elements, size_t count,
                                    bool requireNumber) {
  // Elements are placed directly by number instead of being sorted. With the order numbers "2", ""
  // and "0" and requireNumber off, slot 0 takes the third element and slot 2 the first, so the
  // result holds the codes 2 and 0.
  std::vector<TOrdered> slots(count);
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::string text = GetAttribute(elements[i], "OrderNumber");
    // With requireNumber set, an empty text is not skipped but goes on to StrToInt and is treated
    // like any other text that is not an integer.
    if (text.empty() && !requireNumber) continue;
    const int32_t order = StrToInt(text);
    // The sign is tested before the cast, since a negative number would turn into a huge unsigned
    // one.
    if (order < 0 || static_cast<size_t>(order) >= count) continue;
    // The code is the position in the list that was passed in. That equals the position among the
    // siblings only if the list holds all children, so a caller that passes a filtered list has to
    // find the position itself.
    slots[order] = {elements[i], static_cast<int32_t>(i)};
  }
  std::vector<TOrdered> result;
  // Gaps in the numbering close here: the result keeps the order but not the slot numbers.
  for (const TOrdered& s : slots)
    if (s.Element) result.push_back(s);
  return result;
}

// Filled only together with TLocateResult::Found. The codes are positions, and 0 for the function
// or sub-function leads to no attribute in the converted item.
struct TLocatedMeasure {
  std::string Name;
  int32_t Function = 0;
  int32_t SubFunction = 0;
};
// Warning means that the user has to be told, Failed that there is nothing in the cube that could
// be shown, so the chart stays without a measure silently.
enum class TLocateResult { Found, Failed, Warning };

// Looks for at least one function that has an order number and suits the type of its measure. It
// decides whether a failed search is worth a warning.
bool AnyDisplayable(const IDOMNodeList& measures) {
  for (IDOMNode m : measures) {
    const int32_t row = MeasureTypeRow(m);
    const IDOMNodeList functions = ChildElements(m);
    for (size_t j = 0; j < functions.size(); ++j)
      if (!GetAttribute(functions[j], "OrderNumber").empty() &&
          FunctionAllowed(row, static_cast<int32_t>(j)))
        return true;
  }
  return false;
}

// Turns the old flat index into a measure, function and sub-function. The index counts usable
// sub-functions through measures in stored order, then functions and sub-functions by order
// number. Take index 3: a first measure with 2 usable entries is skipped and k becomes 2; in the
// second, a function with 1 entry makes k 3; the first entry of the next function is the one
// sought.
TLocateResult LocateDisplayedMeasure(const IDOMNodeList& measures, int64_t index,
                                     TLocatedMeasure& located) {
  auto failure = [&] {
    return AnyDisplayable(measures) ? TLocateResult::Warning : TLocateResult::Failed;
  };
  // The flat number of the next entry not yet passed. Whole measures and functions are skipped by
  // adding their number of entries, so k must grow by exactly what was passed over.
  int64_t k = 0;
  for (IDOMNode m : measures) {
    // A derived measure that is met before the index is resolved ends the search at once, without
    // asking whether something else could be displayed.
    if (!GetAttribute(m, "__derived").empty()) return TLocateResult::Warning;
    const IDOMNodeList functions = ChildElements(m);
    size_t n = 0;
    for (IDOMNode f : functions) n += CountUsable(ChildElements(f));
    if (index >= k + static_cast<int64_t>(n)) {
      k += static_cast<int64_t>(n);
      continue;
    }
    for (const TOrdered& f : ByOrderNumber(functions, functions.size(), false)) {
      const IDOMNodeList subs = ChildElements(f.Element);
      IDOMNodeList usable;
      for (IDOMNode s : subs)
        if (GetAttribute(s, "Usable") == "true") usable.push_back(s);
      if (index >= k + static_cast<int64_t>(usable.size())) {
        k += static_cast<int64_t>(usable.size());
        continue;
      }
      // The index points into this function, but the data type of the measure does not allow it.
      // The search ends here instead of trying the next function, which would show something the
      // index did not mean.
      if (!FunctionAllowed(MeasureTypeRow(m), f.Code)) return failure();
      // The order numbers run over all children of the function, usable or not, so the range is
      // subs.size() although only the usable ones are passed. A usable sub-function must have a
      // number; an empty one raises the error.
      for (const TOrdered& s : ByOrderNumber(usable, subs.size(), true)) {
        if (k == index) {
          located.Name = GetAttribute(m, "Name");
          located.Function = f.Code;
          // The sub-function's code is its position among all children of the function.
          located.SubFunction =
              static_cast<int32_t>(std::find(subs.begin(), subs.end(), s.Element) - subs.begin());
          return TLocateResult::Found;
        }
        ++k;
      }
    }
  }
  return failure();
}

// The node of an engine, for messages.
std::string NodeDescription(IDOMNode engine) {
  return DescribeNode(ParentElement(ParentElement(engine)), false);
}

class TQZConverter_CubeView_Chart : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_CubeView_Chart, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.4.0-alpha"; }
  std::string GetXPath() const override { return CubeViewWithChartXPath(); }
  // Replaces the Case index of the chart by a CaseInfos list with at most one item. The list is
  // added in every case, so a chart whose measure was not found has an empty CaseInfos and no Case
  // any more.
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode engine : nodes) {
      IDOMNode chart = SelectSingleNode(engine, "./Chart");
      const std::string caseText = GetAttribute(chart, "Case");
      // A missing Case means the first entry, index 0, and not "no measure".
      const int32_t index = caseText.empty() ? 0 : StrToInt(caseText);
      RemoveAttribute(chart, "Case");
      IDOMNode caseInfos = CreateElement(engine, "CaseInfos");
      AppendChild(chart, caseInfos);
      // A negative index stands for no displayed measure; the empty list just added already says
      // that.
      if (index < 0) continue;
      TLocatedMeasure located;
      switch (
          LocateDisplayedMeasure(SelectNodes(engine, "./Summaries/Cases/Item"), index, located)) {
        case TLocateResult::Found: {
          IDOMNode item = CreateElement(engine, "Item");
          SetAttribute(item, "Name", located.Name);
          // Function code 0 and codes above 11 leave CaseFunction out. The limits also keep the
          // table access to the entries 1 to 11.
          if (located.Function >= 1 && located.Function <= 11)
            SetAttribute(item, "CaseFunction", kCubeFunctionNames[located.Function]);
          // Sub-function 0 and positions above 2 write no attribute; only the percentages by row
          // and by column are stored explicitly.
          if (located.SubFunction == 1) SetAttribute(item, "CaseSubFunction", "csfPercentByRow");
          if (located.SubFunction == 2) SetAttribute(item, "CaseSubFunction", "csfPercentByCol");
          AppendChild(caseInfos, item);
          break;
        }
        // The message names the node that holds the engine. No item is added here, so the outcome
        // in the settings is the same as for Failed, only with a notice.
        case TLocateResult::Warning:
          QueueOrRaise(*CreateNamedSenderErrorFmt(ClassType(), SChartMeasureNotConverted,
                                                  {NodeDescription(engine)}, etWarning),
                       true);
          break;
        case TLocateResult::Failed:
          break;
      }
    }
    return true;
  }
};

class TQZConverter_DWImport_FilterDate : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_DWImport_FilterDate, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.4.0-alpha"; }
  std::string GetXPath() const override {
    return R"x(.//Obj/FilterParams[@*[local-name()="type" and namespace-uri()="http://www.w3.org/2001/XMLSchema-instance" and string(.)="TQZMDDateFilterParams"]])x";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    // The type is recognised by the filter parameters but stored on the Obj element around them,
    // hence the step to the parent.
    for (IDOMNode n : nodes) SetAttribute(ParentElement(n), "DataType", "dtDateTime");
    return true;
  }
};

class TQZConverter_ModelVariables_RemoveConfig : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_ModelVariables_RemoveConfig, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.4.0-alpha"; }
  std::string GetXPath() const override {
    // Requires a Variables child, so the lookup in ConvertNodes has an element to find for each
    // selected socket.
    return XsiTypedXPath(".//Socket", {"TQZModelVariablesOutputSocket"}, " and Variables");
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    IDOMNodeList variables;
    for (IDOMNode n : nodes) variables.push_back(FindChildElement(n, "Variables"));
    RemoveNodes(variables);
    return true;
  }
};

class TQZConverter_BrowseView_DisplayFormat : public TQZRenameAttributeConverter {
  QZ_CLASS(TQZConverter_BrowseView_DisplayFormat, TQZRenameAttributeConverter)

 public:
  std::string GetVersion() const override { return "6.4.0-alpha.2"; }
  // Limited to view columns that have the old attribute; a column without a format is not touched
  // and gets no empty DisplayFormat.
  std::string GetXPath() const override { return ".//Engine/ViewColumns/Item[@FormatStr]"; }

 protected:
  std::string_view OldName() const override { return "FormatStr"; }
  std::string_view NewName() const override { return "DisplayFormat"; }
};

class TQZConverter_ExecNode_SaveOwnConfiguration : public TQZSetAttributeConverter {
  QZ_CLASS(TQZConverter_ExecNode_SaveOwnConfiguration, TQZSetAttributeConverter)

 public:
  std::string GetVersion() const override { return "6.4.0-beta.2"; }
  std::string GetXPath() const override {
    // Both component types receive the same explicit setting, regardless of their other content.
    return XsiTypedXPath(".//Component", {"TQZExecNodeComponent", "TQZLoopComponent"});
  }

 protected:
  std::string_view AttributeName() const override { return "SaveOwnConfiguration"; }
  std::string_view AttributeValue() const override { return "true"; }
};

// Reduces four calibration attributes to one. One of them is enough to be selected: parameters
// with nothing but EventTrain end up with CalibrationMethod="cmTrainSet". Afterwards none of the
// four is left, so the element is not selected again.
class TQZConverter_LogRegression_Calibration : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_LogRegression_Calibration, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.4.0-beta.2"; }
  std::string GetXPath() const override {
    return EngineOfTypeXPath("TQZLogRegressionEngine") +
           "/RegressionParams[@CalibrationSource or @EventTrain or @NoEventGeneral or "
           "@GradMethod]";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode params : nodes) {
      RemoveAttribute(params, "CalibrationSource");
      RemoveAttribute(params, "EventTrain");
      RemoveAttribute(params, "NoEventGeneral");
      // GradMethod has to be read before it is removed below. A missing or other value than the
      // two tested falls to cmTrainSet.
      const std::string method = GetAttribute(params, "GradMethod");
      SetAttribute(params, "CalibrationMethod",
                   method == "gmTestSet"  ? "cmTestSet"
                   : method == "gmManual" ? "cmManual"
                                          : "cmTrainSet");
      RemoveAttribute(params, "GradMethod");
    }
    return true;
  }
};

class TQZConverter_CoarseClasses_MinClassRate : public TQZRenameAttributeConverter {
  QZ_CLASS(TQZConverter_CoarseClasses_MinClassRate, TQZRenameAttributeConverter)

 public:
  std::string GetVersion() const override { return "6.4.0-beta.2"; }
  std::string GetXPath() const override { return ".//Params[@MinimalClassQuota]"; }

 protected:
  std::string_view OldName() const override { return "MinimalClassQuota"; }
  std::string_view NewName() const override { return "MinClassRate"; }
};

// The text after its first count characters (UTF-16 code units, as the stored settings count
// them); empty when it is not longer.
std::string AfterCharacters(const std::string& text, size_t count) {
  // Walks the UTF-8 text character by character and counts what each would take in UTF-16. For
  // "MinClassPercentage.Value" and 18 the rest is ".Value". If the count ends in the middle of a
  // surrogate pair, the whole character is skipped, so the rest never starts inside one.
  size_t units = 0, i = 0;
  while (i < text.size() && units < count) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length. A stray continuation byte, 0x80 to 0xBF, counts as one
    // character of one byte, so the walk always moves forward.
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Characters of four bytes lie outside the basic plane and take two UTF-16 units; shorter ones
    // take one.
    units += length == 4 ? 2 : 1;
    // A sequence cut off at the end of the text could push the position past the end, and substr
    // would throw for that; the limit prevents it.
    i = std::min(text.size(), i + length);
  }
  return text.substr(i);
}

constexpr size_t kMinClassPercentageLength = 18;  // "MinClassPercentage"

class TQZConverter_CoarseClasses_MinClassRatePropertyBind
    : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_CoarseClasses_MinClassRatePropertyBind, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.4.0-beta.2"; }
  std::string GetXPath() const override {
    return ".//PropertyBindSavers/Item[starts-with(@PropertyPath, 'MinClassPercentage')]";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode item : nodes) {
      // The path has checked the prefix, so exactly that prefix is exchanged and what follows it
      // is kept: "MinClassPercentage.Value" becomes "MinClassRate.Value".
      SetAttribute(item, "PropertyPath",
                   "MinClassRate" + AfterCharacters(GetAttribute(item, "PropertyPath"),
                                                    kMinClassPercentageLength));
      // Name is cut by length alone, because the path tests only PropertyPath. A Name of 18
      // characters or fewer becomes exactly "MinClassRate". An item without a Name does not get
      // one.
      if (HasAttribute(item, "Name"))
        SetAttribute(item, "Name",
                     "MinClassRate" +
                         AfterCharacters(GetAttribute(item, "Name"), kMinClassPercentageLength));
    }
    return true;
  }
};

class TQZConverter_CoarseClasses_Rate : public TQZRenameAttributeConverter {
  QZ_CLASS(TQZConverter_CoarseClasses_Rate, TQZRenameAttributeConverter)

 public:
  std::string GetVersion() const override { return "6.4.0-beta.2"; }
  // Reaches elements of any name at any depth below Builders, but a Weight on Builders itself or
  // outside it stays.
  std::string GetXPath() const override { return ".//Builders//*[@Weight]"; }

 protected:
  std::string_view OldName() const override { return "Weight"; }
  std::string_view NewName() const override { return "Rate"; }
};

class TQZConverter_RestClient_HttpStatusCode : public TQZSetAttributeConverter {
  QZ_CLASS(TQZConverter_RestClient_HttpStatusCode, TQZSetAttributeConverter)

 public:
  std::string GetVersion() const override { return "6.4.0-beta.2"; }
  std::string GetXPath() const override { return EngineOfTypeXPath("TQZRESTClient"); }

 protected:
  std::string_view AttributeName() const override { return "CheckHttpStatusCode"; }
  std::string_view AttributeValue() const override { return "false"; }
};

class TQZConverter_RestClientConnection_GetParams : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_RestClientConnection_GetParams, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.4.0-beta.2"; }
  std::string GetXPath() const override { return ".//GETParams"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode old : nodes) {
      // An element cannot be renamed in place, so a new one takes over its content. Attributes and
      // children have to be transferred before the replacement, as the old element leaves the
      // document with it.
      IDOMNode params = CreateElement(old, "Params");
      CopyAttributes(params, old);
      MoveChildren(params, old);
      ReplaceNode(params, old);
    }
    return true;
  }
};

class TQZConverter_DWExport_ControlVariables : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_DWExport_ControlVariables, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.4.0-beta.2"; }
  std::string GetXPath() const override { return EngineOfTypeXPath("TQZDWLoad"); }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    // Everything is found before anything is freed: a found element may hold another one,
    // or an engine selected later.
    IDOMNodeList found;
    for (IDOMNode engine : nodes) {
      // The search starts two levels above the engine, at the element that holds its component,
      // and goes through everything below it. So it also finds ControlVariables elements that lie
      // outside the engine.
      IDOMNodeList own =
          SelectNodes(ParentElement(ParentElement(engine)), R"x(.//*[@Name="ControlVariables"])x");
      found.insert(found.end(), own.begin(), own.end());
    }
    RemoveNodes(found);
    return !found.empty();
  }
};

class TQZConverter_DWExport_ObjName : public TQZRenameAttributeConverter {
  QZ_CLASS(TQZConverter_DWExport_ObjName, TQZRenameAttributeConverter)

 public:
  std::string GetVersion() const override { return "6.4.0-beta.2"; }
  // Selects only Obj elements that have the old attribute, so objects already carrying just a Name
  // are left alone.
  std::string GetXPath() const override { return ".//Obj[@ObjName]"; }

 protected:
  std::string_view OldName() const override { return "ObjName"; }
  std::string_view NewName() const override { return "Name"; }
};

class TQZConverter_ChartView_AxesName : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_ChartView_AxesName, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.4.0-beta.2"; }
  std::string GetXPath() const override { return ".//Axes/Item"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    // Both attributes go through the same table, so values that were equal stay equal: "Левая" and
    // "Left" both become apLeftOrdinate. Names given by the user match none of the texts and are
    // kept, and so are names already converted.
    for (IDOMNode axis : nodes)
      for (std::string_view attribute : {"Name", "__baseName"}) {
        const std::string value = GetAttribute(axis, attribute);
        std::string_view position;
        if (value == "Нижняя" || value == "Lower")
          position = "apAbscissa";
        else if (value == "Левая" || value == "Left")
          position = "apLeftOrdinate";
        else if (value == "Правая" || value == "Right")
          position = "apRightOrdinate";
        if (!position.empty()) SetAttribute(axis, attribute, position);
      }
    return true;
  }
};

class TQZConverter_ROCView_ProbCorrection : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_ROCView_ProbCorrection, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.4.0-beta.2"; }
  std::string GetXPath() const override { return EngineOfTypeXPath("TQZROCView"); }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode engine : nodes) {
      // The old settings are dropped without being evaluated. The correction is written as
      // switched off even if CorrectAprioriProb was set before.
      RemoveAttribute(engine, "CorrectAprioriProb");
      RemoveAttribute(engine, "UserProb");
      SetAttribute(engine, "ProbCorrection", "false");
    }
    return true;
  }
};

class TQZConverter_CubeView_Chart_CustomCases : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_CubeView_Chart_CustomCases, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.4.1"; }
  std::string GetXPath() const override { return CubeViewWithChartXPath(); }
  // Completes the chart items of the kind TQZConverter_CubeView_Chart writes. Each item that is
  // not derived gets its Name copied to SourceName, and custom ones are marked with IsCustomCase.
  // Engines without chart items are skipped.
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    bool changed = false;
    for (IDOMNode engine : nodes) {
      const IDOMNodeList items = SelectNodes(engine, "./Chart/CaseInfos/Item");
      if (items.empty()) continue;
      bool countShown = false;
      for (IDOMNode measure : SelectNodes(engine, "./Summaries/Cases/Item")) {
        // children[1] is the function at position 1, which is the code kCfCount. A non-empty order
        // number on it means that the plain count of cases is in use. The size test has to come
        // before the access.
        const IDOMNodeList children = ChildNodes(measure);
        if (GetAttribute(measure, "SourceName") == "CountCase" && children.size() >= 2 &&
            !GetAttribute(children[1], "OrderNumber").empty() &&
            GetAttribute(measure, "CountCase") == "true") {
          countShown = true;
          break;
        }
      }
      // At most one count item per engine is marked. If two items have the name CountCase and
      // cfCount, the first gets IsCustomCase and the second only its SourceName.
      bool countMarked = false;
      for (IDOMNode item : items) {
        if (!GetAttribute(item, "__derived").empty()) continue;
        const std::string name = GetAttribute(item, "Name");
        const std::string function = GetAttribute(item, "CaseFunction");
        SetAttribute(item, "SourceName", name);
        // A custom value is marked in any case; a count only if the cube itself shows the count of
        // cases.
        if (function == "cfCustomValue") {
          SetAttribute(item, "IsCustomCase", "true");
        } else if (function == "cfCount" && name == "CountCase" && countShown && !countMarked) {
          SetAttribute(item, "IsCustomCase", "true");
          countMarked = true;
        }
      }
      changed = true;
    }
    return changed;
  }
};

class TQZConverter_QualityPort_Remove : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_QualityPort_Remove, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.4.2"; }
  std::string GetXPath() const override {
    // Three alternatives joined by "|": an item with a Quality port or socket that also has the
    // ControlVariables service port, a Vendor whose model component has a Quality socket of type
    // TQZModelInputSocket, and an item whose Configuration has such a socket. The additional
    // conditions keep ports that merely share the name Quality from being selected.
    return R"x(.//Item[(InputPorts/Item[@Name="Quality"] or Component/InputSockets/Item[@Name="Quality"]) and ServiceInputPorts/Item[@Name="ControlVariables"]] | .//Vendor[ModelComponent/InputSockets/Item[@Name="Quality" and Socket[@*[local-name()="type" and namespace-uri()="http://www.w3.org/2001/XMLSchema-instance" and string(.)="TQZModelInputSocket"]]]] | .//Item[Configuration/InputSockets/Item[@Name="Quality" and Socket[@*[local-name()="type" and namespace-uri()="http://www.w3.org/2001/XMLSchema-instance" and string(.)="TQZModelInputSocket"]]]])x";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    // Found first, freed after: a removed port may hold a later selected element.
    IDOMNodeList ports;
    for (IDOMNode n : nodes) {
      // The path covers all four places, whichever alternative selected the element, so a node
      // with both an input port and a component socket loses both in one pass.
      IDOMNodeList own = SelectNodes(
          n,
          R"x(InputPorts/Item[@Name="Quality"] | Component/InputSockets/Item[@Name="Quality"] | ModelComponent/InputSockets/Item[@Name="Quality"] | Configuration/InputSockets/Item[@Name="Quality"])x");
      ports.insert(ports.end(), own.begin(), own.end());
    }
    RemoveNodes(ports);
    return !ports.empty();
  }
};

class TQZConverter_UniDACDB_Pool_Validate : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_UniDACDB_Pool_Validate, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.4.3"; }
  // Either attribute is enough for the selection, and both are then removed. Other pool options on
  // the element stay.
  std::string GetXPath() const override { return ".//PoolOptions[@Validate or @MinPoolSize]"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes) {
      RemoveAttribute(n, "Validate");
      RemoveAttribute(n, "MinPoolSize");
    }
    return true;
  }
};

}  // namespace

// The entries are listed by ascending version, and within a version a step comes after those whose
// result or input it affects. Keep both when adding one. The abstract bases
// TQZConverter_EM_SONN_Norm and TQZConverter_CrossTab_DimensionType are not registered; only their
// derived classes are.
void RegisterSecondConverterSeries(TQZConverterRegistrations& registrations) {
  registrations.Add<TQZConverter_EM_Norm>();
  registrations.Add<TQZConverter_SONN_Norm>();
  registrations.Add<TQZConverter_CrossTab_Column>();
  registrations.Add<TQZConverter_CrossTab_CountCase>();
  // Listed after the two steps above because they select by the attribute that this one deletes.
  registrations.Add<TQZConverter_CrossTab_DimensionTypeRemove>();
  registrations.Add<TQZConverter_Regression_RelativeChange>();
  registrations.Add<TQZConverter_ChartView_DerivedIdentifiers>();
  registrations.Add<TQZConverter_StatView_DerivedIdentifiers>();
  // Follows the EM and SONN steps, so that a ColumnHash they add under the engine can be moved
  // together with the model.
  registrations.Add<TQZConverter_Clusterization_TrainingResults>();
  registrations.Add<TQZConverter_RandomConfiguration_History>();
  registrations.Add<TQZConverter_CubeView_CaseFilter>();
  registrations.Add<TQZConverter_Regression_OutColumnLink>();
  registrations.Add<TQZConverter_StatView_IndicatorTypes>();
  registrations.Add<TQZConverter_RestClientConnection_URL>();
  registrations.Add<TQZConverter_Regression_RefCoeffs>();
  registrations.Add<TQZConverter_ModelNode_WrapWebServiceResult>();
  registrations.Add<TQZConverter_Binning_LimitOpenDefaultChange>();
  registrations.Add<TQZConverter_CubeView_Chart>();
  registrations.Add<TQZConverter_DWImport_FilterDate>();
  registrations.Add<TQZConverter_ModelVariables_RemoveConfig>();
  registrations.Add<TQZConverter_BrowseView_DisplayFormat>();
  registrations.Add<TQZConverter_ExecNode_SaveOwnConfiguration>();
  registrations.Add<TQZConverter_LogRegression_Calibration>();
  registrations.Add<TQZConverter_CoarseClasses_MinClassRate>();
  registrations.Add<TQZConverter_CoarseClasses_MinClassRatePropertyBind>();
  registrations.Add<TQZConverter_CoarseClasses_Rate>();
  registrations.Add<TQZConverter_RestClient_HttpStatusCode>();
  registrations.Add<TQZConverter_RestClientConnection_GetParams>();
  registrations.Add<TQZConverter_DWExport_ControlVariables>();
  registrations.Add<TQZConverter_DWExport_ObjName>();
  registrations.Add<TQZConverter_ChartView_AxesName>();
  registrations.Add<TQZConverter_ROCView_ProbCorrection>();
  // Needs the CaseInfos items that TQZConverter_CubeView_Chart creates from the old index; without
  // them it finds nothing to complete.
  registrations.Add<TQZConverter_CubeView_Chart_CustomCases>();
  registrations.Add<TQZConverter_QualityPort_Remove>();
  registrations.Add<TQZConverter_UniDACDB_Pool_Validate>();
}

}  // namespace qz
