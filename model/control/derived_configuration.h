// The configuration of a derived component: an inner object of the base node's kind whose
// configuration is always the base configuration (a detached snapshot of the base node) with
// the derived node's own differences laid over it. Saving writes only those differences.
//
//     TQZDerivedConfiguration derived(inner, vendorSnapshot, baseGlobalNodeID);
//     derived.InitializeFromBase();           // a new derived node: the base as it is
//     derived.Save(writer);                   // "__derived" ... only what differs
//     derived.Update(newerSnapshot);          // the differences over a newer base
//     derived.Reset();                        // back to the base; derived objects keep GUIDs
//
// A new base is recognised by the snapshot object's identity: the vendor makes a new wrapper
// for every snapshot.
#pragma once

#include <functional>
#include <string_view>

#include "config/config_tree.h"
#include "model/model_intf.h"
#include "model/workflow/clone_contexts.h"

namespace qz {

// Objects inside a derived configuration that carry their own identity (derived vendors): the
// GUID a stored identity takes while it loads (mapped by the current clone context; kept under
// an update context for a GUID the object reported), and the report of an object being saved:
// (the base's identity, its own) when the writer reads back a different base value, and its
// own as kept, to the current update or reset context.
TGUID MapOwnGuidOnLoad(const TGUID& stored);
void ReportOwnGuidOnSave(IQZConfigWriterElement* writer, std::string_view key, const TGUID& own);

class TQZDerivedConfiguration {
 public:
  // inner: the object of the base kind (persists itself); base: the base configuration it is
  // built on (an empty wrapper: nothing to derive from); baseNodeGlobalId: for the clone
  // contexts (null when there is no live base node).
  TQZDerivedConfiguration(Ref<IQZConfigPersistEx> inner, Ref<IQZObjectConfigWrapper> base,
                          const TGUID& baseNodeGlobalId);

  const Ref<IQZObjectConfigWrapper>& Base() const noexcept { return fBase; }
  const Ref<IQZConfigPersistEx>& Inner() const noexcept { return fInner; }
  void SetBaseNodeGlobalId(const TGUID& id) noexcept { fBaseNodeGlobalId = id; }
  // The scheme of the stored differences: the inner object's type made derived.
  Ref<IQZConfigSchemeType> SchemeType() const;

  // Loads the base configuration into the inner object under a clone context (objects that
  // carry their own GUIDs take fresh ones) with every created collection item marked derived.
  void InitializeFromBase();
  // The inner object from the base with the element's differences laid over it.
  void Load(IQZConfigReaderElement* differences);
  // The inner object's differences from the base.
  void Save(IQZConfigWriterElement* writer);

  // Whether Update would change anything: base is another snapshot than the one in use.
  bool IsOtherBase(IQZObjectConfigWrapper* base) const noexcept { return base != fBase.get(); }
  // Re-applies the differences to base. With acceptOnly the new base is only taken over (the
  // inner state already matches it). When loading over the new base fails, the old base stays
  // in use, the inner object is loaded again from it with its differences, and the error is
  // passed on: no half-loaded object is left behind.
  // beforeLoad runs between the save of the differences and their load over the new base;
  // onFailure runs after a failed load, before the inner object is loaded again (to undo what
  // beforeLoad changed).
  void Update(Ref<IQZObjectConfigWrapper> base, bool acceptOnly = false,
              const std::function<void()>& beforeLoad = nullptr,
              const std::function<void()>& onFailure = nullptr);
  // Drops the differences: the inner object is loaded from the base again, objects that
  // existed keep their GUIDs. loader replaces the plain load of the base (a subclass keeps
  // parts of its own state through it); nil: InitializeFromBase's load.
  void Reset(const std::function<void()>& loader = nullptr);
  // The load of InitializeFromBase without a clone context of its own.
  void LoadInnerFromBase();

 private:
  Ref<IQZConfigReaderElement> BaseRoot() const;
  // A tree of the differences' scheme and its root element.
  Ref<IQZConfig> NewDifferencesTree(Ref<IQZConfigWriterElement>& root) const;

  Ref<IQZConfigPersistEx> fInner;
  Ref<IQZObjectConfigWrapper> fBase;
  TGUID fBaseNodeGlobalId;
};

// The update state of a derived component over its configuration: whether the base changed since
// the differences were last applied (VendorModified), and the update that re-applies them. A
// component whose inner component is itself derived (a derived node of a derived kind) passes
// the inner level in as nested: a stale inner level makes the component stale, and an update
// updates that level too.
class TQZDerivedComponentState {
 public:
  // The vendor's base configuration and whether it is current (not stale).
  using TCurrentBase = std::function<Ref<IQZObjectConfigWrapper>(bool& isCurrent)>;

  TQZDerivedComponentState(TQZDerivedConfiguration& configuration, TCurrentBase currentBase,
                           TQZDerivedComponentState* nested = nullptr);

  bool VendorModified() const noexcept;
  // The vendor's base changed.
  void MarkVendorModified() { SetVendorModified(true); }
  void SetVendorModified(bool value);
  // Called with the new value whenever VendorModified's own mark changes.
  std::function<void(bool)> OnChangeVendorModified;

  // Nothing when neither this level nor the nested one is stale; with acceptOnly the new base is
  // taken over without reloading. A failing update leaves the mark set. lock, when given, runs
  // just before an update that reloads (a refusal raises and nothing changes); what it answers
  // runs once that update ends, on every path.
  using TUpdateLock = std::function<std::function<void()>()>;
  void UpdateConfiguration(bool acceptOnly, const TUpdateLock& lock = nullptr);
  // UpdateConfiguration, then the differences are dropped (see TQZDerivedConfiguration::Reset).
  void ResetConfiguration(const std::function<void()>& loader = nullptr);

 private:
  TQZDerivedConfiguration& fConfiguration;
  TCurrentBase fCurrentBase;
  TQZDerivedComponentState* fNested;
  bool fVendorModified = false;
};

}  // namespace qz
