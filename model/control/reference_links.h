// Reference links: the small stored objects through which a component's settings name one
// variable (TQZVariableInfoLink) or one column-or-variable (TQZFieldInfoLink) of a list that
// the link's owner supplies. A link stores the target's name and, once resolved, a weak
// reference to the target itself; it resolves by name on first read, hands out its target
// only while the owner accepts the target's data type, saves the target's current name (so a
// rename follows) and falls back to the stored name when the target is gone.
//
//     class TMyOwner : ..., public IQZVariableInfoLinkController { ... };
//     Owned<TQZVariableInfoLink> link = NewOwned<TQZVariableInfoLink>(controller);
//     link->set_Name("x");                                  // looked up in the owner's list
//     Ref<IQZVariableInfo> v = link->get_Variable();        // nil for a refused type
//     link->Resolve({lroRaiseError, lroClearName}, true);
//
// States: empty (no name); named (a name, no reference: loaded links start so); resolved
// (a reference with a live target); stale (the target is gone: the next read resolves again).
// Only Resolve with lroRaiseError and the setters raise; reads answer nil instead.
//
// Threads: a link's name and reference are guarded by a lock of the link, and the owner is
// never called under it. A read that resolves publishes the target it found only when the link
// was not changed meanwhile, so reads from several threads (an activation and a settings view)
// see the old state or the new one and never a reference that does not belong to the name.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "config/persist_object.h"
#include "core/text/format.h"
#include "model/control/control_intf.h"
#include "model/engines/column_info_links.h"

namespace qz {

inline constexpr TQZMessage<1> SLinkVariableNotFound = "Variable with %s name not found";
inline constexpr TQZMessage<1> SLinkFieldNotFound = "Field with %s name not found";
inline constexpr TQZMessage<1> SLinkVariableTypeIncompatible =
    "%s variable type is not compatible with the source variable type";
inline constexpr TQZMessage<1> SLinkFieldTypeIncompatible =
    "%s field type is not compatible with the source field type";
inline constexpr TQZMessage<0> SNoVariableReference = "No reference to variable specified";

// The resolve options are those of the column links (model/engines/column_info_links.h):
// lroRaiseError raises the failure, lroClearName forgets the name on failure.

// The data type of a link target: a column's, else a variable's, else dtNone.
TQZDataType LinkTargetDataType(IUnknown* target);

// What both link kinds share: the stored name and weak reference, lazy resolution and the
// setters' rules. The kinds tell how the owner is asked and what a target is.
class TQZCustomInfoLink : public TQZCustomConfigPersistHybridObject {
  QZ_CLASS(TQZCustomInfoLink, TQZCustomConfigPersistHybridObject)

 public:
  explicit TQZCustomInfoLink(IUnknown* controller) noexcept
      : TQZCustomConfigPersistHybridObject(controller) {}

  // The target of an accepted type (see the file comment); resolves when needed.
  Ref<IQZCollectionItem> Target();
  // The live target's name, else the stored name.
  std::string TargetName();
  // The stored name (not the live target's).
  std::string StoredName();
  // True with the live target's data type; the owner is not asked.
  bool GetLinkedDataType(TQZDataType& dataType);
  // A reference is held (its target may be gone).
  bool HoldsReference();

  // Looks the stored name up in the owner's list; nil when there is none.
  virtual Ref<IQZCollectionItem> FindTarget() = 0;
  // Nothing for the stored name. Without the owner's list: forgets the reference, stores the
  // name, tells the owner. With one: empty unlinks, any other name is looked up with the
  // list's ItemByName (its not-found error, the link unchanged).
  virtual void SetName(std::string_view value);
  // Holds the value's reference and name when the reference differs from the held one (or
  // no name is stored), then tells the owner; nil unlinks. No type or membership check.
  virtual void SetTarget(IUnknown* value);
  // Binds the stored name (when there is one) to the owner's item of that name; with
  // checkType only when the owner accepts its type. A failure forgets the name with
  // lroClearName and raises with lroRaiseError (the stored name in the message).
  virtual void Resolve(TQZLinkResolveOptions options, bool checkType);
  // Forgets reference and name (the owner is not told).
  virtual void Clear();

  // The stored attribute: saved as the live name; loading forgets the reference.
  std::string GetStoredName() { return TargetName(); }
  void LoadStoredName(const std::string& value);

 protected:
  // The owner: whether there is one, its list for set_Name, its type rule, its change notice.
  virtual bool HasController() const noexcept = 0;
  virtual Ref<IQZCollection> ControllerList() = 0;
  virtual bool ControllerAllows(TQZDataType dataType) = 0;
  virtual void ControllerChanged() = 0;
  // The reference a value answers for this kind; nil when none.
  virtual Ref<IQZItemReference> ReferenceOf(IUnknown* value) = 0;
  // The messages of a failed resolution (not found, refused type).
  virtual const TQZMessage<1>& NotFoundMessage() const noexcept = 0;
  virtual const TQZMessage<1>& TypeMessage() const noexcept = 0;

  // The held target; nil when none is held or it is gone.
  Ref<IQZCollectionItem> LiveTarget();
  bool Accepts(IQZCollectionItem* target);
  // Runs change under the link's lock and marks the link changed (a resolution that began
  // before does not publish).
  template <class F>
  void Mutate(F&& change) {
    std::lock_guard guard(fLock);
    change();
    ++fVersion;
  }
  // Stores reference and name as one change.
  void Store(Ref<IQZItemReference> reference, std::string name);
  // The port-bound links' setters, over a port GUID field the subclass keeps under Lock():
  // a new name or port forgets the reference (true when something changed); a target changes
  // when its reference differs, or one is given while name or port is missing, or none is
  // given while name or port is set.
  bool ChangeName(std::string_view value);
  bool ChangeSocketGuid(TGUID& field, const TGUID& value);
  bool ChangeSocketTarget(TGUID& field, Ref<IQZItemReference> reference, std::string name,
                          const TGUID& guid);
  std::mutex& Lock() noexcept { return fLock; }

  // Guarded by Lock(); subclasses change them through Mutate.
  Ref<IQZItemReference> fReference;
  std::string fName;

 private:
  std::mutex fLock;  // fReference, fName, fVersion and the subclasses' stored fields
  uint64_t fVersion = 0;
};

// ---------------------------------------------------------------------------------------

class TQZVariableInfoLink
    : public TQZConfigPersistImplements<TQZCustomInfoLink, IQZVariableInfoLinkDef> {
  QZ_CLASS(TQZVariableInfoLink, TQZCustomInfoLink)
  QZ_PUBLISHED(TQZVariableInfoLink)

 public:
  // controller (may be nil) is the owner; it is held uncounted.
  explicit TQZVariableInfoLink(IQZVariableInfoLinkController* controller = nullptr);

  // IQZVariableInfoLink
  bool get_Assigned() override { return static_cast<bool>(get_Variable()); }
  std::string get_Name() override { return TargetName(); }
  Ref<IQZVariableInfo> get_Variable() override;
  // IQZVariableInfoLinkDef
  void set_Name(std::string_view Value) override { SetName(Value); }
  void set_Variable(IQZVariableInfo* Value) override { SetTarget(Value); }

  // Resolves (type-checked) when no live target is held, then reads; with raiseIfMissing a
  // missing variable raises "No reference to variable specified".
  Ref<IQZVariableInfo> ResolveVariable(TQZLinkResolveOptions options, bool raiseIfMissing);
  Ref<IQZVariableInfo> FindVariable();
  Ref<IQZCollectionItem> FindTarget() override;
  IQZVariableInfoLinkController* Controller() const noexcept { return fController; }

 protected:
  bool HasController() const noexcept override { return fController != nullptr; }
  Ref<IQZCollection> ControllerList() override;
  bool ControllerAllows(TQZDataType dataType) override;
  void ControllerChanged() override;
  Ref<IQZItemReference> ReferenceOf(IUnknown* value) override;
  const TQZMessage<1>& NotFoundMessage() const noexcept override { return SLinkVariableNotFound; }
  const TQZMessage<1>& TypeMessage() const noexcept override {
    return SLinkVariableTypeIncompatible;
  }

 private:
  IQZVariableInfoLinkController* fController;
};

class TQZFieldInfoLink : public TQZConfigPersistImplements<TQZCustomInfoLink, IQZFieldInfoLinkDef> {
  QZ_CLASS(TQZFieldInfoLink, TQZCustomInfoLink)
  QZ_PUBLISHED(TQZFieldInfoLink)

 public:
  explicit TQZFieldInfoLink(IQZFieldInfoLinkController* controller = nullptr);

  // IQZFieldInfoLink
  bool get_Assigned() override { return static_cast<bool>(get_Field()); }
  bool get_IsColumnLink() override { return static_cast<bool>(get_Column()); }
  bool get_IsVariableLink() override { return static_cast<bool>(get_Variable()); }
  std::string get_Name() override { return TargetName(); }
  Ref<IQZCollectionItem> get_Field() override { return Target(); }
  Ref<IQZColumnInfo> get_Column() override;
  Ref<IQZVariableInfo> get_Variable() override;
  // IQZFieldInfoLinkDef
  void set_Name(std::string_view Value) override { SetName(Value); }
  void set_Field(IQZCollectionItem* Value) override { SetTarget(Value); }
  void set_Column(IQZColumnInfo* Value) override { SetTarget(Value); }
  void set_Variable(IQZVariableInfo* Value) override { SetTarget(Value); }

  Ref<IQZCollectionItem> FindTarget() override;
  IQZFieldInfoLinkController* Controller() const noexcept { return fController; }

 protected:
  bool HasController() const noexcept override { return fController != nullptr; }
  Ref<IQZCollection> ControllerList() override;
  bool ControllerAllows(TQZDataType dataType) override;
  void ControllerChanged() override;
  Ref<IQZItemReference> ReferenceOf(IUnknown* value) override;
  const TQZMessage<1>& NotFoundMessage() const noexcept override { return SLinkFieldNotFound; }
  const TQZMessage<1>& TypeMessage() const noexcept override { return SLinkFieldTypeIncompatible; }

 private:
  IQZFieldInfoLinkController* fController;
};

// Module initialisation: the stored forms of the link classes.
void RegisterReferenceLinks();

}  // namespace qz
