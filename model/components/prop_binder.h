// The property binder: binds published interface properties of a component (and of the
// objects its properties lead to) to variables, keeps the bindings as stored pairs (property
// path, variable name) and writes the variables' values into the properties on request.
//
// The bind tree mirrors the root object's properties through the interface property manager
// (core/registry/prop_manager.h): one bind per bindable property, descending into
// interface-valued properties and into indexed properties element by element. It is a
// transient view built on demand and kept only while an update bracket is open; at the end of
// the outermost bracket its bindings are written back to the savers, which are the stored
// truth. Paths: a bind's BindPath is its name, ".", then its parent's ("Threshold.Settings.Root.",
// "[2].Items.Root."); lookups take the other direction from an object's bind ("Settings.Threshold",
// "Items.[2]").
//
//     auto binder = Make<TQZComponentPropBinder>();
//     binder->SetRootElement(component);   // a component's binder:
//                                          // model/components/component_prop_binder.h
//     binder->BeginUpdate();
//     binder->FindBind(component, "Settings.Threshold")->set_Variable(variable);
//     binder->EndUpdate(true);   // written back: one saver "Threshold.Settings.Root."
//     binder->Bind();            // before the engine runs
//
// Stored under the component's "PropBinder" (written only for a binder that is not empty):
//     <PropBinder><PropertyBindSavers><Item Name=".." VariableName=".." PropertyPath=".."/>...
//
// Threads: the binder is reached from more than the thread that owns the component: a session's
// thread serves a client's lookups, brackets and binds (the inspector), a run applies the
// bindings on a pool thread, and the component announces its changes on whichever thread
// changes it (a run that changes a port's state or tunes its ports, a load). Every use of the
// binder, its tree and its binds therefore runs inside the binder's section
// (TQZPropBinderEntry), which the tree and the binds share so that they may outlive the binder.
// Lock order: the section may be held while the binder reads and writes the component's
// properties, never the reverse. The two ways in from the component keep it: a change the
// component announces while another thread holds the section only marks the tree stale (the
// next use writes the bindings back and drops it, as the change would have done at once), and
// the binder's own OnChange is told after the outermost use has left the section, so a
// subscriber may wait for any thread that uses the binder.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/named_collection.h"
#include "config/persist_object.h"
#include "core/events/connection_points.h"
#include "core/registry/prop_manager.h"
#include "core/threads/sync.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"

namespace qz {

class TQZCommonPropBinder;
class TQZPropBindTree;

inline constexpr TQZMessage<0> SPropBinderRootNotSet = "Root element interface not set or removed";
inline constexpr TQZMessage<0> SPropBinderNoEditor = "Failed to find interface editor";
inline constexpr TQZMessage<0> SPropBinderNoMapping =
    "Failed to find property mapping for interface";
inline constexpr TQZMessage<0> SPropBinderIncompatible =
    "Property and variable types are not compatible";
// A run's binding that cannot be applied: the property (its path from the root down) and the
// variable.
inline constexpr TQZMessage<2> SPropBinderVariableNotFound =
    "Variable \"%s\" bound to property \"%s\" not found";
inline constexpr TQZMessage<2> SPropBinderPropertyNotBindable =
    "Property \"%s\" cannot be bound to variable \"%s\"";

// The component's element of the binder and the binder's element of its savers.
inline constexpr std::string_view kPropBinderElementName = "PropBinder";
inline constexpr std::string_view kPropBindSaversElementName = "PropertyBindSavers";
// The input port item whose variables the component binder offers.
inline constexpr std::string_view kControlVariablesName = "ControlVariables";

// The data type a property of the kind compares with a variable's: integers, enumerations and
// sets dtInteger, characters and strings dtString, the others as named; interfaces, arrays,
// GUIDs and none dtNone.
TQZDataType PropDataKindToDataType(TQZInterfacePropDataKind kind) noexcept;
// Whether a variable of type variableType may drive a property of type propertyType: equal
// types, a float property with an integer variable, a variant property with any typed variable
// and, with variantVariable, a variant variable with any typed property.
bool PropBindTypesCompatible(TQZDataType propertyType, TQZDataType variableType,
                             bool variantVariable) noexcept;

// The section of one binder, shared by the binder, its tree and its binds.
struct TQZPropBinderSection {
  TQZCriticalSection Lock;
  // Under Lock: the uses held (nested uses of one thread count), whether OnChange is to be told
  // when the outermost one leaves, and the binder (nil once it is disposed).
  int32_t Depth = 0;
  bool ChangePending = false;
  TQZCommonPropBinder* Binder = nullptr;
  // A change of the component announced while another thread held Lock.
  std::atomic<bool> Stale{false};
};
using TQZPropBinderSectionPtr = std::shared_ptr<TQZPropBinderSection>;

// One use of a binder (or of its tree or a bind): enters the section; the outermost use first
// takes up a change announced meanwhile (written back), and when it leaves tells the binder's
// OnChange of a change made inside (not when it leaves by an exception).
class TQZPropBinderEntry {
 public:
  explicit TQZPropBinderEntry(TQZPropBinderSection& section);
  // The section already entered (TryEnter) by the caller.
  TQZPropBinderEntry(TQZPropBinderSection& section, std::adopt_lock_t);
  ~TQZPropBinderEntry() noexcept(false);
  TQZPropBinderEntry(const TQZPropBinderEntry&) = delete;
  TQZPropBinderEntry& operator=(const TQZPropBinderEntry&) = delete;

 private:
  void Entered();
  TQZPropBinderSection& fSection;
  const int fExceptions;
};

// ---------------------------------------------------------------------------------------
// Binds.
class TQZPropBind;

class TQZPropBinds : public TQZImplements<TQZInterfacedObject, IQZPropBinds> {
  QZ_CLASS(TQZPropBinds, TQZInterfacedObject)

 public:
  explicit TQZPropBinds(TQZPropBind* owner) noexcept : fOwner(owner) {}

  int32_t get_Count() override;
  Ref<IQZPropBindInfo> getItem(int32_t index) override;
  Ref<IQZPropBind> PropBindAt(int32_t index) override;

  int32_t Count() const noexcept { return static_cast<int32_t>(fItems.size()); }
  TQZPropBind* Item(int32_t index) const noexcept { return fItems[index].get(); }
  TQZPropBind* FindByName(std::string_view name) const noexcept;
  int32_t IndexOf(const TQZPropBind* bind) const noexcept;

 private:
  friend class TQZPropBind;
  friend class TQZPropBindTree;
  friend class TQZCommonPropBinder;
  void CheckIndex(int32_t index) const;

  TQZPropBind* fOwner;  // plain: the owner holds the list
  std::vector<Ref<TQZPropBind>> fItems;
};

class TQZPropBind : public TQZImplements<TQZInterfacedObject, IQZPropBind> {
  QZ_CLASS(TQZPropBind, TQZInterfacedObject)

 public:
  explicit TQZPropBind(TQZPropBindTree* tree) noexcept;

  // IQZPropBindInfo.
  Ref<IQZPropBindsInfo> get_SubBinds() override;
  Ref<IQZVariable> get_Variable() override;
  bool get_Tuned() override;
  Ref<IQZInterfacePropInfoDef> get_PropertyInfo() override;
  Ref<IQZPropBindInfo> get_ParentBind() override;
  int64_t get_ArrayIndex() override;
  std::string get_BindPath() override;
  bool IsVisible(TQZAccessModifiers visibility) override;
  bool IsPublished() override;
  std::string get_Name() override;
  std::string get_DisplayName() override;
  // IQZPropBind.
  Ref<IQZPropBinds> GetPropBinds() override;
  // Remembers the variable's name and holds it weakly; a change marks the tree modified and is
  // reported to the binder (at once outside an update bracket).
  void set_Variable(IQZVariable* value) override;
  // Derived again from the root when it was dropped; "Failed to find interface editor" when
  // it cannot be.
  Ref<IQZInterfaceEditor> get_InterfaceEditor() override;
  Ref<IQZPropBind> GetPropParentBind() override;

  const std::string& Name() const noexcept { return fName; }
  const std::string& DisplayName() const noexcept { return fDisplayName; }
  TQZPropBind* Parent() const noexcept { return fParent; }
  TQZPropBinds* SubBinds() const noexcept { return fSubBinds.get(); }
  IQZInterfacePropInfoDef* Property() const noexcept { return fProperty.get(); }
  int64_t ArrayIndex() const noexcept { return fArrayIndex; }
  bool NamedElements() const noexcept { return fNamedElements; }
  TQZPropBind* LinkedBind() const noexcept { return fLinkedBind; }
  const std::string& VariableName() const noexcept { return fVariableName; }
  bool HasVariable() const noexcept { return fVariable != nullptr; }
  // The bound variable while it lives.
  Ref<IQZVariable> LiveVariable() const;
  const std::string& BindPath();
  // As BindPath, except that an element of a named-items collection contributes "[name]."
  // instead of its index, so bindings survive a change of order.
  std::string PropertyPath();
  // The cached editor (may be nil).
  IQZInterfaceEditor* CachedEditor() const noexcept { return fEditor.get(); }

 private:
  friend class TQZCommonPropBinder;
  friend class TQZPropBinds;
  friend class TQZPropBindTree;
  bool IsVisibleIn(TQZAccessModifiers visibility, std::vector<const TQZPropBind*>& visited);
  void ResetBindPath() noexcept;
  // Remembers the name of an element that is a named item (its saved path uses it).
  void TakeItemName(IUnknown* element);
  // Leaves the tree: this bind and its descendants forget their parents and the tree.
  void Detach() noexcept;
  TQZCommonPropBinder* Binder() const noexcept;

  const TQZPropBinderSectionPtr fSection;
  TQZPropBindTree* fTree;  // plain: cleared when the bind leaves the tree
  TQZPropBind* fParent = nullptr;
  Ref<TQZPropBinds> fSubBinds;
  std::string fName;
  std::string fDisplayName;
  Ref<IQZInterfacePropInfoDef> fProperty;
  Ref<IQZInterfaceEditor> fEditor;
  Ref<IQZReference> fVariable;
  std::string fVariableName;
  std::string fBindPath;
  TQZPropBind* fLinkedBind = nullptr;
  int64_t fArrayIndex = -1;
  bool fNamedElements = false;
  bool fNamedItem = false;
  std::string fItemName;
};

class TQZPropBindTree : public TQZImplements<TQZInterfacedObject, IQZPropBindTree> {
  QZ_CLASS(TQZPropBindTree, TQZInterfacedObject)

 public:
  explicit TQZPropBindTree(TQZCommonPropBinder* owner);

  Ref<IQZPropBindInfo> get_RootBind() override;
  Ref<IQZPropBind> GetPropRootBind() override;

  const TQZPropBinderSectionPtr& Section() const noexcept { return fSection; }
  TQZPropBind* Root() const noexcept { return fRoot.get(); }
  TQZCommonPropBinder* Owner() const noexcept { return fOwner; }
  bool Modified() const noexcept { return fModified; }
  // Removes every bind below the root and clears Modified.
  void Clear();

 protected:
  // Binds held beyond the tree forget it.
  ~TQZPropBindTree() override;

 private:
  friend class TQZCommonPropBinder;
  friend class TQZPropBind;
  const TQZPropBinderSectionPtr fSection;
  TQZCommonPropBinder* fOwner;  // plain: the binder owns the tree
  Ref<TQZPropBind> fRoot;
  std::unordered_map<std::string, TQZPropBind*> fPathIndex;  // only while savers are restored
  bool fModified = false;
};

// ---------------------------------------------------------------------------------------
// Stored bindings.
class TQZPropBindSaver : public TQZCollectionItem {
  QZ_CLASS(TQZPropBindSaver, TQZCollectionItem)
  QZ_PUBLISHED(TQZPropBindSaver)

 public:
  using TQZCollectionItem::TQZCollectionItem;
  const std::string& GetVariableName() const noexcept { return fVariableName; }
  void SetVariableName(std::string_view value) { fVariableName = value; }
  const std::string& GetPropertyPath() const noexcept { return fPropertyPath; }
  void SetPropertyPath(std::string_view value) { fPropertyPath = value; }
  // From another saver: the name, the variable name and the property path.
  void Assign(TQZObject* source) override;

 private:
  std::string fVariableName;
  std::string fPropertyPath;
};

class TQZPropBindSavers : public TQZCollection {
  QZ_CLASS(TQZPropBindSavers, TQZCollection)
  QZ_PUBLISHED(TQZPropBindSavers)

 public:
  explicit TQZPropBindSavers(TQZObject* owner = nullptr) noexcept;
  // Names are bind paths ("Threshold.Settings.Root."), not identifiers.
  bool IsValidItemName(TQZCollectionItem* /*item*/, std::string_view /*name*/) const override {
    return true;
  }
  TQZPropBindSaver* Saver(int32_t index) const {
    return static_cast<TQZPropBindSaver*>(GetItem(index));
  }
  TQZPropBindSaver* AddSaver(std::string_view name, std::string_view variableName,
                             std::string_view propertyPath);
};

// ---------------------------------------------------------------------------------------
// The binder.
class TQZCommonPropBinder
    : public TQZConfigPersistImplements<TQZCustomConfigPersistInterfacedObject, IQZUpdatable,
                                        IQZRunPropBinder, IQZCommonPropBinderInfo,
                                        IQZCommonPropBinder> {
  QZ_CLASS(TQZCommonPropBinder, TQZCustomConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZCommonPropBinder)

 public:
  TQZCommonPropBinder();

  // IQZUpdatable: the cookie stands for one level of the bracket.
  void BeginUpdate(Ref<IQZUpdateCookie>& cookie) override;
  void EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) override;
  // IQZCommonPropBinderInfo / IQZCommonPropBinder.
  Ref<IQZPropBindTreeInfo> GetPropBindTreeInfo() override;
  Ref<IQZPropBindTree> get_PropBindTree() override;
  bool get_Empty() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override;
  void Bind() override;
  Ref<IQZPropBind> FindBind(IUnknown* AObject, std::string_view APath) override;
  Ref<IQZPropBind> FindBindEditor(IUnknown* AObject, Ref<IQZInterfaceEditor>& AEditor,
                                  std::string_view APath) override;
  Ref<IQZPropBind> FindBindInvoker(IUnknown* AObject, Ref<IQZInterfacePropInvoker>& AInvoker,
                                   std::string_view APath) override;
  void ClearBindTree() override;
  void PrepareBindTree() override;
  void Synchronize(IUnknown* AObject) override;
  void SynchronizeDelete(IUnknown* AObject, int32_t AIndex) override;
  // IQZRunPropBinder: Bind, refusing a saver whose variable is not among the variables (none at
  // all when the binder offers none) or whose property has no bind (gone, or not bindable).
  void BindForRun() override;

  // The nesting brackets of the binder itself; changed says whether the closing level changed
  // something. The outermost end writes the bindings back and clears the tree.
  void BeginUpdate();
  void EndUpdate(bool changed);
  int32_t UpdateCount() const noexcept { return fUpdateCount; }
  // True while Bind writes the variables into the properties.
  bool Binding() const noexcept { return fBinding > 0; }

  // Resets the binder (tree, savers and object index) and holds root weakly.
  virtual void SetRootElement(IUnknown* root);
  // The variables offered for binding; nil when there are none.
  virtual Ref<IQZVariableItems> GetVariables() = 0;
  // The properties of these visibilities get binds.
  virtual TQZAccessModifiers VisibilityMask() const;
  virtual std::string RootName() const { return "Root"; }

  // The section every use enters (TQZPropBinderEntry).
  TQZPropBinderSection& Section() const noexcept { return *fSection; }
  bool Prepared() const noexcept { return fPrepared; }
  TQZPropBindTree* Tree() const noexcept { return fTree.get(); }
  TQZPropBindSavers* Savers() const noexcept { return fSavers; }
  // Writes the bound variables of a prepared tree back to the savers (when the root has
  // binds) and clears the tree.
  void WriteBack();

  // Loading and saving write a built tree back first.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  void SaveConfig(IQZConfigWriterElement* writer) override;
  void LoadSavers(IQZConfigReaderElement* parent);
  void SaveSavers(IQZConfigWriterElement* parent);

 protected:
  ~TQZCommonPropBinder() override;
  void DoDispose() override;
  // An editor of the root element with every visibility.
  virtual Ref<IQZInterfaceEditor> CreateRootEditor();
  Ref<IUnknown> RootElement() const;
  // OnChange's subscribers are told once the outermost use leaves the section.
  void NotifyChange();

 private:
  friend class TQZPropBind;
  friend class TQZPropBindTree;
  friend class TQZPropBinderEntry;
  IQZInterfacePropManager* PropManager();
  // Builds the tree; forBind restores with the rules of Bind.
  void DoPrepare(bool forBind);
  // Closes a level without writing back or notifying, dropping its change mark.
  void PopLevel() noexcept;
  void Expand(TQZPropBind* bind, IQZInterfaceEditor* editor);
  void SyncBind(TQZPropBind* bind, IQZInterfaceEditor* editor);
  // The property filter of expansion; the invoker of a property that passes.
  Ref<IQZInterfacePropInvoker> AcceptProperty(IQZInterfaceEditor* editor,
                                              IQZInterfacePropInfoDef* prop,
                                              std::vector<std::string>& seen);
  TQZPropBind* NewChild(TQZPropBind* parent, IQZInterfacePropInfoDef* prop, std::string name,
                        int32_t position = -1);
  std::string ChildDisplayName(TQZPropBind* parent, IQZInterfacePropInfoDef* prop) const;
  std::string ElementDisplayName(TQZPropBind* array, int64_t index) const;
  // Enters the object's bind; links it when the object has one already (true: expand it).
  bool EnterObject(TQZPropBind* bind, IUnknown* object);
  Ref<IQZInterfaceEditor> EditorOf(IUnknown* value, IQZInterfacePropInfoDef* prop);
  void AddElement(TQZPropBind* array, IQZInterfaceEditor* ownerEditor, IUnknown* element,
                  int64_t index, int32_t position);
  void DeleteBind(TQZPropBind* bind);
  void ForgetObjects(TQZPropBind* bind);
  void Prune();
  void RestoreSavers(bool forBind);
  void DoBind();
  // Forgets the editors the binds cached; with objects, ObjectBinds too (the next lookup
  // rebuilds the tree).
  void DropEditors(bool objects);
  void MarkChanged();
  TQZPropBind* FindObjectBind(IUnknown* object) const;
  Ref<IQZInterfaceEditor> DeriveEditor(TQZPropBind* bind);
  TQZPropBind* Lookup(IUnknown* object, std::string_view path);

  const TQZPropBinderSectionPtr fSection;
  Ref<IQZReference> fRoot;
  Ref<TQZPropBindTree> fTree;
  TQZPropBindSavers* fSavers = nullptr;  // owned
  bool fPrepared = false;
  Ref<IQZInterfacePropManager> fPropManager;
  std::unordered_map<IUnknown*, TQZPropBind*> fObjectBinds;  // by identity (IUnknown)
  TQZNotifyDelegateConnectionPoint* fOnChange = nullptr;     // owned
  int32_t fUpdateCount = 0;
  uint32_t fChangeBits = 0;
  int32_t fBinding = 0;
  bool fForRun = false;  // BindForRun: a saver that binds nothing raises
};

// The binder of a component: its variables are those of the component's "ControlVariables"
// input port, and a change of the component writes the bindings back and clears the tree.
class TQZComponentPropBinder
    : public TQZImplementsForwarding<TQZCommonPropBinder, TQZForwards<IQZCommonPropBinder>,
                                     IQZComponentPropBinderInfo, IQZComponentPropBinder> {
  QZ_CLASS(TQZComponentPropBinder, TQZCommonPropBinder)

 public:
  using TQZForward::TQZForward;

  // The inherited reset; for a component (IQZModelComponent) the binder subscribes to its
  // get_OnChange and holds its "ControlVariables" input item weakly (looked up on the first
  // GetVariables).
  void SetRootElement(IUnknown* root) override;
  // The variables of the port's tuned variables; nil when the item is gone, the port is of
  // another kind or supplies none.
  Ref<IQZVariableItems> GetVariables() override;
  Ref<IQZVariableItems> get_Variables() override;

 protected:
  void DoDispose() override;

 private:
  // A change of the component: the bindings written back and the tree dropped, except for the
  // changes Bind makes; only marked stale while another thread is inside the binder.
  void ComponentChanged();

  Ref<IQZReference> fControlItem;  // weak, found on the first GetVariables
  bool fControlItemSought = false;
  Ref<IQZDelegateConnectionCookie> fChangeCookie;
};

// The component's element "PropBinder": loaded when present, else the savers are emptied;
// written only when the binder is not empty.
void LoadPropBinderElement(IQZConfigReaderElement* parent, TQZCommonPropBinder* binder);
void SavePropBinderElement(IQZConfigWriterElement* parent, TQZCommonPropBinder* binder);

// Registers the published classes of the binder and its savers (the model module's
// initialiser); the finaliser releases their configuration types.
void RegisterPropBinder();
void FinalizePropBinder() noexcept;

}  // namespace qz
