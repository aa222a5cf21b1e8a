/*
 * Gives a condition, its branches and its items interface objects ("faces") that pass calls on to
 * the model. A face is made on first request and kept in a slot of its target, so later requests
 * return the same object. The target holds the face by counted reference, while the face holds
 * only a plain pointer back, which Detach clears. A caller may therefore keep a face longer than
 * its target lives, and the Alive test turns later use of the target into an error. Finding an
 * element by its interface also relies on the cached faces.
 */
#include "model/control/condition_faces.h"

#include <string>
#include <utility>

#include "config/persist_object.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"

namespace qz {
namespace {

// Returns the target so that the test and the call fit in one expression, as in
// Alive(fItem)->DataType(). After Detach the pointer is null and SConditionElementGone is raised
// instead.
template <class T>
T* Alive(T* target) {
  if (!target) CreateError(SConditionElementGone)->Raise();
  return target;
}

// The face in slot, made by make on first request.
template <class Face, class Intf, class Target>
Ref<Intf> FaceOf(Ref<TQZConditionFace>& slot, Target& target) {
  // Filled once and then reused. IndexOfFace compares object identity with what the slot holds, so
  // a fresh face for each request would make earlier ones impossible to find.
  if (!slot) slot = Make<Face>(&target);
  // The first cast goes down from the common base to the concrete face, the second up to the
  // interface. The first is unchecked and relies on a slot being used with a single Face type, as
  // the functions at the end of the namespace do.
  return Ref<Intf>(static_cast<Intf*>(static_cast<Face*>(slot.get())));
}

// The index of the element of list whose face is intf; -1 for another object.
template <class List>
int32_t IndexOfFace(const List& list, int32_t count, IUnknown* intf) {
  // A null interface is treated like a foreign object and matches nothing, not even an element
  // with an empty slot.
  if (!intf) return -1;
  for (int32_t i = 0; i < count; ++i) {
    // Looks at the slot without filling it: an element whose face was never requested cannot be
    // the one passed in. With three elements of which only the last has a face, indexes 0 and 1
    // are skipped and only 2 is compared.
    const Ref<TQZConditionFace>& face = list(i)->FaceSlot();
    // Compares the objects behind the pointers, because intf may be a different interface of the
    // same face.
    if (face && SameObjectInstance(face.get(), intf)) return i;
  }
  return -1;
}

// The face of one item. Getters and setters go straight to the item, so checks on a new value are
// left to the item's own setters.
class TQZConditionItemFace : public TQZImplements<TQZConditionFace, IQZConditionItem> {
  QZ_CLASS(TQZConditionItemFace, TQZConditionFace)

 public:
  // Takes no ownership of the item; counting it here would serve nothing, as the item already
  // holds this face in its slot.
  explicit TQZConditionItemFace(TQZConditionItem* item) noexcept : fItem(item) {}
  // Has to run before the item is destroyed. Otherwise fItem would still be non-null and Alive
  // could not notice that the item is gone.
  void Detach() noexcept override { fItem = nullptr; }

  // IQZListItem, IQZItem, IQZCustomCollectionItem(Def)
  int32_t get_Index() override {
    // The position is searched for on each call and not stored, so it stays right after moves and
    // deletions. The result counts from 0, or is -1 if the branch does not list the item.
    TQZConditionItem* item = Alive(fItem);
    TQZConditionBranch* branch = item->Branch();
    for (int32_t i = 0; i < branch->ItemCount(); ++i)
      if (branch->Item(i) == item) return i;
    return -1;
  }
  // Answers without touching the item, so this works on a detached face as well.
  Ref<IQZItems> GetItemParent() override { return nullptr; }
  Ref<IQZCustomCollection> GetCustomCollection() override { return GetCustomCollectionDef(); }
  Ref<IQZCustomCollectionDef> GetCustomCollectionDef() override {
    // Returns the cached list face of the owning branch, the same object that the branch face
    // gives as its conditions.
    return ConditionItemsFace(*Alive(fItem)->Branch());
  }
  std::string get_DisplayName() override {
    // Called only for its test: an item has no name of its own and reports an empty one, but a
    // detached face still raises the error.
    Alive(fItem);
    return {};
  }
  // The given name is dropped; only the test for a detached face remains.
  void set_DisplayName(std::string_view) override { Alive(fItem); }
  // Turns an assignment into a move from the current position. For an item at 2, setting 0 calls
  // MoveItem(2, 0); the range of Value is left to MoveItem.
  void set_Index(int32_t Value) override { Alive(fItem)->Branch()->MoveItem(get_Index(), Value); }

  // IQZConditionItem
  Ref<IQZSocketFieldInfoLinkDef> get_FieldLink() override {
    return Ref<IQZSocketFieldInfoLinkDef>(Alive(fItem)->FieldLink());
  }
  TQZConcatenationType get_ConcatenationType() override {
    return Alive(fItem)->ConcatenationType();
  }
  TQZAggregationType get_AggregationType() override { return Alive(fItem)->AggregationType(); }
  TQZRelationType get_RelationType() override { return Alive(fItem)->RelationType(); }
  Variant get_CompareValue() override { return Alive(fItem)->CompareValue(); }
  TQZDataType get_DataType() override { return Alive(fItem)->DataType(); }
  TQZDataType get_CompareDataType() override { return Alive(fItem)->CompareDataType(); }
  bool get_CaseSensitive() override { return Alive(fItem)->CaseSensitive(); }
  void set_CaseSensitive(bool Value) override { Alive(fItem)->SetCaseSensitive(Value); }
  void set_ConcatenationType(TQZConcatenationType Value) override {
    Alive(fItem)->SetConcatenationType(Value);
  }
  void set_AggregationType(TQZAggregationType Value) override {
    Alive(fItem)->SetAggregationType(Value);
  }
  void set_RelationType(TQZRelationType Value) override { Alive(fItem)->SetRelationType(Value); }
  void set_CompareValue(const Variant& Value) override { Alive(fItem)->SetCompareValue(Value); }
  TQZAggregationTypes GetValidAggregations() override { return Alive(fItem)->ValidAggregations(); }
  TQZRelationTypes GetValidRelations() override { return Alive(fItem)->ValidRelations(); }

 private:
  TQZConditionItem* fItem;
};

// The face of a branch's item list. It targets the branch itself and has its own slot there, apart
// from the slot of the branch face.
class TQZConditionItemsFace : public TQZImplements<TQZConditionFace, IQZConditionItems> {
  QZ_CLASS(TQZConditionItemsFace, TQZConditionFace)

 public:
  explicit TQZConditionItemsFace(TQZConditionBranch* branch) noexcept : fBranch(branch) {}
  void Detach() noexcept override { fBranch = nullptr; }

  // IQZList, IQZCustomCollection(Def)
  int32_t get_Count() override { return Alive(fBranch)->ItemCount(); }
  // The untyped and the typed accessors all go through ConditionItemAt, which keeps the index
  // check in one place.
  Ref<IUnknown> getItem(int32_t Index) override { return ConditionItemAt(Index); }
  Ref<IQZCustomCollectionItem> CustomItemAt(int32_t Index) override {
    return ConditionItemAt(Index);
  }
  Ref<IQZCustomCollectionItemDef> get_Add() override { return AddConditionItem(); }
  Ref<IQZCustomCollectionItemDef> CustomItemDefAt(int32_t Index) override {
    return ConditionItemAt(Index);
  }
  void Clear() override {
    // The branch and condition pointers are fetched once and used for the whole loop, which
    // deletes from the end so that the remaining items keep their indexes.
    TQZConditionBranch* branch = Alive(fBranch);
    TQZCondition* condition = branch->Condition();
    // The branch may have no condition; the items are then deleted without an update around them.
    if (condition) condition->BeginUpdate();
    while (branch->ItemCount() > 0) branch->DeleteItem(branch->ItemCount() - 1);
    if (condition) condition->EndUpdate(true);
  }
  void Delete(int32_t Index) override { Alive(fBranch)->DeleteItem(Index); }
  void Move(int32_t FromIndex, int32_t ToIndex) override {
    Alive(fBranch)->MoveItem(FromIndex, ToIndex);
  }
  // Deletes by identity: the object must be the face of an item in this very branch. An item of
  // another branch, or null, gives -1 and raises SItemNotInList with this list as sender.
  void DeleteItem(IUnknown* Item) override {
    TQZConditionBranch* branch = Alive(fBranch);
    const int32_t i =
        IndexOfFace([branch](int32_t k) { return branch->Item(k); }, branch->ItemCount(), Item);
    if (i < 0) CreateSenderError(this, SItemNotInList)->Raise();
    branch->DeleteItem(i);
  }
  // Looks each object up anew, because deletions shift the indexes. An object that is not in the
  // list, or that is given twice, raises the error after the ones before it have been deleted.
  void DeleteItems(const std::vector<Ref<IUnknown>>& Items) override {
    for (const Ref<IUnknown>& item : Items) DeleteItem(item.get());
  }

  // IQZConditionItems
  Ref<IQZConditionItem> AddConditionItem() override {
    return ConditionItemFace(*Alive(fBranch)->AddItem());
  }
  Ref<IQZConditionItem> ConditionItemAt(int32_t Index) override {
    TQZConditionBranch* branch = Alive(fBranch);
    // Checked before Item is called, so a bad index raises the branch's own error and no face is
    // made for it.
    branch->CheckItemIndex(Index);
    return ConditionItemFace(*branch->Item(Index));
  }
  // Differs from AddConditionItem in the model call: AddDefaultItem decides what the new item
  // starts with.
  Ref<IQZConditionItem> AddDefault() override {
    return ConditionItemFace(*Alive(fBranch)->AddDefaultItem());
  }

 private:
  TQZConditionBranch* fBranch;
};

// The face of one branch. It leads up to the list of branches and down to the list of items, both
// through cached faces.
class TQZConditionBranchFace : public TQZImplements<TQZConditionFace, IQZConditionBranchItem> {
  QZ_CLASS(TQZConditionBranchFace, TQZConditionFace)

 public:
  explicit TQZConditionBranchFace(TQZConditionBranch* branch) noexcept : fBranch(branch) {}
  void Detach() noexcept override { fBranch = nullptr; }

  // IQZListItem, IQZItem, IQZCustomCollectionItem(Def)
  int32_t get_Index() override {
    // Found by comparing branch pointers, as for items, so the index follows moves and deletions.
    TQZConditionBranch* branch = Alive(fBranch);
    TQZCondition* condition = branch->Condition();
    for (int32_t i = 0; i < condition->BranchCount(); ++i)
      if (condition->Branch(i) == branch) return i;
    return -1;
  }
  Ref<IQZItems> GetItemParent() override { return nullptr; }
  Ref<IQZCustomCollection> GetCustomCollection() override { return GetCustomCollectionDef(); }
  Ref<IQZCustomCollectionDef> GetCustomCollectionDef() override {
    return ConditionBranchesFace(*Alive(fBranch)->Condition());
  }
  std::string get_DisplayName() override { return Alive(fBranch)->DisplayName(); }
  void set_DisplayName(std::string_view Value) override { Alive(fBranch)->SetDisplayName(Value); }
  // The current index is looked up first and becomes the source of the move; for a branch at 0,
  // setting 2 calls MoveBranch(0, 2).
  void set_Index(int32_t Value) override {
    Alive(fBranch)->Condition()->MoveBranch(get_Index(), Value);
  }

  // IQZConditionBranchItem
  Ref<IQZConditionItems> get_Conditions() override { return ConditionItemsFace(*Alive(fBranch)); }
  bool get_ActiveInDebug() override { return Alive(fBranch)->ActiveInDebug(); }
  void set_ActiveInDebug(bool Value) override { Alive(fBranch)->SetActiveInDebug(Value); }

 private:
  TQZConditionBranch* fBranch;
};

// The face of the branch list. It targets the condition, which has a second slot for it beside the
// one of its own face.
class TQZConditionBranchesFace : public TQZImplements<TQZConditionFace, IQZConditionBranchItems> {
  QZ_CLASS(TQZConditionBranchesFace, TQZConditionFace)

 public:
  explicit TQZConditionBranchesFace(TQZCondition* condition) noexcept : fCondition(condition) {}
  void Detach() noexcept override { fCondition = nullptr; }

  // IQZList, IQZCustomCollection(Def)
  int32_t get_Count() override { return Alive(fCondition)->BranchCount(); }
  Ref<IUnknown> getItem(int32_t Index) override { return ConditionBranchItemAt(Index); }
  Ref<IQZCustomCollectionItem> CustomItemAt(int32_t Index) override {
    return ConditionBranchItemAt(Index);
  }
  Ref<IQZCustomCollectionItemDef> get_Add() override { return AddConditionBranchItem(); }
  Ref<IQZCustomCollectionItemDef> CustomItemDefAt(int32_t Index) override {
    return ConditionBranchItemAt(Index);
  }
  void Clear() override {
    TQZCondition* condition = Alive(fCondition);
    // One update around the whole loop, so that emptying the list counts as a single change and
    // not one per branch.
    condition->BeginUpdate();
    while (condition->BranchCount() > 0) condition->DeleteBranch(condition->BranchCount() - 1);
    condition->EndUpdate(true);
  }
  void Delete(int32_t Index) override { Alive(fCondition)->DeleteBranch(Index); }
  void Move(int32_t FromIndex, int32_t ToIndex) override {
    Alive(fCondition)->MoveBranch(FromIndex, ToIndex);
  }
  void DeleteItem(IUnknown* Item) override {
    TQZCondition* condition = Alive(fCondition);
    const int32_t i = IndexOfFace([condition](int32_t k) { return condition->Branch(k); },
                                  condition->BranchCount(), Item);
    // Reached with -1 for null and for a branch of another condition; the error keeps such a call
    // from deleting anything here.
    if (i < 0) CreateSenderError(this, SItemNotInList)->Raise();
    condition->DeleteBranch(i);
  }
  // Works as in the item list: one lookup per object, and the error for an unknown one stops the
  // loop with the earlier deletions kept.
  void DeleteItems(const std::vector<Ref<IUnknown>>& Items) override {
    for (const Ref<IUnknown>& item : Items) DeleteItem(item.get());
  }

  // IQZConditionBranchItems
  Ref<IQZConditionBranchItem> AddConditionBranchItem() override {
    return ConditionBranchFace(*Alive(fCondition)->AddBranch());
  }
  Ref<IQZConditionBranchItem> ConditionBranchItemAt(int32_t Index) override {
    TQZCondition* condition = Alive(fCondition);
    // The index is checked by the condition before Branch is called and a face is requested.
    condition->CheckBranchIndex(Index);
    return ConditionBranchFace(*condition->Branch(Index));
  }
  Ref<IQZConditionBranchItem> AddDefault() override {
    return ConditionBranchFace(*Alive(fCondition)->AddDefaultBranch());
  }

 private:
  TQZCondition* fCondition;
};

// The face of the condition itself: the debug flags, the choice of the branch to debug and the way
// to the branch list.
class TQZConditionObjectFace : public TQZImplements<TQZConditionFace, IQZCondition> {
  QZ_CLASS(TQZConditionObjectFace, TQZConditionFace)

 public:
  explicit TQZConditionObjectFace(TQZCondition* condition) noexcept : fCondition(condition) {}
  void Detach() noexcept override { fCondition = nullptr; }

  Ref<IQZConditionBranchItems> get_Conditions() override {
    return ConditionBranchesFace(*Alive(fCondition));
  }
  bool get_DebugMode() override { return Alive(fCondition)->DebugMode(); }
  bool get_DebugElseBranch() override { return Alive(fCondition)->DebugElseBranch(); }
  bool get_DebugAllBranches() override { return Alive(fCondition)->DebugAllBranches(); }
  void set_DebugMode(bool Value) override { Alive(fCondition)->SetDebugMode(Value); }
  void set_DebugElseBranch(bool Value) override { Alive(fCondition)->SetDebugElseBranch(Value); }
  void set_DebugAllBranches(bool Value) override { Alive(fCondition)->SetDebugAllBranches(Value); }
  Ref<IQZConditionBranchItem> GetFirstDebugCondition() override {
    TQZConditionBranch* branch = Alive(fCondition)->FirstDebugBranch();
    // No branch to debug gives a null reference, not an error; callers have to test the result.
    return branch ? ConditionBranchFace(*branch) : nullptr;
  }
  // A branch of another condition marks none, as nil does.
  void SetSingleDebugCondition(IQZConditionBranchItem* Branch, bool ElseBranch) override {
    TQZCondition* condition = Alive(fCondition);
    const int32_t i = IndexOfFace([condition](int32_t k) { return condition->Branch(k); },
                                  condition->BranchCount(), Branch);
    // The interface is first mapped back to a branch of this condition. A match at index 1 passes
    // Branch(1), and -1 passes null; ElseBranch goes through unchanged in both cases.
    condition->SetSingleDebugBranch(i < 0 ? nullptr : condition->Branch(i), ElseBranch);
  }
  // The pseudo column "*" of that table input (an item's field link set to it counts the
  // table's rows); "No row count aggregation column found for the specified data set" for a
  // table the condition does not read.
  Ref<IQZColumnInfo> GetAggregateCountColumn(IQZDataSource* DataSet) override {
    TQZCondition* condition = Alive(fCondition);
    // The column definitions are held by a temporary reference that lives until the end of this
    // statement, so the plain pointer stays valid during the call. A null DataSet is passed on as
    // null, and RowCountColumn decides what follows.
    return condition->RowCountColumn(DataSet ? DataSet->get_ColumnDefs().get() : nullptr);
  }

 private:
  TQZCondition* fCondition;
};

}  // namespace

// This function and the four below it are the way to obtain a face. Each pairs one slot with one
// face class, a pairing the unchecked cast in FaceOf depends on.
Ref<IQZCondition> ConditionFace(TQZCondition& condition) {
  return FaceOf<TQZConditionObjectFace, IQZCondition>(condition.FaceSlot(), condition);
}

Ref<IQZConditionBranchItems> ConditionBranchesFace(TQZCondition& condition) {
  return FaceOf<TQZConditionBranchesFace, IQZConditionBranchItems>(condition.BranchesFaceSlot(),
                                                                   condition);
}

Ref<IQZConditionBranchItem> ConditionBranchFace(TQZConditionBranch& branch) {
  return FaceOf<TQZConditionBranchFace, IQZConditionBranchItem>(branch.FaceSlot(), branch);
}

// Uses ItemsFaceSlot and not FaceSlot, which already holds the branch's own face of a different
// class.
Ref<IQZConditionItems> ConditionItemsFace(TQZConditionBranch& branch) {
  return FaceOf<TQZConditionItemsFace, IQZConditionItems>(branch.ItemsFaceSlot(), branch);
}

Ref<IQZConditionItem> ConditionItemFace(TQZConditionItem& item) {
  return FaceOf<TQZConditionItemFace, IQZConditionItem>(item.FaceSlot(), item);
}

}  // namespace qz
