// Indexes of derived nodes for converters. A node of a derived component is stored as a
// difference from its base node ("__baseGuid" and the vendor and node references). For a
// list of selected elements (typically the "Engine" elements of one node kind) an index finds
// which selected element is each one's base and how long its chain of bases is, so that bases
// are converted before the nodes derived from them.
//
// Both classes are built in two steps (the subclass's lists are virtual):
//     TMyTree tree;
//     tree.Build(nodes, "./TrainingResults");
//     bool changed = tree.Convert();
//
// A damaged package whose bases form a cycle does not make building loop: the element at which
// the cycle closes is treated as having no base, and one warning is queued per cycle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converters/xml_converter.h"
#include "core/text/format.h"

namespace qz {

// The warning queued when the bases of derived nodes form a cycle ("%s": the node's key).
inline constexpr TQZMessage<1> SConverterBaseCycle =
    "The base nodes of the derived node \"%s\" refer to each other in a cycle; the node is "
    "converted as a node without base";

// Indexes the elements with one data element each (DataPath below each element), decides
// which derived elements are complete, and completes or resets them.
class TQZConverterNodesTree {
 public:
  TQZConverterNodesTree() = default;
  TQZConverterNodesTree(const TQZConverterNodesTree&) = delete;
  TQZConverterNodesTree& operator=(const TQZConverterNodesTree&) = delete;
  virtual ~TQZConverterNodesTree() = default;

  void Build(const TQZIDOMElementArray& nodes, std::string_view dataPath);
  // Completes (merges from the nearest base with data) or resets every derived element, bases
  // first; true when at least one was changed. A base reset by this call counts as having no
  // data: the elements derived from it keep their own stored differences.
  bool Convert();
  bool AllComplete() const noexcept { return fAllComplete; }

  const TQZIDOMElementArray& Nodes() const noexcept { return fNodes; }
  const std::vector<int32_t>& Depths() const noexcept { return fDepths; }
  const std::vector<int32_t>& Bases() const noexcept { return fBases; }
  const std::vector<bool>& Complete() const noexcept { return fComplete; }
  const IDOMNodeList& DataNodes() const noexcept { return fDataNodes; }

 protected:
  // Attributes every complete data element carries.
  virtual std::vector<std::string> GetRequiredAttributes() const = 0;
  // Further attributes taken from the base when present.
  virtual std::vector<std::string> GetOptionalAttributes() const { return {}; }
  // Paths that a derived element complete by itself has. The completeness test evaluates them
  // on the selected element itself (not its data element); merging evaluates them on the data
  // elements of the element and its base.
  virtual std::vector<std::string> GetRequiredChildPaths() const = 0;
  virtual std::vector<std::string> GetOptionalChildPaths() const { return {}; }
  // The plain (not derived) type name of the selected elements.
  virtual std::string GetTypeName() const = 0;
  // Creates an empty data element below element and returns it.
  virtual IDOMNode CreateDataNode(IDOMNode element) const = 0;

 private:
  bool IsComplete(int32_t i) const;
  void Merge(int32_t i, int32_t base) const;
  void Reset(int32_t i);

  TQZIDOMElementArray fNodes;
  IDOMNodeList fDataNodes;
  std::vector<int32_t> fDepths;
  std::vector<int32_t> fBases;
  bool fAllComplete = true;
  std::vector<bool> fComplete;
};

// Indexes bases and chain lengths only.
class TQZConverterDerivedNodesTree {
 public:
  TQZConverterDerivedNodesTree() = default;
  TQZConverterDerivedNodesTree(const TQZConverterDerivedNodesTree&) = delete;
  TQZConverterDerivedNodesTree& operator=(const TQZConverterDerivedNodesTree&) = delete;
  virtual ~TQZConverterDerivedNodesTree() = default;

  void Build(const TQZIDOMElementArray& nodes);

  const TQZIDOMElementArray& Nodes() const noexcept { return fNodes; }
  // 0 for a plain element, else the length of its chain of bases.
  const std::vector<int32_t>& Depths() const noexcept { return fDepths; }
  // The base element's index, -1 when none.
  const std::vector<int32_t>& Bases() const noexcept { return fBases; }

 protected:
  virtual std::string GetTypeName() const = 0;

 private:
  TQZIDOMElementArray fNodes;
  std::vector<int32_t> fDepths;
  std::vector<int32_t> fBases;
};

}  // namespace qz
