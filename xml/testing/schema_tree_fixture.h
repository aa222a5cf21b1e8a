// Helpers of the schema-tree tests: a tree over a schema file of xml/testdata/schema_tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "core/testing/source_dir.h"
#include "xml/schema_tree.h"
#include "xml/xml_module.h"
#include "xml/xsd_loader.h"

namespace qz::testing {

// EXPECT_TRUE records a failure without leaving the function, so an unopenable file still returns,
// with empty text.
inline std::string SchemaText(const char* file) {
  std::filesystem::path p = SourceDir() / "xml" / "testdata" / "schema_tree" / file;
  std::ifstream in(p);
  EXPECT_TRUE(in.is_open()) << "cannot open " << p;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SchemaTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterXmlModule(); }
  void TearDown() override { fTree.reset(); }
  // Each call replaces the schema and the tree, so nodes taken from an earlier Build must not be
  // used afterwards. The returned pointer is borrowed: fTree stays the owner until the next Build
  // or TearDown.
  TQZXMLSchemaTree* Build(const std::string& schema, std::vector<std::string> selected = {},
                          bool sharedColumns = false, bool multiRoot = false) {
    fXsd = Make<TQZXSD>();
    fXsd->LoadFromString(nullptr, schema, {});
    fTree.reset();
    fTree = NewOwned<TQZXMLSchemaTree>(sharedColumns, multiRoot);
    Ref<IQZXSD> xsd(fXsd);
    // The lambda holds its own Ref by value, so a later assignment to fXsd does not change what
    // this tree's callback returns. It is in place before Rebuild runs.
    fTree->OnGetXSD = [xsd] { return xsd; };
    fTree->Rebuild(selected);
    return fTree.get();
  }
  TQZXMLSchemaTree* Shapes(std::vector<std::string> selected = {}) {
    return Build(SchemaText("shapes.xsd"), std::move(selected));
  }
  // Wildcards, an all group, mixed content, a choice and nested repetitions (namespace urn:t).
  TQZXMLSchemaTree* Open(std::vector<std::string> selected = {}, bool multiRoot = false) {
    return Build(SchemaText("open.xsd"), std::move(selected), false, multiRoot);
  }
  // The node at path; a test failure when there is none.
  TQZXMLSchemaTreeNode* N(const std::string& path) {
    // EXPECT_NE does not end the test, so a missing path still hands null to the caller, while
    // ChildNames and SubtreePaths need a real node.
    TQZXMLSchemaTreeNode* n = fTree->FindNodeByPath(path);
    EXPECT_NE(n, nullptr) << path;
    return n;
  }
  // Reads SubNodes(), unlike SubtreePaths, which walks Children() to avoid lazy building.
  static std::vector<std::string> ChildNames(TQZXMLSchemaTreeNode* n) {
    std::vector<std::string> names;
    for (TQZXMLSchemaTreeNode* c : n->SubNodes()) names.push_back(c->Name);
    return names;
  }
  static std::vector<std::string> Paths(const std::vector<TQZXMLSchemaTreeNode*>& nodes) {
    std::vector<std::string> paths;
    for (TQZXMLSchemaTreeNode* n : nodes) paths.push_back(n->Path);
    return paths;
  }
  // Every path of the subtree in pre-order (without lazy building).
  static std::vector<std::string> SubtreePaths(TQZXMLSchemaTreeNode* n) {
    std::vector<std::string> out;
    // A std::function rather than auto, because the lambda calls itself through the captured name.
    std::function<void(TQZXMLSchemaTreeNode*)> walk = [&](TQZXMLSchemaTreeNode* x) {
      out.push_back(x->Path);
      for (TQZXMLSchemaTreeNode* c : x->Children()) walk(c);
    };
    walk(n);
    return out;
  }

  // Declared before fTree and therefore destroyed after it.
  Ref<TQZXSD> fXsd;
  Owned<TQZXMLSchemaTree> fTree;
};

}  // namespace qz::testing
