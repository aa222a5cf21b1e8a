/*
 * Keeps an inner object equal to a base snapshot plus its own differences, and moves those
 * differences onto a newer base or drops them. Both saving and loading work against the base held
 * in fBase, so an update saves first, swaps fBase next and loads last. A context registered around
 * these steps carries identities across: objects report their GUIDs while saving and ask for a
 * mapping while loading. TQZDerivedComponentState sits on top, decides whether an update is due
 * and takes nested levels along.
 */
#include "model/control/derived_configuration.h"

#include <exception>
#include <string>
#include <utility>

#include "config/collection.h"
#include "config/config_file.h"
#include "config/derived_reader.h"
#include "config/derived_scheme.h"
#include "config/derived_writer.h"
#include "config/load_config_context.h"
#include "core/log/log.h"
#include "model/workflow/object_config_wrapper.h"

namespace qz {

// Without a clone context, or when the context has no mapping, the stored GUID passes through, so
// a plain load of saved differences gives back the same identity.
TGUID MapOwnGuidOnLoad(const TGUID& stored) {
  Ref<IQZCloneComponentInitializeContext> clone;
  if (!TryGetContextValue(clone)) return stored;
  TGUID mapped{};
  return clone->MapGuid(stored, mapped) ? mapped : stored;
}

void ReportOwnGuidOnSave(IQZConfigWriterElement* writer, std::string_view key, const TGUID& own) {
  Ref<IQZUpdateDerivedComponentConfigurationContext> update;
  if (!writer || !TryGetContextValue(update)) return;
  Ref<IQZConfigDerivedWriterElement> derived =
      Ref<IQZConfigWriterElement>(writer).As<IQZConfigDerivedWriterElement>();
  TGUID previous{};
  if (derived && derived->TryReadBaseGuid(key, previous) && previous != own)
    update->AddGuidPair(previous, own);
  // Reported even when no pair was added, for instance when the writer is not a derived one or the
  // base holds the same GUID.
  update->AddKeptGuid(own);
}

TQZDerivedConfiguration::TQZDerivedConfiguration(Ref<IQZConfigPersistEx> inner,
                                                 Ref<IQZObjectConfigWrapper> base,
                                                 const TGUID& baseNodeGlobalId)
    : fInner(std::move(inner)), fBase(std::move(base)), fBaseNodeGlobalId(baseNodeGlobalId) {}

Ref<IQZConfigSchemeType> TQZDerivedConfiguration::SchemeType() const {
  return GetDerivedSchemeType(fInner->get_SchemeType().get());
}

Ref<IQZConfigReaderElement> TQZDerivedConfiguration::BaseRoot() const {
  Ref<IQZConfigReaderElement> root;
  if (fBase) fBase->GetConfigElement(root);
  return root;
}

Ref<IQZConfig> TQZDerivedConfiguration::NewDifferencesTree(
    Ref<IQZConfigWriterElement>& root) const {
  Ref<IQZConfigSchemeType> type = SchemeType();
  Ref<IQZConfig> tree = CreateConfig(kObjectConfigElementName, type.get());
  root = tree->get_Elements()->Add(kObjectConfigElementName, nullptr);
  return tree;
}

void TQZDerivedConfiguration::LoadInnerFromBase() {
  Ref<IQZConfigReaderElement> base = BaseRoot();
  // Without a base the inner object keeps its present state; nothing is cleared.
  if (!base) return;
  TQZCreateDerivedItemsContextGuard derivedItems;
  fInner->Load(base.get());
}

void TQZDerivedConfiguration::InitializeFromBase() {
  Ref<TQZCloneComponentInitializeContext> clone =
      Make<TQZCloneComponentInitializeContext>(fBaseNodeGlobalId);
  // Registered before the load, because MapOwnGuidOnLoad looks the context up while the inner
  // object loads.
  TQZCloneContextRegistration registration(clone.get());
  TQZLoadConfigFrame frame;
  LoadInnerFromBase();
  frame.Finish();
}

// Opens no load frame of its own; Update and ReloadAfterFailure put one around it. Without a base
// the element is read as a complete configuration, which is what Save writes in that case.
void TQZDerivedConfiguration::Load(IQZConfigReaderElement* differences) {
  Ref<IQZConfigReaderElement> base = BaseRoot();
  if (!differences) {
    LoadInnerFromBase();
  } else if (!base) {
    fInner->Load(differences);
  } else {
    LoadDerived(fInner.get(), base.get(), differences);
  }
}

void TQZDerivedConfiguration::Save(IQZConfigWriterElement* writer) {
  Ref<IQZConfigReaderElement> base = BaseRoot();
  if (base)
    SaveDerived(fInner.get(), base.get(), writer);
  else
    fInner->Save(writer);
}

namespace {
// Loads the saved differences again after a failed load; a second failure is only logged (the
// first one is what the caller gets).
void ReloadAfterFailure(TQZDerivedConfiguration& derived, IQZConfigReaderElement* saved) {
  try {
    TQZLoadConfigFrame frame;
    derived.Load(saved);
    frame.Finish();
  } catch (const std::exception& e) {
    LogError(std::string("Derived configuration not restored: ") + e.what());
  }
}
}  // namespace

void TQZDerivedConfiguration::Update(Ref<IQZObjectConfigWrapper> base, bool acceptOnly,
                                     const std::function<void()>& beforeLoad,
                                     const std::function<void()>& onFailure) {
  // On this path neither callback runs and the inner object is not touched.
  if (acceptOnly) {
    fBase = std::move(base);
    return;
  }
  Ref<TQZUpdateDerivedComponentConfigurationContext> context =
      Make<TQZUpdateDerivedComponentConfigurationContext>(fBaseNodeGlobalId);
  TQZCloneContextRegistration registration(context.get());
  Ref<IQZConfigWriterElement> root;
  Ref<IQZConfig> tree = NewDifferencesTree(root);
  // Has to run while fBase is still the old base. With a base of "base", 3 and an inner object of
  // "own", 3 the title is stored but not the width, so over a new base with width 7 the result is
  // "own", 7.
  Save(root.get());
  registration.EndUpdateRegistration();

  Ref<IQZConfigReaderElement> saved = root.As<IQZConfigReaderElement>();
  Ref<IQZObjectConfigWrapper> previous = std::exchange(fBase, std::move(base));
  try {
    if (beforeLoad) beforeLoad();
    TQZLoadConfigFrame frame;
    Load(saved.get());
    frame.Finish();
  } catch (...) {
    // The old base returns first and onFailure puts the nested levels back, so that the reload
    // sees the state the differences were saved from. The final throw passes on the first error,
    // since the reload's own handler has ended by then.
    fBase = std::move(previous);
    if (onFailure) onFailure();
    ReloadAfterFailure(*this, saved.get());
    throw;
  }
}

void TQZDerivedConfiguration::Reset(const std::function<void()>& loader) {
  Ref<TQZResetDerivedComponentConfigurationContext> context =
      Make<TQZResetDerivedComponentConfigurationContext>(fBaseNodeGlobalId);
  TQZCloneContextRegistration registration(context.get());
  // The save only reports the GUIDs of the derived objects into the context.
  Ref<IQZConfigWriterElement> root;
  Ref<IQZConfig> tree = NewDifferencesTree(root);
  Save(root.get());
  registration.EndUpdateRegistration();
  // Read only when the load below fails; fBase does not change here, so these differences still
  // fit it.
  Ref<IQZConfigReaderElement> saved = root.As<IQZConfigReaderElement>();
  try {
    TQZLoadConfigFrame frame;
    if (loader)
      loader();
    else
      LoadInnerFromBase();
    frame.Finish();
  } catch (...) {
    ReloadAfterFailure(*this, saved.get());
    throw;
  }
}

// ---------------------------------------------------------------------------------------
// Update state

TQZDerivedComponentState::TQZDerivedComponentState(TQZDerivedConfiguration& configuration,
                                                   TCurrentBase currentBase,
                                                   TQZDerivedComponentState* nested)
    : fConfiguration(configuration), fCurrentBase(std::move(currentBase)), fNested(nested) {}

// Recurses through the nested levels, so one stale level deep in the chain makes each level above
// it stale.
bool TQZDerivedComponentState::VendorModified() const noexcept {
  return fVendorModified || (fNested && fNested->VendorModified());
}

void TQZDerivedComponentState::SetVendorModified(bool value) {
  // Compares this level's own mark only: a nested level going stale changes VendorModified here
  // without a call to OnChangeVendorModified.
  if (value == fVendorModified) return;
  fVendorModified = value;
  if (OnChangeVendorModified) OnChangeVendorModified(value);
}

void TQZDerivedComponentState::UpdateConfiguration(bool acceptOnly, const TUpdateLock& lock) {
  // Stays true when there is no fCurrentBase callback, so a successful update then clears the
  // mark.
  bool isCurrent = true;
  Ref<IQZObjectConfigWrapper> base = fCurrentBase ? fCurrentBase(isCurrent) : fConfiguration.Base();
  if (!base) base = fConfiguration.Base();
  const bool nestedStale = fNested && fNested->VendorModified();
  const bool needed = fVendorModified || fConfiguration.IsOtherBase(base.get()) || nestedStale;
  if (needed) {
    // The inner levels take their new bases before this level's differences are laid over
    // them; when that load fails they go back to their old bases and marks, so the reload
    // brings the whole chain back and the component stays stale.
    struct TTakenLevel {
      TQZDerivedComponentState* State;
      Ref<IQZObjectConfigWrapper> Base;
      bool Mark;
    };
    std::vector<TTakenLevel> taken;
    auto updateNested = [this, &taken] {
      if (!fNested || !fNested->VendorModified()) return;
      // Records all levels below, including those not stale themselves, because the nested call
      // may change any of them on its way down.
      for (TQZDerivedComponentState* level = fNested; level; level = level->fNested)
        taken.push_back({level, level->fConfiguration.Base(), level->fVendorModified});
      fNested->UpdateConfiguration(true);
    };
    auto restoreNested = [&taken] {
      for (TTakenLevel& level : taken) {
        level.State->fConfiguration.Update(level.Base, true);
        level.State->SetVendorModified(level.Mark);
      }
    };
    if (acceptOnly) {
      fConfiguration.Update(base, true);
      updateNested();
    } else {
      // Called outside the try: if it throws, no base has been swapped and there is nothing to
      // unlock.
      std::function<void()> unlock = lock ? lock() : nullptr;
      try {
        fConfiguration.Update(base, false, updateNested, restoreNested);
      } catch (...) {
        if (unlock) unlock();
        throw;
      }
      if (unlock) unlock();
    }
  }
  // Skipped when the update throws, which leaves the mark as it was. It also runs when no update
  // was needed, so a vendor that is not current marks the component even then.
  SetVendorModified(!isCurrent);
}

void TQZDerivedComponentState::ResetConfiguration(const std::function<void()>& loader) {
  // Brings in the newest base first; if that throws, the differences are not dropped.
  UpdateConfiguration(false);
  fConfiguration.Reset(loader);
}

}  // namespace qz
