#include "core/containers/avl_tree.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/errors/except_utils.h"

namespace qz {

namespace {

// Links 0 (left) and 1 (right) are the node's first two words. The top bit of link 0 marks a
// taller right subtree, the top bit of link 1 a taller left one.
constexpr uintptr_t kTopBit = uintptr_t(1) << 63;

inline uintptr_t& LinkWord(void* node, int side) noexcept {
  return reinterpret_cast<uintptr_t*>(node)[side];
}
inline uintptr_t LinkWord(const void* node, int side) noexcept {
  return reinterpret_cast<const uintptr_t*>(node)[side];
}
inline void* Child(const void* node, int side) noexcept {
  return reinterpret_cast<void*>(LinkWord(node, side) & ~kTopBit);
}
// Changes the child pointer and keeps the link's top bit.
inline void SetChild(void* node, int side, void* child) noexcept {
  uintptr_t& w = LinkWord(node, side);
  w = (w & kTopBit) | reinterpret_cast<uintptr_t>(child);
}
inline int Bal(const void* node) noexcept {
  return static_cast<int>(LinkWord(node, 0) >> 63) - static_cast<int>(LinkWord(node, 1) >> 63);
}
inline void SetBal(void* node, int b) noexcept {
  uintptr_t& w0 = LinkWord(node, 0);
  uintptr_t& w1 = LinkWord(node, 1);
  w0 = (w0 & ~kTopBit) | (b > 0 ? kTopBit : 0);
  w1 = (w1 & ~kTopBit) | (b < 0 ? kTopBit : 0);
}

struct PathEntry {
  void* Node;
  int Side;  // 0 left, 1 right
};

// Aligns an offset that is not a multiple of 8 by the size of what follows it.
inline int32_t AlignFor(int32_t offset, int32_t size) noexcept {
  if (offset % 8 == 0) return offset;
  int32_t a = size >= 8 ? 8 : size >= 4 ? 4 : size >= 2 ? 2 : 1;
  return (offset + a - 1) / a * a;
}

}  // namespace

TQZAVLTree::TQZAVLTree(const TQZAVLTreeNodeLayout& layout) noexcept
    : fNodeSize(layout.NodeSize),
      fKeyOffset(layout.KeyOffset),
      fDataOffset(layout.DataOffset),
      fBaseLayout(layout) {}

TQZAVLTree::~TQZAVLTree() {
  try {
    TQZAVLTree::Clear();
  } catch (...) {
  }
}

int TQZAVLTree::Balance(const void* node) noexcept { return Bal(node); }
void* TQZAVLTree::ChildOf(const void* node, int side) noexcept { return Child(node, side); }

void* TQZAVLTree::AllocNode(int32_t size, bool zero) {
  void* p = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
  if (!p) OutOfMemoryError();
  if (zero && size >= 0) std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

void TQZAVLTree::FreeNode(void* node) noexcept { std::free(node); }

void* TQZAVLTree::CreateNode(const void* /*key*/) {
  void* node = AllocNode(fNodeSize, true);
  try {
    NotifyCallback(node);
  } catch (...) {
    FreeNode(node);
    throw;
  }
  return node;
}

void TQZAVLTree::DestroyNode(void* node) {
  struct FreeOnExit {
    TQZAVLTree* Tree;
    void* Node;
    ~FreeOnExit() { Tree->FreeNode(Node); }
  } guard{this, node};
  NotifyDestroyCallback(node);
}

void TQZAVLTree::NotifyCallback(void* node) {
  if (fOnNodeCreated) fOnNodeCreated(fOnNodeCreatedContext, node);
}

void TQZAVLTree::NotifyDestroyCallback(void* node) {
  if (fOnNodeDestroying) fOnNodeDestroying(fOnNodeDestroyingContext, node);
}

void TQZAVLTree::ReplaceChild(void* parent, int side, void* node) noexcept {
  if (parent)
    SetChild(parent, side, node);
  else
    fRoot = node;
}

void* TQZAVLTree::FindOrAdd(const void* key, bool& existed) {
  existed = false;
  PathEntry path[kMaxDepth + 1];
  int depth = 0;
  void* n = fRoot;
  while (n) {
    const int32_t r = Compare(key, KeyOf(n));
    if (r == 0) {
      existed = true;
      return n;
    }
    const int side = r < 0 ? 0 : 1;
    path[depth++] = {n, side};
    n = Child(n, side);
  }

  void* node = CreateNode(key);
  try {
    InitNodeKey(node, key);
  } catch (...) {
    DestroyNode(node);
    throw;
  }
  ++fCount;
  if (depth == 0) {
    fRoot = node;
    return node;
  }
  SetChild(path[depth - 1].Node, path[depth - 1].Side, node);

  // Rebalance upward while the subtree grew.
  for (int i = depth - 1; i >= 0; --i) {
    void* N = path[i].Node;
    const int s = path[i].Side;
    const int d = s ? 1 : -1;
    const int b = Bal(N);
    if (b == -d) {
      SetBal(N, 0);
      break;
    }
    if (b == 0) {
      SetBal(N, d);
      continue;
    }
    void* C = Child(N, s);
    void* top;
    if (Bal(C) == d) {
      SetChild(N, s, Child(C, 1 - s));
      SetChild(C, 1 - s, N);
      SetBal(N, 0);
      SetBal(C, 0);
      top = C;
    } else {
      void* G = Child(C, 1 - s);
      const int gb = Bal(G);
      SetChild(C, 1 - s, Child(G, s));
      SetChild(G, s, C);
      SetChild(N, s, Child(G, 1 - s));
      SetChild(G, 1 - s, N);
      SetBal(N, gb == d ? -d : 0);
      SetBal(C, gb == -d ? d : 0);
      SetBal(G, 0);
      top = G;
    }
    ReplaceChild(i > 0 ? path[i - 1].Node : nullptr, i > 0 ? path[i - 1].Side : 0, top);
    break;
  }
  return node;
}

void* TQZAVLTree::Find(const void* key) {
  void* n = fRoot;
  while (n) {
    const int32_t r = Compare(key, KeyOf(n));
    if (r == 0) return n;
    n = Child(n, r < 0 ? 0 : 1);
  }
  return nullptr;
}

void* TQZAVLTree::FindFloor(const void* key) {
  void* best = nullptr;
  void* n = fRoot;
  while (n) {
    const int32_t r = Compare(key, KeyOf(n));
    if (r == 0) return n;
    if (r < 0) {
      n = Child(n, 0);
    } else {
      best = n;
      n = Child(n, 1);
    }
  }
  return best;
}

void* TQZAVLTree::FindCeilingPosition(const void* key, TQZAVLTreeIterator& it) {
  it.Top = 0;
  it.Path[0] = nullptr;
  void* n = fRoot;
  while (n) {
    const int32_t r = Compare(key, KeyOf(n));
    if (r > 0) {
      n = Child(n, 1);
      continue;
    }
    it.Path[++it.Top] = n;
    if (r == 0) break;
    n = Child(n, 0);
  }
  return it.Path[it.Top];
}

void* TQZAVLTree::FindFloorPosition(const void* key, TQZAVLTreeIterator& it) {
  it.Top = 0;
  it.Path[0] = nullptr;
  void* n = fRoot;
  while (n) {
    const int32_t r = Compare(key, KeyOf(n));
    if (r < 0) {
      n = Child(n, 0);
      continue;
    }
    it.Path[++it.Top] = n;
    if (r == 0) break;
    n = Child(n, 1);
  }
  return it.Path[it.Top];
}

bool TQZAVLTree::Delete(const void* key) { return DeleteNotify(key, nullptr, nullptr, nullptr); }

bool TQZAVLTree::DeleteNotify(const void* key, TNotifyProc proc, void* context, void* arg) {
  PathEntry path[kMaxDepth + 1];
  int depth = 0;
  void* X = fRoot;
  while (X) {
    const int32_t r = Compare(key, KeyOf(X));
    if (r == 0) break;
    const int side = r < 0 ? 0 : 1;
    path[depth++] = {X, side};
    X = Child(X, side);
  }
  if (!X) return false;
  if (proc) proc(context, X, arg);

  const int k = depth;
  path[depth++] = {X, 0};
  void* left = Child(X, 0);
  void* right = Child(X, 1);
  if (left && right) {
    // The in-order predecessor P takes X's place (links and balance); no bytes move.
    void* P = left;
    while (void* r = Child(P, 1)) {
      path[depth++] = {P, 1};
      P = r;
    }
    void* pLeft = Child(P, 0);
    LinkWord(P, 0) = LinkWord(X, 0);
    LinkWord(P, 1) = LinkWord(X, 1);
    ReplaceChild(k > 0 ? path[k - 1].Node : nullptr, k > 0 ? path[k - 1].Side : 0, P);
    path[k].Node = P;
    SetChild(path[depth - 1].Node, path[depth - 1].Side, pLeft);
  } else {
    void* child = right ? right : left;
    ReplaceChild(k > 0 ? path[k - 1].Node : nullptr, k > 0 ? path[k - 1].Side : 0, child);
    depth = k;  // X leaves the path; the root case has nothing to rebalance
  }

  // Rebalance upward while the subtree shrank.
  for (int i = depth - 1; i >= 0; --i) {
    void* N = path[i].Node;
    const int s = path[i].Side;
    const int o = 1 - s;
    const int d = s ? 1 : -1;
    const int b = Bal(N);
    if (b == d) {
      SetBal(N, 0);
      continue;
    }
    if (b == 0) {
      SetBal(N, -d);
      break;
    }
    void* C = Child(N, o);
    const int cb = Bal(C);
    void* top;
    bool stop = false;
    if (cb != d) {
      SetChild(N, o, Child(C, s));
      SetChild(C, s, N);
      if (cb == 0) {
        SetBal(N, -d);
        SetBal(C, d);
        stop = true;
      } else {
        SetBal(N, 0);
        SetBal(C, 0);
      }
      top = C;
    } else {
      void* G = Child(C, s);
      const int gb = Bal(G);
      SetChild(C, s, Child(G, o));
      SetChild(G, o, C);
      SetChild(N, o, Child(G, s));
      SetChild(G, s, N);
      SetBal(N, gb == -d ? d : 0);
      SetBal(C, gb == d ? -d : 0);
      SetBal(G, 0);
      top = G;
    }
    ReplaceChild(i > 0 ? path[i - 1].Node : nullptr, i > 0 ? path[i - 1].Side : 0, top);
    if (stop) break;
  }

  // The tree is consistent before the node's own finalisation runs.
  --fCount;
  DestroyNode(X);
  return true;
}

bool TQZAVLTree::Walk(TWalkProc proc, void* context, bool ascending) {
  const int first = ascending ? 0 : 1;
  const int second = 1 - first;
  void* stack[kMaxDepth + 1];
  int top = 0;
  for (void* n = fRoot; n; n = Child(n, first)) stack[top++] = n;
  bool cont = true;
  while (top > 0 && cont) {
    void* n = stack[--top];
    void* next = Child(n, second);  // read before the callback may free n
    proc(context, this, n, cont);
    if (!cont) break;
    for (void* m = next; m; m = Child(m, first)) stack[top++] = m;
  }
  return cont;
}

bool TQZAVLTree::Clear() {
  void* root = fRoot;
  fRoot = nullptr;
  fCount = 0;
  if (!root) return true;
  // Destroy every node even when a finaliser raises; the first error propagates afterwards.
  std::exception_ptr error;
  void* stack[kMaxDepth + 1];
  int top = 0;
  for (void* n = root; n; n = Child(n, 0)) stack[top++] = n;
  while (top > 0) {
    void* n = stack[--top];
    void* next = Child(n, 1);
    try {
      DestroyNode(n);
    } catch (...) {
      if (!error) error = std::current_exception();
    }
    for (void* m = next; m; m = Child(m, 0)) stack[top++] = m;
  }
  if (error) std::rethrow_exception(error);
  return true;
}

void* TQZAVLTree::First(TQZAVLTreeIterator& it) const noexcept {
  it.Top = 0;
  it.Path[0] = nullptr;
  for (void* n = fRoot; n; n = Child(n, 0)) it.Path[++it.Top] = n;
  return it.Path[it.Top];
}

void* TQZAVLTree::Next(TQZAVLTreeIterator& it) const noexcept {
  if (it.Top == 0) return nullptr;
  if (void* r = Child(it.Path[it.Top], 1)) {
    it.Path[it.Top] = r;
    for (void* n = Child(r, 0); n; n = Child(n, 0)) it.Path[++it.Top] = n;
  } else {
    --it.Top;
  }
  return it.Path[it.Top];
}

void* TQZAVLTree::Last(TQZAVLTreeIterator& it) const noexcept {
  it.Top = 0;
  it.Path[0] = nullptr;
  for (void* n = fRoot; n; n = Child(n, 1)) it.Path[++it.Top] = n;
  return it.Path[it.Top];
}

void* TQZAVLTree::Prev(TQZAVLTreeIterator& it) const noexcept {
  if (it.Top == 0) return nullptr;
  if (void* l = Child(it.Path[it.Top], 0)) {
    it.Path[it.Top] = l;
    for (void* n = Child(l, 1); n; n = Child(n, 1)) it.Path[++it.Top] = n;
  } else {
    --it.Top;
  }
  return it.Path[it.Top];
}

bool TQZAVLTree::WalkFrom(TQZAVLTreeIterator& it, TWalkProc proc, void* context) {
  bool cont = true;
  while (it.Top > 0 && cont) {
    proc(context, this, it.Path[it.Top], cont);
    Next(it);
  }
  return cont;
}

bool TQZAVLTree::WalkBackFrom(TQZAVLTreeIterator& it, TWalkProc proc, void* context) {
  bool cont = true;
  while (it.Top > 0 && cont) {
    proc(context, this, it.Path[it.Top], cont);
    Prev(it);
  }
  return cont;
}

void* TQZAVLTree::GetFirstNode() const noexcept {
  void* n = fRoot;
  if (n)
    while (void* c = Child(n, 0)) n = c;
  return n;
}

void* TQZAVLTree::GetLastNode() const noexcept {
  void* n = fRoot;
  if (n)
    while (void* c = Child(n, 1)) n = c;
  return n;
}

void TQZAVLTree::SetDataSize(int32_t size) {
  if (size == fDataSize) return;
  Clear();
  fDataSize = size;
  int32_t b = fBaseLayout.NodeSize;
  b = AlignFor(b, size);
  fDataOffset = b;
  fNodeSize = b + size;
}

void TQZAVLTree::ComputeNodeLayout(TQZAVLTreeNodeLayout& layout, int32_t keySize, int32_t valueSize,
                                   bool optimise) noexcept {
  if (!optimise) {
    layout.KeyOffset = kNodeHeaderSize;
    layout.DataOffset = kNodeHeaderSize + keySize;
    layout.NodeSize = layout.DataOffset + valueSize;
    return;
  }
  const bool valueFirst =
      keySize % 8 != 0 && (valueSize % 8 == 0 || (keySize < 8 && keySize < valueSize));
  if (valueFirst) {
    layout.DataOffset = kNodeHeaderSize;
    layout.KeyOffset = AlignFor(kNodeHeaderSize + valueSize, keySize);
    layout.NodeSize = layout.KeyOffset + keySize;
  } else {
    layout.KeyOffset = kNodeHeaderSize;
    layout.DataOffset = AlignFor(kNodeHeaderSize + keySize, valueSize);
    layout.NodeSize = layout.DataOffset + valueSize;
  }
}

void TQZAVLTree::InitSpan(TQZAVLTreeNodeLayout& layout, int32_t size, const void* record,
                          const void* field) noexcept {
  layout.NodeSize = size;
  layout.KeyOffset =
      static_cast<int32_t>(static_cast<const char*>(field) - static_cast<const char*>(record));
}

void TQZAVLTree::InitNodeLayout(TQZAVLTreeNodeLayout& layout, int32_t size, const void* record,
                                const void* key, const void* data) noexcept {
  InitSpan(layout, size, record, key);
  layout.DataOffset =
      static_cast<int32_t>(static_cast<const char*>(data) - static_cast<const char*>(record));
}

}  // namespace qz
