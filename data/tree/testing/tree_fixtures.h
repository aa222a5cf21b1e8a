// Test fixtures of data trees: an event recorder, a reader that only has an identity, a
// writable tree that logs what reaches its storage, and a small definition tree.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/events/delegates.h"
#include "core/values/value_convert.h"
#include "data/tree/data_tree.h"

namespace qz::testing {

// Records the five events of a tree as "<event> <state>" (the state when the event fired).
class TTreeEventRecorder {
 public:
  explicit TTreeEventRecorder(TQZCustomDataTree* tree) : TTreeEventRecorder(tree->DataTreeIntf()) {}
  explicit TTreeEventRecorder(IQZDataTree* tree) : fTree(tree) {
    Subscribe(tree->get_AfterOpen(), MakeNotifyMethod<&TTreeEventRecorder::AfterOpen>(this));
    Subscribe(tree->get_BeforeClose(), MakeNotifyMethod<&TTreeEventRecorder::BeforeClose>(this));
    Subscribe(tree->get_OnStateChange(), MakeNotifyMethod<&TTreeEventRecorder::StateChange>(this));
    Subscribe(tree->get_OnDataChange(), MakeNotifyMethod<&TTreeEventRecorder::DataChange>(this));
    Subscribe(tree->get_OnChange(), MakeNotifyMethod<&TTreeEventRecorder::Change>(this));
  }
  ~TTreeEventRecorder() {
    for (auto& c : fCookies) UnadviseCookie(c, true);
  }
  TTreeEventRecorder(const TTreeEventRecorder&) = delete;
  TTreeEventRecorder& operator=(const TTreeEventRecorder&) = delete;

  // The events since the last call.
  std::vector<std::string> Take() { return std::exchange(fLog, {}); }

 private:
  void Subscribe(const Ref<IQZNotifyDelegateConnectionPoint>& point, TQZNotifyMethod method) {
    fCookies.emplace_back();
    AdviseMethod(point.get(), method, fCookies.back());
  }
  void Note(const char* event) {
    fLog.push_back(std::string(event) + " " +
                   std::string(EnumInfoOf<TQZDataTreeState>()->IdentifierOf(fTree->get_State())));
  }
  void AfterOpen() { Note("AfterOpen"); }
  void BeforeClose() { Note("BeforeClose"); }
  void StateChange() { Note("StateChange"); }
  void DataChange() { Note("DataChange"); }
  void Change() { Note("Change"); }

  IQZDataTree* fTree;
  std::vector<Ref<IQZDelegateConnectionCookie>> fCookies;
  std::vector<std::string> fLog;
};

// A reader whose only use is its identity: every read raises.
class TStubTreeReader : public TQZImplements<TQZInterfacedObject, IQZDataTreeReader> {
  QZ_CLASS(TStubTreeReader, TQZInterfacedObject)

  [[noreturn]] static void Unused() { throw std::logic_error("stub reader"); }

 public:
  // The nodes and the root node the reader was made for.
  std::vector<Ref<IQZDataTreeNodeInfo>> Nodes;
  Ref<IQZDataTreeNodeInfo> RootNode;

  bool GetValueAsBoolean(int32_t, int64_t, bool&) override { Unused(); }
  bool GetValueAsDateTime(int32_t, int64_t, double&) override { Unused(); }
  bool GetValueAsFloat(int32_t, int64_t, double&) override { Unused(); }
  bool GetValueAsInteger(int32_t, int64_t, int64_t&) override { Unused(); }
  bool GetValueAsString(int32_t, int64_t, std::string&) override { Unused(); }
  Variant AsVariant(int32_t, int64_t) override { Unused(); }
  bool IsNull(int32_t, int64_t) override { Unused(); }
  bool AsBoolean(int32_t, int64_t) override { Unused(); }
  double AsDateTime(int32_t, int64_t) override { Unused(); }
  double AsFloat(int32_t, int64_t) override { Unused(); }
  int64_t AsInteger(int32_t, int64_t) override { Unused(); }
  std::string AsString(int32_t, int64_t) override { Unused(); }
  int64_t GetForeignKey(int32_t, int64_t) override { Unused(); }
  int64_t GetRowCount(int32_t) override { Unused(); }
  void GetRowRange(int32_t, int64_t, int64_t&, int64_t&) override { Unused(); }
  bool GetContainerExists(int32_t, int64_t) override { Unused(); }
};

// A writable tree whose storage logs every call as "<operation> <node name>[ <value>]" and
// whose readers are stubs that remember what they were made for.
class TLoggingWritableTree : public TQZCustomWritableDataTree {
  QZ_CLASS(TLoggingWritableTree, TQZCustomWritableDataTree)

 public:
  using TQZCustomWritableDataTree::TQZCustomWritableDataTree;

  std::vector<std::string> Log;
  bool FailOpenWork = false;
  // Data changes recorded by every Post (as a storage that reports its writes).
  bool DataChangeOnPost = false;

  std::vector<std::string> TakeLog() { return std::exchange(Log, {}); }

 protected:
  void InternalOpen(IUnknown*) override {
    Log.push_back("InternalOpen");
    if (FailOpenWork) throw std::runtime_error("open work failed");
  }
  void InternalClose() override { Log.push_back("InternalClose"); }
  Ref<IQZDataTreeReader> DoGetReader(const TQZDataTreeNodeList& nodes,
                                     IQZDataTreeNodeInfo* rootNode) override {
    auto reader = Make<TStubTreeReader>();
    reader->Nodes = nodes;
    reader->RootNode = Ref<IQZDataTreeNodeInfo>(rootNode);
    return reader.As<IQZDataTreeReader>();
  }
  void DoSetAsBoolean(IQZDataTreeNodeInfo* n, bool v) override {
    Note("Boolean", n, v ? "true" : "false");
  }
  void DoSetAsDateTime(IQZDataTreeNodeInfo* n, double v) override {
    Note("DateTime", n, std::to_string(v));
  }
  void DoSetAsFloat(IQZDataTreeNodeInfo* n, double v) override {
    Note("Float", n, std::to_string(v));
  }
  void DoSetAsInteger(IQZDataTreeNodeInfo* n, int64_t v) override {
    Note("Integer", n, std::to_string(v));
  }
  void DoSetAsString(IQZDataTreeNodeInfo* n, std::string_view v) override {
    Note("String", n, std::string(v));
  }
  void DoSetAsVariant(IQZDataTreeNodeInfo* n, const Variant& v) override {
    Note("Variant", n, VarToStr(v.Deref()));
  }
  void DoClearValue(IQZDataTreeNodeInfo* n) override { Note("Clear", n, {}); }
  void DoAppend(IQZDataTreeNodeInfo* n) override { Note("Append", n, {}); }
  void DoPost(IQZDataTreeNodeInfo* n) override {
    Note("Post", n, {});
    if (DataChangeOnPost) DataChanged();
  }

 private:
  void Note(const char* op, IQZDataTreeNodeInfo* n, const std::string& value) {
    std::string line = std::string(op) + " " + (n ? n->get_Name() : std::string("(nil)"));
    if (!value.empty()) line += " " + value;
    Log.push_back(std::move(line));
  }
};

// Root{A{A1,A2},B}: A a record (container), A1 an Integer and A2 a String value of it, B a
// repeated Float value. Numbering: Root 0, A 1, B 2, A1 3, A2 4.
inline void BuildSampleDefs(TQZDataTreeNodeDefTree* tree) {
  TQZDataTreeNodeDef* a = tree->RootDef()->SubNodeDefs()->AddDef();
  a->SetName("A");
  a->SetIsContainer(true);
  TQZDataTreeNodeDef* b = tree->RootDef()->SubNodeDefs()->AddDef();
  b->SetName("B");
  b->SetDataType(dtFloat);
  b->SetIsArray(true);
  TQZDataTreeNodeDef* a1 = a->SubNodeDefs()->AddDef();
  a1->SetName("A1");
  a1->SetDataType(dtInteger);
  TQZDataTreeNodeDef* a2 = a->SubNodeDefs()->AddDef();
  a2->SetName("A2");
  a2->SetDataType(dtString);
}

// The node of a tree's definitions at a path ("Root/A/A1").
inline Ref<IQZDataTreeNodeInfo> NodeAt(IQZDataTree* tree, std::string_view path) {
  Ref<IQZDataTreeNodeDef> root = tree->get_RootNodeDef();
  Ref<IQZDataTreeNodeInfo> node = FindDataTreeNodeByPath(root.get(), path);
  if (!node) throw std::logic_error("no node at " + std::string(path));
  return node;
}
inline Ref<IQZDataTreeNodeInfo> NodeAt(TQZCustomDataTree* tree, std::string_view path) {
  return NodeAt(tree->DataTreeIntf(), path);
}

}  // namespace qz::testing
