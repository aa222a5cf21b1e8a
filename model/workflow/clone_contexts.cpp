/*
 * Keeps old-to-new GUID pairs for a copy that is being loaded and applies such pairs to GUIDs
 * already stored in a configuration tree. The context kinds record through AddMapping into one
 * table and differ in what they check before they reach it. A registration makes a context current
 * on the thread, and a context built after that takes it as parent, so contexts form a chain that
 * a lookup can climb. The rewriting functions look pairs up and record none, so the pairs must be
 * in the context before they run.
 */
#include "model/workflow/clone_contexts.h"

#include <array>
#include <string_view>

#include "config/derived_keys.h"
#include "config/guided_collection.h"
#include "model/workflow/workflow.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Plain clone context

TQZCloneComponentInitializeContext::TQZCloneComponentInitializeContext(
    const TGUID& baseNodeGlobalId)
    : fBaseNodeGlobalId(baseNodeGlobalId) {
  // The parent is settled here: it stays null when no clone context is current, and a context
  // registered later is not picked up.
  TryGetContextValue(fParent);
}

void TQZCloneComponentInitializeContext::AddMapping(const TGUID& Source, const TGUID& Target) {
  if (!fGuidMap) fGuidMap.emplace();
  fGuidMap->AddValue(Source, Target);  // false (and no change) when Source has a pair
}

bool TQZCloneComponentInitializeContext::Mapped(const TGUID& source, TGUID& target) const {
  return fGuidMap && fGuidMap->TryGetValue(source, target);
}

bool TQZCloneComponentInitializeContext::TryGetMappedGuid(const TGUID& OldGuid, TGUID& NewGuid,
                                                          bool SearchParents) {
  // The context's own pair wins over a parent's pair for the same GUID.
  if (Mapped(OldGuid, NewGuid)) return true;
  // Passing true on lets the search climb the whole chain. The call is virtual, so a parent's own
  // rules apply: an update context among the parents answers false for a GUID it keeps, and the
  // climb ends there.
  return SearchParents && fParent && fParent->TryGetMappedGuid(OldGuid, NewGuid, true);
}

bool TQZCloneComponentInitializeContext::MapGuid(const TGUID& OldGuid, TGUID& NewGuid) {
  // NewGuid is fresh even when OldGuid has a pair, and AddMapping then leaves the table as it was.
  // Mapping A twice may return N1 and N2, while a lookup of A still answers N1.
  NewGuid = NewRandomGuid();
  TQZCloneComponentInitializeContext::AddMapping(OldGuid, NewGuid);
  return true;
}

// ---------------------------------------------------------------------------------------
// Update context

bool TQZUpdateDerivedComponentConfigurationContext::MapGuid(const TGUID& OldGuid, TGUID& NewGuid) {
  // NewGuid is left untouched here, so the caller has to test the result before using it.
  if (Kept(OldGuid)) return false;
  return TQZCloneComponentInitializeContext::MapGuid(OldGuid, NewGuid);
}

bool TQZUpdateDerivedComponentConfigurationContext::TryGetMappedGuid(const TGUID& OldGuid,
                                                                     TGUID& NewGuid,
                                                                     bool SearchParents) {
  // Tested before the table and the parents, so keeping a GUID hides a pair recorded for it
  // anywhere in the chain.
  if (Kept(OldGuid)) return false;
  return TQZCloneComponentInitializeContext::TryGetMappedGuid(OldGuid, NewGuid, SearchParents);
}

void TQZUpdateDerivedComponentConfigurationContext::AddGuidPair(const TGUID& OldGuid,
                                                                const TGUID& NewGuid) {
  // NewGuid is kept even if the pair is dropped: after (A, B) and (A, C), A maps to B, and both B
  // and C are kept.
  TQZCloneComponentInitializeContext::AddMapping(OldGuid, NewGuid);
  AddKeptGuid(NewGuid);
}

void TQZUpdateDerivedComponentConfigurationContext::AddKeptGuid(const TGUID& Guid) {
  if (!fKept) fKept.emplace();
  fKept->Add(Guid);
}

// ---------------------------------------------------------------------------------------
// Reset context

bool TQZResetDerivedComponentConfigurationContext::MapGuid(const TGUID& OldGuid, TGUID& NewGuid) {
  // Passing false limits the reuse to this context's own pairs; a pair held by a parent does not
  // stop a fresh GUID from being made and recorded here.
  if (TryGetMappedGuid(OldGuid, NewGuid, false)) return true;
  return TQZCloneComponentInitializeContext::MapGuid(OldGuid, NewGuid);
}

void TQZResetDerivedComponentConfigurationContext::AddGuidPair(const TGUID& OldGuid,
                                                               const TGUID& NewGuid) {
  TQZCloneComponentInitializeContext::AddMapping(OldGuid, NewGuid);
}

// ---------------------------------------------------------------------------------------
// Registration

TQZCloneContextRegistration::TQZCloneContextRegistration(
    TQZCloneComponentInitializeContext* context) {
  if (!context) return;
  fClone.emplace(IQZCloneComponentInitializeContext::IID,
                 static_cast<IQZCloneComponentInitializeContext*>(context));
  // The parameter's class lacks the update interface, so the object's runtime type decides whether
  // the second registration is made.
  if (auto* update = dynamic_cast<IQZUpdateDerivedComponentConfigurationContext*>(context))
    fUpdate.emplace(IQZUpdateDerivedComponentConfigurationContext::IID, update);
}

TQZCloneContextRegistration::~TQZCloneContextRegistration() {
  fUpdate.reset();  // the inner registration leaves first
  fClone.reset();
}

void TQZCloneContextRegistration::EndUpdateRegistration() { fUpdate.reset(); }

// ---------------------------------------------------------------------------------------
// Rewriting stored GUID references

namespace {

constexpr std::array<std::string_view, 6> kRemappedKeys = {"GlobalNodeID",
                                                           "VendorGuid",
                                                           "NodeGuid",
                                                           "BaseComponentVendorGuid",
                                                           "DerivedComponentVendorGuid",
                                                           "ReferencedVendorGuid"};

// The element's type is the link type or one built on it (a derived link type included).
bool IsLinkType(IQZConfigSchemeType* type, IQZConfigSchemeType* linkType) {
  // Walks the base types and, at each step, searches the underlying type in the same way. A null
  // type gives false.
  for (Ref<IQZConfigSchemeType> t(type); t; t = t->get_BaseType()) {
    if (t->IsSameAs(linkType)) return true;
    Ref<IQZConfigSchemeType> underlying = UnderlyingSchemeType(t.get());
    // A type that is its own underlying type would otherwise recurse without end.
    if (underlying && underlying.get() != t.get() && IsLinkType(underlying.get(), linkType))
      return true;
  }
  return false;
}

bool HoldsGuid(IQZConfigReaderElement* element, std::string_view key) {
  Ref<IQZConfigSchemeType> type = element->get_SchemeType();
  Ref<IQZConfigSchemeAttribute> attribute = type ? type->FindAttribute(key) : nullptr;
  // An unassigned key is passed over, so rewriting never adds a value that the element did not
  // have.
  return attribute && attribute->get_DataType() == sdtGuid && element->IsAssigned(key);
}

void Remap(IQZConfigReaderElement* element, IQZCloneComponentInitializeContext* context,
           IQZConfigSchemeType* linkType) {
  // Returning here skips the link's children as well as its own keys.
  if (IsLinkType(element->get_SchemeType().get(), linkType)) return;
  Ref<IQZConfigWriterElement> writer =
      Ref<IQZConfigReaderElement>(element).As<IQZConfigWriterElement>();
  for (std::string_view key : kRemappedKeys) {
    // An element that offers no writer keeps its keys, but its children are still visited below.
    if (!writer || !HoldsGuid(element, key)) continue;
    TGUID mapped{};
    if (context->TryGetMappedGuid(element->ReadGuid(key), mapped, true))
      writer->WriteGuid(key, mapped);
  }
  Ref<IQZConfigReaderElements> children = element->GetReaderElements();
  for (int32_t i = 0; children && i < children->get_Count(); ++i)
    if (Ref<IQZConfigReaderElement> child = children->ReaderAt(i))
      Remap(child.get(), context, linkType);
}

}  // namespace

void RemapElementGuids(IQZConfigReaderElement* element,
                       IQZCloneComponentInitializeContext* context) {
  if (!element || !context) return;
  Ref<IQZConfigSchemeType> linkType = TQZWorkFlowLink::PublishedSchemeType();
  Remap(element, context, linkType.get());
}

void RemapConfigurationGuids(TQZObjectConfigWrapper* configuration,
                             IQZCloneComponentInitializeContext* context) {
  if (!configuration || !context || configuration->IsEmpty()) return;
  // The wrapper's tree may be shared with its clones: rewrite a copy of it.
  Ref<IQZConfigReaderElement> root;
  configuration->GetConfigElement(root);
  configuration->Load(root.get());
  // Load has put a copy in the wrapper, so the root has to be fetched again; the earlier one still
  // belongs to the tree that clones may share.
  configuration->GetConfigElement(root);
  RemapElementGuids(root.get(), context);
}

}  // namespace qz
