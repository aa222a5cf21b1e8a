// The first series of format converters (stored forms of 6.0.0-beta.3 to 6.2.0).
#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "converters/converter_helpers.h"
#include "converters/converter_nodes_tree.h"
#include "converters/converters_module.h"
#include "converters/xml_converter.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"

namespace qz {

namespace {

// A decimal 32-bit integer (optional sign, digits only).
std::optional<int32_t> ParseInt32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{2147483648}) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647 || value < -2147483648LL) return std::nullopt;
  return static_cast<int32_t>(value);
}

void QueueWarning(const TQZCustomConverter& sender, std::string_view message) {
  QueueOrRaise(*CreateNamedSenderError(sender.ClassType(), message, etWarning), true);
}

// ---------------------------------------------------------------------------------------
// #1

class TQZConverter_ColUnionData_SocketJoinedDataSource
    : public TQZComponentXPathXmlStreamCompatConverterV1 {
  QZ_CLASS(TQZConverter_ColUnionData_SocketJoinedDataSource,
           TQZComponentXPathXmlStreamCompatConverterV1)

 public:
  std::string GetVersion() const override { return "6.0.0-beta.3"; }
  std::string GetComponentVendorGuid() const override {
    return "43c697b8-a02f-4ad3-b0e4-d8cdfee83ae5";
  }
  std::string GetComponentXPath() const override {
    return "InputSockets/Item[@Name=\"JoinedDataSource\"]";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes)
      SetAttribute(n, "SocketDefItemGuid", "54ae772d-7bcb-36bb-88ac-976dcae031bc");
    return true;
  }
};

// #2
class TQZConverter_WSDLClient_Authorization : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_WSDLClient_Authorization, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.0.0-beta.3"; }
  std::string GetXPath() const override {
    return XsiTypedXPath(".//Connection", {"TQZWSDLClientConnection"});
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes) {
      RemoveAttribute(n, "Username");
      RemoveAttribute(n, "AuthorizationType");
      if (IDOMNode password = FindChildElement(n, "Password")) RemoveNode(password);
    }
    return true;
  }
};

// #3
class TQZConverter_CubeView : public TQZComponentXPathXmlStreamCompatConverterV1 {
  QZ_CLASS(TQZConverter_CubeView, TQZComponentXPathXmlStreamCompatConverterV1)

 public:
  std::string GetVersion() const override { return "6.0.0-beta.4"; }
  std::string GetComponentVendorGuid() const override {
    return "85236173-223c-4772-833f-7841c84a7ddf";
  }
  std::string GetComponentXPath() const override { return "Engine/Dimensions/Dimensions/Item"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    bool changed = false;
    for (IDOMNode item : nodes) {
      IDOMNode filter = FindChildElement(item, "Filter");
      if (!filter) continue;
      const bool accepted = FindChildElement(filter, "AcceptedValues") != nullptr;
      const bool usable = accepted || GetAttribute(item, "DimensionType") != "cdtFree";
      SetAttribute(filter, "Usable", usable ? "true" : "false");
      SetAttribute(filter, "Enabled", accepted ? "true" : "false");
      changed = true;
    }
    return changed;
  }
};

// #4
class TQZConverter_UsageType_Unused : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_UsageType_Unused, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.0.0-beta.4"; }
  std::string GetXPath() const override {
    return ".//*[@UsageType=\"utUnused\" or @DefaultUsageType=\"utUnused\"]";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes)
      for (const char* name : {"UsageType", "DefaultUsageType"})
        if (GetAttribute(n, name) == "utUnused") SetAttribute(n, name, "utUnspecified");
    return true;
  }
};

// #5
class TQZConverter_ChartView_AxisType
    : public TQZConverterMarkers<TQZStreamCompatConverter, IQZSinglePartCompatConverter> {
  QZ_CLASS(TQZConverter_ChartView_AxisType, TQZStreamCompatConverter)

 public:
  static constexpr std::string_view kOldName =
      " \xD0\xA2\xD0\xB8\xD0\xBF \xD0\xBE\xD1\x81\xD0\xB8=\"";  // " Тип оси=\""
  static constexpr std::string_view kNewName = "      AxisType=\"";
  static_assert(kOldName.size() == 16 && kNewName.size() == 16);

  std::string GetVersion() const override { return "6.1.0"; }
  bool ConvertContext(IQZStreamCompatConverterContext* context) const override {
    Ref<IQZStream> stream = context->GetStream();
    constexpr int32_t kHead = 216;
    if (!stream || stream->get_Size() < kHead) return false;
    stream->set_Position(0);
    std::string text(kHead, '\0');
    stream->ReadBuffer({reinterpret_cast<uint8_t*>(text.data()), text.size()});
    if (text.find("<Views") == std::string::npos) {
      stream->set_Position(0);
      return false;
    }
    const int64_t rest = stream->get_Size() - stream->get_Position();
    if (rest > 0) {
      std::string tail(static_cast<size_t>(rest), '\0');
      stream->ReadBuffer({reinterpret_cast<uint8_t*>(tail.data()), tail.size()});
      text += tail;
    }
    if (text.find(kOldName) == std::string::npos) {
      stream->set_Position(0);
      return false;
    }
    bool changed = false;
    const size_t marker = text.find("VendorGuid=\"423d2c8c-4334-43f2-aad5-2f01e8bf0f87\"");
    const size_t axes = marker == std::string::npos ? marker : text.find("<Axes", marker);
    if (axes != std::string::npos) {
      for (size_t at = text.find(kOldName, axes); at != std::string::npos;
           at = text.find(kOldName, at + kOldName.size())) {
        const size_t start = at + kOldName.size();
        const size_t end = text.find('"', start);
        if (end == std::string::npos) break;  // no closing quote: no value
        const std::string_view value = std::string_view(text).substr(start, end - start);
        if (value == "atLinear" || value == "atLogarithmic" || value == "atDatetime" ||
            value == "atCategory") {
          text.replace(at, kNewName.size(), kNewName);
          changed = true;
        }
      }
    }
    if (changed) {
      const int64_t position = stream->get_Position();
      Ref<IQZStream> patched = CreateMemoryIntfStream(text);
      patched->set_Position(position);
      stream->set_Position(0);
      context->SetStream(patched.get());
    }
    context->GetStream()->set_Position(0);
    return changed;
  }
};

// #6
class TQZConverter_FactorAnalysis_FactorMatrix : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_FactorAnalysis_FactorMatrix, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.1.0"; }
  std::string GetXPath() const override { return ".//Engine/FactorAnalysisModel"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes) {
      RemoveAttribute(n, "NFactors");
      for (IDOMNode child : ChildNodes(n)) {
        const std::string name = NodeName(child);
        if (name == "FactorMatrix" || name == "FactorMatrixNotRotated" ||
            name == "FactorMatrixScale")
          RemoveNode(child);
      }
    }
    return true;
  }
};

// #7
class TQZConverter_Statistics_UniqueValuesClassNames : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_Statistics_UniqueValuesClassNames, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.1.0"; }
  std::string GetXPath() const override {
    return XsiTypedXPath(".//UniqueValues", {"TQZNormStatUniqueValues"});
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes)
      RenameXsiType(n, "TQZNormStatUniqueValues", "TQZRefOrderedStatUniqueValues");
    return true;
  }
};

// #8
class TQZConverter_Clusterization_Norm : public TQZComponentXPathXmlStreamCompatConverterV2 {
  QZ_CLASS(TQZConverter_Clusterization_Norm, TQZComponentXPathXmlStreamCompatConverterV2)

 public:
  std::string GetVersion() const override { return "6.1.0"; }
  std::string GetComponentVendorGuid() const override {
    return "29c32fa3-f2a0-41b4-a439-6a9a90f8476d";
  }
  std::string GetComponentXPath() const override {
    return XsiTypedXPath("InputSockets/Item/Socket", {"TQZTuneDataSourceSocket"});
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes)
      RenameXsiType(n, "TQZTuneDataSourceSocket", "TQZTuneNormDataSourceSocket");
    return true;
  }
};

// #9
class TQZConverter_Clusterization_RandSeed : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_Clusterization_RandSeed, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.1.0"; }
  std::string GetXPath() const override { return ".//Engine/Params[@RandSeed]"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode params : nodes) {
      const std::string seed = GetAttribute(params, "RandSeed");
      RemoveAttribute(params, "RandSeed");
      IDOMNode config = CreateElement(params, "RandomConfiguration");
      SetAttribute(config, "RandSeed", seed);
      SetAttribute(config, "AlwaysRandomize", seed == "0" ? "true" : "false");
      if (GetAttribute(params, "__derived") == "true") SetAttribute(config, "__derived", "true");
      AppendChild(ParentElement(params), config);
    }
    return true;
  }
};

// #10, #11
class TQZConverter_NeuralNet_SummarySocket : public TQZComponentXPathXmlStreamCompatConverterV2 {
  QZ_CLASS(TQZConverter_NeuralNet_SummarySocket, TQZComponentXPathXmlStreamCompatConverterV2)

 public:
  static constexpr std::string_view kSummaryGuid = "5dc21ddc-1e50-38a8-8741-167f4cb00cdb";
  std::string GetVersion() const override { return "6.1.1"; }
  std::string GetComponentXPath() const override { return "."; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    const std::string summary = "./Item[@Guid=\"" + std::string(kSummaryGuid) + "\"]";
    bool changed = false;
    for (IDOMNode component : nodes) {
      if (IDOMNode sockets = FindChildElement(component, "OutputSockets")) {
        IDOMNode existing = SelectSingleNode(sockets, summary);
        if (GetAttribute(sockets, "__derived") == "true") {
          if (existing) {
            RemoveNode(existing);
            changed = true;
          }
        } else if (!existing) {
          IDOMNode item = AppendSummaryItem(sockets);
          IDOMNode socket = CreateElement(sockets, "Socket");
          AppendChild(item, socket);
          SetAttributeNS(socket, kXsiNamespace, "xsi:type", "TQZDerivedVariablesOutputSocket");
          SetAttribute(socket, "Virgin", "true");
          IDOMNode variables = CreateElement(sockets, "Variables");
          SetAttribute(variables, "SyncThroughVariables", "true");
          AppendChild(socket, variables);
          AppendChild(variables, CreateElement(sockets, "Elements"));
          changed = true;
        }
      }
      if (IDOMNode ports = SelectSingleNode(component, "./preceding-sibling::OutputPorts")) {
        IDOMNode existing = SelectSingleNode(ports, summary);
        const bool derived = GetAttribute(ports, "__derived") == "true";
        if (derived && existing) {
          RemoveNode(existing);
          changed = true;
        } else if (!derived && !existing) {
          AppendSummaryItem(ports);
          changed = true;
        }
      }
    }
    return changed;
  }

 private:
  static IDOMNode AppendSummaryItem(IDOMNode parent) {
    IDOMNode item = CreateElement(parent, "Item");
    SetAttribute(item, "Guid", kSummaryGuid);
    SetAttribute(item, "Name", "Summary");
    SetAttribute(item, "DisplayName", "Summary");
    AppendChild(parent, item);
    return item;
  }
};

class TQZConverter_RegressionNeuralNet_SummarySocket : public TQZConverter_NeuralNet_SummarySocket {
  QZ_CLASS(TQZConverter_RegressionNeuralNet_SummarySocket, TQZConverter_NeuralNet_SummarySocket)

 public:
  std::string GetComponentVendorGuid() const override {
    return "fa5d493c-b3d9-4023-b23f-c9f18e96470f";
  }
};

class TQZConverter_ClassifierNeuralNet_SummarySocket : public TQZConverter_NeuralNet_SummarySocket {
  QZ_CLASS(TQZConverter_ClassifierNeuralNet_SummarySocket, TQZConverter_NeuralNet_SummarySocket)

 public:
  std::string GetComponentVendorGuid() const override {
    return "70402979-7c84-456a-97b8-083a5de7543c";
  }
};

// #12
class TQZConverter_AssnRules_VariantArray : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_AssnRules_VariantArray, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.1.1"; }
  std::string GetXPath() const override {
    return ".//Engine[TransactionDataSource/ElementValues/@DataType=\"dtVariant\"]";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    bool changed = false;
    for (IDOMNode n : nodes)
      if (IDOMNode model = FindChildElement(n, "Model")) {
        RemoveNode(model);
        changed = true;
      }
    return changed;
  }
};

// #13
class TQZConverter_ModelNodeLayout_WidthAndHeight : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_ModelNodeLayout_WidthAndHeight, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.1.3"; }
  std::string GetXPath() const override { return ".//Layout[@Width or @Height]"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes) {
      RemoveAttribute(n, "Width");
      RemoveAttribute(n, "Height");
    }
    return true;
  }
};

// #14
class TQZConverter_CoarseClasses_UsageType : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_CoarseClasses_UsageType, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.1.3"; }
  std::string GetXPath() const override {
    return ".//InputSockets/Item/Socket/DataSource/ColumnDefs/Item[*//Extension["
           "@ColumnPurpose=\"cpTarget\" and " +
           XsiTypePredicate({"TQZCoarseClassesTuneColumnDefExtension"}) + "]]";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes) SetAttribute(n, "UsageType", "utPredicted");
    return true;
  }
};

// Rows #15 to #17 select the logistic-regression engines.
std::string LogRegressionEnginesXPath() { return EngineOfTypeXPath("TQZLogRegressionEngine"); }

// #15
class TQZConverter_LogRegression_RegressionResults : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_LogRegression_RegressionResults, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.1.3"; }
  std::string GetXPath() const override { return LogRegressionEnginesXPath(); }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    bool changed = false;
    for (IDOMNode engine : nodes) {
      if (!FindChildElement(engine, "RegressionModel")) continue;
      IDOMNode results = CreateElement(engine, "TrainingResults");
      AppendChild(engine, results);  // last child, in the engine's namespace scope
      SetAttributeNS(results, kXsiNamespace, "xsi:type", "TQZLogRegressionTrainingResults");
      for (const char* name :
           {"TotalSamples", "TotalSelectedSamples", "TrainSamples", "TestSamples",
            "ValidationSamples", "ValidationPartitions", "TrainRMSError", "TestRMSError",
            "CVRMSError", "TrainClsErrorPercentage", "TrainAvgCE", "TestClsErrorPercentage",
            "TestAvgCE", "CVClsErrorPercentage", "CVAvgCE", "EventIndex", "TrainThreshold"}) {
        if (!HasAttribute(engine, name)) continue;
        SetAttribute(results, name, GetAttribute(engine, name));
        RemoveAttribute(engine, name);
      }
      for (const char* name : {"RegressionModel", "OutColumnLink", "InputColumnHash",
                               "OutputColumnHash", "ModelTerms", "OutUniqueValues", "TreeNodes"})
        if (IDOMNode child = FindChildElement(engine, name)) AppendChild(results, child);
      changed = true;
    }
    return changed;
  }
};

// #16
class TQZLogRegressionConverterNodesTree : public TQZConverterNodesTree {
 protected:
  std::vector<std::string> GetRequiredAttributes() const override {
    return {"TotalSamples",  "TotalSelectedSamples",    "TrainSamples",
            "TrainRMSError", "TrainClsErrorPercentage", "TrainAvgCE",
            "TrainThreshold"};
  }
  std::vector<std::string> GetOptionalAttributes() const override {
    return {"TestSamples",  "ValidationSamples",    "ValidationPartitions",
            "TestRMSError", "CVRMSError",           "TestClsErrorPercentage",
            "TestAvgCE",    "CVClsErrorPercentage", "CVAvgCE",
            "EventIndex"};
  }
  std::vector<std::string> GetRequiredChildPaths() const override {
    return {"./RegressionModel", "./OutColumnLink",   "./InputColumnHash", "./OutputColumnHash",
            "./ModelTerms",      "./OutUniqueValues", "./TreeNodes"};
  }
  std::string GetTypeName() const override { return "TQZLogRegressionEngine"; }
  IDOMNode CreateDataNode(IDOMNode element) const override {
    IDOMNode results = CreateElement(element, "TrainingResults");
    AppendChild(element, results);
    return results;
  }
};

class TQZConverter_LogRegression_RegressionDerivedAtomic
    : public TQZConverterMarkers<TQZXPathXmlStreamCompatConverter, IQZOverallCompatConverter> {
  QZ_CLASS(TQZConverter_LogRegression_RegressionDerivedAtomic, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.1.3"; }
  std::string GetXPath() const override { return LogRegressionEnginesXPath(); }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    TQZLogRegressionConverterNodesTree tree;
    tree.Build(nodes, "./TrainingResults");
    const bool changed = tree.Convert();
    if (!tree.AllComplete())
      QueueWarning(*this,
                   "Failed to convert the package created in the previous program version.\r\n"
                   "Settings of the \"Logistic Regression\" nodes that refer to the nodes in "
                   "other packages could be reset.\r\n"
                   "One of the following actions is required:\r\n"
                   "  - reconfigure and retrain the \"Logistic Regression\" nodes that cannot be "
                   "converted\r\n"
                   "  - restore configuration of the specified nodes to the original (base)\r\n"
                   "  - contact Tavrelo support for help");
    return changed;
  }
};

// #17
class TQZLogRegressionRelTermsConverterNodesTree : public TQZConverterDerivedNodesTree {
 public:
  // The data sources of element i's chain, root base first (entries may be empty); nullptr
  // when the chain cannot be built.
  const IDOMNodeList* Chain(int32_t i) {
    if (CachedIndex == i) return Failed ? nullptr : &fChain;
    CachedIndex = i;
    Failed = false;
    fChain.clear();
    const int32_t depth = Depths()[i];
    if (depth < 0) {
      Failed = true;
      return nullptr;
    }
    std::vector<int32_t> path{i};
    for (int32_t step = 0; step < depth; ++step) {
      const int32_t base = Bases()[path.back()];
      if (base < 0) break;
      path.push_back(base);
    }
    if (static_cast<int32_t>(path.size()) != depth + 1 || Depths()[path.back()] != 0) {
      Failed = true;
      return nullptr;
    }
    std::reverse(path.begin(), path.end());
    IDOMNode first = SelectSingleNode(
        Nodes()[path[0]], "../InputSockets/Item[@Name=\"DataSource\"]/Socket/DataSource");
    if (!first) {
      Failed = true;
      return nullptr;
    }
    fChain.push_back(first);
    const std::string guid = GetAttribute(ParentElement(ParentElement(first)), "Guid");
    for (size_t k = 1; k < path.size(); ++k)
      fChain.push_back(SelectSingleNode(
          Nodes()[path[k]],
          "../InputSockets/Item[@__derived=\"true\" and @__baseGuid=$g]/Socket/DataSource",
          {{"g", guid}}));
    return &fChain;
  }

  int32_t CachedIndex = -1;
  bool Failed = false;

 protected:
  std::string GetTypeName() const override { return "TQZLogRegressionEngine"; }

 private:
  IDOMNodeList fChain;
};

using TIndexMap = std::unordered_map<int32_t, int32_t>;

// Positions of the active columns among all columns -> positions among the active ones.
TIndexMap ActiveColumnMap(const IDOMNodeList& columns) {
  TIndexMap map;
  int32_t active = 0;
  for (int32_t k = 0; k < static_cast<int32_t>(columns.size()); ++k)
    if (GetAttribute(columns[k], "UsageType") == "utActive") map[k] = active++;
  return map;
}

class TQZConverter_LogRegression_RelativeTerms : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_LogRegression_RelativeTerms, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.1.4"; }
  std::string GetXPath() const override { return LogRegressionEnginesXPath(); }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    std::unique_ptr<TQZLogRegressionRelTermsConverterNodesTree> tree;
    bool changed = false, anyFailure = false;
    for (int32_t e = 0; e < static_cast<int32_t>(nodes.size()); ++e) {
      IDOMNode engine = nodes[e];
      bool failure = false, built = false;
      std::optional<TIndexMap> map;
      auto buildMap = [&] {
        built = true;
        map = IndexMap(nodes, e, tree);
      };
      auto remapAll = [&](const IDOMNodeList& list) {
        if (!map) {
          Reset(engine);
          failure = true;
          return;
        }
        for (IDOMNode i : list)
          if (!Remap(i, *map)) {
            Reset(engine);
            failure = true;
            return;
          }
      };
      IDOMNodeList a = SelectNodes(engine, "./TrainingResults/TreeNodes/FullCoeffFactorIndexes/I");
      if (!a.empty()) {
        if (IsDense(a)) continue;
        buildMap();
        remapAll(a);
        changed = true;
      }
      if (!failure) {
        IDOMNodeList b = SelectNodes(engine, "./TrainingResults/ModelTerms/I");
        if (!b.empty()) {
          if (!built) buildMap();
          remapAll(b);
          changed = true;
        }
      }
      if (failure) anyFailure = true;
    }
    if (anyFailure)
      QueueWarning(*this,
                   "Failed to convert the package created in the previous program version.\r\n"
                   "Settings of the \"Logistic Regression\" nodes could be reset.\r\n"
                   "Reconfiguration and retraining of the \"Logistic Regression\" nodes that "
                   "cannot be converted is required");
    return changed;
  }

 private:
  static std::string FirstChildText(IDOMNode element) {
    IDOMNodeList children = ChildNodes(element);
    return children.empty() ? std::string() : NodeValue(children[0]);
  }

  static bool IsDense(const IDOMNodeList& list) {
    const int64_t count = static_cast<int64_t>(list.size());
    std::vector<bool> seen(list.size(), false);
    int32_t largest = -1;
    for (IDOMNode i : list) {
      std::optional<int32_t> v = ParseInt32(FirstChildText(i));
      if (!v || *v >= count) return false;
      if (*v < 0) continue;
      seen[*v] = true;
      largest = std::max(largest, *v);
    }
    for (int32_t v = 0; v <= largest; ++v)
      if (!seen[v]) return false;
    return true;
  }

  static bool Remap(IDOMNode element, const TIndexMap& map) {
    IDOMNodeList children = ChildNodes(element);
    if (children.empty()) return false;
    std::optional<int32_t> v = ParseInt32(NodeValue(children[0]));
    if (!v) return false;
    if (*v < 0) return true;
    auto it = map.find(*v);
    if (it == map.end()) return false;
    SetNodeValue(children[0], std::to_string(it->second));
    return true;
  }

  static void Reset(IDOMNode engine) {
    if (IDOMNode hash = SelectSingleNode(engine, "./TrainingResults/InputColumnHash"))
      RemoveNode(hash);
  }

  static std::optional<TIndexMap> IndexMap(
      const IDOMNodeList& nodes, int32_t e,
      std::unique_ptr<TQZLogRegressionRelTermsConverterNodesTree>& tree) {
    IDOMNode engine = nodes[e];
    if (SelectSingleNode(engine, "./@__derived")) {
      if (!tree) {
        tree = std::make_unique<TQZLogRegressionRelTermsConverterNodesTree>();
        tree->Build(nodes);
      }
      const IDOMNodeList* chain = tree->Chain(e);
      if (!chain) return std::nullopt;
      for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
        if (!*it || !HasAttribute(*it, "SyncThroughColumns")) continue;
        if (GetAttribute(*it, "SyncThroughColumns") == "true") return std::nullopt;
        break;
      }
      IDOMNodeList columns = EffectiveColumns(*chain);
      if (columns.empty()) return std::nullopt;
      return ActiveColumnMap(columns);
    }
    IDOMNode source =
        SelectSingleNode(engine, "../InputSockets/Item[@Name=\"DataSource\"]/Socket/DataSource");
    if (!source || GetAttribute(source, "SyncThroughColumns") == "true") return std::nullopt;
    IDOMNodeList columns = SelectNodes(source, "./ColumnDefs/Item");
    if (columns.empty()) return std::nullopt;
    return ActiveColumnMap(columns);
  }

  static IDOMNodeList EffectiveColumns(const IDOMNodeList& chain) {
    std::map<std::string, IDOMNode> columns;
    std::unordered_map<std::string, int32_t> positions;
    int32_t count = 0;
    for (IDOMNode source : chain) {
      if (!source) continue;
      for (IDOMNode column : SelectNodes(source, "./ColumnDefs/Item")) {
        const std::string name = GetAttribute(column, "Name");
        if (!name.empty()) {
          positions[name] = count++;
          columns[name] = column;
          continue;
        }
        const std::string key = GetAttribute(column, "__baseName");
        if (GetAttribute(column, "__deleted") == "true")
          columns.erase(key);
        else if (HasAttribute(column, "UsageType"))
          columns[key] = column;
      }
    }
    std::vector<std::pair<std::string, IDOMNode>> ordered(columns.begin(), columns.end());
    auto positionOf = [&](const std::string& name) {
      auto it = positions.find(name);
      return it == positions.end() ? 0 : it->second;
    };
    std::stable_sort(ordered.begin(), ordered.end(), [&](const auto& x, const auto& y) {
      return positionOf(x.first) < positionOf(y.first);
    });
    IDOMNodeList result;
    for (auto& [name, column] : ordered) result.push_back(column);
    return result;
  }
};

// #18
class TQZConverter_TuneNorm_InvalidUsageType : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_TuneNorm_InvalidUsageType, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.2.0"; }
  std::string GetXPath() const override {
    return XsiTypedXPath(".//Socket", {"TQZTuneNormDataSourceSocket"}) +
           "//Item[@UsageType=\"utPredicted\"]";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    static constexpr std::string_view kClassifier = "70402979-7c84-456a-97b8-083a5de7543c";
    static constexpr std::string_view kRegression = "fa5d493c-b3d9-4023-b23f-c9f18e96470f";
    static constexpr std::string_view kLogRegression = "b932b077-1ddb-4d8a-9f3a-514d72b9c094";
    bool changed = false;
    for (IDOMNode column : nodes) {
      IDOMNode container = ParentElement(column);
      while (container) {
        const std::string name = NodeName(container);
        if (name == "Component" || name == "ModelComponent" || name == "InternalComponent" ||
            name == "Configuration")
          break;
        container = ParentElement(container);
      }
      if (!container) continue;
      std::string type;
      if (IDOMNode engine = FindChildElement(container, "Engine")) {
        type = GetXsiType(engine);
      } else {
        container = ParentElement(container);
        if (container) {
          auto any = [&](std::string_view guid) {
            for (const char* a :
                 {"VendorGuid", "OriginalVendorGuid", "OriginalComponentVendorGuid"})
              if (GetAttribute(container, a) == guid) return true;
            return false;
          };
          if (any(kClassifier))
            type = "TQZClassifierNeuralNetEngine";
          else if (any(kRegression))
            type = "TQZRegressionNeuralNetEngine";
          else if (any(kLogRegression))
            type = "TQZLogRegressionEngine";
        }
      }
      const std::string kind = GetAttribute(column, "DataKind");
      const std::string dataType = GetAttribute(column, "DataType");
      bool keep = true;
      if (type == "TQZClassifierNeuralNetEngine" || type == "TQZLogRegressionEngine")
        keep = kind == "dkDiscrete";
      else if (type == "TQZRegressionNeuralNetEngine")
        keep = (dataType == "dtFloat" || dataType == "dtInteger") && kind == "dkContinuous";
      if (keep) continue;
      RemoveAttribute(column, "UsageType");
      IDOMNode owner = ParentElement(container);
      OwnedException message =
          NodeName(container) == "Component"
              ? CreateNamedSenderErrorFmt(
                    ClassType(),
                    "Usage type of the \"Output\" field near \"%s\" column of \"%s\" node was "
                    "moved to the \"Not defined\" field",
                    {GetAttribute(column, "DisplayName"), GetAttribute(owner, "DisplayName")})
              : CreateNamedSenderErrorFmt(
                    ClassType(),
                    "Usage type of the \"Output\" field near \"%s\" column of derived component "
                    "\"%s\" was moved to the \"Unspecified\" field",
                    {GetAttribute(column, "DisplayName"), GetAttribute(owner, "Caption")});
      QueueOrRaise(*message, false);
      changed = true;
    }
    return changed;
  }
};

// #19
class TQZConverter_BrowseView_Numbers : public TQZComponentXPathXmlStreamCompatConverterV2 {
  QZ_CLASS(TQZConverter_BrowseView_Numbers, TQZComponentXPathXmlStreamCompatConverterV2)

 public:
  std::string GetVersion() const override { return "6.2.0"; }
  std::string GetComponentVendorGuid() const override {
    return "e6ed8484-b292-4534-a136-fd82df5cc01c";
  }
  std::string GetComponentXPath() const override {
    return "Engine/Options[@NumbersWidth or @ShowNumbers]";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode options : nodes) {
      RemoveAttribute(options, "NumbersWidth");
      if (HasAttribute(options, "ShowNumbers"))
        RenameAttribute(options, "ShowNumbers", "ShowRowNo");
    }
    return true;
  }
};

}  // namespace

void RegisterFirstConverterSeries(TQZConverterRegistrations& r) {
  r.Add<TQZConverter_ColUnionData_SocketJoinedDataSource>();
  r.Add<TQZConverter_WSDLClient_Authorization>();
  r.Add<TQZConverter_CubeView>();
  r.Add<TQZConverter_UsageType_Unused>();
  r.Add<TQZConverter_ChartView_AxisType>();
  r.Add<TQZConverter_FactorAnalysis_FactorMatrix>();
  r.Add<TQZConverter_Statistics_UniqueValuesClassNames>();
  r.Add<TQZConverter_Clusterization_Norm>();
  r.Add<TQZConverter_Clusterization_RandSeed>();
  r.Add<TQZConverter_RegressionNeuralNet_SummarySocket>();
  r.Add<TQZConverter_ClassifierNeuralNet_SummarySocket>();
  r.Add<TQZConverter_AssnRules_VariantArray>();
  r.Add<TQZConverter_ModelNodeLayout_WidthAndHeight>();
  r.Add<TQZConverter_CoarseClasses_UsageType>();
  r.Add<TQZConverter_LogRegression_RegressionResults>();
  r.Add<TQZConverter_LogRegression_RegressionDerivedAtomic>();
  r.Add<TQZConverter_LogRegression_RelativeTerms>();
  r.Add<TQZConverter_TuneNorm_InvalidUsageType>();
  r.Add<TQZConverter_BrowseView_Numbers>();
}

}  // namespace qz
