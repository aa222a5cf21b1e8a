// Converters of the stored forms changed from 6.5.0-alpha to 7.2.0-alpha.3: chart series
// identifiers and themes, database clients and passwords, slug names of imports, regression
// statistics options, derived vendors of execute-node and loop components, random seeds, REST
// client links, model item layouts, cube chart measures and the removal of obsolete options.
#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "converters/converter_helpers.h"
#include "converters/converters_module.h"
#include "converters/xml_converter.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/platform/sysutils.h"
#include "core/text/number_text.h"
#include "core/values/name_guid.h"

namespace qz {

namespace {

// ---------------------------------------------------------------------------------------
// Chart view.

class TQZConverter_ChartView_SerieID : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_ChartView_SerieID, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.5.0-alpha"; }
  std::string GetXPath() const override { return ".//Series/Item[Color[@Color]]"; }
  // Works in two passes, because the numbers for the ordinary colours start after the largest
  // identifier found among the system colours, and that is known only once the whole selection has
  // been seen.
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    // Series with a system colour (a negative value) keep the identifier held in its low
    // word; the others are numbered after the largest of those.
    int32_t largest = -1;
    // Series set aside keep their order in the selection, so their new numbers rise in that order.
    // With no system colours, largest is still -1 and the numbering starts at 0.
    IDOMNodeList aside;
    for (IDOMNode series : nodes) {
      const int32_t color = StrToInt(GetAttribute(FindChildElement(series, "Color"), "Color"));
      if (color < 0) {
        // Masking the negative number keeps its low 16 bits. For example, -16777211 is 0xFF000005
        // in 32 bits, so the series gets identifier 5.
        const int32_t id = color & 0xFFFF;
        SetAttribute(series, "SerieID", std::to_string(id));
        largest = std::max(largest, id);
      } else {
        aside.push_back(series);
      }
    }
    // The pre-increment makes the first number one above the largest kept identifier: with kept
    // identifiers 2 and 5, the ordinary series become 6, 7 and so on.
    for (IDOMNode series : aside) SetAttribute(series, "SerieID", std::to_string(++largest));
    return true;
  }
};

// Rewrites the stored enumeration name of a theme as a plain theme name. The default theme becomes
// an empty string, and the attribute itself stays in place. Other names lose their first three
// characters, whatever those are. The std::min keeps the start position within the string, since
// substr throws std::out_of_range when it starts past the end, so a value shorter than three
// characters becomes empty too.
class TQZConverter_ChartView_Theme : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_ChartView_Theme, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.5.0-alpha"; }
  std::string GetXPath() const override { return ".//Parameters[@Theme]"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode parameters : nodes) {
      const std::string theme = GetAttribute(parameters, "Theme");
      // "cthDefault" -> "", "cthDark" -> "Dark".
      SetAttribute(
          parameters, "Theme",
          theme == "cthDefault" ? std::string() : theme.substr(std::min<size_t>(3, theme.size())));
    }
    return true;
  }
};

// ---------------------------------------------------------------------------------------
// Database connections and imports.

class TQZConverter_MsSQLOleDbUniDACDB_DBClient : public TQZSetAttributeConverter {
  // ConvertNodes is not overridden here, so this class supplies just the selection and the
  // attribute pair, and the base class acts on them. The converters that follow this pattern
  // differ only in those overrides.
  QZ_CLASS(TQZConverter_MsSQLOleDbUniDACDB_DBClient, TQZSetAttributeConverter)

 public:
  std::string GetVersion() const override { return "6.5.0-alpha"; }
  std::string GetXPath() const override {
    return XsiTypedXPath(".//Database", {"TQZMsSQLOleDbUniDACDatabase"});
  }

 protected:
  std::string_view AttributeName() const override { return "DBClient"; }
  std::string_view AttributeValue() const override { return "mcAuto"; }
};

// Imports that name their output columns by slugs from now on keep the names they had.
class TQZConverter_SlugNames : public TQZSetAttributeConverter {
  // Holds the version and the attribute pair shared by the import converters below. It gives no
  // XPath, so each derived class has to name the engine type it applies to, and this class itself
  // is not registered.
  QZ_CLASS(TQZConverter_SlugNames, TQZSetAttributeConverter)

 public:
  std::string GetVersion() const override { return "6.5.0-alpha"; }

 protected:
  std::string_view AttributeName() const override { return "SlugNames"; }
  std::string_view AttributeValue() const override { return "false"; }
};

class TQZConverter_1Cv8QueryImport_SlugNames : public TQZConverter_SlugNames {
  QZ_CLASS(TQZConverter_1Cv8QueryImport_SlugNames, TQZConverter_SlugNames)

 public:
  std::string GetXPath() const override { return EngineOfTypeXPath("TQZ1Cv8QueryImport"); }
};

class TQZConverter_DBImport_SlugNames : public TQZConverter_SlugNames {
  QZ_CLASS(TQZConverter_DBImport_SlugNames, TQZConverter_SlugNames)

 public:
  std::string GetXPath() const override { return EngineOfTypeXPath("TQZDBImport"); }
};

class TQZConverter_ImportXML_SlugNames : public TQZConverter_SlugNames {
  QZ_CLASS(TQZConverter_ImportXML_SlugNames, TQZConverter_SlugNames)

 public:
  std::string GetXPath() const override { return EngineOfTypeXPath("TQZImportXML"); }
};

class TQZConverter_ExtractXML_SlugNames : public TQZConverter_SlugNames {
  QZ_CLASS(TQZConverter_ExtractXML_SlugNames, TQZConverter_SlugNames)

 public:
  std::string GetXPath() const override { return EngineOfTypeXPath("TQZExtractXMLEngine"); }
};

class TQZConverter_WSDLClient_SlugNames : public TQZConverter_SlugNames {
  QZ_CLASS(TQZConverter_WSDLClient_SlugNames, TQZConverter_SlugNames)

 public:
  std::string GetXPath() const override { return EngineOfTypeXPath("TQZWSDLClient"); }
};

class TQZConverter_CrossTab_SlugNames : public TQZConverter_SlugNames {
  QZ_CLASS(TQZConverter_CrossTab_SlugNames, TQZConverter_SlugNames)

 public:
  std::string GetXPath() const override { return EngineOfTypeXPath("TQZCrossTabEngine"); }
};

// ---------------------------------------------------------------------------------------
// Regression statistics options.

class TQZConverter_Regression_PredictionIntervalNeeded : public TQZXPathXmlStreamCompatConverter {
  // The selection joins three kinds of node that hold the dropped option: statistics parameters,
  // the tree nodes of training results, and saved property bindings. For the first two an
  // attribute goes and the element stays, while a binding is removed whole, because it has nothing
  // left to bind to.
  QZ_CLASS(TQZConverter_Regression_PredictionIntervalNeeded, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.5.0-alpha.1"; }
  std::string GetXPath() const override {
    // The starts-with test also takes bindings whose path goes on after the option's name, not
    // just an exact match.
    return ".//StatisticsParams[@PredictionIntervalNeeded]|.//TrainingResults/"
           "TreeNodes[@BoundsNeeded]|.//PropertyBindSavers/"
           "Item[starts-with(@PropertyPath,'PredictionIntervalNeeded')]";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    // Nodes are removed while the selection is being walked, so the walk goes by index through a
    // live selection, and removals go through that selection instead of straight to the tree. An
    // entry may be null by the time it is reached and is then skipped. The other converters that
    // use TLiveSelection follow the same pattern.
    TLiveSelection selection(nodes);
    for (size_t i = 0; i < selection.Count(); ++i) {
      IDOMNode n = selection.Node(i);
      if (!n) continue;
      // The element name tells which part of the XPath union matched. A new alternative in the
      // XPath needs its own branch here, or it falls into the last one and the whole element is
      // deleted.
      const std::string name = NodeName(n);
      if (name == "StatisticsParams")
        RemoveAttribute(n, "PredictionIntervalNeeded");
      else if (name == "TreeNodes")
        RemoveAttribute(n, "BoundsNeeded");
      else
        selection.Remove(n);
    }
    return true;
  }
};

// Does for StatisticsMode what the converter above does for PredictionIntervalNeeded: the
// attribute is taken off the parameters, and saved bindings whose path starts with that name are
// removed.
class TQZConverter_Regression_StatisticsMode : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_Regression_StatisticsMode, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.5.0-alpha.1"; }
  std::string GetXPath() const override {
    return ".//StatisticsParams[@StatisticsMode]|.//PropertyBindSavers/"
           "Item[starts-with(@PropertyPath,'StatisticsMode')]";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    TLiveSelection selection(nodes);
    for (size_t i = 0; i < selection.Count(); ++i) {
      IDOMNode n = selection.Node(i);
      if (!n) continue;
      // Whatever is not a StatisticsParams element can only be a binding Item here, since the
      // XPath has just these two alternatives.
      if (NodeName(n) == "StatisticsParams")
        RemoveAttribute(n, "StatisticsMode");
      else
        selection.Remove(n);
    }
    return true;
  }
};

// ---------------------------------------------------------------------------------------
// Chart view series types that no longer exist.

class ChartView_OHLC_Remove : public TQZRemoveElementsConverter {
  // Whole series items are dropped, not changed to another type. The match is on the stored Series
  // value, so series of other types in the same list stay as they are.
  QZ_CLASS(ChartView_OHLC_Remove, TQZRemoveElementsConverter)

 public:
  std::string GetVersion() const override { return "6.5.0-alpha.1"; }
  std::string GetXPath() const override {
    return R"x(.//Parameters/Series/Item[@Series="ctCandleStick" or @Series="ctOHLC"])x";
  }
};

// Removes the column links of the kinds "lkOpen" and "lkClose". Links may sit at any depth below
// Parameters, hence the double slash, whereas the series converter above looks at direct children.
class ChartView_OHLC_Links_Remove : public TQZRemoveElementsConverter {
  QZ_CLASS(ChartView_OHLC_Links_Remove, TQZRemoveElementsConverter)

 public:
  std::string GetVersion() const override { return "6.5.0-alpha.1"; }
  std::string GetXPath() const override {
    return R"x(.//Parameters//Links/Item[@LinkKind="lkOpen" or @LinkKind="lkClose"])x";
  }
};

// ---------------------------------------------------------------------------------------
// Derived vendors of execute-node and loop components.

class TQZConverter_DerivedVendor_Targets : public TQZSetAttributeConverter {
  QZ_CLASS(TQZConverter_DerivedVendor_Targets, TQZSetAttributeConverter)

 public:
  std::string GetVersion() const override { return "6.5.0-alpha.1"; }
  // The predicate tests whether the attribute is present, not its value: a vendor that carries
  // __derived at all is left alone, whatever the attribute says.
  std::string GetXPath() const override { return ".//Vendor[not(@__derived)]"; }

 protected:
  std::string_view AttributeName() const override { return "Targets"; }
  std::string_view AttributeValue() const override { return "ctDerivedNode"; }
};

class TQZConverter_ConnectionDerivedVendor_IsAutoGeneratedVendor : public TQZSetAttributeConverter {
  QZ_CLASS(TQZConverter_ConnectionDerivedVendor_IsAutoGeneratedVendor, TQZSetAttributeConverter)

 public:
  std::string GetVersion() const override { return "6.5.0-alpha.1"; }
  std::string GetXPath() const override {
    // Narrows the selection to sealed vendors. Both conditions must hold, so a vendor without
    // IsSealedVendor, or with any value other than "true", gets no mark.
    return R"x(.//Vendor[not(@__derived) and @IsSealedVendor="true"])x";
  }

 protected:
  std::string_view AttributeName() const override { return "IsAutoGeneratedVendor"; }
  std::string_view AttributeValue() const override { return "true"; }
};

constexpr TQZMessage<1> SDerivedComponentOfPublishedNode =
    "Derived component created by the published \"%s\" node";

// A node is public when it is marked so and no enclosing derived-vendor definition or
// non-public enclosing node hides it.
bool IsPublicNode(IDOMNode node) {
  // Climbs one enclosing node at a time and applies the same test at every level. For example, an
  // "mvPublic" node inside a node without a Visibility attribute is not public, because the second
  // round reads an empty string there.
  for (IDOMNode current = node; current;) {
    const std::string visibility = GetAttribute(current, "Visibility");
    if (visibility != "mvPublic" && visibility != "mvPublished") return false;
    IDOMNode enclosing = nullptr;
    // Finds the nearest ancestor that is itself a workflow node, that is, an Item directly under
    // Nodes. Items of other lists are passed over. A Vendor met on the way ends the search with
    // false.
    for (IDOMNode p = ParentElement(current); p && !enclosing; p = ParentElement(p)) {
      const std::string name = NodeName(p);
      if (name == "Vendor") return false;
      if (name == "Item" && NodeName(ParentElement(p)) == "Nodes") enclosing = p;
    }
    // No enclosing node is left and every level passed the test, so nothing hides the node.
    if (!enclosing) return true;
    current = enclosing;
  }
  return true;
}

// Turns nodes that were addressed directly into vendors that components refer to. ConvertNodes
// first moves the reference of each component to ReferencedVendorGuid and collects the
// identifiers, then AddVendor builds an entry in the unit's Vendors element for the nodes that
// need one. The new vendors carry no __derived attribute and so match the selection of
// TQZConverter_DerivedVendor_Targets, which would replace their Targets value if it ran later; the
// two are registered in the order that avoids this.
class TQZConverter_ExecNode_DerivedVendor
    : public TQZConverterMarkers<TQZXPathXmlStreamCompatConverter, IQZOverallCompatConverter> {
  QZ_CLASS(TQZConverter_ExecNode_DerivedVendor, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.5.0-alpha.1"; }
  // Components and units arrive in one mixed list, and both loops below filter it by element name.
  // "//Unit" searches from the document root, while the other two alternatives search below the
  // context node.
  std::string GetXPath() const override {
    return XsiTypedXPath(".//Component", {"TQZExecNodeComponent", "TQZLoopComponent"}) +
           " | //Unit | .//ModelUnit";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    bool changed = false;
    std::set<std::string> referenced;
    // References: execute-node and loop components refer to a vendor from now on.
    for (IDOMNode n : nodes) {
      if (NodeName(n) != "Component") continue;
      const std::string id = GetAttribute(n, "GlobalNodeID");
      // A component that refers to no node has nothing to move and does not count as a change.
      if (id.empty()) continue;
      RemoveAttribute(n, "GlobalNodeID");
      SetAttribute(n, "ReferencedVendorGuid", id);
      referenced.insert(id);
      changed = true;
    }
    // Vendors: every referenced or public node of a workflow gets a derived vendor.
    for (IDOMNode unit : nodes) {
      const std::string unitName = NodeName(unit);
      if (unitName != "Unit" && unitName != "ModelUnit") continue;
      for (IDOMNode node : SelectNodes(unit, "./WorkFlow/Nodes/Item"))
        changed = AddVendor(unit, node, referenced) || changed;
    }
    return changed;
  }

 private:
  bool AddVendor(IDOMNode unit, IDOMNode node, const std::set<std::string>& referencedIds) const {
    // A node that overrides a base node carries no Guid of its own but the base's identifier in
    // __baseGuid. From here on, guid therefore means the base's identifier for such a node.
    std::string guid = GetAttribute(node, "Guid");
    if (guid.empty()) guid = GetAttribute(node, "__baseGuid");
    // Components refer to a node by GlobalNodeID, and a node without one is known by its guid.
    // This is the value looked up among the collected references.
    std::string id = GetAttribute(node, "GlobalNodeID");
    if (id.empty()) id = guid;
    const bool referenced = referencedIds.count(id) != 0;
    if (!referenced && !IsPublicNode(node)) return false;

    // Decides whether the new entry overrides an entry of the base or stands alone. It is an
    // override if the node has its own identifier and the base is referenced under guid as well,
    // or if the base node is not found in this document. Otherwise the entry is written as an
    // independent one with its own Guid.
    bool derived = false;
    IDOMNode base = nullptr;
    if (GetAttribute(node, "__derived") == "true") {
      derived = id != guid && referencedIds.count(guid) != 0;
      // The base node's identifier is compared as a value, never spliced into the XPath.
      base = SelectSingleNode(RootElementOf(node),
                              ".//WorkFlow/Nodes/Item[not(@__derived) and @Guid=$guid]",
                              {{"guid", guid}});
      if (!base) derived = true;
    }
    // Reads a setting of the node and falls back on the base node, since a derived node may store
    // only what differs. An empty value cannot be told from an absent one, so it also yields the
    // base's value.
    auto lookup = [&](std::string_view name) {
      std::string value = GetAttribute(node, name);
      if (value.empty() && base) value = GetAttribute(base, name);
      return value;
    };
    // Checked before anything is created, so that a sealed node does not leave an empty Vendors
    // element behind.
    if (lookup("IsSealedVendor") == "true") return false;

    IDOMNode vendors = FindChildElement(unit, "Vendors");
    if (!vendors) {
      vendors = CreateElement(unit, "Vendors");
      AppendChild(unit, vendors);
    }
    IDOMNode entry = CreateElement(unit, "Item");
    // One derived entry is enough to mark the shared Vendors element as derived; entries added
    // later do not take the mark away.
    if (derived) {
      SetAttribute(vendors, "__derived", "true");
      SetAttribute(entry, "__derived", "true");
      SetAttribute(entry, "__baseGuid", guid);
    } else {
      SetAttribute(entry, "Guid", guid);
    }
    bool published = false;
    std::string visibility = lookup("Visibility");
    // The published state is folded into "mvPublic" for the vendor. The flag remembers it, because
    // the caption and the hint below still depend on it.
    if (visibility == "mvPublished") {
      visibility = "mvPublic";
      published = true;
    }
    // Visibility can be empty only for a node that got here by being referenced, since
    // IsPublicNode turns down a node without one. The entry then goes without the attribute.
    if (!visibility.empty()) SetAttribute(entry, "Visibility", visibility);
    AppendChild(vendors, entry);

    IDOMNode vendor = CreateElement(unit, "Vendor");
    const std::string vendorGuid = lookup("VendorGuid");
    if (!vendorGuid.empty()) SetAttribute(vendor, "BaseComponentVendorGuid", vendorGuid);
    // Without a recorded original vendor, the node's direct vendor counts as the original too.
    // With VendorGuid "A" and no OriginalVendorGuid, both attributes of the new vendor are "A";
    // with neither, both are left out.
    std::string originalGuid = lookup("OriginalVendorGuid");
    if (originalGuid.empty()) originalGuid = vendorGuid;
    if (!originalGuid.empty()) SetAttribute(vendor, "OriginalComponentVendorGuid", originalGuid);
    SetAttribute(vendor, "BaseNodeGuid", guid);
    std::string caption = lookup("DisplayName");
    if (caption.empty()) caption = lookup("Name");
    if (!caption.empty()) {
      // A reference takes precedence over publication: a node "Load" that is both referenced and
      // published gets the plain caption "Load" and no hint. Published but unreferenced, it gets
      // "Load (published node)" and a hint; merely public, "Load (public node)".
      if (referenced) {
        SetAttribute(vendor, "Caption", caption);
      } else if (published) {
        SetAttribute(vendor, "Caption", caption + " (published node)");
        QueueOrRaise(*CreateNamedSenderErrorFmt(ClassType(), SDerivedComponentOfPublishedNode,
                                                {caption}, etHint),
                     false);
      } else {
        SetAttribute(vendor, "Caption", caption + " (public node)");
      }
    }
    // Both marks are written for every vendor built here, whichever way the node qualified.
    SetAttribute(vendor, "Targets", "ctExecNode");
    SetAttribute(vendor, "IsAutoGeneratedVendor", "true");
    AppendChild(entry, vendor);
    return true;
  }
};

// ---------------------------------------------------------------------------------------
// Random seeds: a seed is kept in a "Random" element and is never negative.

class TQZConverter_RandSeed_Base : public TQZXPathXmlStreamCompatConverter {
  // Common ground of the seed converters: the version, and the rule that makes a stored seed
  // non-negative. The derived classes either drop the seed or move it into a Random element.
  QZ_CLASS(TQZConverter_RandSeed_Base, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.6.0-alpha"; }

 protected:
  static std::string NormalizeSeed(const std::string& seed) {
    // Works on the text, so a seed is not parsed and a non-negative one comes back unchanged: "-5"
    // gives "5", "17" stays "17", and an empty string is returned before its first character is
    // read.
    if (seed.empty() || seed[0] != '-') return seed;
    // The smallest 32-bit integer has no positive counterpart in that type (2147483648 is one too
    // many), so it is mapped to the largest value instead of just losing its sign.
    if (seed == "-2147483648") return "2147483647";
    return seed.substr(1);
  }
};

// Drops the seed without a replacement. The derived classes supply the selection, and their XPaths
// ask for the attribute, so each selected node has one to remove.
class TQZConverter_RandSeed_AttributeRemove : public TQZConverter_RandSeed_Base {
  QZ_CLASS(TQZConverter_RandSeed_AttributeRemove, TQZConverter_RandSeed_Base)

 public:
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes) RemoveAttribute(n, "RandSeed");
    return true;
  }
};

class TQZConverter_Binning_RandSeedRemove : public TQZConverter_RandSeed_AttributeRemove {
  QZ_CLASS(TQZConverter_Binning_RandSeedRemove, TQZConverter_RandSeed_AttributeRemove)

 public:
  std::string GetXPath() const override { return ".//MethodSettings[@RandSeed]"; }
};

// Its engines also match the ".//Engine[@RandSeed]" selection of
// TQZConverter_Engine_RandSeed_To_RandomElement. This converter is registered first, so the
// attribute is gone by then and no Random element is made for them.
class TQZConverter_ImportExcel_RandSeedRemove : public TQZConverter_RandSeed_AttributeRemove {
  QZ_CLASS(TQZConverter_ImportExcel_RandSeedRemove, TQZConverter_RandSeed_AttributeRemove)

 public:
  std::string GetXPath() const override {
    return EngineOfTypeXPath("TQZImportExcelFileEngine", " and @RandSeed");
  }
};

// Replaces the RandomConfiguration child of an engine by a Random child with the same two
// settings. For example, RandSeed "-7" with AlwaysRandomize "true" becomes a Random element with
// "7" and "true".
class TQZConverter_RandomContainer_To_Random : public TQZConverter_RandSeed_Base {
  QZ_CLASS(TQZConverter_RandomContainer_To_Random, TQZConverter_RandSeed_Base)

 public:
  std::string GetXPath() const override { return ".//Engine[RandomConfiguration]"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    TLiveSelection selection(nodes);
    for (size_t i = 0; i < selection.Count(); ++i) {
      IDOMNode engine = selection.Node(i);
      if (!engine) continue;
      // Forecast engines, in either of the two type spellings, lose the old element and get no new
      // one.
      const std::string type = GetXsiType(engine);
      const bool forecast =
          type == "TQZForecastEngine" || type == "TQZForecastEngine.DerivedSchemeType";
      IDOMNode configuration = FindChildElement(engine, "RandomConfiguration");
      // Both values are read before the element is removed, as it is not to be used after that.
      const std::string seed = GetAttribute(configuration, "RandSeed");
      const std::string always = GetAttribute(configuration, "AlwaysRandomize");
      selection.Remove(configuration);
      // With no setting stored there is nothing to carry over, so no empty Random element is left
      // in the engine.
      if (forecast || (seed.empty() && always.empty())) continue;
      IDOMNode random = CreateElement(engine, "Random");
      if (!seed.empty()) SetAttribute(random, "RandSeed", NormalizeSeed(seed));
      if (!always.empty()) SetAttribute(random, "AlwaysRandomize", always);
      AppendChild(engine, random);
    }
    return true;
  }
};

// Handles engines that kept the seed as their own attribute. A seed of "-12" ends up as RandSeed
// "12" in a new Random child, and AlwaysRandomize is not written because the old form held no such
// setting here.
class TQZConverter_Engine_RandSeed_To_RandomElement : public TQZConverter_RandSeed_Base {
  QZ_CLASS(TQZConverter_Engine_RandSeed_To_RandomElement, TQZConverter_RandSeed_Base)

 public:
  std::string GetXPath() const override { return ".//Engine[@RandSeed]"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode engine : nodes) {
      const std::string seed = GetAttribute(engine, "RandSeed");
      RemoveAttribute(engine, "RandSeed");
      IDOMNode random = CreateElement(engine, "Random");
      SetAttribute(random, "RandSeed", NormalizeSeed(seed));
      AppendChild(engine, random);
    }
    return true;
  }
};

// ---------------------------------------------------------------------------------------
// REST client.

// Replaces every occurrence of from in text by to.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty: it would match at every position
  // and the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Turns the mappings of input columns to request nodes into a flat list of parameter links, each
// with a name and a column. It has to run before TQZConverter_RESTClient_WSDLClientBase_Cleaner,
// which deletes InputColumnsMapping, and is registered ahead of it.
class TQZConverter_RESTClient_Links : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_RESTClient_Links, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.6.0-alpha"; }
  std::string GetXPath() const override {
    // The extra condition lets through only engines with at least one Mapping, so the search for
    // InputColumnsMapping below finds its element and an engine with no mappings gets no empty
    // link list.
    return EngineOfTypeXPath("TQZRESTClient", " and InputColumnsMapping/Mapping");
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    TLiveSelection selection(nodes);
    for (size_t i = 0; i < selection.Count(); ++i) {
      IDOMNode engine = selection.Node(i);
      if (!engine) continue;
      IDOMNode mapping = nullptr;
      for (IDOMNode child : ChildNodes(engine))
        if (NodeName(child) == "InputColumnsMapping") {
          mapping = child;
          break;
        }
      IDOMNode links = CreateElement(engine, "RequestParamLinks");
      AppendChild(engine, links);
      const IDOMNodeList mappings = ChildNodes(mapping);
      // Declared outside the loop because the last name and column are needed after it, for the
      // test on a single mapping.
      std::string lastName, lastColumn;
      for (IDOMNode m : mappings) {
        const std::string path = GetAttribute(m, "NodePath");
        // Only the last step of the path names the parameter; a path without a slash is used
        // whole. A last step of U+02BC, "0024", "top" becomes "$top". The searched literal is
        // written in two pieces because a hex escape takes in all hex digits that follow it, so
        // "0024" must not directly follow \xBC.
        const size_t slash = path.rfind('/');
        // Stored node names escape "$" as U+02BC followed by its code.
        lastName = ReplaceAll(slash == std::string::npos ? path : path.substr(slash + 1),
                              "\xCA\xBC"
                              "0024",
                              "$");
        lastColumn = GetAttribute(m, "ColumnName");
        IDOMNode link = CreateElement(engine, "Item");
        SetAttribute(link, "Name", lastName);
        SetAttribute(link, "ColumnName", lastColumn);
        AppendChild(links, link);
      }
      // One lone mapping to a node called "request" means that the column supplies the whole
      // message body, so it is recorded as such on the engine. The link for it stays in the list
      // as well.
      if (mappings.size() == 1 && lastName == "request")
        SetAttribute(engine, "MessageBodyColumn", lastColumn);
      selection.Remove(mapping);
    }
    return true;
  }
};

// Strips REST client engines of the settings that belong to WSDL operations. It takes every engine
// of the type, not only those that have such settings, and therefore tracks whether it really
// removed something.
class TQZConverter_RESTClient_WSDLClientBase_Cleaner : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_RESTClient_WSDLClientBase_Cleaner, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.6.0-alpha"; }
  std::string GetXPath() const override { return EngineOfTypeXPath("TQZRESTClient"); }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    static constexpr std::array<std::string_view, 4> kAttributes = {
        "ServiceName", "PortName", "OperationSignature", "S_SpecifyTimeZone"};
    static constexpr std::array<std::string_view, 3> kChildren = {
        "InputColumnsMapping", "RequestProcessor", "WSDLOperationMapping"};
    bool changed = false;
    TLiveSelection selection(nodes);
    for (size_t i = 0; i < selection.Count(); ++i) {
      IDOMNode engine = selection.Node(i);
      if (!engine) continue;
      for (std::string_view name : kAttributes)
        if (HasAttribute(engine, name)) {
          RemoveAttribute(engine, name);
          changed = true;
        }
      // The children are collected before any is removed, so the walk does not depend on the
      // sibling links of nodes that are being taken out.
      IDOMNodeList children = ChildElements(engine);
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        const std::string name = NodeName(*it);
        if (std::find(kChildren.begin(), kChildren.end(), name) == kChildren.end()) continue;
        selection.Remove(*it);
        changed = true;
      }
    }
    return changed;
  }
};

// ---------------------------------------------------------------------------------------
// Published nodes, text export, typed lists, Python.

constexpr TQZMessage<1> SReplyFormatChanged =
    "%s node was published in Tavrelo 6.2.5 or earlier version. Format of reply messages will "
    "be changed for this node when calling via SOAP service.";

class TQZConverter_ModelNode_RemoveWrapWebServiceResult : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_ModelNode_RemoveWrapWebServiceResult, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.6.0-alpha"; }
  std::string GetXPath() const override { return ".//Item[@WrapWebServiceResult]"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode item : nodes) {
      // Only nodes that had the option switched on will answer differently from now on, so only
      // they get a hint. The attribute is removed for the other values too.
      if (GetAttribute(item, "WrapWebServiceResult") == "true")
        QueueOrRaise(*CreateNamedSenderErrorFmt(ClassType(), SReplyFormatChanged,
                                                {GetAttribute(item, "Name")}, etHint),
                     false);
      RemoveAttribute(item, "WrapWebServiceResult");
    }
    return true;
  }
};

class TQZConverter_ExportTextFile_LineEnding_WriteBOM : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_ExportTextFile_LineEnding_WriteBOM, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "6.6.0-alpha"; }
  std::string GetXPath() const override {
    // The type attribute is matched by local name and namespace, so the prefix used in the
    // document does not matter. The value must be exactly this type name; longer names that begin
    // with it are not selected.
    return R"x(.//Engine[@*[local-name()="type" and namespace-uri()="http://www.w3.org/2001/XMLSchema-instance" and string(.)="TQZExportTextFile"]])x";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode engine : nodes) {
      // Both settings are written without looking at earlier values, so each selected engine ends
      // up with the same pair.
      SetAttribute(engine, "WriteBOM", "true");
      SetAttribute(engine, "LineEnding", "leCRLF");
    }
    return true;
  }
};

class TQZConverter_RestClient_CheckHttpStatusCode_Remove : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_RestClient_CheckHttpStatusCode_Remove, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "7.0.0-beta"; }
  // There is no condition on the engine type: any engine that carries the attribute loses it. The
  // leading "//" searches from the document root, not from the context node.
  std::string GetXPath() const override { return "//Engine[@CheckHttpStatusCode]"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode engine : nodes) RemoveAttribute(engine, "CheckHttpStatusCode");
    return true;
  }
};

// Marks stored lists of strings and variants as unsorted. The selection goes by the type of the
// Values element, so lists of other types are not touched.
class TQZConverter_TypedLists_Sorted : public TQZSetAttributeConverter {
  QZ_CLASS(TQZConverter_TypedLists_Sorted, TQZSetAttributeConverter)

 public:
  std::string GetVersion() const override { return "7.0.0-beta"; }
  std::string GetXPath() const override {
    return XsiTypedXPath(".//Values", {"TQZStringTypedList", "TQZVariantTypedList"});
  }

 protected:
  std::string_view AttributeName() const override { return "Sorted"; }
  std::string_view AttributeValue() const override { return "false"; }
};

class TQZConverter_Python_UseSeparateProcess : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_Python_UseSeparateProcess, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "7.0.0-beta"; }
  std::string GetXPath() const override {
    return R"x(.//Engine[@*[local-name()="type" and namespace-uri()="http://www.w3.org/2001/XMLSchema-instance" and string(.)="TQZPythonEngine"]])x";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode engine : nodes) {
      // The presence of the old attribute decides, not its value. An engine that has it just loses
      // it and gets nothing in exchange; an engine without it gets an explicit UseSeparateProcess
      // "false".
      if (HasAttribute(engine, "UseExternalProcess"))
        RemoveAttribute(engine, "UseExternalProcess");
      else
        SetAttribute(engine, "UseSeparateProcess", "false");
    }
    return true;
  }
};

// ---------------------------------------------------------------------------------------
// Settings that are read differently now: the part is written back in the current form.

class TQZConverter_GroupData_Mode : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_GroupData_Mode, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "7.1.0-alpha"; }
  std::string GetXPath() const override { return ".//Extension[@GroupFunctions]"; }
  // Changes no node: the result alone says that the part has to be written back, and one matching
  // list is enough to stop the search.
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    // A list whose last function is "gdStdDev" or a later one: its functions were numbered
    // before "gdMode" was added.
    for (IDOMNode extension : nodes) {
      const std::string functions = GetAttribute(extension, "GroupFunctions");
      // Only the end of the list is examined. A list ending in "gdStdDev" matches on its final
      // "v"; one ending in "gdCount" ends in "t" but is excluded by the "dCount" test. An empty
      // list matches nothing.
      if (functions.ends_with('v') || functions.ends_with('y') ||
          (functions.ends_with('t') && !functions.ends_with("dCount")))
        return true;
    }
    return false;
  }
};

class TQZConverter_VarType_UString : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_VarType_UString, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "7.2.0-alpha"; }
  std::string GetXPath() const override {
    // Selects attributes, not elements. The name is either VarType itself or contains ".VarType"
    // after some prefix, and the value must be one of the two string types that are merged into
    // "vrtString".
    return R"x(.//@*[(name()="VarType" or contains(name(), ".VarType")) and (.="vrtUString" or .="vrtOleStr")])x";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    // The selected nodes are the attributes themselves, so the value is set on the node directly,
    // without going through the owning element.
    for (IDOMNode attribute : nodes) SetNodeValue(attribute, "vrtString");
    return true;
  }
};

class TQZConverter_DBExport_ExportType : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_DBExport_ExportType, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "7.2.0-alpha.2"; }
  std::string GetXPath() const override { return ".//@ExportType"; }
  // Reports a change without making one, so a part with an ExportType attribute anywhere counts as
  // converted and is written back in the current form.
  bool ConvertNodes(const IDOMNodeList& /*nodes*/) const override { return true; }
};

class TQZConverter_CompositeColumnNames : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_CompositeColumnNames, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "7.2.0-alpha.2"; }
  std::string GetXPath() const override {
    return XsiTypedXPath(".//Engine", {"TQZImportXML", "TQZExtractXMLEngine", "TQZWSDLClient",
                                       "TQZTreeToDataEngine"});
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode engine : nodes) {
      // Three cases follow from the old value. Absent: only the separator "|" is written. "true":
      // CompositeDisplayNames "true" and the separator. "false": CompositeDisplayNames "false" and
      // no separator.
      const std::string names = GetAttribute(engine, "CompositeColumnNames");
      RemoveAttribute(engine, "CompositeColumnNames");
      if (!names.empty()) SetAttribute(engine, "CompositeDisplayNames", names);
      if (names != "false") SetAttribute(engine, "CompositeDisplayNameSeparator", "|");
    }
    return true;
  }
};

// ---------------------------------------------------------------------------------------
// Layout of workflow items.

class TQZConverter_ModelItems_Layout : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_ModelItems_Layout, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "7.2.0-alpha.3"; }
  std::string GetXPath() const override {
    return ".//Nodes/Item[Layout] | .//ServiceNodes/Item[Layout] | .//Annotations/Item";
  }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    TLiveSelection selection(nodes);
    for (size_t i = 0; i < selection.Count(); ++i) {
      IDOMNode item = selection.Node(i);
      if (!item) continue;
      IDOMNode layout = FindChildElement(item, "Layout");
      if (!layout) {
        // An annotation keeps its geometry in attributes.
        IDOMNode position = CreateElement(item, "Position");
        // The Position element is added even if none of the four attributes has a value. An
        // attribute with an empty value is skipped and stays on the item.
        AppendChild(item, position);
        for (std::string_view name : {"Left", "Top", "Width", "Height"}) {
          const std::string value = GetAttribute(item, name);
          if (value.empty()) continue;
          SetAttribute(position, name, value);
          RemoveAttribute(item, name);
        }
        continue;
      }
      const std::string left = GetAttribute(layout, "Left");
      const std::string top = GetAttribute(layout, "Top");
      // An item at the origin needs no Position, and a missing coordinate counts as zero. If
      // either coordinate differs from zero, both stored ones are copied: Left "120" with Top "0"
      // gives a Position with "120" and "0".
      if ((!left.empty() && left != "0") || (!top.empty() && top != "0")) {
        IDOMNode position = CreateElement(item, "Position");
        AppendChild(item, position);
        if (!left.empty()) SetAttribute(position, "Left", left);
        if (!top.empty()) SetAttribute(position, "Top", top);
      }
      // Only a comment whose width and height are both exactly "0" is dropped, along with its
      // position and flags. A missing size reads as an empty string, which differs from "0", so
      // such a layout still goes through the copying below.
      if (GetAttribute(layout, "CommentWidth") != "0" ||
          GetAttribute(layout, "CommentHeight") != "0") {
        static constexpr std::pair<std::string_view, std::string_view> kCommentAttributes[] = {
            {"CommentLeft", "Left"},
            {"CommentTop", "Top"},
            {"CommentWidth", "Width"},
            {"CommentHeight", "Height"},
            {"CommentIsExpanded", "IsExpanded"},
            {"CommentIsVisible", "IsVisible"}};
        // Created on the first attribute that has a value, so a layout without any comment
        // attributes does not produce an empty Comment element.
        IDOMNode comment = nullptr;
        for (const auto& [from, to] : kCommentAttributes) {
          const std::string value = GetAttribute(layout, from);
          if (value.empty()) continue;
          if (!comment) {
            comment = CreateElement(item, "Comment");
            AppendChild(item, comment);
          }
          SetAttribute(comment, to, value);
        }
      }
      // Comes last, since the position and the comment are both copied out of this element.
      selection.Remove(layout);
    }
    return true;
  }
};

// The former ordinal lives on unchanged as the ID of the element, and the Name stored beside it is
// dropped, leaving ID to identify the entry.
class TQZConverter_DataQuality_EnumOrd : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_DataQuality_EnumOrd, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "7.2.0-alpha.3"; }
  std::string GetXPath() const override { return ".//*[@EnumOrd]"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes) {
      RenameAttribute(n, "EnumOrd", "ID");
      RemoveAttribute(n, "Name");
    }
    return true;
  }
};

// ---------------------------------------------------------------------------------------
// Cube view charts.

constexpr TQZMessage<2> SDisabledMeasureShown =
    "Failed to convert measure settings in chart of derived cube %s.\r\n"
    "The disabled in the chart measure %s will be shown.";
constexpr TQZMessage<2> SMeasureDisplayReset =
    "Failed to convert measure settings in the chart of derived cube %s.\r\n"
    "Display settings for measure %s in the chart will be reset to the base cube settings.";

// The namespace of the identifiers of chart measures.
constexpr TGUID kChartCaseNamespace = Guid("{6F4693BD-E479-3932-9F51-8DD1706CF875}");

// Code of a stored aggregation function (0 when absent or unknown).
uint8_t CubeFunctionCode(std::string_view name) {
  // The position in the table is the code, and ChartCaseGuid feeds it into the identifier.
  // Reordering kCubeFunctionNames would therefore change the identifiers produced for existing
  // measures.
  for (size_t i = 0; i < kCubeFunctionNames.size(); ++i)
    if (kCubeFunctionNames[i] == name) return static_cast<uint8_t>(i);
  return 0;
}

// Code of a stored sub-function (0 for the value itself, when absent or unknown).
uint8_t CubeSubFunctionCode(std::string_view name) {
  // These numbers go into the measure identifiers as well and must stay as they are.
  if (name == "csfPercentByRow") return 1;
  if (name == "csfPercentByCol") return 2;
  return 0;
}

// The identifier of a chart measure: the same for the cube's measure and its chart entry.
std::string ChartCaseGuid(std::string_view name, uint8_t function, uint8_t subFunction,
                          bool custom) {
  TQZNameBasedGuidBuilder builder;
  NameBasedGuidBegin(builder, kChartCaseNamespace);
  // The order of these three bytes, followed by the name, defines the identifier. A custom measure
  // shown as a percentage by row starts with 1, then the function code, then 1. Any change in
  // order or size yields different identifiers, and derived charts would no longer find their base
  // measures.
  const uint8_t head[3] = {subFunction, function, static_cast<uint8_t>(custom ? 1 : 0)};
  NameBasedGuidAdd(builder, head, sizeof head);
  NameBasedGuidAddString(builder, name);
  return GuidToString(NameBasedGuidEnd(builder));
}

// The node of a chart measure (five levels up), for messages; empty when there is none.
std::string ChartCaseNodeDescription(IDOMNode item) {
  IDOMNode node = item;
  // The count relies on measures lying in CaseInfos directly under a Chart element.
  // TQZConverter_CubeView_MultipleCharts puts one more level in between (Charts/Item instead of
  // Chart), so the climb fits only before that converter has run.
  for (int level = 0; level < 5 && node; ++level) node = ParentElement(node);
  return node ? DescribeNode(node, true) : std::string();
}

// Replaces names by computed identifiers as the link between a chart measure and its base. A base
// item gets a Guid, a derived item a __baseGuid, and both come from ChartCaseGuid, so equal name,
// function, sub-function and custom flag give equal identifiers. Derived items that cannot be
// matched this way are reported and removed.
class TQZConverter_CubeView_ChartCaseGuid : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_CubeView_ChartCaseGuid, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "7.2.0-alpha.3"; }
  std::string GetXPath() const override { return ".//CaseInfos/Item"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    bool changed = false;
    TLiveSelection selection(nodes);
    for (size_t i = 0; i < selection.Count(); ++i) {
      IDOMNode item = selection.Node(i);
      if (!item) continue;
      const uint8_t function = CubeFunctionCode(GetAttribute(item, "CaseFunction"));
      const uint8_t subFunction = CubeSubFunctionCode(GetAttribute(item, "CaseSubFunction"));
      if (GetAttribute(item, "__derived") != "true") {
        // The source name is preferred, and Name serves only as a substitute. It must be read
        // before the next lines remove it.
        std::string name = GetAttribute(item, "SourceName");
        if (name.empty()) name = GetAttribute(item, "Name");
        const bool custom = GetAttribute(item, "IsCustomCase") == "true";
        RemoveAttribute(item, "Name");
        SetAttribute(item, "Guid", ChartCaseGuid(name, function, subFunction, custom));
        changed = true;
        continue;
      }
      const std::string baseName = GetAttribute(item, "__baseName");
      // Hiding a base measure in a derived chart cannot be carried over. With the override gone
      // the measure appears again, which is what the warning tells the user.
      if (GetAttribute(item, "__deleted") == "true") {
        // The warning comes before the removal because its text is built by climbing from the item
        // to its ancestors.
        Warn(SDisabledMeasureShown, item, baseName);
        selection.Remove(item);
        changed = true;
        continue;
      }
      bool accepted;
      std::string name;
      if (baseName == "CountCase") {
        // The base cube's count measure is identified under this fixed name.
        accepted = true;
        name = "SourceName";
      } else {
        name = GetAttribute(item, "SourceName");
        // A derived measure is accepted only if it is marked as custom; its name then comes from
        // SourceName or, failing that, from the base name.
        accepted = GetAttribute(item, "IsCustomCase") == "true";
        if (accepted && name.empty()) name = baseName;
      }
      // Both function attributes must be present on the derived item. If one were missing, its
      // code would be 0 by default and the identifier might not be the one computed for the base
      // measure.
      if (accepted && HasAttribute(item, "CaseFunction") && HasAttribute(item, "CaseSubFunction") &&
          !name.empty()) {
        RemoveAttribute(item, "__baseName");
        // The accepted flag is passed as the custom mark and is true at this point, for the count
        // measure too.
        SetAttribute(item, "__baseGuid", ChartCaseGuid(name, function, subFunction, accepted));
        changed = true;
      } else {
        Warn(SMeasureDisplayReset, item, baseName);
        selection.Remove(item);
      }
    }
    return changed;
  }

 private:
  // The arguments follow the order of the placeholders in both messages: first the cube node, then
  // the measure.
  void Warn(std::string_view fmt, IDOMNode item, const std::string& baseName) const {
    QueueOrRaise(*CreateNamedSenderErrorFmt(ClassType(), fmt,
                                            {ChartCaseNodeDescription(item), baseName}, etWarning),
                 true);
  }
};

// Shared by base and derived cube views: the base chart gets it as Guid and the derived one as
// __baseGuid, which is how the two find each other. It has to stay constant across documents.
constexpr std::string_view kFirstChartGuid = "0d773e38-91b1-4088-9083-8c0888701bb1";

// Moves the single Chart of a cube view into a Charts list as its first item. A view without a
// Chart gets a hidden item with an empty measure list, so the list has one item in either case. A
// derived view keeps its settings as overrides and points to the base's chart by __baseGuid.
class TQZConverter_CubeView_MultipleCharts : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_CubeView_MultipleCharts, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "7.2.0-alpha.3"; }
  std::string GetXPath() const override { return EngineOfTypeXPath("TQZCubeView"); }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode engine : nodes) {
      const bool derived = GetAttribute(engine, "__derived") == "true";
      IDOMNode item = CreateElement(engine, "Item");
      if (IDOMNode chart = SelectSingleNode(engine, "./Chart")) {
        CopyAttributes(item, chart);
        MoveChildren(item, chart);
        // Read before the Chart element is removed. In a base view a shown chart is expressed by
        // the absence of Show, so "true" is dropped and anything else, including a missing
        // attribute, becomes "false". In a derived view the copied attribute stays as it was,
        // since there it overrides the base.
        const bool shown = GetAttribute(chart, "Show") == "true";
        RemoveNode(chart);
        if (!derived) {
          if (shown)
            RemoveAttribute(item, "Show");
          else
            SetAttribute(item, "Show", "false");
        }
      } else {
        SetAttribute(item, "Guid", kFirstChartGuid);
        SetAttribute(item, "Show", "false");
        AppendChild(item, CreateElement(engine, "CaseInfos"));
        if (derived) SetAttribute(item, "__derived", "true");
      }
      if (derived) {
        SetAttribute(item, "__baseGuid", kFirstChartGuid);
      } else {
        // Only a base chart gets a Guid and a title here; a derived one is tied to its base
        // instead and is given no title of its own.
        SetAttribute(item, "Guid", kFirstChartGuid);
        SetAttribute(item, "Title", "Chart 1");
      }
      IDOMNode charts = CreateElement(engine, "Charts");
      if (derived) SetAttribute(charts, "__derived", "true");
      AppendChild(charts, item);
      AppendChild(engine, charts);
    }
    return true;
  }
};

// ---------------------------------------------------------------------------------------
// Database passwords.

class TQZConverter_DB_SavePassword : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZConverter_DB_SavePassword, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "7.2.0-alpha.3"; }
  std::string GetXPath() const override { return ".//Database[@SavePassword]"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode database : nodes) {
      // A password that was not saved has to be asked for, so this case turns into a login prompt.
      // For any other value the old attribute is just dropped and LoginPrompt is left as it is.
      if (GetAttribute(database, "SavePassword") == "false")
        SetAttribute(database, "LoginPrompt", "true");
      RemoveAttribute(database, "SavePassword");
    }
    return true;
  }
};

}  // namespace

// Some converters here depend on what others of the same version leave behind, and they are listed
// in the order they need: the REST links before the cleaner, the Excel seed removal before the
// general seed move, and the chart measure identifiers before the move to several charts. Shared
// base classes without an XPath of their own, such as TQZConverter_SlugNames, are not registered.
// A new converter takes effect only once it is added to a list like this.
void RegisterThirdConverterSeries(TQZConverterRegistrations& registrations) {
  registrations.Add<TQZConverter_ChartView_SerieID>();
  registrations.Add<TQZConverter_ChartView_Theme>();
  registrations.Add<TQZConverter_MsSQLOleDbUniDACDB_DBClient>();
  registrations.Add<TQZConverter_1Cv8QueryImport_SlugNames>();
  registrations.Add<TQZConverter_DBImport_SlugNames>();
  registrations.Add<TQZConverter_ImportXML_SlugNames>();
  registrations.Add<TQZConverter_ExtractXML_SlugNames>();
  registrations.Add<TQZConverter_WSDLClient_SlugNames>();
  registrations.Add<TQZConverter_CrossTab_SlugNames>();
  registrations.Add<TQZConverter_Regression_PredictionIntervalNeeded>();
  registrations.Add<TQZConverter_Regression_StatisticsMode>();
  registrations.Add<ChartView_OHLC_Remove>();
  registrations.Add<ChartView_OHLC_Links_Remove>();
  registrations.Add<TQZConverter_DerivedVendor_Targets>();
  registrations.Add<TQZConverter_ConnectionDerivedVendor_IsAutoGeneratedVendor>();
  registrations.Add<TQZConverter_ExecNode_DerivedVendor>();
  registrations.Add<TQZConverter_Binning_RandSeedRemove>();
  registrations.Add<TQZConverter_ImportExcel_RandSeedRemove>();
  registrations.Add<TQZConverter_RandomContainer_To_Random>();
  registrations.Add<TQZConverter_Engine_RandSeed_To_RandomElement>();
  registrations.Add<TQZConverter_RESTClient_Links>();
  registrations.Add<TQZConverter_RESTClient_WSDLClientBase_Cleaner>();
  registrations.Add<TQZConverter_ModelNode_RemoveWrapWebServiceResult>();
  registrations.Add<TQZConverter_ExportTextFile_LineEnding_WriteBOM>();
  registrations.Add<TQZConverter_RestClient_CheckHttpStatusCode_Remove>();
  registrations.Add<TQZConverter_TypedLists_Sorted>();
  registrations.Add<TQZConverter_Python_UseSeparateProcess>();
  registrations.Add<TQZConverter_GroupData_Mode>();
  registrations.Add<TQZConverter_VarType_UString>();
  registrations.Add<TQZConverter_DBExport_ExportType>();
  registrations.Add<TQZConverter_CompositeColumnNames>();
  registrations.Add<TQZConverter_ModelItems_Layout>();
  registrations.Add<TQZConverter_DataQuality_EnumOrd>();
  registrations.Add<TQZConverter_CubeView_ChartCaseGuid>();
  registrations.Add<TQZConverter_CubeView_MultipleCharts>();
  registrations.Add<TQZConverter_DB_SavePassword>();
}

}  // namespace qz
