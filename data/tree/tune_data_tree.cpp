/*
 * Implements a data tree whose definitions are mapped to nodes of another tree, its input, and
 * which reads by translating the requested nodes to input nodes and asking the input for the
 * reader. Each definition keeps a link to its input node beside a recorded name; a dropped link is
 * found again by that name, through the parent's mapping. Guard objects enter the section of the
 * definition tree, and the change guard also wraps that section in an update of the owning tree.
 * Changes to definitions clear cached Required values up to the root, and synchronization with the
 * input adds or removes definitions.
 */
#include "data/tree/tune_data_tree.h"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "config/persist_helpers.h"
#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/threads/execution_context.h"
#include "core/values/enum_registry.h"
#include "data/extensions/extensions.h"
#include "data/table/item_infos.h"
#include "data/tree/node_def_mappings.h"
#include "data/tree/node_def_vendors.h"
#include "data/tree/node_extensions.h"
#include "data/tree/tune_node_def_mapping.h"

namespace qz {

namespace {

// A null definition gives a null reference, so the result of a failed cast or lookup can be passed
// straight in.
Ref<IQZTuneDataTreeNodeDef> TuneIntf(TQZTuneDataTreeNodeDef* def) {
  return def ? Ref<IQZTuneDataTreeNodeDef>(static_cast<IQZTuneDataTreeNodeDef*>(def)) : nullptr;
}

IQZDataTreeNodeInfo* InfoOf(TQZDataTreeNodeInfo* node) noexcept {
  return static_cast<IQZDataTreeNodeInfo*>(node);
}

// The definitions of the subtree of root, root first (pre-order).
template <class F>
void ForEachTuneDef(TQZTuneDataTreeNodeDef* root, F&& f) {
  if (!root) return;
  // An explicit stack takes the place of recursion. The sub definitions of a definition are read
  // after f has run on it, so f must leave that definition alive.
  std::vector<TQZTuneDataTreeNodeDef*> pending{root};
  while (!pending.empty()) {
    TQZTuneDataTreeNodeDef* def = pending.back();
    pending.pop_back();
    f(def);
    // Pushed last to first, so that the first one is popped next. For Root{A{A1,A2},B} the stack
    // holds B, A after Root, then B, A2, A1 after A, which gives the order Root, A, A1, A2, B.
    if (TQZTuneDataTreeNodeDefs* subs = def->TuneSubNodes())
      for (int32_t i = subs->GetCount() - 1; i >= 0; --i) pending.push_back(subs->TuneDefAt(i));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Uses of the definitions

TQZTuneDataTreeDefsEntry::TQZTuneDataTreeDefsEntry(const TQZTuneDataTreeNodeDefTree* tree)
    : fSection(tree ? &tree->DefsSection() : nullptr) {
  // With a null tree, as for a definition that is in no tune tree, no section is entered and the
  // destructor has none to leave.
  if (fSection) fSection->Enter();
}

TQZTuneDataTreeDefsEntry::~TQZTuneDataTreeDefsEntry() {
  if (fSection) fSection->Leave();
}

// The update of the owner is opened before the section is entered, and the destructor undoes the
// two in reverse. The number of exceptions in flight is noted here so that the destructor can tell
// a normal end of scope from unwinding.
TQZTuneDataTreeDefsChange::TQZTuneDataTreeDefsChange(const TQZTuneDataTreeNodeDefTree* tree)
    : fOwner(tree ? tree->TuneOwner() : nullptr), fExceptions(std::uncaught_exceptions()) {
  // A disposed owner gets no update bracket, but the section is entered all the same.
  if (fOwner && fOwner->IsDisposed()) fOwner = nullptr;
  if (fOwner) fOwner->BeginUpdate();
  fEntry.emplace(tree);
}

TQZTuneDataTreeDefsChange::~TQZTuneDataTreeDefsChange() noexcept(false) {
  // The section is left first, so whatever the end of the update sets off runs after this entry is
  // gone.
  fEntry.reset();
  if (!fOwner) return;
  // The counts are compared, not tested against zero, because the guard may itself be created
  // while another exception is unwinding: 1 at construction and 1 here is a normal end, 0 and then
  // 1 is a failure inside the scope.
  if (std::uncaught_exceptions() > fExceptions) {
    // An exception leaving a destructor during unwinding would end the process through
    // std::terminate, so the one already under way wins.
    try {
      fOwner->EndUpdate(false);
    } catch (...) {
    }
    return;
  }
  // On the normal path an exception of EndUpdate reaches the caller, which is why the destructor
  // is declared noexcept(false).
  fOwner->EndUpdate(true);
}

namespace {

// Null for a null node and for a node that is not a tune definition; the guard built from it then
// does nothing.
const TQZTuneDataTreeNodeDefTree* TuneTreeOf(IQZDataTreeNodeInfo* node) {
  TQZObject* object = node ? DataTreeNodeObjectOf(node) : nullptr;
  auto* def = dynamic_cast<TQZTuneDataTreeNodeDef*>(object);
  return def ? def->TuneTree() : nullptr;
}

const TQZTuneDataTreeNodeDefTree* TuneTreeOf(IQZDataTree* tree) {
  auto* tuned = tree ? dynamic_cast<TQZTuneDataTree*>(InterfaceToObject(tree)) : nullptr;
  return tuned ? tuned->TuneNodeDefTree() : nullptr;
}

}  // namespace

// Any one node is enough, since the guard covers the whole definition tree it belongs to. Reading
// takes the change bracket, not the plain entry, as asking for an input node can store a newly
// found link.
TQZTuneDataTreeReading::TQZTuneDataTreeReading(IQZDataTreeNodeInfo* node)
    : TQZTuneDataTreeDefsChange(TuneTreeOf(node)) {}

TQZTuneDataTreeReading::TQZTuneDataTreeReading(IQZDataTree* tree)
    : TQZTuneDataTreeDefsChange(TuneTreeOf(tree)) {}

// ---------------------------------------------------------------------------------------
// TQZTuneDataTreeNodeDef

TQZTuneDataTreeNodeDef* TQZTuneDataTreeNodeDef::TuneParent() const noexcept {
  return dynamic_cast<TQZTuneDataTreeNodeDef*>(ParentInfo());
}

TQZTuneDataTreeNodeDefs* TQZTuneDataTreeNodeDef::TuneSubNodes() const noexcept {
  return dynamic_cast<TQZTuneDataTreeNodeDefs*>(Nodes());
}

TQZTuneDataTreeNodeDefTree* TQZTuneDataTreeNodeDef::TuneTree() const noexcept {
  return dynamic_cast<TQZTuneDataTreeNodeDefTree*>(Tree());
}

// Null when the definition is in no tune tree, so callers have to check the result.
TQZTuneDataTree* TQZTuneDataTreeNodeDef::OwningTuneDataTree() const noexcept {
  TQZTuneDataTreeNodeDefTree* tree = TuneTree();
  return tree ? tree->TuneOwner() : nullptr;
}

IQZTuneDataTreeNodeDefsVendor* TQZTuneDataTreeNodeDef::TuneVendor() const noexcept {
  TQZTuneDataTreeNodeDefTree* tree = TuneTree();
  return tree ? tree->TuneVendor() : nullptr;
}

// ----- The mapping

Ref<IQZDataTreeNodeInfo> TQZTuneDataTreeNodeDef::LinkedInput(bool& hadLink) const {
  // hadLink tells two null results apart: true means a link was stored but its target is gone,
  // false means there was no link.
  std::shared_lock lock(fMappingLock);
  hadLink = fInputLink || fInputHeld;
  if (fInputHeld) return fInputHeld;
  return fInputLink ? fInputLink->GetNodeInfoTarget() : nullptr;
}

// Fills at most one of the two fields: the reference object if the node offers one, else a direct
// reference that keeps the node alive. Null clears both. The recorded name is left alone. It does
// not lock, so the caller must hold fMappingLock exclusively.
void TQZTuneDataTreeNodeDef::StoreLink(IQZDataTreeNodeInfo* info) {
  Ref<IQZDataTreeNodeInfoReference> link =
      info ? Ref<IUnknown>(static_cast<IUnknown*>(info)).As<IQZDataTreeNodeInfoReference>()
           : nullptr;
  fInputLink = std::move(link);
  fInputHeld = info && !fInputLink ? Ref<IQZDataTreeNodeInfo>(info) : nullptr;
}

// A sub definition records the bare name, as it is looked up among the sub nodes of its parent's
// input node. The root definition may be mapped to a node at any depth and records a path: mapped
// to A below Root it keeps "Root/A", while its own sub definition mapped to A1 keeps just "A1".
std::string TQZTuneDataTreeNodeDef::InputNameOf(IQZDataTreeNodeInfo* info) const {
  if (!info) return {};
  if (!IsRootNode() || info->get_IsRoot()) return info->get_Name();
  return GetDataTreeNodePath(info);
}

// Looks the recorded name up in the input and links the node found. The parent's mapping is asked
// for while this definition's lock is held, so locks are taken from child to parent; code that
// holds a parent's lock must not go on to lock a child, or the two can deadlock.
void TQZTuneDataTreeNodeDef::ResolveInputNodeInfo(bool onlyWhenMissing) {
  std::unique_lock lock(fMappingLock);
  // Another reader may have resolved the link meanwhile.
  if (onlyWhenMissing && (fInputHeld || (fInputLink && fInputLink->GetNodeInfoTarget()))) return;
  // The old link goes first, so each early return below leaves the definition unlinked. The name
  // is kept, and a later call can still find the node, for instance once an input is set.
  StoreLink(nullptr);
  if (fInputNodeInfoName.empty()) return;
  TQZTuneDataTree* owner = OwningTuneDataTree();
  IQZDataTree* input = owner ? owner->InputTree() : nullptr;
  if (!input) return;
  try {
    Ref<IQZDataTreeNodeInfo> found;
    // Only the direct sub nodes of the parent's input node are searched, so below an unmapped
    // parent no name is found. A definition without a tune parent follows its name as a path from
    // the input's root.
    if (TQZTuneDataTreeNodeDef* parent = TuneParent()) {
      Ref<IQZDataTreeNodeInfo> parentInput = parent->get_InputNodeInfo();
      Ref<IQZDataTreeNodeInfos> subs = parentInput ? parentInput->get_SubNodes() : nullptr;
      if (subs) found = subs->FindNodeInfo(fInputNodeInfoName);
    } else {
      Ref<IQZDataTreeNodeDef> inputRoot = input->get_RootNodeDef();
      found = FindDataTreeNodeByPath(inputRoot.get(), fInputNodeInfoName);
    }
    // A node of the right name but an incompatible type is not linked.
    if (found && IsNodeInfoCompatible(found.get(), InfoOf(this))) StoreLink(found.get());
  } catch (...) {
    // A name that cannot be followed leaves the definition unmapped.
    StoreLink(nullptr);
  }
}

// The name survives, since it is the key by which the link is found again.
void TQZTuneDataTreeNodeDef::DropInputLink() {
  std::unique_lock lock(fMappingLock);
  StoreLink(nullptr);
}

// Returns the mapped input node, resolving the name if the link is missing or its target is gone.
// A link that exists but does not count at present gives null without being dropped, so it works
// again once the obstacle is removed.
Ref<IQZDataTreeNodeInfo> TQZTuneDataTreeNodeDef::get_InputNodeInfo() {
  const TQZTuneDataTreeDefsChange change(TuneTree());
  bool hadLink = false;
  Ref<IQZDataTreeNodeInfo> target = LinkedInput(hadLink);
  if (!target) {
    // Neither a link nor a name: the definition is unmapped, and the exclusive lock is not needed
    // to find that out.
    if (!hadLink && get_InputNodeInfoName().empty()) return nullptr;
    // Passing true keeps a link that another thread stored after the check above, when this one
    // held no lock.
    ResolveInputNodeInfo(true);
    target = LinkedInput(hadLink);
    if (!target) return nullptr;
  }
  // Checked on each call, not just when linking, because the data type of either side may have
  // changed since.
  if (!IsNodeInfoCompatible(target.get(), InfoOf(this))) return nullptr;
  // The call climbs to the root, so one unmapped ancestor hides everything below it: if A is no
  // longer compatible with its input node, A1 gives null even though its own link is intact.
  if (TQZTuneDataTreeNodeDef* parent = TuneParent(); parent && !parent->get_InputNodeInfo())
    return nullptr;
  return target;
}

std::string TQZTuneDataTreeNodeDef::get_InputNodeInfoName() {
  const TQZTuneDataTreeDefsEntry entry(TuneTree());
  std::shared_lock lock(fMappingLock);
  return fInputNodeInfoName;
}

// Sets link and name together and reports the change. Compatibility is not checked here;
// SetInputNodeInfo does that before calling. The current target and the new name are fetched
// before the exclusive lock, as LinkedInput takes the same lock itself.
void TQZTuneDataTreeNodeDef::LinkInput(IQZDataTreeNodeInfo* info) {
  bool hadLink = false;
  Ref<IQZDataTreeNodeInfo> current = LinkedInput(hadLink);
  const std::string name = InputNameOf(info);
  {
    std::unique_lock lock(fMappingLock);
    const bool same = SameInterfaceInstance(current.get(), info);
    // Equal targets alone do not mean that nothing changes. With info null, an unresolved link and
    // the recorded name "A1", both targets are null but the name still has to be cleared, so the
    // second test fails and the code goes on.
    if (same && (info != nullptr) == !fInputNodeInfoName.empty()) return;
    StoreLink(info);
    fInputNodeInfoName = name;
  }
  // Sent after the lock is released, because listeners may read the mapping and would then need
  // the same lock.
  Changed(false);
}

// Raises for an incompatible node before anything is altered, so the old mapping stays. Null
// removes the mapping along with its name.
void TQZTuneDataTreeNodeDef::SetInputNodeInfo(IQZDataTreeNodeInfo* info) {
  const TQZTuneDataTreeDefsChange change(TuneTree());
  if (info && !IsNodeInfoCompatible(info, InfoOf(this)))
    CreateSenderErrorFmt(this, SNodeTypeNotCompatible, {Name(), info->get_Name()})->Raise();
  LinkInput(info);
}

// While the link is alive the node's present name is used, so a node renamed in the input is saved
// under its new name. Otherwise the recorded name is saved, which keeps the mapping of a tree
// whose input is absent.
std::string TQZTuneDataTreeNodeDef::SavedInputNodeInfoName() const {
  bool hadLink = false;
  Ref<IQZDataTreeNodeInfo> target = LinkedInput(hadLink);
  if (target) return InputNameOf(target.get());
  std::shared_lock lock(fMappingLock);
  return fInputNodeInfoName;
}

// The loading side of the published property. It looks nothing up and sends no Changed, so it does
// not matter whether the parent or the input is there yet; get_InputNodeInfo searches on the first
// use.
void TQZTuneDataTreeNodeDef::StoreInputNodeInfoName(std::string_view value) {
  std::unique_lock lock(fMappingLock);
  fInputNodeInfoName = value;
  StoreLink(nullptr);
}

// ----- Usage types

bool TQZTuneDataTreeNodeDef::UsageFits(IQZTuneDataTreeNodeDefsVendor* vendor, TQZUsageType usage) {
  // The vendor must not be null. Both the data type and the data kind have to be among those it
  // allows for the usage.
  TQZDataTypes types;
  TQZDataKinds kinds;
  vendor->GetNodeConstraints(usage, types, kinds);
  // A container counts as a node of no type and an undefined kind.
  return types.Contains(get_DataType()) && kinds.Contains(get_DataKind());
}

// Replaces an unsuitable usage by one the vendor's rules lead to, where SetUsageType raises an
// error instead. Without a vendor each value passes unchanged.
TQZUsageType TQZTuneDataTreeNodeDef::CorrectUsageType(TQZUsageType value) {
  Ref<IQZTuneDataTreeNodeDefsVendor> vendor(TuneVendor());
  if (!vendor) return value;
  return ChooseTuneUsageType(value, vendor->get_UsageTypeConfigurable(),
                             vendor->get_ValidUsageTypes(),
                             [&](TQZUsageType usage) { return UsageFits(vendor.get(), usage); });
}

void TQZTuneDataTreeNodeDef::SetUsageType(TQZUsageType value) {
  // An unchanged value is accepted without asking the vendor, so setting again what is already
  // there cannot fail, even if the vendor would now refuse it.
  if (value == UsageType()) return;
  // The checks come before the inherited setter, so a refused value leaves the old one in place.
  if (Ref<IQZTuneDataTreeNodeDefsVendor> vendor{TuneVendor()}) {
    if (!vendor->get_ValidUsageTypes().Contains(value) || !UsageFits(vendor.get(), value))
      CreateSenderErrorFmt(this, SUsageTypeNotValidForNode,
                           {GetEnumValueCaption(value), GetDisplayName()})
          ->Raise();
  }
  TQZDataTreeNodeDef::SetUsageType(value);
}

// The inherited value is adjusted first by the vendor and then by the extension, so the extension
// sees the vendor's result and has the last word.
TQZUsageType TQZTuneDataTreeNodeDef::GetUsageTypeEx(bool stored) {
  TQZUsageType usage = TQZDataTreeNodeDef::GetUsageTypeEx(stored);
  try {
    if (Ref<IQZTuneDataTreeNodeDefsVendor> vendor{TuneVendor()})
      vendor->AdjustUsageType(static_cast<IQZTuneDataTreeNodeDef*>(this), usage);
    if (Ref<IQZTuneDataTreeNodeDefExtension> extension = get_Extension()) {
      if (auto* tuning =
              dynamic_cast<TQZTuneDataTreeNodeDefExtension*>(InterfaceToObject(extension.get())))
        tuning->AdjustUsageType(usage);
    }
  } catch (const std::exception& e) {
    // The value saved is what could be had; a reader hears the failure.
    if (!stored) throw;
    // Execution goes on to return usage with the adjustments made before the failure, so one
    // failing vendor or extension does not stop a save.
    if (IsLogLevelEnabled(llError)) LogException(llError, e);
  }
  return usage;
}

// ----- Required

bool TQZTuneDataTreeNodeDef::get_Required() {
  // Required is true for the root, for a definition with a usage other than unspecified or
  // useless, and for each one with a required definition below it. If only A1 in Root{A{A1,A2},B}
  // has such a usage, then A1, A and Root are required, A2 and B are not.
  const TQZTuneDataTreeDefsEntry entry(TuneTree());
  // The acquire load pairs with the release store at the end: whoever sees the flag set also sees
  // the value written before it.
  if (fRequiredCached.load(std::memory_order_acquire))
    return fRequiredValue.load(std::memory_order_relaxed);
  bool required = IsRootNode();
  if (!required) {
    const TQZUsageType usage = GetUsageTypeEx(false);
    required = usage != utUnspecified && usage != utUseless;
  }
  if (TQZTuneDataTreeNodeDefs* subs = TuneSubNodes(); subs && !required) {
    // Stops at the first required sub definition, so the ones after it may be left without a
    // cached value.
    for (int32_t i = 0, n = subs->GetCount(); i < n && !required; ++i)
      required = subs->TuneDefAt(i)->get_Required();
  }
  // The value must be stored before the flag. The other way round, a reader could find the flag
  // set and take an old value.
  fRequiredValue.store(required, std::memory_order_relaxed);
  fRequiredCached.store(true, std::memory_order_release);
  return required;
}

// Clears this definition and its ancestors, as a parent's value depends on those below it. Nothing
// depends on a parent, so sub definitions keep their cached values.
void TQZTuneDataTreeNodeDef::InvalidateRequired() noexcept {
  for (TQZTuneDataTreeNodeDef* def = this; def; def = def->TuneParent())
    def->fRequiredCached.store(false, std::memory_order_release);
}

// For changes that can affect the whole tree at once, such as a new vendor. Ancestors are not
// touched, which is why it is called on the root.
void TQZTuneDataTreeNodeDef::ResetRequiredTree() noexcept {
  ForEachTuneDef(this, [](TQZTuneDataTreeNodeDef* def) {
    def->fRequiredCached.store(false, std::memory_order_release);
  });
}

// ----- Extensions

void TQZTuneDataTreeNodeDef::GetOwnExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) {
  // The inherited vendors keep their place at the front; the mapping vendor is appended if there
  // is one.
  TQZDataTreeNodeDef::GetOwnExtensionVendors(vendors);
  if (Ref<IQZExtensionVendor> vendor = TuneDataTreeNodeDefMappingExtensionVendor())
    vendors.push_back(std::move(vendor));
}

void TQZTuneDataTreeNodeDef::ExtensionsCreated() {
  TQZDataTreeNodeDef::ExtensionsCreated();
  Ref<IQZExtensionsEx> list = GetExtensions();
  // A list built again (a load without the "Extensions" element drops the built one) replaces
  // what the previous one gave.
  fTuneExtension.Take(list.get());
}

Ref<IQZTuneDataTreeNodeDefExtension> TQZTuneDataTreeNodeDef::get_Extension() {
  const TQZTuneDataTreeDefsEntry entry(TuneTree());
  // Called for its effect, not its result: building the list runs ExtensionsCreated, which
  // supplies the extension returned next.
  GetExtensions();
  return TuneExtension();
}

// The vendor sets its defaults before the extension is initialised, so the extension starts from a
// definition the vendor has already prepared.
void TQZTuneDataTreeNodeDef::PrepareDefaults() {
  if (Ref<IQZTuneDataTreeNodeDefsVendor> vendor{TuneVendor()})
    vendor->PrepareNodeDefaults(static_cast<IQZTuneDataTreeNodeDef*>(this));
  GetExtensions();
  if (Ref<IQZTuneDataTreeNodeDefExtensionAccessReference> access = TuneExtensionAccess())
    access->InitTuneExtension();
}

// ----- Assignment, references, storing

void TQZTuneDataTreeNodeDef::AssignNodeInfo(IQZDataTreeNodeInfo* source, bool resetUsageType,
                                            bool recursive) {
  if (!source) return;
  // Puts the changes of the inherited assignment and those of LinkInput into one update of the
  // collection.
  TQZCollectionUpdateBracket bracket(NamedCollection());
  TQZDataTreeNodeDef::AssignNodeInfo(source, resetUsageType, recursive);
  LinkInput(source);
}

Ref<IQZDataTreeNodeDefAccessReference> TQZTuneDataTreeNodeDef::GetNodeDefAccessReference() {
  Ref<IQZTuneDataTreeNodeDefAccessReference> r = GetTuneNodeDefAccessReference();
  return r ? Ref<IQZDataTreeNodeDefAccessReference>(r.get()) : nullptr;
}

Ref<IQZTuneDataTreeNodeDefAccessReference> TQZTuneDataTreeNodeDef::GetTuneNodeDefAccessReference() {
  return ItemReferenceAs<IQZTuneDataTreeNodeDefAccessReference,
                         TQZTuneDataTreeNodeDefAccessReference>(this);
}

// Decides whether the definition is saved. With synchronization on, one that can be made again
// from the input is left out; with it off, or outside a tune data tree, each one is stored.
bool TQZTuneDataTreeNodeDef::StoreItem() const {
  TQZTuneDataTree* tree = OwningTuneDataTree();
  if (!tree || !tree->SyncTreeNodes()) return true;
  // The const is cast away because asking for Required fills its cache and asking for the
  // extensions may build the list.
  auto* self = const_cast<TQZTuneDataTreeNodeDef*>(this);
  // A required sub definition makes its parents required too, so the path down to it is stored as
  // well.
  if (self->get_Required()) return true;
  const TQZItemOriginType origin = OriginType();
  if (origin == iotCustom || origin == iotPattern) return true;
  Ref<IQZExtensionsEx> list = self->GetExtensions();
  // The mapping extension must be there; only what the definition carries beside it, with
  // settings to store, is saved.
  GetNodeExtension<IQZDataTreeNodeDefMappingExtension>(list.get());
  // A count of 1 is the mapping extension alone, so nothing is lost by not storing. With 2 or
  // more, the stored data of the list decides.
  if (list->get_Count() <= 1) return false;
  auto* extensions = dynamic_cast<TQZExtensions*>(InterfaceToObject(list.get()));
  return extensions && extensions->HasStoredData();
}

Ref<IQZConfigSchemeType> TQZTuneDataTreeNodeDef::SubNodesSchemeType() const {
  return TQZTuneDataTreeNodeDefs::PublishedSchemeType();
}

Ref<IQZTuneDataTreeNodeDefs> TQZTuneDataTreeNodeDef::GetTuneSubNodes() {
  const TQZTuneDataTreeDefsEntry entry(TuneTree());
  TQZTuneDataTreeNodeDefs* subs = TuneSubNodes();
  return subs ? Ref<IQZTuneDataTreeNodeDefs>(static_cast<IQZTuneDataTreeNodeDefs*>(subs)) : nullptr;
}

Ref<IQZTuneDataTreeNodeDef> TQZTuneDataTreeNodeDef::GetTuneParentNode() {
  const TQZTuneDataTreeDefsEntry entry(TuneTree());
  return TuneIntf(TuneParent());
}

Ref<IQZTuneDataTreeNodeDef> TQZTuneDataTreeNodeDef::GetTuneRoot() {
  const TQZTuneDataTreeDefsEntry entry(TuneTree());
  return TuneIntf(dynamic_cast<TQZTuneDataTreeNodeDef*>(GetRoot()));
}

Ref<IQZTuneDataTreeNodeDefsVendor> TQZTuneDataTreeNodeDef::GetTuneNodeDefsVendor() {
  return Ref<IQZTuneDataTreeNodeDefsVendor>(TuneVendor());
}

void TQZTuneDataTreeNodeDef::DoDispose() {
  fTuneExtension.Clear();
  {
    // Released before the inherited disposal, so that a disposed definition no longer keeps an
    // input node alive.
    std::unique_lock lock(fMappingLock);
    StoreLink(nullptr);
  }
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZTuneDataTreeNodeDefs

const TQZTuneDataTreeNodeDefTree* TQZTuneDataTreeNodeDefs::GuardTree() const noexcept {
  return dynamic_cast<const TQZTuneDataTreeNodeDefTree*>(Tree());
}

TQZTuneDataTreeNodeDef* TQZTuneDataTreeNodeDefs::AddInitedDef(IQZDataTreeNodeInfo* inputNode,
                                                              bool recursive) {
  if (!inputNode)
    CreateSenderParamNotInitializedError(this, "AInputNodeInfo", "AddInited")->Raise();
  // Declared before the definition is added, so adding, assigning and preparing defaults, or the
  // deletion after a failure, end in a single collection update.
  TQZCollectionUpdateBracket bracket(this);
  TQZTuneDataTreeNodeDef* def = AddTuneDef();
  try {
    def->AssignNodeInfo(inputNode, true, recursive);
  } catch (...) {
    // A definition that could not take over its input node is removed again before the error goes
    // on, so no half-assigned item stays in the collection.
    Delete(def->GetIndex());
    throw;
  }
  def->PrepareDefaults();
  return def;
}

Ref<IQZTuneDataTreeNodeDef> TQZTuneDataTreeNodeDefs::GetOwnerTuneNodeDef() {
  const TQZTuneDataTreeDefsEntry entry(GuardTree());
  return TuneIntf(dynamic_cast<TQZTuneDataTreeNodeDef*>(OwnerInfo()));
}

Ref<IQZTuneDataTreeNodeDef> TQZTuneDataTreeNodeDefs::GetRootTuneNodeDef() {
  const TQZTuneDataTreeDefsEntry entry(GuardTree());
  TQZDataTreeNodeInfoTree* tree = InfoTree();
  return TuneIntf(tree ? dynamic_cast<TQZTuneDataTreeNodeDef*>(tree->RootInfo()) : nullptr);
}

Ref<IQZTuneDataTreeNodeDef> TQZTuneDataTreeNodeDefs::AddTuneNodeDef() {
  const TQZTuneDataTreeDefsChange change(GuardTree());
  return TuneIntf(AddTuneDef());
}

Ref<IQZTuneDataTreeNodeDef> TQZTuneDataTreeNodeDefs::AddDefaultTuneNodeDef() {
  const TQZTuneDataTreeDefsChange change(GuardTree());
  return TuneIntf(static_cast<TQZTuneDataTreeNodeDef*>(AddDefaultDef()));
}

Ref<IQZTuneDataTreeNodeDef> TQZTuneDataTreeNodeDefs::TuneNodeDefAt(int32_t index) {
  const TQZTuneDataTreeDefsEntry entry(GuardTree());
  return TuneIntf(TuneDefAt(index));
}

Ref<IQZTuneDataTreeNodeDef> TQZTuneDataTreeNodeDefs::FindTuneNodeDef(std::string_view name) {
  const TQZTuneDataTreeDefsEntry entry(GuardTree());
  return TuneIntf(static_cast<TQZTuneDataTreeNodeDef*>(FindItemByNameInternal(name)));
}

Ref<IQZTuneDataTreeNodeDef> TQZTuneDataTreeNodeDefs::TuneNodeDefByName(std::string_view name) {
  const TQZTuneDataTreeDefsEntry entry(GuardTree());
  return TuneIntf(static_cast<TQZTuneDataTreeNodeDef*>(GetItemByName(name)));
}

Ref<IQZTuneDataTreeNodeDef> TQZTuneDataTreeNodeDefs::AddInited(IQZDataTreeNodeInfo* inputNode,
                                                               bool recursive) {
  const TQZTuneDataTreeDefsChange change(GuardTree());
  return TuneIntf(AddInitedDef(inputNode, recursive));
}

// ---------------------------------------------------------------------------------------
// TQZTuneDataTreeNodeDefTree

TQZTuneDataTreeNodeDefTree::TQZTuneDataTreeNodeDefTree(TQZIntfComponent* owner)
    : TQZDataTreeNodeDefTree(owner), fOwner(dynamic_cast<TQZTuneDataTree*>(owner)) {}

void TQZTuneDataTreeNodeDefTree::SetNodeDefsVendor(IQZDataTreeNodeDefsVendor* vendor) {
  // A vendor without the tune interface counts as no vendor at all. The base gets the converted
  // one too, so both levels agree on whether there is a vendor.
  Ref<IQZTuneDataTreeNodeDefsVendor> tune =
      vendor ? Ref<IUnknown>(static_cast<IUnknown*>(vendor)).As<IQZTuneDataTreeNodeDefsVendor>()
             : nullptr;
  // Must come before the move in the next step, which leaves tune empty.
  TQZDataTreeNodeDefTree::SetNodeDefsVendor(tune.get());
  fTuneVendor = std::move(tune);
  // The vendor adjusts usage types, on which Required rests.
  if (TQZTuneDataTreeNodeDef* root = RootTuneDef()) root->ResetRequiredTree();
}

void TQZTuneDataTreeNodeDefTree::InitNewNodeDef(TQZDataTreeNodeDef* nodeDef) {
  // Without a vendor a new definition keeps the values it was created with.
  if (!Vendor() || !nodeDef) return;
  nodeDef->SetDataType(dtString);
  nodeDef->SetDataKind(dkDiscrete);
  nodeDef->SetDefaultUsageType(utUnspecified);
  // Comes after type and kind are set, because CorrectUsageType tests a usage against just these
  // two. The vendor's rules may turn utUnspecified into another usage.
  nodeDef->SetUsageType(nodeDef->CorrectUsageType(utUnspecified));
}

void TQZTuneDataTreeNodeDefTree::Changed(TQZObject* first, TQZObject* second) {
  // Cached values are cleared before the inherited call passes the change on, so a listener that
  // reads Required gets a fresh result.
  if (auto* def = dynamic_cast<TQZTuneDataTreeNodeDef*>(second)) {
    def->InvalidateRequired();
  } else if (auto* defs = dynamic_cast<TQZTuneDataTreeNodeDefs*>(first)) {
    // A change reported for the whole collection: any of its items may have changed.
    for (int32_t i = 0, n = defs->GetCount(); i < n; ++i) defs->TuneDefAt(i)->InvalidateRequired();
    // An empty collection gives the loop nothing to clear, for example after its last item is
    // gone, so the owner has to be invalidated on its own.
    if (auto* owner = dynamic_cast<TQZTuneDataTreeNodeDef*>(defs->OwnerInfo()))
      owner->InvalidateRequired();
  }
  TQZDataTreeNodeDefTree::Changed(first, second);
}

void TQZTuneDataTreeNodeDefTree::NodeNotify(TQZTreeNode* node, TQZTreeNodeAction action) {
  if (node) {
    // A node that comes or goes changes what its parent's Required is derived from, so the parent
    // and its ancestors are cleared whatever the action is.
    if (auto* parent = dynamic_cast<TQZTuneDataTreeNodeDef*>(node->Parent()))
      parent->InvalidateRequired();
  }
  TQZDataTreeNodeDefTree::NodeNotify(node, action);
}

Ref<IQZConfigSchemeType> TQZTuneDataTreeNodeDefTree::RootSchemeType() const {
  return TQZTuneDataTreeNodeDef::PublishedSchemeType();
}

void TQZTuneDataTreeNodeDefTree::DoDispose() {
  fTuneVendor = nullptr;
  fOwner = nullptr;
  TQZDataTreeNodeDefTree::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZTuneDataTree

TQZTuneDataTree::TQZTuneDataTree(TQZIntfComponent* owner) : TQZForward(owner) { CreateAcceptor(); }

TQZTuneDataTree::TQZTuneDataTree(IUnknown* controller, TQZIntfComponent* owner)
    : TQZForward(controller, owner) {
  CreateAcceptor();
}

// Routes the input tree's change event to InputChanged. Both constructors call it, and the
// acceptor then stays until DoDispose.
void TQZTuneDataTree::CreateAcceptor() {
  TQZDataTreeAcceptorHandlers handlers;
  handlers.OnChange = MakeNotifyMethod<&TQZTuneDataTree::InputChanged>(this);
  fAcceptor = std::make_unique<TQZDataTreeAcceptor>(handlers, true);
}

void TQZTuneDataTree::DoDispose() {
  // The input is let go without dropping the links of definitions being disposed.
  fAcceptor.reset();
  TQZImplements::DoDispose();
}

TQZDataTreeNodeDefTree* TQZTuneDataTree::CreateNodeDefTree() {
  auto* tree = New<TQZTuneDataTreeNodeDefTree>(this);
  // Changes to a definition and changes to the structure both end in Changed of the data tree. The
  // handlers hold a plain this, so the definition tree must not report anything after the data
  // tree is gone.
  tree->OnChange = [this](TQZObject*, TQZObject*) { Changed(); };
  tree->OnNodeNotify = [this](TQZTreeNode*, TQZTreeNodeAction) { Changed(); };
  return tree;
}

TQZTuneDataTreeNodeDefTree* TQZTuneDataTree::TuneNodeDefTree() {
  return dynamic_cast<TQZTuneDataTreeNodeDefTree*>(NodeDefTree());
}

TQZTuneDataTreeNodeDef* TQZTuneDataTree::RootTuneDef() {
  TQZTuneDataTreeNodeDefTree* tree = TuneNodeDefTree();
  return tree ? tree->RootTuneDef() : nullptr;
}

void TQZTuneDataTree::SetNodeDefsVendor(IUnknown* vendor) {
  if (TQZTuneDataTreeNodeDefTree* tree = TuneNodeDefTree()) tree->SetVendor(vendor);
}

IQZTuneDataTreeNodeDefsVendor* TQZTuneDataTree::NodeDefsVendor() {
  TQZTuneDataTreeNodeDefTree* tree = TuneNodeDefTree();
  return tree ? tree->TuneVendor() : nullptr;
}

template <class F>
void TQZTuneDataTree::ForEachDef(F&& f) {
  ForEachTuneDef(RootTuneDef(), std::forward<F>(f));
}

bool TQZTuneDataTree::SetInputDataTree(IQZDataTree* tree) {
  // The acceptor is gone once the tree is disposed, and setting an input is then refused with
  // false.
  if (!fAcceptor) return false;
  // The links are dropped before the change; each is found again by name on its next use.
  return fAcceptor->SetDataTree(tree, [this](IQZDataTree* /*next*/) {
    // During disposal the definitions are left alone, as they may already be going away.
    if (IsDisposed()) return;
    const TQZTuneDataTreeDefsEntry entry(TuneNodeDefTree());
    ForEachDef([](TQZTuneDataTreeNodeDef* def) { def->DropInputLink(); });
  });
}

void TQZTuneDataTree::InputChanged() {
  if (IsDisposed()) return;
  // The configuration state is worked out again only while the tree is closed; an open tree just
  // reports the change.
  if (IsClosedDataTreeState(State())) UpdateConfigState(true);
  Changed();
}

bool TQZTuneDataTree::InputActive() const {
  IQZDataTree* input = InputTree();
  return input && input->get_Active();
}

Ref<IQZTuneDataTreeNodeDef> TQZTuneDataTree::GetTuneRootNodeDef() {
  return TuneIntf(RootTuneDef());
}

Ref<IQZDataTree> TQZTuneDataTree::get_InputDataTree() {
  return TQZDataTreeAcceptor::GetDataTree(fAcceptor.get());
}

void TQZTuneDataTree::set_SyncTreeNodes(bool value) {
  if (value == fSyncTreeNodes) return;
  // The update is opened by hand around the try block. The section entry lives inside that block,
  // so it is left before either EndUpdate runs.
  BeginUpdate();
  try {
    const TQZTuneDataTreeDefsEntry entry(TuneNodeDefTree());
    fSyncTreeNodes = value;
    // Switching on brings the definitions in line with the input at once, resetting usage types.
    // Switching off leaves the definitions as they are.
    if (value) SynchronizeSource(true, true);
    Changed();
  } catch (...) {
    EndUpdate(true);
    throw;
  }
  EndUpdate(true);
}

void TQZTuneDataTree::set_SkipRootNodeInPublishInfo(bool value) {
  if (value == fSkipRootNodeInPublishInfo) return;
  fSkipRootNodeInPublishInfo = value;
  Changed();
}

// First removes what a new input no longer has, if that is pending, then synchronizes. The order
// matters for the usage types: if the removal empties the root, the run below counts as a first
// fill.
void TQZTuneDataTree::SyncWithSource() {
  const TQZTuneDataTreeDefsChange change(TuneNodeDefTree());
  if (fFollowInput.load()) DropNodeDefsTheInputLacks();
  TQZTuneDataTreeNodeDef* root = RootTuneDef();
  if (!root) return;
  // Usage types are reset only when the root has no sub definitions yet, so choices made on
  // existing ones survive later runs.
  SynchronizeSource(!root->HasSubNodes(), fSyncTreeNodes);
}

void TQZTuneDataTree::DropNodeDefsTheInputLacks() {
  TQZTuneDataTreeNodeDef* root = RootTuneDef();
  IQZDataTree* input = InputTree();
  // There is nothing to compare with, or synchronization is off, so the pending removal is
  // cancelled and not kept for later.
  if (!root || !input || !fSyncTreeNodes) {
    fFollowInput.store(false);
    return;
  }
  Ref<IQZDataTreeNodeDef> inputRoot = input->get_RootNodeDef();
  Ref<IQZDataTreeNodeInfos> subs = inputRoot ? inputRoot->get_SubNodes() : nullptr;
  // An input that shows no nodes yet leaves the flag set. The removal waits for a later call;
  // going on would find no match for a single definition and delete those made from input nodes.
  if (!subs || subs->get_Count() == 0) return;
  // Cleared before the work starts, so a nested SyncWithSource does not begin the removal a second
  // time.
  fFollowInput.store(false);
  // Each definition finds its node in the new input, if it has one; those made from input
  // nodes that find none go whatever their usage (custom, pattern and derived ones stay).
  SyncNodeDefsWith(this, root, inputRoot.get(), false, {sioDeleteUnlinked}, {}, {});
}

void TQZTuneDataTree::SynchronizeSource(bool resetUsageType, bool fullSync) {
  const TQZTuneDataTreeDefsChange change(TuneNodeDefTree());
  TQZTuneDataTreeNodeDef* root = RootTuneDef();
  if (!root) return;
  IQZDataTree* input = InputTree();
  Ref<IQZDataTreeNodeDef> inputRoot = input ? input->get_RootNodeDef() : nullptr;
  // Held by reference and copied into the handler below, which keeps the vendor alive throughout
  // the run.
  Ref<IQZTuneDataTreeNodeDefsVendor> vendor(NodeDefsVendor());
  // Required definitions are neither re-initialised nor deleted.
  const TQZKeepNodeDefEvent keep = [vendor](TQZDataTreeNodeDef* def) {
    auto* tuned = dynamic_cast<TQZTuneDataTreeNodeDef*>(def);
    if (!tuned) return false;
    // With a vendor its answer replaces the definition's own Required; the two are not combined.
    if (vendor) return vendor->GetNodeDefRequired(static_cast<IQZTuneDataTreeNodeDef*>(tuned));
    return tuned->get_Required();
  };
  const TQZSyncNodeDefEvent onSync = [this](int32_t kind, IQZDataTreeNodeInfo* source,
                                            TQZDataTreeNodeDef* def) {
    NodeDefSynchronized(kind, source, def);
  };
  SyncNodeDefs(this, root, inputRoot.get(), resetUsageType, fullSync, onSync, keep);
}

void TQZTuneDataTree::NodeDefSynchronized(int32_t kind, IQZDataTreeNodeInfo* source,
                                          TQZDataTreeNodeDef* nodeDef) {
  // Only additions need work here, since a new definition still lacks the defaults of the vendor
  // and the extension.
  if (kind != sikAdded) return;
  if (auto* tuned = dynamic_cast<TQZTuneDataTreeNodeDef*>(nodeDef)) {
    tuned->PrepareDefaults();
    return;
  }
  // An addition with neither source nor definition stands for the root as a whole. One with a
  // source but no definition is ignored.
  if (source || nodeDef) return;
  // The root got its first sub definitions.
  Ref<IQZTuneDataTreeNodeDefsVendor> vendor(NodeDefsVendor());
  if (TQZTuneDataTreeNodeDef* root = RootTuneDef(); vendor && root)
    vendor->PrepareNodeDefaults(static_cast<IQZTuneDataTreeNodeDef*>(root));
}

void TQZTuneDataTree::ResetRequired() {
  const TQZTuneDataTreeDefsEntry entry(TuneNodeDefTree());
  if (TQZTuneDataTreeNodeDef* root = RootTuneDef()) root->ResetRequiredTree();
}

// The worst state in the subtree wins: one cosNotConfigured ends the check at once, and one
// cosDeferred marks all definitions above it. With a closed input, A1 mapped and A2 not, A is
// deferred and so is Root.
TQZConfigurableObjectState TQZTuneDataTree::CheckNode(TQZTuneDataTreeNodeDef* def,
                                                      bool inputActive) {
  const bool mapped = !def->get_InputNodeInfoName().empty() && def->get_InputNodeInfo();
  TQZConfigurableObjectState result = mapped ? cosConfigured : cosDeferred;
  // A missing node counts against a definition only while the input is open, as a closed one may
  // not offer its nodes yet.
  if (inputActive && !mapped) {
    const TQZItemOriginType origin = def->OriginType();
    // With synchronization on, an unmapped definition that is not required and came from the input
    // is left to the next run and stays deferred. The cases listed here are not settled by that,
    // so they count as not configured.
    if (!fSyncTreeNodes || def->get_Required() || origin == iotCustom || origin == iotPattern ||
        def->IsDerived())
      return cosNotConfigured;
  }
  if (TQZTuneDataTreeNodeDefs* subs = def->TuneSubNodes()) {
    for (int32_t i = 0, n = subs->GetCount(); i < n; ++i) {
      const TQZConfigurableObjectState sub = CheckNode(subs->TuneDefAt(i), inputActive);
      if (sub == cosNotConfigured) return cosNotConfigured;
      if (sub == cosDeferred) result = cosDeferred;
    }
  }
  return result;
}

TQZConfigurableObjectState TQZTuneDataTree::GetConfigurableStateInternal() {
  const TQZTuneDataTreeDefsEntry entry(TuneNodeDefTree());
  TQZTuneDataTreeNodeDef* root = RootTuneDef();
  if (!root) return cosNotConfigured;
  const bool hasSubNodes = root->HasSubNodes();
  IQZDataTree* input = InputTree();
  // Existing definitions may still find their nodes once an input is set; with neither there is
  // nothing to wait for.
  if (!input) return hasSubNodes ? cosDeferred : cosNotConfigured;
  if (hasSubNodes) return CheckNode(root, input->get_Active());
  // No definitions and no synchronization that could create them.
  if (!fSyncTreeNodes) return cosNotConfigured;
  Ref<IQZDataTreeNodeDef> inputRoot = input->get_RootNodeDef();
  Ref<IQZDataTreeNodeInfos> inputSubs = inputRoot ? inputRoot->get_SubNodes() : nullptr;
  const bool inputHasSubNodes = inputSubs && inputSubs->get_Count() > 0;
  // A closed input may bring nodes when it opens, and an open one with nodes can be synchronized,
  // so both are deferred. Only an open input without nodes gives cosNotConfigured.
  return !input->get_Active() || inputHasSubNodes ? cosDeferred : cosNotConfigured;
}

namespace {

// A null node stays null, and an unmapped one gives null as well. A node that is not a tune
// definition raises an error.
Ref<IQZDataTreeNodeInfo> InputNodeOf(IQZDataTreeNodeInfo* node) {
  if (!node) return nullptr;
  Ref<IQZTuneDataTreeNodeDef> tuned =
      QueryInterfaceOrRaise<IQZTuneDataTreeNodeDef>(static_cast<IUnknown*>(node));
  return tuned->get_InputNodeInfo();
}

}  // namespace

Ref<IQZDataTreeReader> TQZTuneDataTree::DoGetReader(const TQZDataTreeNodeList& nodes,
                                                    IQZDataTreeNodeInfo* rootNode) {
  // Without an input the request has nothing to read.
  Ref<IQZDataTree> input = get_InputDataTree();
  if (!input) RaiseErrorFmt(SDataTreeNotOpened, {});
  TQZDataTreeNodeList inputNodes;
  inputNodes.reserve(nodes.size());
  // Keeps one entry per requested node in the same order, with null for an unmapped one. The
  // input's reader goes back to the caller as it is, so node positions have to mean the same on
  // both sides.
  for (const Ref<IQZDataTreeNodeInfo>& node : nodes) inputNodes.push_back(InputNodeOf(node.get()));
  Ref<IQZDataTreeNodeInfo> inputRoot;
  if (rootNode) {
    inputRoot = InputNodeOf(rootNode);
  } else if (TQZTuneDataTreeNodeDef* root = RootTuneDef()) {
    // Without a requested root the input node of this tree's root is used, so a root mapped to
    // "Root/A" reads from A. If it is the input's own root, null is passed, just as in a request
    // that names no root.
    inputRoot = root->get_InputNodeInfo();
    Ref<IQZDataTreeNodeDef> inputTreeRoot = input->get_RootNodeDef();
    if (inputRoot && inputTreeRoot && SameInstance(inputRoot.get(), inputTreeRoot.get()))
      inputRoot = nullptr;
  }
  return input->GetReaderEx(inputNodes, inputRoot.get());
}

// ---------------------------------------------------------------------------------------
// TQZTuneDataTreeNodeDefAccessReference

TQZTuneDataTreeNodeDef* TQZTuneDataTreeNodeDefAccessReference::LiveDef(Ref<IUnknown>& hold) {
  // The caller's hold receives the reference that keeps the target alive, so the returned pointer
  // may be used only as long as hold exists. Null when the target is gone or is not a tune
  // definition.
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return nullptr;
  return dynamic_cast<TQZTuneDataTreeNodeDef*>(object);
}

void TQZTuneDataTreeNodeDefAccessReference::GetScope(Ref<IQZInterfacesScope>& scope) {
  Ref<IUnknown> hold;
  scope = GetDataTreeNodeScope(LiveDef(hold));
}

void TQZTuneDataTreeNodeDefAccessReference::NotifyChanged(bool allItems) {
  Ref<IUnknown> hold;
  // Once the definition is gone the call does nothing and raises no error.
  if (TQZTuneDataTreeNodeDef* def = LiveDef(hold)) def->Changed(allItems);
}

void TQZTuneDataTreeNodeDefAccessReference::AssignNodeInfo(IQZDataTreeNodeInfo* source,
                                                           bool resetUsageType, bool recursive) {
  Ref<IUnknown> hold;
  if (TQZTuneDataTreeNodeDef* def = LiveDef(hold))
    def->AssignNodeInfo(source, resetUsageType, recursive);
}

HRESULT TQZTuneDataTreeNodeDefAccessReference::DoQueryInterface(const TGUID& iid,
                                                                void** obj) noexcept {
  HRESULT hr = TImplements::DoQueryInterface(iid, obj);
  // The reference's own interfaces come first. Only the three node interfaces are passed on to the
  // definition, and the pointer handed out then belongs to the definition, not to this object.
  if (hr == S_OK || (iid != IQZTuneDataTreeNodeDef::IID && iid != IQZDataTreeNodeDef::IID &&
                     iid != IQZDataTreeNodeInfo::IID))
    return hr;
  // The method is noexcept, so an exception from reaching the target has to become a result code.
  // It is the same code as for a target that no longer exists.
  try {
    Ref<IUnknown> target = TryGetTarget();
    return target ? target->QueryInterface(iid, obj) : E_NOINTERFACE;
  } catch (...) {
    return E_NOINTERFACE;
  }
}

// ---------------------------------------------------------------------------------------
// Persistence

QZ_PUBLISHED_PROPERTIES(TQZTuneDataTreeNodeDef,
                        Prop<&TQZTuneDataTreeNodeDef::SavedInputNodeInfoName,
                             &TQZTuneDataTreeNodeDef::StoreInputNodeInfoName>("InputNodeInfoName")
                            .Default("")
                            .Caption("Исходный узел"))

namespace {
void DefineTuneNodeDefs(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZTuneDataTreeNodeDef::StaticClass());
}
}  // namespace

const TQZPublishedClass& TQZTuneDataTreeNodeDefs::PublishedClass() {
  // Built on the first call, which C++ makes thread-safe for a local static and which avoids
  // depending on the order of static initialisation between source files.
  static const TQZPublishedClass cls(&TQZTuneDataTreeNodeDefs::StaticClass, {},
                                     &DefineTuneNodeDefs);
  return cls;
}

// Loading uses setters of its own, because set_SyncTreeNodes would synchronize at once when the
// value turns to true, while the definitions may not have been read yet.
QZ_PUBLISHED_PROPERTIES(
    TQZTuneDataTree,
    Prop<&TQZTuneDataTree::SyncTreeNodes, &TQZTuneDataTree::SetSyncTreeNodesSilently>(
        "SyncTreeNodes")
        .Default(true)
        .Caption("Автоматическая синхронизация узлов дерева данных"),
    Prop<&TQZTuneDataTree::SkipRootNodeInPublishInfo,
         &TQZTuneDataTree::SetSkipRootNodeInPublishInfoSilently>("SkipRootNodeInPublishInfo")
        .Default(false)
        .Caption("Исключить корневой узел"))

void RegisterTuneDataTrees() {
  RegisterPublishedClasses<TQZTuneDataTreeNodeDef, TQZTuneDataTreeNodeDefs, TQZTuneDataTree,
                           TQZTuneDataTreeNodeDefMappingExtension>();
}

void FinalizeTuneDataTrees() noexcept { FinalizeTuneDataTreeNodeDefMapping(); }

}  // namespace qz
