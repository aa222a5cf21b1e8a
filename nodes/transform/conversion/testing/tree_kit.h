// Test kit of the table-to-tree and tree-to-table runs: a real materialised tree of a given
// shape, written by one run of the rows writer inside its operation bracket and read back as
// text; a table of Variant cells.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/table/testing/fake_table.h"
#include "data/tree/cached_data_tree.h"
#include "data/tree/output_node_defs.h"
#include "data/tree/testing/tree_fixtures.h"
#include "data/tree/testing/writable_fixtures.h"
#include "nodes/transform/conversion/data_to_tree_rows.h"

namespace qz::testing {

// A materialised tree of a shape below its root (an array root when rootArray), written by one
// run.
class TTree {
 public:
  explicit TTree(std::vector<TProxyShape> shape, bool rootArray = false) {
    RegisterDataModule();
    fTree->NodeDefTree()->SetVendor(
        GetOutputDataTreeNodeDefsVendor(TQZUsageTypes{utUnspecified, utActive}, false).get());
    auto born = Make<testing::TBornShape>();
    born->Nodes = std::move(shape);
    born->RootArray = rootArray;
    Ref<IQZDelegateConnectionCookie> cookie = fTree->get_OnProxyNodesBorn()->Advise(
        static_cast<IQZProxyDataTreeNodesBornDelegate*>(born.get()));
    bool changed = false;
    fTree->GenerateProxyNodeInfos(gpmGenerate, changed);
    fTree->SyncNodeDefs({roCanRaiseError}, false, changed);
    UnadviseCookie(cookie, true);
  }
  IQZDataTree* Tree() { return fTree->DataTreeIntf(); }
  Ref<IQZDataTreeNodeInfo> Node(const std::string& path) { return NodeAt(fTree.get(), path); }
  // The mapping of the node at path.
  TQZDataToTreeMapping Map(const std::string& path, int32_t source = -1, int32_t index = -1,
                           std::vector<TQZDataToTreeMapping> children = {}) {
    TQZDataToTreeMapping m;
    m.Target = Node(path);
    m.IsArray = m.Target->get_IsArray();
    m.IsContainer = m.Target->get_IsContainer();
    m.SourceColumn = source;
    m.IndexColumn = index;
    m.DisplayName = m.Target->get_Name();
    m.Children = std::move(children);
    return m;
  }
  // One run inside the tree's operation bracket; the error's text, if any, in error.
  TQZDataToTreeOutcome Write(IQZDataSource* source, const TQZDataToTreeMapping& root,
                             std::string* error = nullptr, const std::function<bool()>& step = {}) {
    TQZDataToTreeOutcome outcome;
    InRun([&] {
      std::string text =
          ErrorOf([&] { outcome = WriteRowsToTree(source, root, fTree->GetWriter().get(), step); });
      if (error) *error = text == kNoError ? std::string() : text;
    });
    return outcome;
  }
  // One run inside the tree's operation bracket that writes nothing: the root has no rows.
  void WriteNothing() {
    InRun([] {});
  }
  // "n(p0,p1,...)" of an array or the root: its rows and their parent rows.
  std::string Rows(const std::string& path) {
    Ref<IQZDataTreeReader> r = Reader(path);
    std::string s = std::to_string(r->GetRowCount(0)) + "(";
    for (int64_t i = 0; i < r->GetRowCount(0); ++i)
      s += (i ? "," : "") + std::to_string(r->GetForeignKey(0, i));
    return s + ")";
  }
  // "v0,v1,..." of a value node over the rows of its table (owner); "-" for null.
  std::string Values(const std::string& path, const std::string& owner) {
    Ref<IQZDataTreeReader> r =
        fTree->DataTreeIntf()->GetReader(TQZDataTreeNodeList{Node(owner), Node(path)});
    std::string s;
    for (int64_t i = 0; i < r->GetRowCount(0); ++i)
      s += (i ? "," : "") + (r->IsNull(1, i) ? std::string("-") : r->AsString(1, i));
    return s;
  }

 private:
  void InRun(const std::function<void()>& body) {
    Ref<IQZBracketedActivatable> brackets = fTree->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    brackets->ExecuteEx(nullptr);
    body();
    brackets->EndOperation(cookie, false);
  }
  Ref<IQZDataTreeReader> Reader(const std::string& path) {
    return fTree->DataTreeIntf()->GetReader(TQZDataTreeNodeList{Node(path)});
  }
  Owned<TQZVariantCachedDataTree> fTree = NewOwned<TQZVariantCachedDataTree>();
};

inline Ref<TFakeTable> Table(const std::vector<TQZDataType>& types,
                             const std::vector<std::vector<Variant>>& rows) {
  Ref<TFakeTable> t = TFakeTable::Create(types, false);
  for (const auto& row : rows) t->AddRow(row);
  return t;
}

inline Variant S(const char* s) { return Variant(std::string(s)); }
inline Variant I(int64_t v) { return Variant(v); }
inline const Variant N = Variant::Null();

}  // namespace qz::testing
