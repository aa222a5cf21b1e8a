/*
 * Implements the pieces an execute node is assembled from, each callable without the node itself.
 * The bracket counter packs one change bit per open level into a word and tells its caller when to
 * notify. A load fills the settings object, which either keeps the stored internal component or
 * leaves the writing to a hook. Handlers queued during an inner load are wrapped together with the
 * clone context and passed to the enclosing load, so each wrapper has to carry that context
 * itself. The remaining functions check a source vendor's chain, translate its GUID during a copy
 * and report a missing source.
 */
#include "model/control/exec_node_parts.h"

#include "config/derived_keys.h"
#include "config/derived_scheme.h"
#include "config/derived_writer.h"
#include "config/persist_helpers.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/threads/execution_context.h"
#include "model/components/prop_binder.h"
#include "model/workflow/object_config_wrapper.h"

namespace qz {

std::string SourceComponentText(std::string_view format, std::string_view caption,
                                const TGUID& vendorGuid) {
  return Format(format, {std::string(caption), GuidKeyText(vendorGuid)});
}

// Bit 0 belongs to the newest level, so opening a level shifts the outer bits up: a change at
// level 1 followed by a second BeginUpdate turns 1 into binary 10. From level 33 on nothing
// shifts, which keeps level 1's bit inside the 32-bit word; those levels share bit 0 with level
// 32.
void TQZNestedChangeBrackets::BeginUpdate() noexcept {
  if (fDepth == 0)
    fPending = 0;
  else if (fDepth < 32)
    fPending <<= 1;
  ++fDepth;
}

bool TQZNestedChangeBrackets::Changed() noexcept {
  if (fDepth == 0) return true;
  fPending |= 1u;
  return false;
}

// Closing a level hands its bit to the parent. With two levels open and a change in the inner one
// fPending is binary 01: EndUpdate(true) leaves (01 >> 1) | 1 = 1 for the outer level,
// EndUpdate(false) leaves 0.
bool TQZNestedChangeBrackets::EndUpdate(bool changed) noexcept {
  const uint32_t taken = changed ? (fPending & 1u) : 0u;
  if (fDepth == 1)
    fPending = 0;
  else if (fDepth > 1 && fDepth <= 32)
    fPending = (fPending >> 1) | taken;
  // At depth 0 fPending is already 0, so a surplus end answers false; the guard keeps it from
  // driving the depth negative and spoiling the next BeginUpdate.
  if (fDepth > 0) --fDepth;
  return fDepth == 0 && taken != 0;
}

bool IsUsableVendorChain(IUnknown* vendor, const std::function<Ref<IUnknown>(IUnknown*)>& baseOf,
                         const std::function<bool(IUnknown*)>& isDerived, int maxDepth) {
  Ref<IUnknown> current(vendor);
  // The starting vendor is not asked isDerived itself, its bases are. When the chain is second,
  // first, plain, the first turn finds the derived base "first" and moves on, the second turn
  // meets plain and answers true. A null vendor skips the loop and answers false.
  for (int depth = 0; current && depth < maxDepth; ++depth) {
    Ref<IUnknown> base = baseOf(current.get());
    if (!base) return false;
    if (!isDerived(base.get())) return true;
    current = std::move(base);
  }
  return false;
}

void SaveInputSockets(IQZConfigWriterElement* element, IQZConfigPersistEx* inputSockets,
                      IQZConfigReaderElement* baseRoot) {
  constexpr std::string_view kInputSockets = "InputSockets";
  Ref<IQZConfigReaderElements> baseChildren = baseRoot ? baseRoot->GetReaderElements() : nullptr;
  Ref<IQZConfigReaderElement> base =
      baseChildren ? baseChildren->FindReader(kInputSockets) : nullptr;
  if (!base) {
    SaveObjectEx(element, inputSockets, kInputSockets);
    return;
  }
  // The child is created with the derived variant of the ports' scheme type, and it is marked
  // before the differences are written into it.
  Ref<IQZConfigSchemeType> type = GetDerivedSchemeType(inputSockets->get_SchemeType().get());
  Ref<IQZConfigWriterElement> child = element->GetWriterElements()->Add(kInputSockets, type.get());
  child->WriteBoolean(SDerivedKey, true);
  SaveDerived(inputSockets, base.get(), child.get());
}

namespace {
constexpr std::string_view kInternalComponent = "InternalComponent";
}  // namespace

void TQZExecNodeSettings::LoadInternalComponent(IQZConfigReaderElement* parent) {
  auto held = Make<TQZObjectConfigWrapper>();
  // Cleared before the read, so a second load from a parent without the element does not keep the
  // component of the first.
  Held = nullptr;
  if (parent->ReadObject(kInternalComponent, static_cast<IQZConfigPersist*>(held.get())))
    Held = Ref<IQZObjectConfigWrapper>(static_cast<IQZObjectConfigWrapper*>(held.get()));
}

void TQZExecNodeSettings::SaveInternalComponent(IQZConfigWriterElement* parent) {
  // The hook wins when both it and Held are set. With neither, no element is added at all.
  if (WriteInternal) {
    Ref<IQZConfigWriterElement> element =
        parent->GetWriterElements()->Add(kInternalComponent, InternalType.get());
    WriteInternal(element.get());
  } else if (Held) {
    SaveObjectEx(parent, Held.get(), kInternalComponent);
  }
}

namespace {
Ref<IQZConfigSchemeType> AnyType() { return TQZAnyConfigSchemeType::SchemeType(); }

void DefineExecNodeSettings(IQZPublishedConfigSchemeTypeBuilder* builder) {
  // The node's own bindings (written by the node after its settings, when it binds something).
  builder->get_Elements()->AddElement(kPropBinderElementName,
                                      TQZCommonPropBinder::PublishedSchemeType().get(), true,
                                      "Менеджер свойств");
}
}  // namespace

QZ_PUBLISHED_PROPERTIES_EX(TQZExecNodeSettings, &DefineExecNodeSettings,
                           QZ_PROP(ReferencedVendorGuid)
                               .StoredIf<&TQZExecNodeSettings::HasReferencedVendor>()
                               .AbsentMeansDefault()
                               .Optional(true)
                               .Caption("GUID исходного компонента"),
                           QZ_PROP(SaveOwnConfiguration)
                               .AbsentMeansDefault()
                               .Caption("Сохранять конфигурацию выполняемого узла"),
                           ChildElement<&TQZExecNodeSettings::LoadInternalComponent,
                                        &TQZExecNodeSettings::SaveInternalComponent>(
                               kInternalComponent, &AnyType, false, true)
                               .Caption("Внутренний компонент"))

void RegisterExecNodeSettings() { RegisterPublishedClasses<TQZExecNodeSettings>(); }
void FinalizeExecNodeSettings() noexcept { ReleasePublishedClassTypes<TQZExecNodeSettings>(); }

TGUID MappedReferencedVendorGuid(const TGUID& referencedVendorGuid) {
  Ref<IQZCloneComponentInitializeContext> clone;
  TGUID mapped{};
  // The mapped value counts only when the lookup succeeds; a source without a pair keeps the GUID
  // that was passed in.
  if (TryGetContextValue(clone) && clone->TryGetMappedGuid(referencedVendorGuid, mapped, true))
    return mapped;
  return referencedVendorGuid;
}

namespace {
class TQZConfigLoadedDelegateWrapper
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigLoadedDelegate> {
  QZ_CLASS(TQZConfigLoadedDelegateWrapper, TQZCustomInterfacedObject)

 public:
  // The wrapper keeps its own references because the load context that made it drops its clone
  // context on disposal, and the step may run later than that.
  TQZConfigLoadedDelegateWrapper(Ref<IQZConfigLoadedDelegate> wrapped,
                                 Ref<IQZCloneComponentInitializeContext> clone)
      : fWrapped(std::move(wrapped)), fClone(std::move(clone)) {}
  void Invoke() override {
    TQZContextValueGuard current(IQZCloneComponentInitializeContext::IID, fClone.get());
    fWrapped->Invoke();
  }

 private:
  Ref<IQZConfigLoadedDelegate> fWrapped;
  Ref<IQZCloneComponentInitializeContext> fClone;
};

class TQZConfigLoadedExDelegateWrapper
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigLoadedExDelegate> {
  QZ_CLASS(TQZConfigLoadedExDelegateWrapper, TQZCustomInterfacedObject)

 public:
  TQZConfigLoadedExDelegateWrapper(Ref<IQZConfigLoadedExDelegate> wrapped,
                                   Ref<IQZCloneComponentInitializeContext> clone)
      : fWrapped(std::move(wrapped)), fClone(std::move(clone)) {}
  bool Invoke(bool force) override {
    TQZContextValueGuard current(IQZCloneComponentInitializeContext::IID, fClone.get());
    return fWrapped->Invoke(force);
  }

 private:
  Ref<IQZConfigLoadedExDelegate> fWrapped;
  Ref<IQZCloneComponentInitializeContext> fClone;
};
}  // namespace

Ref<IQZDelegate> WrapConfigLoadedDelegate(IQZDelegate* handler,
                                          Ref<IQZCloneComponentInitializeContext> clone) {
  // Without a clone context there is nothing to restore, so the handler goes back unwrapped; a
  // null handler gives a null result.
  if (!handler || !clone) return Ref<IQZDelegate>(handler);
  Ref<IQZConfigLoadedDelegate> plain;
  // The plain form is tried first, so a handler offering both interfaces is treated as plain. One
  // offering neither raises at the query below.
  if (Supports(handler, plain)) {
    auto w = Make<TQZConfigLoadedDelegateWrapper>(std::move(plain), std::move(clone));
    return Ref<IQZDelegate>(static_cast<IQZConfigLoadedDelegate*>(w.get()));
  }
  Ref<IQZConfigLoadedExDelegate> ex =
      QueryInterfaceOrRaise<IQZConfigLoadedExDelegate>(Ref<IUnknown>(handler));
  auto w = Make<TQZConfigLoadedExDelegateWrapper>(std::move(ex), std::move(clone));
  return Ref<IQZDelegate>(static_cast<IQZConfigLoadedExDelegate*>(w.get()));
}

void TQZExecNodeComponentLoadConfigContext::AddHandler(IQZDelegate* handler,
                                                       TQZConfigLoadedEventPriority priority) {
  if (IsDisposed() || !handler || !Parent()) {
    TQZLoadConfigContext::AddHandler(
        handler ? WrapConfigLoadedDelegate(handler, fClone).get() : nullptr, priority);
    return;
  }
  // Queued with the parent, the step outlives this inner load. The wrapper is a temporary that
  // lives to the end of the statement, so the parent must take its own reference.
  Parent()->AddHandler(WrapConfigLoadedDelegate(handler, fClone).get(), priority);
}

void TQZExecNodeComponentLoadConfigContext::DoDispose() {
  fClone = nullptr;
  TQZLoadConfigContext::DoDispose();
}

bool ReportSourceComponentNotFound(const TGUID& referencedVendorGuid, bool rollingBack,
                                   const TQZObject* sender) {
  if (rollingBack || ContextHasValue(IQZCloneComponentInitializeContext::IID) ||
      ContextHasValue(IQZModelNodesMoveContext::IID))
    return false;
  QueueOrRaise(*CreateSenderError(
                   sender, Format(SSourceComponentNotFound, {GuidKeyText(referencedVendorGuid)})),
               false);
  return true;
}

}  // namespace qz
