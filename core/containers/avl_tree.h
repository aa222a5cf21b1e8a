// TQZAVLTree: the base of every balanced search tree of the system. Nodes are raw, fixed-size
// memory blocks: a 16-byte header of two child links (whose top bits carry the balance),
// then the key and an optional data area at offsets the subclass describes. Nodes never move:
// rotations relink them, so a node pointer stays valid until that node is deleted.
//
// A subclass supplies the layout (constructor argument), InitNodeKey and Compare; it may place
// nodes in an arena (AllocNode/FreeNode) and react to node creation and destruction
// (NotifyCallback/NotifyDestroyCallback). Since virtual calls do not reach a subclass during
// destruction, a subclass that overrides FreeNode or NotifyDestroyCallback calls Clear() in
// its own destructor.
//
// A tree is a plain owned object: not reference counted, no lock, one thread at a time.
#pragma once

#include <cstdint>
#include <type_traits>

namespace qz {

struct TQZAVLTreeNodeLayout {
  int32_t NodeSize = 0;
  int32_t KeyOffset = 0;
  int32_t DataOffset = 0;
};

// Iterator state: entries 1..Top of Path are the pending nodes, Path[Top] the current one.
// Entry 0 is always nil, so an exhausted iterator (Top 0) reports nil.
struct TQZAVLTreeIterator {
  static constexpr uint32_t kMaxDepth = 90;
  uint32_t Top = 0;
  void* Path[kMaxDepth + 1] = {};
  void* Current() const noexcept { return Path[Top]; }
};

class TQZAVLTree {
 public:
  static constexpr int32_t kNodeHeaderSize = 16;
  static constexpr uint32_t kMaxDepth = TQZAVLTreeIterator::kMaxDepth;

  // Callback forms. The continue flag starts true; clearing it ends the walk.
  using TNodeProc = void (*)(void* context, void* node);
  using TWalkProc = void (*)(void* context, TQZAVLTree* tree, void* node, bool& cont);
  using TNotifyProc = void (*)(void* context, void* node, void* arg);

  explicit TQZAVLTree(const TQZAVLTreeNodeLayout& layout) noexcept;
  virtual ~TQZAVLTree();
  TQZAVLTree(const TQZAVLTree&) = delete;
  TQZAVLTree& operator=(const TQZAVLTree&) = delete;

  void* Root() const noexcept { return fRoot; }
  int64_t Count() const noexcept { return fCount; }
  int32_t NodeSize() const noexcept { return fNodeSize; }
  int32_t KeyOffset() const noexcept { return fKeyOffset; }
  int32_t DataOffset() const noexcept { return fDataOffset; }
  int32_t DataSize() const noexcept { return fDataSize; }
  void* KeyOf(void* node) const noexcept { return static_cast<char*>(node) + fKeyOffset; }
  void* DataOf(void* node) const noexcept { return static_cast<char*>(node) + fDataOffset; }

  // Optional notifications (context, node): after a node was allocated / before it is freed.
  void SetOnNodeCreated(TNodeProc proc, void* context) noexcept {
    fOnNodeCreated = proc;
    fOnNodeCreatedContext = context;
  }
  void SetOnNodeDestroying(TNodeProc proc, void* context) noexcept {
    fOnNodeDestroying = proc;
    fOnNodeDestroyingContext = context;
  }

  // The node with an equal key (existed true), else a new node holding the key.
  void* FindOrAdd(const void* key, bool& existed);
  void* Add(const void* key) {
    bool existed;
    return FindOrAdd(key, existed);
  }
  void* Find(const void* key);
  // The node with the greatest key not above key, or nil.
  void* FindFloor(const void* key);
  // The node with the smallest key not below key, or nil; the iterator continues ascending.
  void* FindCeilingPosition(const void* key, TQZAVLTreeIterator& it);
  // The node with the greatest key not above key, or nil; the iterator continues descending.
  void* FindFloorPosition(const void* key, TQZAVLTreeIterator& it);
  // Removes and destroys the node with an equal key; false when there is none.
  bool Delete(const void* key);
  // As Delete, but first calls proc(context, node, arg) while the node is still in the tree.
  bool DeleteNotify(const void* key, TNotifyProc proc, void* context, void* arg);

  // Visits every node in key order (descending when ascending is false). The child link is read
  // before the callback runs, so the callback may destroy the node it is given (DestroyNode;
  // not Delete, which rebalances). Returns the final continue flag.
  bool Walk(TWalkProc proc, void* context, bool ascending = true);
  // f(void* node, bool& cont) or f(void* node).
  template <class F>
  bool WalkNodes(F&& f, bool ascending = true) {
    return Walk(&CallWalk<std::remove_reference_t<F>>, &f, ascending);
  }

  void* First(TQZAVLTreeIterator& it) const noexcept;
  void* Next(TQZAVLTreeIterator& it) const noexcept;
  void* Last(TQZAVLTreeIterator& it) const noexcept;
  void* Prev(TQZAVLTreeIterator& it) const noexcept;
  // Continue from the iterator's current node (inclusive) until it is exhausted or the flag is
  // cleared. The link is read after the callback here: the callback must not destroy the node.
  bool WalkFrom(TQZAVLTreeIterator& it, TWalkProc proc, void* context);
  bool WalkBackFrom(TQZAVLTreeIterator& it, TWalkProc proc, void* context);

  void* GetFirstNode() const noexcept;
  void* GetLastNode() const noexcept;

  // Reserves a data area of size bytes behind the layout; a changed size clears the tree.
  void SetDataSize(int32_t size);
  // Destroys every node; true.
  virtual bool Clear();

  // Layout helpers for subclasses.
  static void ComputeNodeLayout(TQZAVLTreeNodeLayout& layout, int32_t keySize, int32_t valueSize,
                                bool optimise) noexcept;
  static void InitSpan(TQZAVLTreeNodeLayout& layout, int32_t size, const void* record,
                       const void* field) noexcept;
  static void InitNodeLayout(TQZAVLTreeNodeLayout& layout, int32_t size, const void* record,
                             const void* key, const void* data) noexcept;

  // The balance of a node: +1 right subtree taller, -1 left taller, 0 balanced (tests).
  static int Balance(const void* node) noexcept;
  static void* ChildOf(const void* node, int side) noexcept;

 protected:
  virtual void* AllocNode(int32_t size, bool zero);
  virtual void FreeNode(void* node) noexcept;
  virtual void* CreateNode(const void* key);
  virtual void DestroyNode(void* node);
  virtual void NotifyCallback(void* node);
  virtual void NotifyDestroyCallback(void* node);
  virtual void InitNodeKey(void* node, const void* key) = 0;
  // Negative when key sorts before nodeKey (always the node's key address), 0 when equal.
  virtual int32_t Compare(const void* key, const void* nodeKey) = 0;

 private:
  template <class F>
  static void CallWalk(void* context, TQZAVLTree*, void* node, bool& cont) {
    F& f = *static_cast<F*>(context);
    if constexpr (std::is_invocable_v<F&, void*, bool&>) {
      f(node, cont);
    } else {
      f(node);
    }
  }
  void ReplaceChild(void* parent, int side, void* node) noexcept;

  void* fRoot = nullptr;
  int64_t fCount = 0;
  int32_t fNodeSize;
  int32_t fKeyOffset;
  int32_t fDataOffset;
  int32_t fDataSize = 0;
  TQZAVLTreeNodeLayout fBaseLayout;
  TNodeProc fOnNodeCreated = nullptr;
  void* fOnNodeCreatedContext = nullptr;
  TNodeProc fOnNodeDestroying = nullptr;
  void* fOnNodeDestroyingContext = nullptr;
};

}  // namespace qz
